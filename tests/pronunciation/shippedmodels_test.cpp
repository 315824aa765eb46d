// The built-in voice's trained data: the letter-to-phone network against the
// golden outputs of the framework it was trained in, the homograph chooser on
// sentences written by hand for this purpose, and the asset tree the voice
// loads, all read through the real readers.

#include "normalizer_support.h"
#include "shippedvoice.h"

#include "pronunciation/aligner.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/g2pmodel.h"
#include "pronunciation/homographs.h"
#include "pronunciation/lexicon.h"
#include "pronunciation/writtentokens.h"

#include "common/assets/assetreader.h"
#include "common/json/json.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tolvi;
using namespace tolvi::pronunciation;
using namespace Qt::Literals::StringLiterals;

namespace {

// Needs TOLVI_SOURCE_DIR in the environment; the helpers below read the committed files through
// it, not the assembled tree.
AssetReader source()
{
    return AssetReader(qEnvironmentVariable("TOLVI_SOURCE_DIR"));
}

QByteArray fixture(QStringView name)
{
    QFile f(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/fixtures/pronunciation/"_s + name.toString());
    // A missing fixture is reported here with its path, but the function still returns, with an
    // empty array that the caller then fails to parse or use.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    return f.readAll();
}

QString asset(QStringView name)
{
    return source().text(u"assets/pronunciation/"_s + name.toString());
}

QByteArray assetBytes(QStringView name)
{
    return source().bytes(u"assets/pronunciation/"_s + name.toString());
}

const G2pModel &network()
{
    // Loaded once and shared, since the golden test alone runs a thousand words through it.
    static const G2pModel model = G2pModel::load(asset(u"g2p.json"), assetBytes(u"g2p.npz"));
    return model;
}

const Homographs &chooser()
{
    // The constructor gets the senses and weights from one file and the rules from the other, so
    // both must agree on words and sense names.
    static const Homographs h(json::parseUtf8(assetBytes(u"homographs.json"), u"homographs.json"_s),
                              readRules(asset(u"homograph_rules.txt")));
    return h;
}

// Tokens as the engine makes them: the shipped normaliser tables, with the
// shipped lexicon deciding which words it knows.
normaliser::Normalizer &normalizer()
{
    // The lexicon is static and comes first because the callback below uses it for as long as the
    // normaliser lives. Being static, it needs no capture in the lambda.
    static Lexicon lexicon(test::gunzipText(assetBytes(u"lexicon.tsv.gz")));
    static normaliser::Normalizer n([](const QString &w) { return lexicon.contains(w); },
                                    normaliser::test::shippedTables(), phoneReader());
    return n;
}

// The sense the chooser picks for the first token of `word` in `sentence`.
QString chosenSense(const QString &word, const QString &sentence)
{
    const auto tokens = normalizer().tokens(sentence);
    const qsizetype index = wordIndex(tokens, word);
    // A word the normaliser split or rewrote has no index. The text returned instead is compared
    // like a sense, so the test fails with a message that names the word.
    if (index < 0)
        return u"<"_s + word + u" is not a token>"_s;
    const auto &w = std::get<normaliser::Word>(tokens.at(index));
    // The chooser sees the written form of all the tokens, so the index found in `tokens` must
    // point to the same place in writtenTexts. The joined flag is passed on from the token.
    return chooser().choose(word, writtenTexts(tokens), index, w.joined).id;
}

} // namespace

TEST(ShippedModels, NetworkConfigurationIsTheDictionarysAlphabetAndSymbols)
{
    const json::Object config = json::parse(asset(u"g2p.json")).toObject();
    EXPECT_EQ(config.value(u"letters").toString(), u"'abcdefghijklmnopqrstuvwxyz"_s);
    QStringList symbols;
    for (const json::Value &s : config.value(u"symbols").toArray())
        symbols << s.toString();
    // The file must list its symbols in sorted order; comparing with a sorted copy checks that
    // without changing the list itself.
    QStringList sorted = symbols;
    sorted.sort();
    EXPECT_EQ(symbols, sorted);
    const QStringList vowels = arpaVowels();
    // AH0 has the base AH, a vowel, and differs from it; K is its own base and no vowel. Both
    // sides of the second check are then equal in each case.
    for (const QString &s : symbols) {
        const QString base = arpaBase(s);
        EXPECT_TRUE(arpabet().contains(s)) << s.toStdString();
        // Vowels carry a digit, consonants none: the guess path relies on it.
        EXPECT_EQ(vowels.contains(base), s != base) << s.toStdString();
    }
    // The loaded model must give the symbols in the order of the configuration, not merely the
    // same set.
    EXPECT_EQ(network().symbols(), symbols);
}

// The engine's scalar forward pass against the framework's: the same symbols
// (a word with a position whose best two classes were within 1e-4 may decode
// either way) and log-probabilities within 1e-4, of the best class at every
// position and of every class for the first few words.
TEST(ShippedModels, NetworkMatchesTheGoldenOutputs)
{
    const json::Value golden =
        json::parseUtf8(fixture(u"g2p_golden.json"), u"g2p_golden.json"_s);
    const json::Array &words = golden.toObject().value(u"words").toArray();
    ASSERT_EQ(words.size(), 1000);
    qsizetype fullRows = 0, nearTies = 0, mismatched = 0;
    double worst = 0;
    for (const json::Value &item : words) {
        const json::Object &w = item.toObject();
        const QString word = w.value(u"word").toString();
        // The word goes through spellable first because logProbabilities works on the letters the
        // network knows; predict below is given the word itself.
        const auto rows = network().logProbabilities(network().spellable(word));
        const json::Array &positions = w.value(u"positions").toArray();
        // One row for each position of the fixture. It must hold before the rows are indexed by
        // the fixture's positions.
        ASSERT_EQ(qsizetype(rows.size()), positions.size()) << word.toStdString();
        // Set by any position of the word, since a single near tie can change the decoded symbols.
        bool tie = false;
        for (qsizetype t = 0; t < positions.size(); ++t) {
            // [best class, its log-probability, 1 when the second was within 1e-4]
            const json::Array &p = positions.at(t).toArray();
            const auto &row = rows.at(size_t(t));
            // Compares the engine's value for the class that the framework found best, even if the
            // engine itself would prefer another class there.
            const double diff = std::abs(double(row.at(size_t(p.at(0).toInt()))) - p.at(1).toDouble());
            worst = std::max(worst, diff);
            EXPECT_LE(diff, 1e-4) << word.toStdString() << " position " << t;
            tie = tie || p.at(2).toInt() == 1;
        }
        // Only some words carry the values of all classes. They are counted so that the check
        // after the loop can tell that this branch ran.
        if (w.contains(u"rows")) {
            ++fullRows;
            const json::Array &want = w.value(u"rows").toArray();
            for (qsizetype t = 0; t < want.size(); ++t)
                for (qsizetype c = 0; c < want.at(t).toArray().size(); ++c)
                    EXPECT_LE(std::abs(double(rows.at(size_t(t)).at(size_t(c))) - want.at(t).toArray().at(c).toDouble()),
                              1e-4)
                        << word.toStdString() << " position " << t << " class " << c;
        }
        QStringList expected;
        for (const json::Value &s : w.value(u"symbols").toArray())
            expected << s.toString();
        // The numbers of such a word have been checked above; only the exact comparison of its
        // symbols is left out, because a difference below the tolerance may turn the choice.
        if (tie) {
            ++nearTies;
            continue;
        }
        if (network().predict(word) != expected) {
            ++mismatched;
            ADD_FAILURE() << word.toStdString() << ": " << network().predict(word).join(u' ').toStdString()
                          << " where the framework decoded " << expected.join(u' ').toStdString();
        }
    }
    EXPECT_GT(fullRows, 0);
    // The largest difference shows how close the engine comes to the tolerance of 1e-4 even when
    // the test passes.
    std::printf("golden words: %lld, near ties excepted: %lld, mismatched: %lld, largest difference %.2g\n",
                (long long)words.size(), (long long)nearTies, (long long)mismatched, worst);
}

// The held-out figures the training printed are the ones the asset README
// reports.
TEST(ShippedModels, ReadmeReportsTheHeldOutFigures)
{
    const json::Object figures =
        json::parseUtf8(fixture(u"g2p_golden.json")).toObject().value(u"figures").toObject();
    const QString readme = asset(u"README.md");
    // The three groups are the phone error rate with stress digits, the rate without them and the
    // word accuracy. The wording of the README line is part of the match, so rewording it fails
    // the test.
    const auto match = QRegularExpression(uR"(held-out phone error rate: ([0-9.]+) % with stress digits, ([0-9.]+) % without; word accuracy ([0-9.]+) %)"_s)
                           .match(readme);
    ASSERT_TRUE(match.hasMatch()) << "README.md has no line of held-out figures";
    std::printf("%s\n", match.captured(0).toUtf8().constData());
    // Both numbers are parsed from text, so the README has to give the figures as precisely as the
    // fixture: 12.3 would not match 12.34.
    EXPECT_DOUBLE_EQ(match.captured(1).toDouble(), figures.value(u"phone_error_rate").toDouble());
    EXPECT_DOUBLE_EQ(match.captured(2).toDouble(), figures.value(u"phone_error_rate_without_digits").toDouble());
    EXPECT_DOUBLE_EQ(match.captured(3).toDouble(), figures.value(u"word_accuracy").toDouble());
    // A network trained anew must stay at or below 15 % on this rate, or the data cannot be
    // replaced without changing the bound.
    EXPECT_LE(figures.value(u"phone_error_rate_without_digits").toDouble(), 15.0);
}

TEST(ShippedModels, HomographDataIsWhatTheChooserCanUse)
{
    const Homographs &h = chooser(); // the construction checks every rule's sense
    ASSERT_GT(h.words().size(), 100);
    for (auto it = h.words().cbegin(); it != h.words().cend(); ++it) {
        const std::string word = it.key().toStdString();
        EXPECT_EQ(it.key(), it.key().toLower()) << word;
        // With a single sense there would be nothing to choose.
        EXPECT_GE(it->senses.size(), 2) << word;
        // A choice is reported by its sense id, so two senses of one word with the same id could
        // not be told apart.
        QSet<QString> ids;
        for (const Sense &s : it->senses) {
            EXPECT_FALSE(ids.contains(s.id)) << word << " has two senses " << s.id.toStdString();
            ids.insert(s.id);
            EXPECT_NO_THROW(fromText(s.phones)) << word << " " << s.phones.toStdString();
            EXPECT_FALSE(s.phones.isEmpty()) << word;
        }
        // A noun-verb word has a single score to decide between its senses, hence one bias and one
        // set of weights. Any other kind has one of each for each sense: three senses need three
        // biases and three sets of weights.
        if (it->model.kind == u"noun-verb") {
            EXPECT_EQ(it->model.biases.size(), 1) << word;
            EXPECT_EQ(it->model.weights.size(), 1) << word;
        } else {
            EXPECT_EQ(it->model.biases.size(), it->senses.size()) << word;
            EXPECT_EQ(it->model.weights.size(), it->senses.size()) << word;
        }
    }
    for (const QString &base : h.pluralBases()) {
        EXPECT_TRUE(h.words().contains(base)) << base.toStdString();
        // The plural is asked for as a sentence of its own: one written word, index 0, not joined
        // to a neighbour. The second value returned tells that the word was read as a plural of
        // its base.
        const auto [phones, plural] = h.pronounce(base + u's', {base + u's'}, 0, false);
        EXPECT_TRUE(plural) << base.toStdString();
        EXPECT_NO_THROW(fromText(phones)) << base.toStdString();
    }
    for (auto it = h.rules().cbegin(); it != h.rules().cend(); ++it)
        EXPECT_EQ(it.key(), it.key().toLower()) << it.key().toStdString();
    // Left to the function words, whose weak forms a homograph would outrank.
    EXPECT_FALSE(h.words().contains(u"a"_s));
    EXPECT_FALSE(h.words().contains(u"does"_s));
}

// Sentences written by hand and never trained on; at least 85 % right overall.
TEST(ShippedModels, ChooserPicksTheLabelledSenseOfHandWrittenSentences)
{
    const QStringList lines = QString::fromUtf8(fixture(u"homograph_sentences.tsv")).split(u'\n');
    std::map<QString, std::pair<int, int>> perWord; // right, all
    // The different senses labelled for each word, used below to work out how many sentences the
    // word needs.
    std::map<QString, QSet<QString>> senses;
    int right = 0, all = 0;
    for (const QString &line : lines) {
        // Also skips the empty piece after the last newline.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList cols = line.split(u'\t');
        ASSERT_EQ(cols.size(), 3) << line.toStdString();
        // A word the chooser does not know would only count as a wrong choice, so it stops the
        // test instead.
        ASSERT_TRUE(chooser().words().contains(cols.at(0))) << cols.at(0).toStdString();
        const QString got = chosenSense(cols.at(0), cols.at(2));
        senses[cols.at(0)].insert(cols.at(1));
        // A new word starts at zero of zero, because operator[] creates the pair with both counts
        // cleared.
        auto &[r, n] = perWord[cols.at(0)];
        ++n;
        ++all;
        if (got == cols.at(1)) {
            ++r;
            ++right;
        } else {
            // A wrong choice is printed but does not fail the test by itself; only the overall
            // share below decides.
            std::printf("  %s: %s chosen, %s written: %s\n", cols.at(0).toUtf8().constData(), got.toUtf8().constData(),
                        cols.at(1).toUtf8().constData(), cols.at(2).toUtf8().constData());
        }
    }
    for (const auto &[word, counts] : perWord)
        std::printf("%-10s %d/%d\n", word.toUtf8().constData(), counts.first, counts.second);
    std::printf("homograph sentences: %d of %d chosen as written (%.1f %%)\n", right, all, 100.0 * right / all);
    EXPECT_GE(perWord.size(), 20u);
    // Five sentences for each labelled sense, counted over the word as a whole: two senses need
    // ten sentences, however they are divided.
    for (const auto &[word, counts] : perWord)
        EXPECT_GE(counts.second, 5 * int(senses[word].size())) << word.toStdString();
    // Whole numbers avoid rounding: 85 right of 100 gives 8500 on both sides and passes, 84 does
    // not.
    EXPECT_GE(right * 100, all * 85);
}

// Each rule follows a comment "# e.g. <sentence>"; that sentence is chosen as
// the rule says.
TEST(ShippedModels, EveryRuleChoosesItsOwnExample)
{
    const QStringList lines = asset(u"homograph_rules.txt").split(u'\n');
    QString example;
    int rules = 0;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"# e.g. ")) {
            // The marker is seven characters long, so this leaves the bare sentence.
            example = line.mid(7);
            continue;
        }
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // Columns are parted by a tab or by two or more spaces, so a single space stays inside its
        // column.
        const QStringList cols = line.split(QRegularExpression(u"\t|  +"_s));
        ASSERT_GE(cols.size(), 2) << line.toStdString();
        ASSERT_FALSE(example.isEmpty()) << "no example above: " << line.toStdString();
        // The first column is the word and the second the sense the rule gives. The whole chooser
        // runs, so an earlier rule that catches the sentence first would show up here.
        EXPECT_EQ(chosenSense(cols.at(0), example), cols.at(1)) << example.toStdString();
        // Clearing it makes each rule need an example of its own; a second rule under the same
        // comment stops at the check above.
        example.clear();
        ++rules;
    }
    // Guards against a rules file that yields no rule, for which the loop would check nothing.
    EXPECT_GT(rules, 0);
}

TEST(ShippedModels, SizesStayWithinTheirLimits)
{
    // The limits are in bytes of the files as committed, which for the lexicon means compressed.
    EXPECT_LE(assetBytes(u"lexicon.tsv.gz").size(), 1'500'000);
    EXPECT_LE(assetBytes(u"g2p.npz").size(), 1'000'000);
    EXPECT_LE(assetBytes(u"homographs.json").size(), 200'000);
}

// The tree the voice loads its data from: five data files and nine tables.
TEST(ShippedModels, AssembledTreeHoldsExactlyTheVoicesFiles)
{
    const QString root = QStringLiteral(TOLVI_VOICE_ASSETS);
    // Hidden and system files are listed too, so a stray file left by a tool fails the comparison.
    // Sorting by name gives the order of the lists below.
    const QStringList model = QDir(root + u"/model"_s).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const QStringList dizione =
        QDir(root + u"/dizione"_s).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(model, (QStringList{u"align.json"_s, u"g2p.json"_s, u"g2p.npz"_s, u"homographs.json"_s,
                                  u"lexicon.tsv.gz"_s}));
    EXPECT_EQ(dizione, (QStringList{u"abbreviations.txt"_s, u"chat.txt"_s, u"endings.txt"_s, u"exceptions.txt"_s,
                                    u"function_words.txt"_s, u"homograph_rules.txt"_s, u"letters.txt"_s,
                                    u"phrases.txt"_s, u"units.txt"_s}));
    // Nothing may lie beside the two directories, neither a file nor a further directory.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{u"dizione"_s, u"model"_s}));
    // Copies of the committed files, byte for byte.
    for (const QString &name : model) {
        // Only the data files under model are compared by content; the tables under dizione are
        // checked by name above.
        QFile f(root + u"/model/"_s + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), assetBytes(name)) << name.toStdString();
    }
}
