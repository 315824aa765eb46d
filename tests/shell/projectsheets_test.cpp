/*
 * Checks how the text typed into a sheet prompt becomes a list of headings, one per line, and how
 * that list is summed up for the writer. Both functions are called directly, without any window.
 */
#include "shell/projectsheets.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

TEST(SheetHeadings, EachLineByTheRule)
{
    struct Case
    {
        QString text;
        QStringList headings;
    };
    // Each line is trimmed, loses one trailing colon and is trimmed again; a line left empty is
    // dropped. So "Voice::" keeps one colon, "::" becomes ":" and a lone ":" disappears.
    const QList<Case> cases{
        {u"Role: \n Goal \n\nVoice::"_s, {u"Role"_s, u"Goal"_s, u"Voice:"_s}},
        {QString(), {}},
        // Only colons or blanks: one colon goes, the rest is a heading or nothing.
        {u":\n  :  \n::\n:::\n \t \u3000\n"_s, {u":"_s, u"::"_s}},
        // The colon comes off after the trim, and the trim runs again.
        {u"  Name :  \nAge\u00a0:\u2028"_s, {u"Name"_s, u"Age"_s}},
        {u"Windows\r\nLine\r\n"_s, {u"Windows"_s, u"Line"_s}},
        {u"Mid: colon\nTwo: parts:"_s, {u"Mid: colon"_s, u"Two: parts"_s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shell::sheetHeadings(c.text), c.headings) << c.text.toStdString();

    // A long text has to keep every heading, in order.
    QString many;
    QStringList expected;
    for (int i = 0; i < 1000; ++i) {
        many += u"Field %1:\n"_s.arg(i);
        expected << u"Field %1"_s.arg(i);
    }
    EXPECT_EQ(shell::sheetHeadings(many), expected);
}

TEST(SheetSummary, NamesTheKindAndItsHeadings)
{
    data::OpenProject open;
    open.meta.sheets.insert(u"character"_s, {u"Role"_s, u"Goal"_s});
    // An empty list and a kind missing from the map must read the same.
    open.meta.sheets.insert(u"place"_s, {});
    EXPECT_EQ(shell::sheetSummary(open, u"character"_s), u"New characters start with: Role, Goal");
    EXPECT_EQ(shell::sheetSummary(open, u"place"_s), u"New places start empty");
    EXPECT_EQ(shell::sheetSummary(open, u"creature"_s), u"New creatures start empty") << "a kind with no entry";
    EXPECT_EQ(shell::sheetSummary(std::nullopt, u"character"_s), u"New characters start empty");
    EXPECT_EQ(shell::sheetTitle(u"character"_s), u"Character sheet");
    EXPECT_EQ(shell::sheetTitle(u"place"_s), u"Place sheet");
    // Any kind tried here other than character gets the place title, although the summary above
    // does use the word creature.
    EXPECT_EQ(shell::sheetTitle(u"creature"_s), u"Place sheet");
}
