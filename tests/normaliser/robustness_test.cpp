// Invariants of the token list over a corpus, resource limits of the rule
// patterns, and hostile texts.
#include "normalizer_support.h"

#include "normaliser/phones.h"
#include "normaliser/pyre.h"

#include "printers.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {

// Sentences of a prose text: its lines cut after ".", "!" or "?" and a blank.
QStringList sentencesOf(const QString &text)
{
    // The lookbehind leaves the closing mark on its sentence and eats just the blanks. "3.14"
    // stays whole because no blank follows the point, while a line break cuts even without a mark.
    static const QRegularExpression cut(u"(?<=[.!?])\\s+|\\n+"_s);
    QStringList out;
    for (const QString &s : text.split(cut, Qt::SkipEmptyParts))
        out.append(s);
    return out;
}

// The committed corpus, or every Markdown file of the folder named by
// TOLVI_NORMALISER_CORPUS for a long run on a larger body of prose.
QStringList corpus()
{
    QString text;
    const QString folder = qEnvironmentVariable("TOLVI_NORMALISER_CORPUS");
    // A variable that is set but empty counts as unset and falls back to the fixture.
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        // Sorting by name gives the same sentence order on each run; subfolders are not entered.
        for (const QString &name : dir.entryList({u"*.md"_s}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            // The added line break keeps the last sentence of one file from running into the first
            // of the next. A file that cannot be opened is skipped silently.
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll()) + u'\n';
        }
    } else {
        text = QString::fromUtf8(tolvi::test::readFixture(u"normaliser/corpus.txt"_s));
    }
    return sentencesOf(text);
}

// Checks one token list: a mark must be one that isPunctuationMark knows, and a word without
// phones must be plain lower-case letters and apostrophes. A leftover digit, capital or
// private-use character in such a word therefore fails. The sentence is passed along just for the
// message.
void expectWellFormed(const QList<Token> &tokens, const QString &sentence)
{
    static const QRegularExpression plainWord(u"^[a-z']+$"_s);
    for (const Token &t : tokens) {
        if (const auto *p = std::get_if<Punct>(&t)) {
            EXPECT_TRUE(isPunctuationMark(p->mark)) << p->mark.toStdString() << " in " << sentence.toStdString();
            continue;
        }
        const Word &w = std::get<Word>(t);
        // A word that already has phones is not held to the spelling rule, since its text is not
        // what gives its sound.
        if (!w.phones) {
            EXPECT_TRUE(plainWord.match(w.text).hasMatch())
                << '"' << w.text.toStdString() << "\" in " << sentence.toStdString();
        }
    }
}

} // namespace

TEST(NormalizerCorpus, GivesPlainWordsAndMarksWithinPatternLimits)
{
    auto n = test::makeNormalizer();
    const QStringList sentences = corpus();
    // Guards against an empty or tiny corpus, with which the loop below would pass without testing
    // much.
    ASSERT_GT(sentences.size(), 100);
    // The counter is compared with its value before the loop, not with zero, so limits hit earlier
    // in the same process do not count against this test.
    const qint64 limitsBefore = patternLimitCount();
    for (const QString &s : sentences)
        expectWellFormed(n->tokens(s), s);
    EXPECT_EQ(patternLimitCount(), limitsBefore) << "a rule pattern gave up at the engine's match limit";
}

TEST(NormalizerHostile, LongTextsFinishAndStayWellFormed)
{
    auto n = test::makeNormalizer();
    // Forty digits are far beyond a 64-bit integer, which holds at most twenty, so these rows also
    // exercise numbers that cannot be converted.
    const QString digits40 = u"1234567890123456789012345678901234567890"_s;
    QString prose;
    while (prose.size() < 10000)
        prose += u"On 3/4/2024 at 5pm Dr. Smith paid $1,250.50 for 12 m² (x > 5) at www.example.com, lol. "_s;
    const QString cases[] = {
        digits40,
        u"$"_s + digits40 + u"."_s + digits40,
        digits40 + u"/"_s + digits40,
        u"A"_s + digits40 + u"-"_s + digits40,
        QString(10000, u'<') + QString(10000, u'>'),
        QString(10000, u'9'),
        QString(10000, u'a'),
        QString(3000, u'-') + u"5"_s,
        prose,
        u"<<<<<a>>>>> <<<>>> <<b<c>d>>"_s.repeated(300),
        QString(5000, u' ') + u"x"_s,
        u"12 "_s.repeated(3000),
        u"$x^2 + 3$ "_s.repeated(800),
        u"Main St. Room No. 5 Mr. Lee "_s.repeated(360),
        u"RTX 3080 in 2024 call 5550100 "_s.repeated(330),
        u"x > 5 and a<b "_s.repeated(700),
    };
    QElapsedTimer timer;
    for (const QString &text : cases) {
        SCOPED_TRACE(text.left(40).toStdString());
        // Restarted for each text, so the limit of two seconds applies per text and covers both
        // tokenising and the check of the tokens.
        timer.start();
        expectWellFormed(n->tokens(text), text.left(40));
        EXPECT_LT(timer.elapsed(), 2000);
        if (qEnvironmentVariableIsSet("TOLVI_TIMINGS"))
            std::printf("%lld ms\n", qint64(timer.elapsed()));
    }
}

TEST(NormalizerHostile, BadBracketsFractionsCentsAndVersionsKeepTheirWords)
{
    auto n = test::makeNormalizer();
    const QString digits40 = u"1234567890123456789012345678901234567890"_s;
    // The forty digits of digits40 spoken one at a time: numbers this long are expected as single
    // digits, not as a cardinal.
    const QString digitWords =
        u"one two three four five six seven eight nine zero one two three four five six seven eight nine zero "
        u"one two three four five six seven eight nine zero one two three four five six seven eight nine zero"_s;
    // Malformed or oversized input must still be spoken in full. An unpaired angle bracket becomes
    // "less than" or "greater than", while paired ones vanish. 1/0 is read as "one over zero" with
    // a plural unit, but 1 over forty digits takes the singular "ounce". A 1 with 24 zeros and an
    // s is spelled out digit by digit instead of becoming a plural.
    const struct
    {
        QString text, spoken;
    } cases[] = {
        {u"Mail <ron@18james.com now"_s, u"mail less than *ron at eighteen james dot com now"_s},
        {u"Mail ron@18james.com> now"_s, u"mail *ron at eighteen james dot com greater than now"_s},
        {u"a lone > here"_s, u"a lone greater than here"_s},
        {u"<<ron@18james.com>>"_s, u"*ron at eighteen james dot com"_s},
        {u"Add 1/0 oz now."_s, u"add one over zero ounces now ."_s},
        {u"Pay $. now"_s, u"pay . now"_s},
        {digits40 + u".1.1i"_s, digitWords + u" point one point one *i"_s},
        {u"v1.2."_s + digits40 + u"rc"_s + digits40, u"*v one point two point "_s + digitWords + u" *rc "_s + digitWords},
        {u"1/"_s + digits40 + u" oz"_s, u"one over "_s + digitWords + u" ounce"_s},
        {u"1"_s + QString(24, u'0') + u"s"_s, u"one"_s + u" zero"_s.repeated(24) + u" *s"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QList<Token> tokens = n->tokens(c.text);
        expectWellFormed(tokens, c.text);
        EXPECT_EQ(test::render(tokens), c.spoken);
    }
}

TEST(NormalizerHostile, RandomUnicodeWithLoneSurrogatesNeverBreaks)
{
    auto n = test::makeNormalizer();
    // The fixed seed produces the same texts on each run, so a failing round can be repeated.
    QRandomGenerator random(20261221);
    // Besides signs that rules react to, the pool holds lone surrogate halves and private-use
    // characters, some of which the normaliser uses as its own marks.
    const char16_t pool[] = {u'a', u'Z', u'0', u'9', u' ', u'.', u',', u'-', u'/', u':', u'<', u'>', u'$',
                             u'€', u'{', u'}', u'(', u')', u'\'', u'"', u'#', u'@', u'%', u'=', u'+',
                             u'²', u'½', 0xD800, 0xDC00, 0xE000, 0xE001, 0xE003, 0xE006, 0xE100, u'é', u'ß',
                             0x2014, 0x2026, u'x', u'S', u'A', u'I', u'V'};
    for (int round = 0; round < 1500; ++round) {
        QString text;
        // The upper bound is exclusive, so texts have 1 to 39 code units.
        const int length = int(random.bounded(1, 40));
        for (int i = 0; i < length; ++i) {
            // About one unit in four comes from the whole range 0x20 to 0xFFFF, surrogates
            // included; the others come from the pool, so that rule characters meet often.
            if (random.bounded(4) == 0)
                text += QChar(char16_t(random.bounded(0x20, 0x10000)));
            else
                text += QChar(pool[random.bounded(int(std::size(pool)))]);
        }
        expectWellFormed(n->tokens(text), text);
        // The expectations do not stop the test, so this ends it after the first bad text rather
        // than flooding the log.
        if (::testing::Test::HasFailure())
            break;
    }
}
