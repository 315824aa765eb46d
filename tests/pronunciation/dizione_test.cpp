// The engine's lookup chain on small fixture tables and the tiny fixture
// network, pinned rule by rule; then whole sentences and invariants on the
// shipped voice data.
#include "pronunciation/dizione.h"

#include "normaliser/pyerrors.h"
#include "normaliser/pystring.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/clausestress.h"
#include "pronunciation/morphology.h"
#include "common/errors.h"
#include "shippedvoice.h"
#include "support.h"
#include "testsupport.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>


using namespace Qt::Literals::StringLiterals;
using namespace tolvi;
using namespace tolvi::pronunciation;
using namespace tolvi::pronunciation::test;
using tolvi::normaliser::FormatError;

namespace {

QByteArray g2pFixture(const QString &name)
{
    QFile file(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/pronunciation/fixtures/g2p/"_s + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << " (is TOLVI_SOURCE_DIR set?)";
    return file.readAll();
}

QString assetText(const QString &path)
{
    QFile file(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/"_s + path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

const QString fixtureLexicon = uR"(all	ˈɔː l
apple	ˈæ p əl
ashley	ˈæ ʃ l i
ashleys	ˈæ ʃ l i z
at	ˈæ t
cat	k ˈæ t
city	s ˈɪ t i
far	f ˈɑːɹ
new	n ˈuː
record	ɹ ˈɛ k ɚ d
the	ð ˈiː
virus	v ˈaɪ ɹ ə s
walk	w ˈɔː k
york	j ˈoːɹ k
)"_s;

const QString fixtureHomographs = uR"({
  "plural_bases": ["record"],
  "words": {
    "record": {
      "senses": [{"id": "n", "role": "n", "phones": "ɹ ˈɛ k ɚ d"}, {"id": "v", "role": "v", "phones": "ɹ ɪ k ˈoːɹ d"}],
      "model": {"kind": "noun-verb", "bias": 0, "weights": {}}
    },
    "bow": {
      "senses": [{"id": "n", "role": "n", "phones": "b ˈoʊ"}, {"id": "v", "role": "v", "phones": "b ˈaʊ"}],
      "model": {"kind": "noun-verb", "bias": 0, "weights": {}}
    }
  },
  "pooled": {"bias": 0, "weights": {}}
})"_s;

QHash<QString, QString> fixtureTables()
{
    QHash<QString, QString> t;
    for (const QString &name : {u"abbreviations.txt"_s, u"units.txt"_s, u"chat.txt"_s, u"endings.txt"_s})
        t.insert(name, assetText(u"assets/normaliser/"_s + name));
    t.insert(u"homograph_rules.txt"_s, u"record\tv\tbefore:to\nrecord\tn\tbefore:the a\n"_s);
    t.insert(u"function_words.txt"_s, u"the\tu\tð ə\tð ˈiː\nat\tu\tɐ t\nto\tu\tt ə\n"_s);
    t.insert(u"phrases.txt"_s, u"at all\tp\tɐ t | ˈɔː l\nfar away\ts\tf ˈɑːɹ ə w eɪ\n"_s);
    t.insert(u"exceptions.txt"_s, u"bow\tb ˈoʊ\nthe\tð ˈɛ\nzed\tZ EH1 D\n"
                                  u"new york\tn uː | j ˈoːɹ k\nnew york city\tn uː | j oːɹ k | s ˈɪ t i\n"_s);
    QString letters;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        letters += QString(QChar(c)) + u"\t"_s + (c == u'a' ? u"ˈeɪ"_s : c == u'z' ? u"z ˈiː"_s : u"b ˈiː"_s) + u'\n';
    t.insert(u"letters.txt"_s, letters);
    return t;
}

DizioneData fixtureData()
{
    DizioneData d;
    d.lexiconText = fixtureLexicon;
    d.alignJson = u"{}"_s;
    d.homographsJson = fixtureHomographs;
    d.g2pJson = QString::fromUtf8(g2pFixture(u"network.json"_s));
    d.g2pNpz = g2pFixture(u"network.npz"_s);
    d.tables = fixtureTables();
    return d;
}

Dizione &fixture()
{
    static std::unique_ptr<Dizione> engine = Dizione::load(fixtureData());
    return *engine;
}

QString groupsOf(Dizione &engine, const QString &text)
{
    QStringList out;
    for (const Piece &p : engine.pieces(text))
        out.append(p.isPunctuation() ? *p.punctuation() : show(*p.words()));
    return out.join(u" / "_s);
}

template <typename F>
QString failure(F &&f)
{
    try {
        f();
    } catch (const FormatError &e) {
        return e.source() + u": "_s + e.message();
    } catch (const UserError &e) {
        return e.message();
    } catch (const normaliser::PhonemizeError &e) {
        return e.message();
    }
    return u"no error"_s;
}

} // namespace

TEST(DizioneChain, RulesOnFixtureTables)
{
    struct Case {
        const char *text;
        const char *groups;
    };
    // Each row pins one rule of the chain in a sentence the normaliser cuts
    // into plain words.
    const Case cases[] = {
        // Fixed phones, and spelled words, are the first two rules.
        {"cat{k ˈɪ t}", "k ˈɪ t"},
        {"ZAB", "z ˌiː ˌeɪ b ˈiː"},
        // The longer name wins, a name is matched only from its start, and
        // each word takes its own part.
        {"new york city", "n uː | j oːɹ k | s ˈɪ t i"},
        {"new york", "n uː | j ˈoːɹ k"},
        {"the new york", "ð ə | n uː | j ˈoːɹ k"},
        // A phrase of several parts; the same words across a hyphen are looked
        // up one by one and fused (the flap is the linking rule's).
        {"at all", "ɐ ɾ | ˈɔː l"},
        {"at-all", "ɐ ɾ ˈɔː l"},
        // A one-part phrase is one unit.
        {"far away", "f ˈɑːɹ ə w eɪ"},
        // An exception that is also a homograph takes the exception (through
        // word); a function word that is also an exception keeps its form.
        {"bow", "b ˈoʊ"},
        {"the", "ð ˈə"},
        {"the cat", "ð ə | k ˈæ t"},
        // The homograph step with its rules and the plural flag.
        {"to record", "t ə | ɹ ɪ k ˈoːɹ d"},
        {"the records", "ð ə | ɹ ˈɛ k ɚ d z"},
        // An exception written in ARPAbet is converted when used.
        {"zed", "z ˈɛ d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(groupsOf(fixture(), QString::fromUtf8(c.text)), QString::fromUtf8(c.groups)) << c.text;
}

TEST(DizioneChain, NameAndPhraseMatching)
{
    Dizione &d = fixture();
    EXPECT_EQ(d.nameLength(), 3);
    EXPECT_EQ(d.phraseLength(), 2);
    EXPECT_EQ(d.nameStarts(), QSet<QString>{u"new"_s});
    const auto words = [](std::initializer_list<const char *> texts) {
        QList<normaliser::Word> out;
        for (const char *t : texts) {
            normaliser::Word w;
            w.text = QString::fromUtf8(t);
            out.append(w);
        }
        return out;
    };
    auto ws = words({"new", "york", "city"});
    EXPECT_EQ(d._name(ws, 0), 3);
    EXPECT_EQ(d._name(ws, 1), 0);
    ws[2].joined = true; // "new york-city"
    EXPECT_EQ(d._name(ws, 0), 2);
    ws[1].spelled = true;
    EXPECT_EQ(d._name(ws, 0), 0);
    auto at = words({"at", "all"});
    at[1].phones = ph(u"ˈɔː l"_s);
    EXPECT_EQ(d._phrase(at, 0), 0);
}

TEST(DizioneChain, WordSources)
{
    Dizione &d = fixture();
    struct Case {
        const char *word;
        const char *source;
    };
    const Case cases[] = {
        {"cat", "dictionary"},
        {"walked", "ending"},
        {"catvirus", "ending"},
        {"zqxvirus", "model"},
        {"zqxj", "model"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(d.word(QString::fromUtf8(c.word)).source, QString::fromUtf8(c.source)) << c.word;
    EXPECT_EQ(show(d.word(u"walked"_s).phones), u"w ˈɔː k t"_s);
    // The compound of prefix and ending: the ending's stress lowered, then
    // dropped beside the primary.
    EXPECT_EQ(show(d.word(u"catvirus"_s).phones), u"k ˈæ t v aɪ ɹ ə s"_s);
    const WordResult guessed = d.word(u"zqx"_s);
    EXPECT_EQ(d.word(u"zqxvirus"_s).phones,
              promote(settleStress(compound(guessed.phones, *d.known(u"virus"_s)))));
}

TEST(DizioneChain, LeighAndPossessives)
{
    Dizione &d = fixture();
    EXPECT_EQ(d.word(u"ashleighs"_s), (WordResult{ph(u"ˈæ ʃ l i z"_s), u"dictionary"_s}));
    EXPECT_EQ(d.word(u"leighs"_s).source, u"model"_s);
    EXPECT_EQ(d.word(u"leighs"_s).phones, d.guess(u"leighs"_s));
    // An unknown stem's possessive is the plural ending on the stem's guess;
    // three characters are guessed whole.
    const Phones stem = d.guess(u"zqxw"_s);
    ASSERT_FALSE(stem.isEmpty());
    EXPECT_EQ(d.word(u"zqxw's"_s), (WordResult{plural(stem), u"model"_s}));
    EXPECT_EQ(d.word(u"x's"_s), (WordResult{d.guess(u"x's"_s), u"model"_s}));
    // A known stem's possessive goes through the parts, the ending on each.
    EXPECT_EQ(show(d.fromParts(u"catvirus's's"_s)->phones), u"k ˈæ t v aɪ ɹ ə s ᵻ z ᵻ z"_s);
    EXPECT_FALSE(d.fromParts(u"cat's"_s).has_value());
}

TEST(DizioneChain, GuessAndSpell)
{
    Dizione &d = fixture();
    // Spelled letter by letter: stresses secondary in all but the last letter,
    // the possessive's plural after.
    EXPECT_EQ(show(d.spell(u"AZ"_s)), u"ˌeɪ z ˈiː"_s);
    EXPECT_EQ(show(d.spell(u"az's"_s)), u"ˌeɪ z ˈiː z"_s);
    EXPECT_EQ(show(d.spell(u"a-é😀z"_s)), u"ˌeɪ z ˈiː"_s);
    EXPECT_TRUE(d.spell(u"ωω"_s).isEmpty());
    // Some word's guess without a vowel is spelled instead.
    G2pModel net = G2pModel::load(QString::fromUtf8(g2pFixture(u"network.json"_s)), g2pFixture(u"network.npz"_s));
    int spelled = 0;
    for (const QString &w : {u"b"_s, u"t"_s, u"k"_s, u"s"_s, u"d"_s, u"bt"_s, u"st"_s, u"kt"_s, u"x"_s, u"q"_s}) {
        const QStringList symbols = net.predict(w);
        if (std::none_of(symbols.cbegin(), symbols.cend(), [](const QString &s) { return s.back().isDigit(); })) {
            EXPECT_EQ(d.guess(w), d.spell(w)) << w.toStdString();
            ++spelled;
        }
    }
    EXPECT_GT(spelled, 0) << "no fixture word without a vowel";
    // A word none of whose letters is known leaves no group.
    EXPECT_EQ(groupsOf(d, u"cat ωω"_s), u"k ˈæ t"_s);
}

TEST(DizioneChain, WordCacheIsEmptiedWhole)
{
    DizioneData data = fixtureData();
    QString lexicon = fixtureLexicon;
    for (int k = 0; k <= Dizione::cacheLimit + 1; ++k)
        lexicon += u"zz%1\tk ˈæ t\n"_s.arg(k, 6, 10, QChar(u'0'));
    data.lexiconText = lexicon;
    auto d = Dizione::load(data);
    for (int k = 0; k <= Dizione::cacheLimit; ++k)
        d->word(u"zz%1"_s.arg(k, 6, 10, QChar(u'0')));
    EXPECT_EQ(d->cachedWords(), Dizione::cacheLimit + 1);
    d->word(u"zz000000"_s); // a hit changes nothing
    EXPECT_EQ(d->cachedWords(), Dizione::cacheLimit + 1);
    d->word(u"cat"_s);
    EXPECT_EQ(d->cachedWords(), 1);
}

TEST(DizioneErrors, PhonemizeAndLoad)
{
    EXPECT_EQ(failure([] { fixture().phonemize(u"   "_s); }), u"text must not be empty"_s);
    EXPECT_EQ(failure([] { fixture().phonemize(u"\u3000\u0085"_s); }), u"text must not be empty"_s);
    EXPECT_EQ(failure([] { fixture().phonemize(u"?!"_s); }), u"the text has nothing to pronounce"_s);

    struct Case {
        const char *name;
        std::function<void(DizioneData &)> spoil;
        const char *message;
    };
    const Case cases[] = {
        {"a table of the engine", [](DizioneData &d) { d.tables.remove(u"letters.txt"_s); },
         "letters.txt: a text table of the built-in voice is missing"},
        {"a table of the normaliser", [](DizioneData &d) { d.tables.remove(u"units.txt"_s); },
         "units.txt: a text table of the built-in voice is missing"},
        {"a bad row", [](DizioneData &d) { d.tables[u"function_words.txt"_s] = u"# c\nthe\tu\tð ə\nto\tq\tt ə\n"_s; },
         "function_words.txt: function_words.txt line 3: expected word, class, form[, final form]"},
        {"a bad phone in a table", [](DizioneData &d) { d.tables[u"letters.txt"_s] = u"a\tˈeɪ\nb\tqq\n"_s; },
         "'qq' is not a phone of the inventory"},
        {"align.json not an object", [](DizioneData &d) { d.alignJson = u"[1]"_s; }, nullptr},
        {"homographs.json not an object", [](DizioneData &d) { d.homographsJson = u"3"_s; }, nullptr},
    };
    for (const Case &c : cases) {
        DizioneData data = fixtureData();
        c.spoil(data);
        std::unique_ptr<Dizione> engine;
        const QString message = failure([&] { engine = Dizione::load(data); });
        EXPECT_FALSE(engine) << c.name;
        if (c.message)
            EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.name;
        else
            EXPECT_NE(message, u"no error"_s) << c.name;
    }
}

TEST(DizioneHostile, FinishesQuickly)
{
    Dizione &d = fixture();
    const QStringList texts{
        u"virus"_s.repeated(1000),
        u"leigh"_s.repeated(1000),
        u"catvirus's"_s.repeated(500),
        u"x's"_s.repeated(1500),
        u"1234567890"_s.repeated(4),
        u"The cat walked far, at all. "_s.repeated(360),
        u"\uFEFF\u001C\uFEFF"_s,
        u"e\u0301\u0301\u0301 😀😀 \xD800 x\xDFFF ﷽"_s,
        u"cat[k ˈqq t] cat{K XX1 T} cat{k ˈqq t}"_s,
    };
    // What is guarded is a blow-up (a quadratic pass takes minutes here), so
    // the bound is on this thread's processor time, not on how long a loaded
    // machine kept it waiting; AddressSanitizer's checks cost about four times.
    const double bound = tolvi::test::sanitizedBuild ? 20.0 : 5.0;
    for (const QString &t : texts) {
        const double start = tolvi::test::threadCpuSeconds();
        try {
            const Phonemized p = d.phonemize(t);
            EXPECT_EQ(p.symbols().size(), p.ids().size());
        } catch (const normaliser::PhonemizeError &) {
        }
        const double seconds = tolvi::test::threadCpuSeconds() - start;
        EXPECT_LT(seconds, bound) << t.left(40).toStdString();
    }
}
