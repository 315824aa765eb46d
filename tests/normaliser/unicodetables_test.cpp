/*
 * Checks the normal forms and character properties against digests taken from Python, then against
 * small hand-written cases. Results are serialised into byte buffers, one per form and block, and
 * only a shortened SHA-256 of each buffer is compared with the fixture. The byte layout, the order
 * of records and the order of random draws must therefore match the generator script exactly. A
 * mismatch names the block or chunk and the form, not the single character.
 */
#include "normaliser/unicodetables.h"

#include "normaliser/pystring.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QHash>
#include "printers.h"
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {

QString cpText(char32_t c)
{
    return detail::fromCodePoints({c});
}

// Records and digests as scripts/gen/normaliser_unicode.py writes them. The
// records of one block gather in a buffer that is hashed once.
void addText(QByteArray &buffer, const QString &s)
{
    // The length prefix counts UTF-16 units and keeps neighbouring records apart: "ab" then "c"
    // hashes differently from "a" then "bc". A size of 300 is written as 2C 01 00 00, and an empty
    // string still adds four zero bytes.
    const quint32 n = quint32(s.size());
    const char len[4] = {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24)};
    buffer.append(len, 4);
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the digests hash UTF-16LE");
    buffer.append(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// Appends a four-byte head, then four bytes for each case class member. For '7' the decimal, digit
// and alnum flags give 2 + 4 + 8 = 0E, so the record is 0E 00 07 00 with no members after it.
void addProps(QByteArray &buffer, char32_t c)
{
    const QString s = cpText(c);
    // The position in this array is the bit number in the record, so reordering it changes the
    // digests.
    const bool flags[] = {cpIsAlpha(c), cpIsDecimal(c), cpIsDigit(c), cpIsAlnum(c),
                          cpIsSpace(c), isUpper(s),     isLower(s),   cpIsTitle(c)};
    quint8 bits = 0;
    for (int b = 0; b < 8; ++b)
        bits |= quint8(flags[b]) << b;
    const auto members = caseClasses().of(c);
    // A decimal value of -1 is stored as the byte FF.
    const char head[4] = {char(bits), char(combiningClass(c)), char(decimalValue(c)), char(members.size())};
    buffer.append(head, 4);
    buffer.append(reinterpret_cast<const char *>(members.data()), qsizetype(members.size() * 4));
}

QString digest(const QByteArray &buffer)
{
    // Keeps the first 16 hex digits, which are 8 of the 32 hash bytes.
    return QString::fromLatin1(QCryptographicHash::hash(buffer, QCryptographicHash::Sha256).toHex().left(16));
}

// The expected digests, keyed "cp 12" or "random 3", each four or three values.
QHash<QString, QStringList> expectedDigests()
{
    QHash<QString, QStringList> out;
    const QByteArray text = tolvi::test::readFixture(u"normaliser/unicode_digests.txt"_s);
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The first two fields form the key and the rest are the digests in file order. Each data
        // line needs at least two fields, since both are indexed directly.
        const QStringList parts = QString::fromLatin1(line).split(u' ');
        out.insert(parts[0] + u' ' + parts[1], parts.mid(2));
    }
    return out;
}

// splitmix64 and the string recipe of the generator script.
struct Random
{
    quint64 state;
    quint64 next()
    {
        // Unsigned arithmetic wraps at 64 bits, and the generator depends on that.
        state += 0x9E3779B97F4A7C15ull;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

QString randomString(Random &rnd)
{
    std::vector<char32_t> out;
    // Draws 1 to 24 characters. Each takes two draws, one for the kind and one for the value, so a
    // string of length n uses 1 + 2n draws. An extra or missing draw would shift all later
    // strings.
    const quint64 length = 1 + rnd.next() % 24;
    for (quint64 i = 0; i < length; ++i) {
        const quint64 kind = rnd.next() % 16;
        char32_t c;
        if (kind <= 2)
            c = char32_t(0x20 + rnd.next() % 95);
        else if (kind <= 4)
            c = char32_t(0xA0 + rnd.next() % 0x1B0);
        else if (kind <= 6)
            c = char32_t(0x300 + rnd.next() % 0x70);
        else if (kind == 7)
            c = char32_t(0x1DC0 + rnd.next() % 0x40);
        else if (kind == 8)
            c = char32_t(0xAC00 + rnd.next() % 11172);
        else if (kind == 9)
            c = char32_t(0x1100 + rnd.next() % 0x100);
        else if (kind == 10)
            c = char32_t(0xF900 + rnd.next() % 0x6F0);
        else if (kind == 11)
            c = char32_t(rnd.next() % 0x10000);
        else if (kind == 12)
            c = char32_t(0x10000 + rnd.next() % 0x100000);
        else if (kind == 13)
            c = char32_t(0x1D400 + rnd.next() % 0x400);
        else if (kind == 14)
            c = char32_t(0xD800 + rnd.next() % 0x800);
        else
            c = char32_t(0x1F00 + rnd.next() % 0x100);
        out.push_back(c);
        // A high surrogate followed by a low one would read as a single character in UTF-16, for
        // example D800 DC00 as U+10000. The 'x' keeps it lone, and costs no draw.
        if (c >= 0xD800 && c < 0xDC00)
            out.push_back(U'x');
    }
    return detail::fromCodePoints(out);
}

} // namespace

TEST(UnicodeTables, ParseToTheStatedSizes)
{
    const UnicodeTables &t = unicodeTables();
    EXPECT_EQ(t.full.size(), 5795u);
    EXPECT_EQ(t.canonical.size(), 2061u);
    EXPECT_EQ(t.full.at(0xFDFA).size(), 18u);
    EXPECT_EQ(t.combining.size(), 912u);
    EXPECT_EQ(t.composition.size(), 941u);
    EXPECT_EQ(t.decimalLow.size(), 62u);
    EXPECT_EQ(t.otherDigits.size(), 128u);
    EXPECT_EQ(t.extraLetters.size(), 5u);
    EXPECT_EQ(caseClasses().groupCount(), 1427);
}

// Normal forms, combining classes, decimal values, case classes and the string
// predicates of every code point (lone surrogates included) against Python 3.11.
TEST(UnicodeTables, MatchPythonOnEveryCodePoint)
{
    const QHash<QString, QStringList> expected = expectedDigests();
    // Runs 272 blocks of 4096 code points; block 12, for example, is U+C000 to U+CFFF.
    for (int block = 0; block < 0x110000 / 4096; ++block) {
        QByteArray forms[3], props;
        for (char32_t c = char32_t(block * 4096); c < char32_t(block * 4096 + 4096); ++c) {
            const QString s = cpText(c);
            addText(forms[0], nfd(s));
            addText(forms[1], nfkd(s));
            addText(forms[2], nfkc(s));
            addProps(props, c);
        }
        const QStringList want = expected.value(u"cp %1"_s.arg(block));
        // An unknown key gives an empty list, so this must stop the test before want is indexed.
        ASSERT_EQ(want.size(), 4) << "no digest for block " << block;
        const char *names[] = {"nfd", "nfkd", "nfkc", "properties"};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ((k < 3 ? digest(forms[k]) : digest(props)), want[k])
                << names[k] << " differs from Python in U+" << std::hex << block * 4096 << "..U+"
                << block * 4096 + 4095;
    }
}

TEST(UnicodeTables, MatchPythonOnRandomStrings)
{
    const QHash<QString, QStringList> expected = expectedDigests();
    // One generator runs through all chunks, so the strings of a chunk depend on every draw before
    // it.
    Random rnd{0x746F6C7669ull};
    for (int chunk = 0; chunk < 100; ++chunk) {
        QByteArray forms[3];
        for (int i = 0; i < 1000; ++i) {
            const QString s = randomString(rnd);
            addText(forms[0], nfd(s));
            addText(forms[1], nfkd(s));
            addText(forms[2], nfkc(s));
        }
        const QStringList want = expected.value(u"random %1"_s.arg(chunk));
        ASSERT_EQ(want.size(), 3) << "no digest for chunk " << chunk;
        EXPECT_EQ(digest(forms[0]), want[0]) << "nfd, strings " << chunk * 1000 << "..";
        EXPECT_EQ(digest(forms[1]), want[1]) << "nfkd, strings " << chunk * 1000 << "..";
        EXPECT_EQ(digest(forms[2]), want[2]) << "nfkc, strings " << chunk * 1000 << "..";
    }
}

TEST(UnicodeTables, NormalFormExamples)
{
    struct Case
    {
        const char *name;
        QString (*form)(const QString &);
        QString in;
        QString out;
    };
    // The two halves stand at opposite ends of the text below, so they never join into a pair.
    const QString lone(QChar(0xD800)), lowHalf(QChar(0xDC00));
    // In the reordering case U+0323 has class 220 and moves before U+0301 with class 230; a
    // starter such as 'b' has class 0 and marks cannot cross it. U+AC01 is U+AC00 plus one, hence
    // the first trailing consonant, U+11A8.
    const Case cases[] = {
        {"ligature fi", nfkc, u"\uFB01"_s, u"fi"_s},
        {"circled one", nfkc, u"\u2460"_s, u"1"_s},
        {"e acute composes", nfkc, u"e\u0301"_s, u"\u00E9"_s},
        {"e acute decomposes", nfd, u"\u00E9"_s, u"e\u0301"_s},
        {"hangul LV", nfd, u"\uAC00"_s, u"\u1100\u1161"_s},
        {"hangul LVT", nfkd, u"\uAC01"_s, u"\u1100\u1161\u11A8"_s},
        {"hangul recomposes", nfkc, u"\u1100\u1161\u11A8"_s, u"\uAC01"_s},
        {"marks reorder by class", nfd, u"a\u0301\u0323"_s, u"a\u0323\u0301"_s},
        {"a starter stops reordering", nfd, u"a\u0301b\u0323"_s, u"a\u0301b\u0323"_s},
        {"leading mark stays", nfkc, u"\u0301a"_s, u"\u0301a"_s},
        {"nfd keeps compatibility forms", nfd, u"\uFB01"_s, u"\uFB01"_s},
        {"blocked mark does not compose", nfkc, u"a\u0323\u0302\u0301"_s, u"\u1EAD\u0301"_s},
        {"after Unicode 14 nothing changes", nfkc, u"\U0001E030"_s, u"\U0001E030"_s},
        {"lone surrogates pass", nfkc, lone + u"A\u030A"_s + lowHalf, lone + u"\u00C5"_s + lowHalf},
        {"pair decomposes", nfkd, u"\U0001D400"_s, u"A"_s},
        {"empty", nfkc, QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.form(c.in), c.out);
    }
    const QString ascii = QString::fromLatin1("plain text");
    // Compares pointers, not text: plain ASCII input must come back sharing its buffer, without a
    // copy.
    EXPECT_EQ(nfkc(ascii).constData(), ascii.constData());
}

TEST(UnicodeTables, PropertyExamples)
{
    EXPECT_EQ(combiningClass(0x2FF), 0);
    EXPECT_EQ(combiningClass(0x301), 230);
    EXPECT_EQ(combiningClass(0x345), 240);
    EXPECT_EQ(combiningClass(0x334), 1);
    EXPECT_EQ(combiningClass(0x898), 230);
    EXPECT_EQ(decimalValue(0x663), 3);  // Arabic-Indic three
    EXPECT_EQ(decimalValue(0xFF13), 3); // full-width three
    EXPECT_EQ(decimalValue(0x1D7D5), 7);
    EXPECT_EQ(decimalValue(0x16AC9), 9); // Tangsa, new in Unicode 14
    // Superscript two is a digit to Python but not a decimal, so it has no decimal value.
    EXPECT_EQ(decimalValue(0xB2), -1);
    EXPECT_EQ(decimalValue('a'), -1);
    EXPECT_EQ(decimalValue(' '), -1);
    const std::vector<char32_t> kelvin = {'K', 'k', 0x212A};
    const auto ofK = caseClasses().of('K');
    EXPECT_EQ(std::vector<char32_t>(ofK.begin(), ofK.end()), kelvin);
    // Members of one class must share the same storage, not hold equal copies.
    EXPECT_EQ(caseClasses().of(0x212A).data(), ofK.data());
    EXPECT_TRUE(caseClasses().of('7').empty());
}

// Ten thousand marks after one letter, mixed with private-use characters and
// lone surrogates: canonical order comes out sorted and nothing is lost.
TEST(UnicodeTables, SurvivesLongHostileTexts)
{
    QString text = u"a"_s;
    const char16_t marks[] = {0x301, 0x323, 0x334, 0x345, 0x5B0, 0x302};
    for (int i = 0; i < 10000; ++i)
        text += QChar(marks[i % 6]);
    const QString d = nfd(text);
    ASSERT_EQ(d.size(), text.size());
    // Starts at 2 so that both sides of the comparison are marks; index 0 is the letter.
    for (qsizetype i = 2; i < d.size(); ++i)
        ASSERT_LE(combiningClass(d[i - 1].unicode()), combiningClass(d[i].unicode())) << "at " << i;
    EXPECT_EQ(nfkc(d), nfkc(text));

    QString mixed;
    // Cycles through private-use characters, low surrogates and Hangul syllables. The highest
    // syllable is U+AC00 + 9998, still inside the Hangul range, and with no high surrogate present
    // no pair can form.
    for (int i = 0; i < 10000; ++i)
        mixed += QChar(char16_t(i % 3 == 0 ? 0xE000 + i % 0x1900 : i % 3 == 1 ? 0xDC00 + i % 0x400 : 0xAC00 + i));
    // This equality holds because none of these characters has a compatibility-only decomposition;
    // adding a ligature to the mix would break it.
    EXPECT_EQ(nfd(nfkc(mixed)), nfd(mixed));
    EXPECT_EQ(nfkc(nfkd(mixed)), nfkc(mixed));
}
