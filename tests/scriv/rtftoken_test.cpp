/*
 * Pins how RTF bytes are cut into tokens and how single bytes become characters. The token tests
 * flatten a token list into one string and compare it whole, so a wrong kind, byte range, depth or
 * payload shows up in a single readable difference. Tokens hold positions rather than text, which
 * is why their accessors are handed the same source bytes that were tokenized. The code page tests
 * compare two lookup tables with a fixture and then check which table a page number or font
 * charset selects.
 */
#include "scriv/codepage.h"
#include "scriv/rtftoken.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace tolvi::scriv;

namespace {

// One line per token: kind, byte range, depth and what the kind carries.
QString describe(const QByteArray &src)
{
    // Indexed by the numeric value of the token kind, so the order must follow the enumerators of
    // TokenKind; a kind inserted in the middle would mislabel the later ones.
    static const char *names[] = {"{", "}", "word", "sym", "hex", "text", "nl", "bin"};
    QStringList out;
    for (const RtfToken &t : tokenize(src)) {
        // Ranges are half-open, and a brace carries the depth of the group it opens or closes:
        // "{\rtf1 x}" gives d1 for both braces.
        QString s = QStringLiteral("%1 %2-%3 d%4").arg(names[int(t.kind)]).arg(t.start).arg(t.end).arg(t.depth);
        if (t.kind == TokenKind::ControlWord) {
            s += u' ' + QString::fromLatin1(t.word(src));
            // The digits are printed as text because 123456789012 fits no 32-bit number; testing
            // for presence keeps "bin=0" apart from a word without a parameter.
            if (const auto p = t.paramText(src))
                s += u'=' + QString::fromLatin1(*p);
        } else if (t.kind == TokenKind::ControlSymbol) {
            // A backslash as the last byte has no symbol, hence the "none" branch.
            const auto c = t.symbol(src);
            s += c ? (*c == '\r' ? QStringLiteral(" CR") : u' ' + QString(QLatin1Char(*c))) : QStringLiteral(" none");
        } else if (t.kind == TokenKind::Hex) {
            s += QStringLiteral(" '") + QString::fromLatin1(t.hex(src));
        }
        out << s;
    }
    return out.join(u" | ");
}

TEST(RtfTokenizer, ClassifiesBytesWithRangesAndDepths)
{
    struct Case { const char *name; QByteArray in; QString out; };
    // Ranges include the one delimiting space: "\li-360 " is eight bytes, so its text starts at 8.
    // For "{\bin3 {}\x}" the data is bytes 7 to 10, the two braces and the backslash; they neither
    // change the depth nor start a token, and x is plain text.
    const Case cases[] = {
        {"empty", "", ""},
        {"document", "{\\rtf1 x}", "{ 0-1 d1 | word 1-7 d1 rtf=1 | text 7-8 d1 | } 8-9 d1"},
        {"one space belongs to the word", "\\b  x", "word 0-3 d0 b | text 3-5 d0"},
        {"minus without digit is text", "\\li-x", "word 0-3 d0 li | text 3-5 d0"},
        {"negative parameter", "\\li-360 a", "word 0-8 d0 li=-360 | text 8-9 d0"},
        {"long word and parameter", "\\abcdefghijklmnopqrstuvwxyz123456789012", "word 0-39 d0 abcdefghijklmnopqrstuvwxyz=123456789012"},
        {"hex", "\\'e9", "hex 0-4 d0 'e9"},
        {"short hex", "\\'4g", "hex 0-3 d0 '4 | text 3-4 d0"},
        {"hex at end", "\\'", "hex 0-2 d0 '"},
        {"backslash at end", "a\\", "text 0-1 d0 | sym 1-2 d0 none"},
        {"binary swallows braces", "{\\bin3 {}\\x}", "{ 0-1 d1 | word 1-7 d1 bin=3 | bin 7-10 d1 | text 10-11 d1 | } 11-12 d1"},
        {"binary cut by the end", "\\bin9 abcd", "word 0-6 d0 bin=9 | bin 6-10 d0"},
        {"bin 0 is only a word", "\\bin0 {", "word 0-6 d0 bin=0 | { 6-7 d1"},
        {"surplus braces go below zero", "{}}x", "{ 0-1 d1 | } 1-2 d1 | } 2-3 d0 | text 3-4 d-1"},
        {"backslash CR LF", "\\\r\nx", "sym 0-2 d0 CR | nl 2-3 d0 | text 3-4 d0"},
        {"mixed line breaks are one token", "a\r\n\n\rb", "text 0-1 d0 | nl 1-5 d0 | text 5-6 d0"},
        {"symbols", "\\*\\~\\{", "sym 0-2 d0 * | sym 2-4 d0 ~ | sym 4-6 d0 {"},
        {"high bytes and tabs stay in text", "a\t\xe9\xff", "text 0-4 d0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(c.in), c.out);
    }
}

TEST(RtfTokenizer, ParameterThatOverflowsHasTextButNoNumber)
{
    // Eleven digits exceed a 32-bit integer, so the number is absent while its text survives. The
    // name must match whole: "f" is only a prefix of "fs".
    const QByteArray src = "\\fs99999999999";
    const RtfToken t = tokenize(src).first();
    EXPECT_EQ(t.paramText(src), QByteArrayView("99999999999"));
    EXPECT_FALSE(t.param(src));
    EXPECT_TRUE(t.isWord(src, "fs"));
    EXPECT_FALSE(t.isWord(src, "f"));
}

// Every byte of both pages against what ICU gave the generator.
TEST(CodePage, MatchesIcuForEveryByte)
{
    const QList<QByteArray> lines = tolvi::test::readFixture(QStringLiteral("scriv/codepages.txt")).split('\n');
    int checked = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Three fields: the byte, its Windows-1252 character and its Mac Roman character, all in
        // hexadecimal.
        const QList<QByteArray> f = line.split(' ');
        ASSERT_EQ(f.size(), 3) << line.constData();
        const unsigned char byte = f[0].toUInt(nullptr, 16);
        SCOPED_TRACE(line.constData());
        EXPECT_EQ(int(CodePage::cp1252[byte]), f[1].toInt(nullptr, 16));
        EXPECT_EQ(int(CodePage::macRoman[byte]), f[2].toInt(nullptr, 16));
        ++checked;
    }
    // Without this count an empty or shortened fixture would pass with few or no comparisons. The
    // loop below covers the lower 128 bytes, which both pages map to themselves.
    EXPECT_EQ(checked, 128);
    for (int b = 0; b < 0x80; ++b) {
        EXPECT_EQ(int(CodePage::cp1252[b]), b);
        EXPECT_EQ(int(CodePage::macRoman[b]), b);
    }
    // The bytes the reader relies on, whatever the generator said.
    EXPECT_EQ(CodePage::cp1252[0x80], u'\u20AC');
    // Windows-1252 assigns no character here; the table keeps the byte's own value instead of a
    // replacement character.
    EXPECT_EQ(CodePage::cp1252[0x81], u'\u0081');
    EXPECT_EQ(CodePage::cp1252[0xE9], u'\u00E9');
    EXPECT_EQ(CodePage::macRoman[0x8E], u'\u00E9');
    EXPECT_EQ(CodePage::macRoman[0xA5], u'\u2022');
    EXPECT_EQ(CodePage::macRoman[0xDB], u'\u20AC');
    EXPECT_EQ(CodePage::macRoman[0xF0], u'\uF8FF');
}

TEST(CodePage, LooksUpNumbersAndCharsets)
{
    // Addresses are compared because the lookup hands out the shared tables themselves, with null
    // for a page it does not support.
    EXPECT_EQ(CodePage::forNumber(1252), &CodePage::cp1252);
    EXPECT_EQ(CodePage::forNumber(10000), &CodePage::macRoman);
    for (int n : {0, 437, 850, 1251, 65001})
        EXPECT_EQ(CodePage::forNumber(n), nullptr) << n;
    // The second argument is the page to fall back on: charset 0 returns it, even when it is Mac
    // Roman. Charset 77 overrides it, and the charsets in the loop give null rather than the
    // fallback.
    EXPECT_EQ(CodePage::forCharset(0, CodePage::macRoman), &CodePage::macRoman);
    EXPECT_EQ(CodePage::forCharset(1, CodePage::cp1252), &CodePage::cp1252);
    EXPECT_EQ(CodePage::forCharset(77, CodePage::cp1252), &CodePage::macRoman);
    for (int c : {2, 128, 204, 238})
        EXPECT_EQ(CodePage::forCharset(c, CodePage::cp1252), nullptr) << c;
}

} // namespace
