/*
 * Checks the string helpers that copy Python's text rules onto QString: case mapping, stripping,
 * splitting, integer parsing, character classes and reading a code point beside an index. Most
 * checks are tables of input and expected result, walked in a loop under a trace that tells which
 * row failed. The tests share two lone surrogate halves, since QString counts UTF-16 units while
 * Python counts code points, and that difference is where the helpers can go astray.
 */
#include "normaliser/pystring.h"

#include "normaliser/pyerrors.h"

#include "printers.h"
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {
const QString highHalf(QChar(0xD801));
const QString lowHalf(QChar(0xDC00));
} // namespace

TEST(PyString, MapsCaseOneToOneWithTwoExceptions)
{
    struct Case
    {
        const char *name;
        QString (*map)(const QString &);
        QString in;
        QString out;
    };
    // Two rows grow: U+0130 lowers to i plus a combining dot, and sharp s becomes SS. U+0149 and
    // the fi ligature stay as they are, although full Unicode upper-casing would expand both.
    const Case cases[] = {
        {"dotted capital I", pyLower, u"\u0130stanbul"_s, u"i\u0307stanbul"_s},
        {"sharp s", pyUpper, u"stra\u00DFe"_s, u"STRASSE"_s},
        {"n preceded by apostrophe stays", pyUpper, u"\u0149"_s, u"\u0149"_s},
        {"ligature stays", pyUpper, u"\uFB01x"_s, u"\uFB01X"_s},
        {"no final sigma", pyLower, u"\u039F\u0394\u039F\u03A3"_s, u"\u03BF\u03B4\u03BF\u03C3"_s},
        {"title-case letter", pyUpper, u"\u01C5"_s, u"\u01C4"_s},
        {"pair outside the BMP", pyLower, u"\U00010400"_s, u"\U00010428"_s},
        {"lone surrogates pass", pyUpper, u"\u00E9"_s + highHalf + u"a"_s, u"\u00C9"_s + highHalf + u"A"_s},
        {"ascii", pyLower, u"MiXeD 42"_s, u"mixed 42"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.map(c.in), c.out);
    }
}

TEST(PyString, StripsAndSplitsOnPythonWhitespace)
{
    EXPECT_EQ(pyStrip(u"\u00A0\u2028\u3000\u001C\u001Fword\u001D\u001E\u0085 \t"_s), u"word"_s);
    EXPECT_EQ(pyStrip(u"\u200Bword\uFEFF"_s), u"\u200Bword\uFEFF"_s);
    EXPECT_EQ(pyLstrip(u"  a  "_s), u"a  "_s);
    EXPECT_EQ(pyRstrip(u"  a  "_s), u"  a"_s);
    const QString clean = QString::fromLatin1("clean");
    // Compares buffer addresses, not text: with nothing to strip, the result must share the data
    // of its argument instead of copying it.
    EXPECT_EQ(pyStrip(clean).constData(), clean.constData());
    EXPECT_EQ(pyStrip(u" \t\n"_s), QString());

    EXPECT_EQ(pySplit(QString()), QStringList());
    EXPECT_EQ(pySplit(u" \t\u3000\n"_s), QStringList());
    EXPECT_EQ(pySplit(u" a\t\u3000\nb\u200Bc  d"_s), (QStringList{u"a"_s, u"b\u200Bc"_s, u"d"_s}));

    EXPECT_EQ(pyStripChars(u"(word).,;:!?)"_s, u".,;:!?)"_s, false), u"(word"_s);
    EXPECT_EQ(pyStripChars(u"xxaxx"_s, u"x"_s), u"a"_s);
    EXPECT_EQ(pyStripChars(u"xxx"_s, u"x"_s), QString());
    // Code points, not code units: a pair in the set removes only that pair.
    EXPECT_EQ(pyStripChars(u"a\U0001F600"_s + lowHalf, u"\U0001F600"_s, false), u"a\U0001F600"_s + lowHalf);
    EXPECT_EQ(pyStripChars(u"a\U0001F600\U0001F600"_s, u"\U0001F600"_s, false), u"a"_s);
}

TEST(PyString, ParsesIntegersLikePython)
{
    struct Good
    {
        QString in;
        qint64 value;
    };
    // Underscores after the first digit are skipped, even doubled or trailing, so 1__0 and 10_
    // both give 10. The last row is 2^64 + 1, which leaves 1.
    const Good good[] = {
        {u" 42\n"_s, 42}, {u"\u0661\u0662"_s, 12}, {u"\uFF13\uFF14"_s, 34}, {u"1_000"_s, 1000},
        {u"1__0"_s, 10},  {u"10_"_s, 10},          {u"007"_s, 7},
        {u"18446744073709551617"_s, 1}, // wraps modulo 2^64
    };
    for (const Good &g : good) {
        SCOPED_TRACE(g.in.toStdString());
        EXPECT_EQ(pyInt(g.in), g.value);
    }
    // Signs are refused here, and so is superscript two, which isDigit accepts but which is not a
    // decimal.
    for (const QString &bad : {QString(), u"  "_s, u"_1"_s, u"+1"_s, u"-1"_s, u"1.5"_s, u"\u00B2"_s, u"1a"_s}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            pyInt(bad);
            ADD_FAILURE() << "parsed";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), u"invalid literal for int()"_s);
            // The error carries the text as passed in, blanks included, not a stripped copy.
            EXPECT_EQ(e.source(), bad);
        }
    }
}

TEST(PyString, ClassifiesTexts)
{
    EXPECT_TRUE(isDigit(u"\u00B2"_s));
    EXPECT_FALSE(cpIsDecimal(0xB2));
    EXPECT_FALSE(isDigit(QString()));
    EXPECT_TRUE(isAlpha(u"na\u00EFve\U0001D400"_s));
    EXPECT_FALSE(isAlpha(u"a1"_s));
    EXPECT_TRUE(isAlnum(u"a1\u00BD"_s));
    EXPECT_TRUE(isSpace(u"\u0085\u3000"_s));
    EXPECT_FALSE(isSpace(u"\u200B"_s));

    struct Case
    {
        const char *name;
        QString text;
        bool upper;
        bool lower;
    };
    // Without a cased character both answers are false, as for digits or the empty text. One
    // title-case letter also spoils both, even after a capital.
    const Case cases[] = {
        {"capitals and digits", u"ABC12"_s, true, false},
        {"digits alone", u"12"_s, false, false},
        {"title-case letter", u"A\u01C5"_s, false, false},
        {"extra letter", u"\uA7F2"_s, false, false},
        {"extra letter with lower case", u"a\uA7F2"_s, false, true},
        {"lower with punctuation", u"a-b"_s, false, true},
        {"roman numeral is upper", u"\u2160"_s, true, false},
        {"empty", QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUpper(c.text), c.upper);
        EXPECT_EQ(isLower(c.text), c.lower);
    }
}

TEST(PyString, ReadsCodePointsAroundAnIndex)
{
    // Units: a at 0, the pair at 1 and 2, the lone half at 3, b at 4. An index inside the pair
    // yields just the half on its side.
    const QString s = u"a\U0001F600"_s + highHalf + u"b"_s;
    EXPECT_EQ(charAt(s, 0), u"a"_s);
    EXPECT_EQ(charAt(s, 1), u"\U0001F600"_s);
    EXPECT_EQ(charAt(s, 2), QString(QChar(0xDE00)));
    EXPECT_EQ(charAt(s, 3), highHalf);
    EXPECT_EQ(charAt(s, 5), QString());
    EXPECT_EQ(charBefore(s, 0), QString());
    EXPECT_EQ(charBefore(s, 3), u"\U0001F600"_s);
    EXPECT_EQ(charBefore(s, 2), QString(QChar(0xD83D)));
    EXPECT_EQ(charBefore(s, 5), u"b"_s);
}
