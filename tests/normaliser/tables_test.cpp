/*
 * Pins how table text becomes rows and ordered pairs, how phone symbols are recognised and written
 * out, and how a Normalizer reacts to the tables it is built from. The Normalizer tests hand over
 * four small in-memory tables, so a case can change one table and keep the rest valid. Bad tables
 * are judged by the FormatError message, good ones by the unit list and rendered tokens.
 */
#include "normaliser/tables.h"

#include "normaliser/normalizer.h"
#include "normaliser/phones.h"
#include "normaliser/pyerrors.h"

#include "normalizer_support.h"
#include "printers.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

TEST(TableRows, CutsLinesColumnsAndCountsSkippedLines)
{
    const QString text = u"# head\r\n\r\nkm\tkilometre\t\tkilometres\n  mi   mile  miles  \u2028x y\u000Bz\u0085a  b\r\n"_s;
    const QList<TableRow> got = rows(text);
    const QList<TableRow> want = {
        {3, {u"km"_s, u"kilometre"_s, u"kilometres"_s}},
        {4, {u"mi"_s, u"mile"_s, u"miles"_s}},
        {5, {u"x y"_s}},
        {6, {u"z"_s}},
        {7, {u"a"_s, u"b"_s}},
    };
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].line, want[i].line);
        EXPECT_EQ(got[i].columns, want[i].columns);
    }
    EXPECT_TRUE(rows(u"\n\n# only\n   \n"_s).isEmpty());
}

TEST(TableRows, MappingKeepsFirstPlaceAndLastValue)
{
    // The first "pdf" row has no value. The later one supplies "word", yet the entry keeps index
    // 0, ahead of "com".
    const auto m = mapping(u"pdf\ncom\tword\npdf\tword\n"_s);
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0], std::make_pair(u"pdf"_s, u"word"_s));
    EXPECT_EQ(m[1], std::make_pair(u"com"_s, u"word"_s));
}

TEST(Phones, ArpabetPunctuationAndText)
{
    EXPECT_TRUE(isArpabet({u"K"_s, u"AE1"_s, u"T"_s}));
    EXPECT_TRUE(isArpabet({u"NG"_s, u"ER0"_s, u"OY2"_s}));
    EXPECT_FALSE(isArpabet({}));
    EXPECT_FALSE(isArpabet({u"AE"_s}));      // a vowel needs its stress digit
    EXPECT_FALSE(isArpabet({u"AE3"_s}));
    EXPECT_FALSE(isArpabet({u"K1"_s}));      // consonants carry none
    EXPECT_FALSE(isArpabet({u"k"_s, u"AE1"_s}));
    EXPECT_EQ(punctuationSet().size(), 12);
    EXPECT_TRUE(isPunctuationMark(u"…"));
    EXPECT_FALSE(isPunctuationMark(u"-"));
    EXPECT_EQ((Ph{u"a"_s, 0}).text(), u"a"_s);
    EXPECT_EQ((Ph{u"a"_s, 1}).text(), u"ˈa"_s);
    EXPECT_EQ((Ph{u"a"_s, 2}).text(), u"ˌa"_s);
    // Equal phones must hash alike, or a lookup in a Qt hash would miss them.
    EXPECT_EQ(qHash(Ph{u"a"_s, 1}), qHash(Ph{u"a"_s, 1}));
    EXPECT_EQ(PhonemizeError(u"x"_s).text(), u"PhonemizeError: x"_s);
}

namespace {
QHash<QString, QString> tables(const QString &units, const QString &chat, const QString &abbreviations = u"mr\ttitle\tmister"_s)
{
    return {{u"endings.txt"_s, u"pdf"_s},
            {u"abbreviations.txt"_s, abbreviations},
            {u"units.txt"_s, units},
            {u"chat.txt"_s, chat}};
}
const QString someUnits = u"km\tkilometre\tkilometres\nm\tmetre\tmetres\ncm\tcentimetre\tcentimetres"_s;
} // namespace

TEST(NormalizerTables, RefusesBadTables)
{
    // Returns the FormatError text, or "no error" if construction succeeds. Another exception type
    // is not caught and fails the test.
    const auto message = [](const QHash<QString, QString> &files) -> QString {
        try {
            Normalizer n(tolvi::normaliser::test::fixtureIsWord, files);
        } catch (const FormatError &e) {
            return e.message();
        }
        return u"no error"_s;
    };
    EXPECT_EQ(message(tables(someUnits, u"# chat\nlol\t*lol\tloud"_s)),
              u"chat.txt line 2: after the words to say there can only be \"alone\""_s);
    // A valid "alone" does not excuse a fourth column.
    EXPECT_EQ(message(tables(someUnits, u"k\tokay\talone\tmore"_s)),
              u"chat.txt line 1: after the words to say there can only be \"alone\""_s);
    EXPECT_EQ(message(tables(u"km\tkilometre"_s, QString())), u"a table row needs three columns"_s);
    EXPECT_EQ(message(tables(someUnits, QString(), u"mr\ttitle"_s)), u"a table row needs three columns"_s);
    // The key itself is removed; this is not the same as a table with empty text.
    auto missing = tables(someUnits, QString());
    missing.remove(u"endings.txt"_s);
    EXPECT_EQ(message(missing), u"a text table of the built-in voice is missing"_s);
    // The message of a missing table names no file; the file is the source.
}

TEST(NormalizerTables, ReadsChatRowsAndListsUnitsOnceLongestFirst)
{
    // "mph" is added last but must be listed first, ahead of its own prefix "m".
    const QString units = someUnits + u"\nKM\tkilometre\tkilometres\texact\nmph\tmile per hour\tmiles per hour"_s;
    Normalizer n(tolvi::normaliser::test::fixtureIsWord, tables(units, u"xoxo\nk\tokay\talone"_s));
    // "km" is both a plain and an exact row; it is listed once. Equal lengths
    // sort by code point ("KM" < "cm" < "km").
    EXPECT_EQ(n.unitNames(), u"mph|KM|cm|km|m"_s);
    // One column: nothing is said. "alone": only as a one-word reply.
    EXPECT_EQ(tolvi::normaliser::test::render(n.tokens(u"xoxo, k."_s)), u", okay ."_s);
    // Here "k" has a neighbour word, so its "alone" row does not apply and "okay" is not said.
    EXPECT_EQ(tolvi::normaliser::test::render(n.tokens(u"k then"_s)), u"*k then"_s);
}
