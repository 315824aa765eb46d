/*
 * Pins down the exact text the JSON encoder writes, so that equal data gives equal bytes. The
 * tests compare whole outputs: layout and final line feed, the form of numbers and strings, the
 * order of keys, and independence from the order of insertion. Scalars are wrapped in an object
 * under one key. The last test checks that numbers that are not finite are refused with an
 * exception.
 */
#include "format/deterministicjson.h"

#include "common/errors.h"
#include "printers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using tolvi::format::encodeDeterministicJson;
namespace json = tolvi::json;

TEST(DeterministicJson, WritesTheDocumentedExampleByteForByte)
{
    // The keys are given as b, a, c, and inside c as z, y, so the expected text shows sorting at
    // both levels.
    const json::Object map{
        {u"b"_s, json::Array{1, u"x"_s}},
        {u"a"_s, json::Object{}},
        {u"c"_s, json::Object{{u"z"_s, nullptr}, {u"y"_s, true}}},
    };
    const QByteArray expected = "{\n"
                                "  \"a\": {},\n"
                                "  \"b\": [\n"
                                "    1,\n"
                                "    \"x\"\n"
                                "  ],\n"
                                "  \"c\": {\n"
                                "    \"y\": true,\n"
                                "    \"z\": null\n"
                                "  }\n"
                                "}\n";
    EXPECT_EQ(encodeDeterministicJson(map).toUtf8(), expected);
}

TEST(DeterministicJson, WritesScalarsInTheStoredForm)
{
    struct Case
    {
        const char *name;
        json::Value value;
        QString text; // the value as written under the key "k"
    };
    // An integral double keeps .0, which tells 2.0 from the integer 2, until the exponent form
    // takes over at 1e21. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour
    // through double would show here. The text for the empty containers carries four spaces of
    // indent, since the array already sits inside the object.
    const Case cases[] = {
        {"integral double keeps .0", 2.0, u"2.0"_s},
        {"negative integral double", -3.0, u"-3.0"_s},
        {"large integral double below 1e21", 1e20, u"100000000000000000000.0"_s},
        {"1e21 switches to the exponent", 1e21, u"1e+21"_s},
        {"small real", 1e-7, u"1e-7"_s},
        {"just above the exponent range", 1e-6, u"0.000001"_s},
        {"shortest digits", 0.1, u"0.1"_s},
        {"shortest digits of a sum", 0.1 + 0.2, u"0.30000000000000004"_s},
        {"integer", 42, u"42"_s},
        {"64-bit integer", qint64(9007199254740993), u"9007199254740993"_s},
        {"false", false, u"false"_s},
        {"null", nullptr, u"null"_s},
        {"quote and backslash", u"a\"b\\c"_s, u"\"a\\\"b\\\\c\""_s},
        {"named control escapes", u"\b\t\n\f\r"_s, u"\"\\b\\t\\n\\f\\r\""_s},
        {"other controls as \\u00xx", u"\x01\x1f"_s + QChar(0), u"\"\\u0001\\u001f\\u0000\""_s},
        {"slash and non-ASCII unchanged", u"a/b \u00e9 \U0001F600 \u2028"_s, u"\"a/b \u00e9 \U0001F600 \u2028\""_s},
        {"lone surrogate escaped", QString(QChar(0xD800)), u"\"\\ud800\""_s},
        {"empty containers", json::Array{json::Array{}, json::Object{}},
         u"[\n    [],\n    {}\n  ]"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeDeterministicJson(json::Object{{u"k"_s, c.value}}), u"{\n  \"k\": "_s + c.text + u"\n}\n"_s);
    }
}

TEST(DeterministicJson, SortsKeysByUtf16CodeUnits)
{
    json::Object map;
    // U+1D400 is stored as the units D835 DC00. D835 is below FFFD, so it comes first here, while
    // an order by code point or by UTF-8 bytes would put it last.
    for (const QString &key : {u"\uFFFD"_s, u"a"_s, u"\U0001D400"_s, u"\u00e9"_s, u"B"_s, u""_s})
        map.insert(key, 1);
    const QString expected = u"{\n"
                             "  \"\": 1,\n"
                             "  \"B\": 1,\n"
                             "  \"a\": 1,\n"
                             "  \"\u00e9\": 1,\n"
                             "  \"\U0001D400\": 1,\n"
                             "  \"\uFFFD\": 1\n"
                             "}\n"_s;
    EXPECT_EQ(encodeDeterministicJson(map), expected);
}

TEST(DeterministicJson, GivesTheSameTextWhateverTheInsertionOrder)
{
    const json::Object one{{u"x"_s, json::Object{{u"b"_s, 1}, {u"a"_s, json::Array{2.5, u"s"_s}}}}, {u"w"_s, false}};
    const json::Object two{{u"w"_s, false}, {u"x"_s, json::Object{{u"a"_s, json::Array{2.5, u"s"_s}}, {u"b"_s, 1}}}};
    EXPECT_EQ(encodeDeterministicJson(one), encodeDeterministicJson(two));
    EXPECT_EQ(encodeDeterministicJson(one), encodeDeterministicJson(one));
    EXPECT_EQ(encodeDeterministicJson({}), u"{}\n"_s);
}

TEST(DeterministicJson, RefusesNumbersThatAreNotFinite)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // The number sits in an array inside the object, so the refusal has to reach nested
        // values.
        EXPECT_THROW(encodeDeterministicJson(json::Object{{u"n"_s, json::Array{bad}}}), tolvi::UserError);
    }
}
