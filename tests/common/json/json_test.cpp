/*
 * Pins down how JSON text becomes values and values become text, and how values behave in between.
 * Parsing tests feed text to parse or parseUtf8 and check either the value or the ParseError,
 * which parseFailure catches for them. Writing tests compare whole strings from the key-sorting
 * writer and from the two writers that keep insertion order. Integers and reals stay separate
 * kinds throughout, so several expected texts turn on a trailing ".0". The remaining tests cover
 * deep nesting, equality and object lookups, with nestedArrays building the deep inputs.
 */
#include "common/json/json.h"

#include "common/errors.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvi;
using json::Array;
using json::Object;
using json::Value;

namespace {

// The ParseError a parse throws, or a failed test when it does not throw.
ParseError parseFailure(QStringView text, int maxDepth = json::defaultMaxDepth)
{
    try {
        json::parse(text, u"data.json"_s, maxDepth);
    } catch (const ParseError &e) {
        return e;
    }
    // ADD_FAILURE records the failure without returning, which a function with a result needs,
    // since an ASSERT macro would not compile here. The text is cut to 80 characters because some
    // callers pass several hundred thousand.
    ADD_FAILURE() << "no ParseError for " << text.toString().left(80).toStdString();
    // An empty error lets the caller run on; its own checks on line and message then fail as well.
    return ParseError({}, 0, {});
}

// Builds arrays nested depth levels deep by wrapping from the inside out, so no recursion is
// needed. The innermost array is itself level one, which is why the loop starts at 1: a depth of 3
// wraps twice and gives [[[]]].
Value nestedArrays(int depth)
{
    Value v = Array{};
    for (int i = 1; i < depth; ++i)
        v = Array{v};
    return v;
}

} // namespace

TEST(JsonDeterministic, WritesTheElevenLineExampleByteForByte)
{
    // Keys are given out of order at both levels (b, a, c and z, y), so the expected text holds
    // only if nested objects are sorted too.
    const Value map = Object{
        {u"b"_s, Array{1, u"x"_s}},
        {u"a"_s, Object{}},
        {u"c"_s, Object{{u"z"_s, nullptr}, {u"y"_s, true}}},
    };
    // The layout has two spaces per level, an empty object closed on its own line, and a line feed
    // after the last brace.
    const QString expected = u"{\n"
                             "  \"a\": {},\n"
                             "  \"b\": [\n"
                             "    1,\n"
                             "    \"x\"\n"
                             "  ],\n"
                             "  \"c\": {\n"
                             "    \"y\": true,\n"
                             "    \"z\": null\n"
                             "  }\n"
                             "}\n"_s;
    EXPECT_EQ(json::writeDeterministic(map), expected);
}

TEST(JsonDeterministic, SortsKeysByUtf16CodeUnits)
{
    // Code-unit order puts the astral key (high surrogate D83D) before U+FF5E and
    // U+E000, where code-point order would put it last; "B" comes before "a".
    const Object shuffled{
        {u"\uFF5E"_s, 1}, {u"a"_s, 2}, {u"\U0001F600"_s, 3}, {u"B"_s, 4},
        {u"\uE000"_s, 5}, {u"aa"_s, 6}, {u""_s, 7}, {u"\u00E9"_s, 8},
    };
    // The empty key comes first, and "a" precedes "aa" because a prefix sorts before anything
    // longer. The last three compare by first code unit: D83D, then E000, then FF5E.
    const QString expected = u"{\n"
                             "  \"\": 7,\n"
                             "  \"B\": 4,\n"
                             "  \"a\": 2,\n"
                             "  \"aa\": 6,\n"
                             "  \"\u00E9\": 8,\n"
                             "  \"\U0001F600\": 3,\n"
                             "  \"\uE000\": 5,\n"
                             "  \"\uFF5E\": 1\n"
                             "}\n"_s;
    EXPECT_EQ(json::writeDeterministic(shuffled), expected);

    // The same content built in another order gives the same bytes.
    Object reversed;
    // Walking the entries backwards inserts every key in the opposite order, so insertion order
    // cannot leak into the output unnoticed.
    for (auto it = shuffled.entries().crbegin(); it != shuffled.entries().crend(); ++it)
        reversed.insert(it->first, it->second);
    EXPECT_EQ(json::writeDeterministic(reversed), expected);
}

TEST(JsonDeterministic, WritesScalarsAndEmptyContainers)
{
    struct Case { const char *name; Value in; QString out; };
    // The integer -9007199254740993 is one beyond 2^53 in size, which a double cannot hold, so it
    // would come out changed if it passed through one. Reals with an integral value keep ".0"
    // until the exponent form starts at 1e21. In the last case DE00 stands before DBFF, the wrong
    // way round for a pair, so each is escaped alone. The text with U+0000 needs an explicit
    // length, or it would end at that character.
    const Case cases[] = {
        {"empty map", Object{}, u"{}\n"_s},
        {"empty list", Array{}, u"[]\n"_s},
        {"empties inside", Array{Array{}, Object{}}, u"[\n  [],\n  {}\n]\n"_s},
        {"integral real", 2.0, u"2.0\n"_s},
        {"negative integral real", -300.0, u"-300.0\n"_s},
        {"int", qint64(-9007199254740993), u"-9007199254740993\n"_s},
        {"small real", 1e-7, u"1e-7\n"_s},
        {"huge real", 1e21, u"1e+21\n"_s},
        {"just below 1e21", 123456789012345680000.0, u"123456789012345680000.0\n"_s},
        {"fraction", 0.1, u"0.1\n"_s},
        {"negative zero", -0.0, u"-0.0\n"_s},
        {"false", false, u"false\n"_s},
        {"null", nullptr, u"null\n"_s},
        {"line feed", u"a\nb"_s, u"\"a\\nb\"\n"_s},
        {"named escapes", u"\"\\\b\t\n\f\r"_s, u"\"\\\"\\\\\\b\\t\\n\\f\\r\"\n"_s},
        {"other controls", QString::fromUtf16(u"\u0000\u0001\u001F\u007F", 4), u"\"\\u0000\\u0001\\u001f\u007F\"\n"_s},
        {"unchanged", u"\u00E9/\u2028\U0001F600"_s, u"\"\u00E9/\u2028\U0001F600\"\n"_s},
        {"lone surrogates", QString(QChar(0xD83D)) + u"x"_s + QChar(0xDE00) + QChar(0xDBFF),
         u"\"\\ud83dx\\ude00\\udbff\"\n"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::writeDeterministic(c.in), c.out);
    }
}

TEST(JsonWriters, CompactAndIndentedKeepInsertionOrder)
{
    // The keys z, a and k, b are in descending order at both levels, so a writer that sorted them
    // would fail.
    const Value v = Object{
        {u"z"_s, Array{1, 2.5, Object{}}},
        {u"a"_s, Object{{u"k"_s, u"\u00E9"_s}, {u"b"_s, Array{}}}},
    };
    EXPECT_EQ(json::writeCompact(v), u"{\"z\":[1,2.5,{}],\"a\":{\"k\":\"\u00E9\",\"b\":[]}}"_s);
    EXPECT_EQ(json::writeIndented(v), u"{\n"
                                      "  \"z\": [\n"
                                      "    1,\n"
                                      "    2.5,\n"
                                      "    {}\n"
                                      "  ],\n"
                                      "  \"a\": {\n"
                                      "    \"k\": \"\u00E9\",\n"
                                      "    \"b\": []\n"
                                      "  }\n"
                                      "}"_s);
    // A bare scalar shows that the indented form adds no final line feed, unlike the deterministic
    // one.
    EXPECT_EQ(json::writeIndented(2.0), u"2.0"_s);
}

TEST(JsonWriters, RefuseNumbersThatAreNotFinite)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        // The number sits two levels down, so the refusal has to come from the walk through the
        // value and not just from a check of the outermost one.
        const Value v = Object{{u"a"_s, Array{1, d}}};
        EXPECT_THROW(json::writeDeterministic(v), UserError);
        EXPECT_THROW(json::writeCompact(v), UserError);
        EXPECT_THROW(json::writeIndented(v), UserError);
    }
}

TEST(JsonNumbers, FormatDoubleMatchesEcmaScriptVectors)
{
    // Generated by scripts/gen/json-double-vectors.mjs from the ECMAScript engine.
    const QList<QByteArray> lines = test::readFixture(u"common/json/format-double.tsv"_s).split('\n');
    int checked = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // Each line holds the 64 bits of a double in hexadecimal, a tab, and the expected text.
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 2) << line.constData();
        bool ok = false;
        // Taking the bits directly gives the exact double, with no decimal parsing in between that
        // could round and blur what is being tested.
        const double d = std::bit_cast<double>(fields[0].toULongLong(&ok, 16));
        ASSERT_TRUE(ok) << line.constData();
        EXPECT_EQ(json::formatDouble(d), QString::fromLatin1(fields[1])) << "bits " << fields[0].constData();
        ++checked;
    }
    // Without a floor on the count, a fixture that was empty or cut short would pass with little
    // or nothing compared.
    EXPECT_GT(checked, 500);
}

TEST(JsonParse, KeepsIntAndDoubleApartThroughParseAndWrite)
{
    struct Case { const char *text; Value::Type type; const char *written; };
    // A fraction or an exponent makes a number a Double, even when its value is whole, as with
    // 1e2. Without either it is an Int while it fits 64 bits: 9223372036854775807 does, but one
    // more becomes a Double and is written with its shortest digits, 9223372036854776000.0.
    // Numbers too small for a double become zero and keep their sign, whereas "-0" is an Int and
    // loses it.
    const Case cases[] = {
        {"2", Value::Type::Int, "2"},
        {"-0", Value::Type::Int, "0"},
        {"2.0", Value::Type::Double, "2.0"},
        {"-0.0", Value::Type::Double, "-0.0"},
        {"1e2", Value::Type::Double, "100.0"},
        {"1E+2", Value::Type::Double, "100.0"},
        {"0.1", Value::Type::Double, "0.1"},
        {"1e-7", Value::Type::Double, "1e-7"},
        {"1e21", Value::Type::Double, "1e+21"},
        {"9223372036854775807", Value::Type::Int, "9223372036854775807"},
        {"-9223372036854775808", Value::Type::Int, "-9223372036854775808"},
        {"9223372036854775808", Value::Type::Double, "9223372036854776000.0"},
        {"1e-400", Value::Type::Double, "0.0"},
        {"-1e-400", Value::Type::Double, "-0.0"},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000001",
         Value::Type::Double, "0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = json::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(v.type(), c.type);
        EXPECT_EQ(json::writeCompact(v), QString::fromLatin1(c.written));
    }
    // The two kinds stay unequal inside a container as well, although 2 and 2.0 are the same
    // number.
    EXPECT_NE(json::parse(u"[2]"), json::parse(u"[2.0]"));
    EXPECT_EQ(json::parse(u"[2]"), Value(Array{2}));
}

TEST(JsonParse, DuplicateKeyKeepsFirstPositionAndLastValue)
{
    // The second "a" replaces the value 1 with 3 but stays in front of "b".
    const Value small = json::parse(u"{\"a\": 1, \"b\": 2, \"a\": 3}");
    EXPECT_EQ(json::writeCompact(small), u"{\"a\":3,\"b\":2}"_s);

    // Large objects find duplicates through a hash; the rule must not change.
    QString text = u"{"_s;
    // Both %1 places take the same number, so key k7 holds 7. Each round leaves a comma behind,
    // ready for the two repeated keys appended next.
    for (int i = 0; i < 40; ++i)
        text += u"\"k%1\": %1, "_s.arg(i);
    text += u"\"k3\": \"last\", \"k39\": null}"_s;
    const Object big = json::parse(text).toObject();
    // The text has 42 members but only 40 distinct keys. A repeat that was appended instead of
    // replaced would show up in this count.
    ASSERT_EQ(big.size(), 40);
    EXPECT_EQ(big.entries()[3].first, u"k3"_s);
    EXPECT_EQ(big.value(u"k3"), Value(u"last"_s));
    // The repeated k39 holds null, so its slot must still exist and carry null; replacing a value
    // with null is not a removal.
    EXPECT_TRUE(big.entries()[39].second.isNull());
}

TEST(JsonParse, ReadsStringsWithEscapesAndSurrogates)
{
    // The doubled backslashes reach the parser as JSON escapes, while the last string holds its
    // characters directly. An escaped high and low surrogate join into one character, and a high
    // one alone is kept as it is.
    const Value v = json::parse(u"[\"\\ud83d\\ude00\", \"\\uD83D\", \"a\\/\\\"\\\\\\b\\f\\n\\r\\t\", \"\u00E9\U0001F600\"]");
    const Array &a = v.toArray();
    ASSERT_EQ(a.size(), 4);
    EXPECT_EQ(a[0].toString(), u"\U0001F600"_s);
    EXPECT_EQ(a[1].toString(), QString(QChar(0xD83D)));
    EXPECT_EQ(a[2].toString(), u"a/\"\\\b\f\n\r\t"_s);
    EXPECT_EQ(a[3].toString(), u"\u00E9\U0001F600"_s);
    // A lone surrogate survives a round trip through the writer.
    EXPECT_EQ(json::parse(json::writeCompact(v)), v);
}

TEST(JsonParse, RejectsWhatRfc8259DoesNotAllowWithTheLine)
{
    struct Case { const char *name; QString text; int line; const char *says; };
    const Case cases[] = {
        {"empty", u""_s, 1, "empty"},
        {"only white space", u" \n\t "_s, 2, "empty"},
        {"leading zero", u"[01]"_s, 1, "\u201C01\u201D is not a valid JSON number"},
        {"bare minus", u"-"_s, 1, "not a valid JSON number"},
        {"plus sign", u"+1"_s, 1, "expected a value"},
        {"dot first", u".5"_s, 1, "expected a value"},
        {"dot last", u"1."_s, 1, "not a valid JSON number"},
        {"empty exponent", u"1e+"_s, 1, "not a valid JSON number"},
        {"huge number", u"{\n\"a\": -1e400}"_s, 2, "too large"},
        {"nan", u"NaN"_s, 1, "expected a value"},
        {"misspelt literal", u"[tru]"_s, 1, "expected a value"},
        {"trailing comma in array", u"[1,\n2,\n]"_s, 3, "expected a value"},
        {"trailing comma in object", u"{\"a\":1,}"_s, 1, "key in double quotes"},
        {"single quotes", u"{'a':1}"_s, 1, "key in double quotes"},
        {"missing colon", u"{\"a\" 1}"_s, 1, "\u201C:\u201D"},
        {"missing comma", u"[1\n 2]"_s, 2, "after an item of an array"},
        {"unclosed array", u"[1,\n2"_s, 2, "expected \u201C,\u201D or \u201C]\u201D"},
        {"unclosed object", u"{\"a\":\n1"_s, 2, "\u201C}\u201D"},
        {"unclosed string", u"\n\n\"abc"_s, 3, "not closed"},
        {"raw line feed in string", u"[\"a\nb\"]"_s, 1, "U+000A"},
        {"raw tab in string", u"\"\t\""_s, 1, "U+0009"},
        {"bad escape", u"\"\\x\""_s, 1, "\u201C\\x\u201D is not a valid escape"},
        {"short unicode escape", u"\"\\u12\""_s, 1, "four hex digits"},
        {"comment", u"// note\n{}"_s, 1, "expected a value"},
        {"trailing text", u"{}\r\n\r\nx"_s, 3, "after the end of the JSON value"},
        {"lone carriage returns count as lines", u"[\r\r1 2]"_s, 3, "after an item"},
        {"two values", u"1 2"_s, 1, "after the end"},
        {"nul in text", QString::fromUtf16(u"[1,\0]", 5), 1, "U+0000"},
        {"byte-order mark is not white space", u"\uFEFF{}"_s, 1, "found the character U+FEFF"},
        {"astral character named whole", u"[\U0001F600]"_s, 1, "found \u201C\U0001F600\u201D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ParseError e = parseFailure(c.text);
        EXPECT_EQ(e.file(), u"data.json"_s);
        EXPECT_EQ(e.line(), c.line);
        // Only a fragment of the detail is compared, while the place is checked in full, both
        // through the accessors and in the message itself.
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says))) << e.what();
        EXPECT_TRUE(e.message().contains(u"\u201Cdata.json\u201D at line %1"_s.arg(c.line))) << e.what();
    }
}

TEST(JsonParse, CapsNestingDepthWithoutExhaustingTheStack)
{
    const int cap = json::defaultMaxDepth;
    // Nesting of exactly the cap is accepted, so the limit is inclusive.
    EXPECT_EQ(json::parse(QString(cap, u'[') + QString(cap, u']')), nestedArrays(cap));

    // The brackets balance, which leaves the one level too many as the only reason to refuse the
    // text.
    const ParseError over = parseFailure(QString(cap + 1, u'[') + QString(cap + 1, u']'));
    EXPECT_TRUE(over.message().contains(u"nested too deeply"_s)) << over.what();

    // Far past the cap, unclosed: the parser must stop at the cap, not recurse.
    const ParseError arrays = parseFailure(QString(100000, u'['));
    EXPECT_TRUE(arrays.message().contains(u"nested too deeply"_s)) << arrays.what();
    // Objects get their own run, because nesting through member values must count towards the cap
    // just as nesting through array items does.
    QString objects;
    for (int i = 0; i < 100000; ++i)
        objects += u"{\"a\":"_s;
    EXPECT_TRUE(parseFailure(objects).message().contains(u"nested too deeply"_s));

    // A smaller cap is honoured too.
    EXPECT_TRUE(parseFailure(u"[[[]]]", 2).message().contains(u"more than 2 levels"_s));
    // Two levels pass under a cap of 2, where the three above do not.
    EXPECT_NO_THROW(json::parse(u"[[]]", {}, 2));
}

TEST(JsonValue, DeepValuesBuiltInCodeAreWrittenComparedAndFreed)
{
    // Nothing walks a value by recursion, so depth beyond any parse cap is fine.
    const int depth = 100000;
    const Value deep = nestedArrays(depth);
    const QString compact = json::writeCompact(deep);
    // Each level adds one opening and one closing bracket and nothing else, so 100000 levels give
    // 200000 characters.
    EXPECT_EQ(compact.size(), 2 * depth);
    // The other side is built afresh, so the comparison has to go through every level and cannot
    // succeed merely because both sides are one object.
    EXPECT_EQ(deep, nestedArrays(depth));
    EXPECT_NE(deep, nestedArrays(depth - 1));
    // The cap is raised to the exact depth, since the default would refuse this text.
    EXPECT_EQ(json::parse(compact, {}, depth), deep);
}

TEST(JsonValue, EqualityIgnoresKeyOrderButNotNumberKind)
{
    EXPECT_EQ(json::parse(u"{\"a\":1,\"b\":[true,null]}"), json::parse(u"{\"b\":[true,null],\"a\":1}"));
    EXPECT_NE(json::parse(u"{\"a\":1}"), json::parse(u"{\"a\":1.0}"));
    // An extra key and a renamed key are tried separately: the first changes the size, while the
    // second keeps it and differs only in the name.
    EXPECT_NE(json::parse(u"{\"a\":1}"), json::parse(u"{\"a\":1,\"b\":1}"));
    EXPECT_NE(json::parse(u"{\"a\":1}"), json::parse(u"{\"b\":1}"));
    EXPECT_NE(Value(u"1"_s), Value(1));

    const Value v = json::parse(u"{\"n\": 3, \"d\": 2.5, \"s\": \"x\"}");
    const Object &o = v.toObject();
    // The argument is the fallback for a value of the wrong kind. An integer can be read as a
    // double, but not the other way round, and a number written as a string is never converted.
    EXPECT_EQ(o.value(u"n").toInt(-1), 3);
    EXPECT_EQ(o.value(u"d").toInt(-1), -1); // a real is not an integer
    EXPECT_EQ(o.value(u"n").toDouble(), 3.0);
    EXPECT_EQ(o.value(u"s").toDouble(-1), -1);
    EXPECT_TRUE(o.value(u"missing").isNull());
    EXPECT_TRUE(o.value(u"s").toArray().isEmpty());
}

TEST(JsonParseUtf8, SkipsByteOrderMarkAndReportsBadBytesWithTheLine)
{
    // The leading mark is dropped before parsing, so the object still starts the text; parse
    // itself refuses U+FEFF.
    EXPECT_EQ(json::parseUtf8("\xEF\xBB\xBF{\"\xC3\xA9\": 1}"), Value(Object{{u"\u00E9"_s, 1}}));
    // A second mark is not white space.
    EXPECT_THROW(json::parseUtf8("\xEF\xBB\xBF\xEF\xBB\xBF{}"), ParseError);

    try {
        json::parseUtf8("{\n\"a\": \"\xED\xA0\x80\"}", u"meta.json"_s);
        ADD_FAILURE() << "bad UTF-8 was read";
    } catch (const ParseError &e) {
        EXPECT_EQ(e.file(), u"meta.json"_s);
        EXPECT_EQ(e.line(), 2);
        EXPECT_TRUE(e.message().contains(u"not valid UTF-8"_s)) << e.what();
    }
}

TEST(JsonObject, LargeObjectsKeepLookupsRightThroughInsertAndRemove)
{
    // Past a few keys lookups go through an index, which must follow every change.
    Object o;
    for (int i = 0; i < 40; ++i)
        o.insert(u"k%1"_s.arg(i), i);
    o.remove(u"k5");
    o.insert(u"k7"_s, u"seven"_s);
    o.insert(u"k5"_s, 500);
    EXPECT_EQ(o.size(), 40);
    EXPECT_EQ(o.entries()[5].first, u"k6"_s);
    EXPECT_EQ(o.value(u"k7"), Value(u"seven"_s));
    EXPECT_EQ(o.entries().last().first, u"k5"_s);
    EXPECT_EQ(o.value(u"k39").toInt(), 39);
    // This also removes the k5 that was put back at the end, so only k30 to k39 remain, in order.
    for (int i = 0; i < 30; ++i)
        o.remove(u"k%1"_s.arg(i));
    EXPECT_EQ(o.keys(), (QList<QString>{u"k30"_s, u"k31"_s, u"k32"_s, u"k33"_s, u"k34"_s, u"k35"_s, u"k36"_s,
                                        u"k37"_s, u"k38"_s, u"k39"_s}));
    EXPECT_EQ(o.value(u"k38").toInt(), 38);
    EXPECT_FALSE(o.contains(u"k5"));

    // A copy changes apart from the original.
    Object copy = o;
    // The insertion goes into the copy alone; if entries or index were still shared, the original
    // would find the new key too.
    copy.insert(u"new"_s, true);
    EXPECT_FALSE(o.contains(u"new"));
    EXPECT_TRUE(copy.contains(u"new"));
}
