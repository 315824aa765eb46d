/*
 * Checks three separate notions of white space: the one used for trimming, the one used in regular
 * expressions, and Python's. The first test compares each predicate with a generated list over its
 * whole range of characters. The second shows what the trimming helpers do where those notions
 * disagree.
 */
#include "common/text/whitespace.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

using namespace tolvi::text;

namespace {

// Collects the listed numbers into a set, where a repeated entry counts once, so the sizes checked
// later are numbers of distinct characters.
std::set<char32_t> codePoints(const QJsonArray &array)
{
    std::set<char32_t> out;
    for (const QJsonValue &v : array)
        out.insert(char32_t(v.toInt()));
    return out;
}

} // namespace

// The vectors come from the real languages (scripts/gen), so a wrong table
// entry shows up as the one code point that differs.
TEST(WhiteSpace, SetsMatchTheGeneratedVectorsExactly)
{
    const QJsonObject ecma = QJsonDocument::fromJson(tolvi::test::readFixture(u"common/ecmascript_space.json"_qs)).object();
    const QJsonObject python = QJsonDocument::fromJson(tolvi::test::readFixture(u"common/python_space.json"_qs)).object();
    const std::set<char32_t> trimSet = codePoints(ecma.value(u"trim").toArray());
    const std::set<char32_t> regexSet = codePoints(ecma.value(u"regexSpace").toArray());
    const std::set<char32_t> pythonSet = codePoints(python.value(u"isspace").toArray());
    // The exact sizes catch a missing or altered fixture before the loops, where an empty set
    // would otherwise be reported once for every space character.
    ASSERT_EQ(trimSet.size(), 26u);
    ASSERT_EQ(regexSet.size(), 25u);
    ASSERT_EQ(pythonSet.size(), 29u);

    // These two predicates take one UTF-16 unit, so the range ends at FFFF. The counter is wider
    // than that, since a 16-bit one would wrap to 0 and never end the loop.
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        EXPECT_EQ(isTrimSpace(char16_t(c)), trimSet.count(c) == 1) << "U+" << std::hex << uint32_t(c);
        EXPECT_EQ(isRegexSpace(char16_t(c)), regexSet.count(c) == 1) << "U+" << std::hex << uint32_t(c);
    }
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        EXPECT_EQ(isPythonSpace(c), pythonSet.count(c) == 1) << "U+" << std::hex << uint32_t(c);
}

TEST(WhiteSpace, TrimHelpersStripOnlyTheirOwnSet)
{
    // The left and right fields hold the text after that one side has been stripped.
    struct Case
    {
        const char *name;
        QString in;
        QString trimmed, left, right, python;
    };
    // Python strips U+001F but not U+FEFF, and trim does the reverse. An unstripped character also
    // shields what lies behind it: with U+FEFF in front, pythonStrip leaves the U+0085 that
    // follows.
    const Case cases[] = {
        {"empty", u""_qs, u""_qs, u""_qs, u""_qs, u""_qs},
        {"only spaces", u" \t\n"_qs, u""_qs, u""_qs, u""_qs, u""_qs},
        {"bom and next line", u"\uFEFF\u0085a b\u0085"_qs, u"a b"_qs, u"a b\u0085"_qs, u"\uFEFF\u0085a b"_qs,
         u"\uFEFF\u0085a b"_qs},
        {"separators", u"\u001Fa\u2029"_qs, u"\u001Fa"_qs, u"\u001Fa\u2029"_qs, u"\u001Fa"_qs, u"a"_qs},
        {"inner space kept", u"\u3000x  y\u00A0"_qs, u"x  y"_qs, u"x  y\u00A0"_qs, u"\u3000x  y"_qs, u"x  y"_qs},
        {"not space", u"\u200Bx\u180E"_qs, u"\u200Bx\u180E"_qs, u"\u200Bx\u180E"_qs, u"\u200Bx\u180E"_qs,
         u"\u200Bx\u180E"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim(c.in), c.trimmed);
        EXPECT_EQ(trimLeft(c.in), c.left);
        EXPECT_EQ(trimRight(c.in), c.right);
        EXPECT_EQ(pythonStrip(c.in), c.python);
    }
}
