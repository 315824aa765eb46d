// The engine on the shipped voice data: whole sentences pinned by their text
// form, and the invariants of every result over the lexicon, the normaliser's
// corpus and seeded random sentences.
#include "pronunciation/dizione.h"

#include "normaliser/pystring.h"
#include "pronunciation/symbols.h"
#include "shippedvoice.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;

namespace {

// One engine is loaded on first use and serves all the tests here, because loading the lexicon and
// the network for each sentence would be far too slow.
Dizione &shipped()
{
    static std::unique_ptr<Dizione> engine = Dizione::load(test::voiceData(QStringLiteral(TOLVI_VOICE_ASSETS)));
    return *engine;
}

QStringList lexiconWords()
{
    const DizioneData data = test::voiceData(QStringLiteral(TOLVI_VOICE_ASSETS));
    QStringList words;
    // Works on views of `data`, which must outlive the loop; each word is copied out with toString
    // before the data goes away.
    for (QStringView line : QStringView(data.lexiconText).split(u'\n')) {
        const qsizetype tab = line.indexOf(u'\t');
        // Skips the empty piece after the last newline and any line without a word before its tab.
        if (tab > 0)
            words.append(line.left(tab).toString());
    }
    return words;
}

// Empty when the result holds; otherwise what is wrong with it.
QString broken(const Phonemized &p)
{
    const QStringList &s = p.symbols();
    // Comes first because the loop below uses one index for all three lists.
    if (s.size() != p.ids().size() || s.size() != p.stress().size())
        return u"lists of unequal length"_s;
    // The size is tested before first() and last(), which need a list that is not empty. The bare
    // frame of two symbols passes.
    if (s.size() < 2 || s.first() != u"<bos>"_s || s.last() != u"<eos>"_s)
        return u"not framed by <bos> and <eos>"_s;
    for (qsizetype k = 0; k < s.size(); ++k) {
        // Ids run from 0 to 75.
        if (p.ids()[k] < 0 || p.ids()[k] > 75)
            return u"id out of range at "_s + QString::number(k);
        if (k > 0 && s[k] == u"<sp>"_s && s[k - 1] == u"<sp>"_s)
            return u"two <sp> together"_s;
        // The unknown symbol may carry a stress, as a phone may; a mark, a separator or the frame
        // may not.
        if (p.stress()[k] != 0 && !isPhone(s[k]) && s[k] != u"<unk>"_s)
            return u"stress on "_s + s[k];
    }
    return {};
}

// Runs one sentence; empty when all is well (NothingToPronounce included).
QString check(const QString &sentence)
{
    try {
        return broken(shipped().phonemize(sentence));
    } catch (const NothingToPronounce &) {
        // Stands before the general handler, so a sentence with nothing to speak counts as well
        // and any other exception gives its message as the failure.
        return {};
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

TEST(ShippedDizione, Sentences)
{
    struct Case {
        const char *text;
        const char *phonemized;
    };
    // Several cases pin how neighbours change a word. "The" has ɪ before "apple" and ə before
    // "zorblaxity"; "It" ends in ɾ before "is" but in t before "cost"; "record" is ɹ ᵻ k ˈɔːɹ d as
    // a verb and ɹ ˈɛ k ɚ d as a noun. An edit to a table or a rule can therefore move a sentence
    // that seems unrelated to it.
    const Case cases[] = {
        {"hey", "<bos> h ˈeɪ <eos>"},
        {"The apple.",
         "<bos> ð ɪ <sp> ˈæ p əl . <eos>"},
        {"I want to eat.",
         "<bos> aɪ <sp> w ɑː n t ʊ <sp> ˈiː t . <eos>"},
        {"It is far away.",
         "<bos> ɪ ɾ <sp> ɪ z <sp> f ˈɑː ɹ <sp> ɐ w ˈeɪ . <eos>"},
        {"Far and near.",
         "<bos> f ˈɑːɹ <sp> ə n d <sp> n ˈɪɹ . <eos>"},
        {"It is, at all.",
         "<bos> ɪ ɾ <sp> ˈɪ z , ɐ ɾ <sp> ˈɔː l . <eos>"},
        {"a well-known fact",
         "<bos> ɐ <sp> w ˈɛ l n ˈoʊ n <sp> f ˈæ k t <eos>"},
        {"Say tomato{T AH0 M EY1 T OW2} now.",
         "<bos> s ˈeɪ <sp> t ə m ˈeɪ ɾ oʊ <sp> n ˈaʊ . <eos>"},
        {"Say tomato{t ə m ˈɑː t oʊ} now.",
         "<bos> s ˈeɪ <sp> t ə m ˈɑː t oʊ <sp> n ˈaʊ . <eos>"},
        {"The FBI called.",
         "<bos> ð ɪ <sp> ˌɛ f b ˌiː ˈaɪ <sp> k ˈɔː l d . <eos>"},
        {"We flew to New York.",
         "<bos> w i <sp> f l ˈuː <sp> t ə <sp> n uː <sp> j ˈoːɹ k . <eos>"},
        {"It cost 42 dollars on 3 May 2021.",
         "<bos> ɪ t <sp> k ˈɑː s t <sp> f ˈɔːɹ ɾ i <sp> t ˈuː <sp> d ˈɑː l ɚ z <sp> ɑː n <sp> ð ə <sp> θ ˈɜː d <sp> ə v <sp> m eɪ <sp> t w ˈɛ n t i <sp> t w ˈɛ n t i <sp> w ˈʌ n . <eos>"},
        {"Record the record.",
         "<bos> ɹ ᵻ k ˈɔːɹ d <sp> ð ə <sp> ɹ ˈɛ k ɚ d . <eos>"},
        {"The zorblaxity grew.",
         "<bos> ð ə <sp> z ɔːɹ b l ˈæ k s ᵻ ɾ i <sp> ɡ ɹ ˈuː . <eos>"},
    };
    for (const Case &c : cases) {
        const QString got = shipped().phonemize(QString::fromUtf8(c.text)).text();
        EXPECT_EQ(got, QString::fromUtf8(c.phonemized)) << c.text;
    }
    // Makes sure that the made-up word is read by the network. If it entered a table, the last
    // sentence above would no longer test that path.
    EXPECT_EQ(shipped().word(u"zorblaxity"_s).source, u"model"_s);
}

TEST(ShippedDizione, InvariantsOverLexiconCorpusAndRandomSentences)
{
    const QStringList words = lexiconWords();
    // Guards the loop: with an empty lexicon it would pass without checking a word.
    ASSERT_GT(words.size(), 100000);
    int failures = 0;
    for (const QString &w : words) {
        // The counter goes up only when something is wrong, because && stops at an empty reason.
        // The first ten failures are printed; later ones are only counted, across all three loops
        // of this test.
        if (const QString why = check(w); !why.isEmpty() && ++failures <= 10)
            ADD_FAILURE() << w.toStdString() << ": " << why.toStdString();
    }

    QFile corpus(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/fixtures/normaliser/corpus.txt"_s);
    ASSERT_TRUE(corpus.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(corpus.readAll()).split(u'\n', Qt::SkipEmptyParts);
    qint64 corpusWords = 0;
    qint64 modelWords = 0;
    for (const QString &line : lines) {
        if (const QString why = check(line); !why.isEmpty() && ++failures <= 10)
            ADD_FAILURE() << line.toStdString() << ": " << why.toStdString();
        for (const QString &piece : tolvi::normaliser::pySplit(line)) {
            // Lowers the piece and strips marks from its ends only, so "Don't!" becomes don't and
            // keeps its inner apostrophe.
            const QString w = tolvi::normaliser::pyStripChars(tolvi::normaliser::pyLower(piece), u".,;:!?\"()—…'"_s);
            // Leaves out pieces with digits or inner marks, such as 3rd or well-known, so the
            // share below is about plain words.
            if (w.isEmpty() || !std::all_of(w.cbegin(), w.cend(), [](QChar c) { return c.isLetter() || c == u'\''; }))
                continue;
            ++corpusWords;
            // Adds one when the word's pronunciation came from the network and not from a table.
            modelWords += shipped().word(w).source == u"model"_s;
        }
    }
    // The share is printed for the reader of the log; no bound is set on it.
    std::printf("corpus words read by the model: %.2f %% of %lld\n", 100.0 * double(modelWords) / double(corpusWords),
                corpusWords);

    QRandomGenerator random(65);
    const QStringList marks{u","_s, u"."_s, u"?"_s, u"!"_s, u";"_s, u":"_s, u"\""_s, u"("_s, u")"_s, u"—"_s, u"…"_s, u"-"_s, u"'"_s};
    for (int n = 0; n < 3000; ++n) {
        QString sentence;
        // The upper bound is exclusive, so a sentence has one to thirteen words.
        const int length = random.bounded(1, 14);
        for (int k = 0; k < length; ++k) {
            QString w = words[random.bounded(int(words.size()))];
            // Capitals turn up anywhere and not only at the start, which also gives the normaliser
            // words that look like names. `w` is a copy, so the list keeps its lower case.
            if (random.bounded(4) == 0)
                w[0] = w[0].toUpper();
            sentence += w;
            // One time in three a mark is attached to the word and a space follows it, as in "cat,
            // dog"; otherwise there is a space alone.
            sentence += random.bounded(3) == 0 ? marks[random.bounded(int(marks.size()))] + u' ' : u" "_s;
        }
        if (const QString why = check(sentence); !why.isEmpty() && ++failures <= 10)
            ADD_FAILURE() << sentence.toStdString() << ": " << why.toStdString();
    }
    // The final word on all three loops, covering the failures past the tenth that were not
    // printed.
    EXPECT_EQ(failures, 0);
}
