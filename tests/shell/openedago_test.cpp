/*
 * Checks the wording for how long ago a project was opened: whole minutes, hours and days rounded
 * down, then a calendar date from 14 days on. The present moment is passed in as an argument, so
 * no result depends on when the test runs.
 */
#include "shell/projectlibrarycubit.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tolvi::shell;
using namespace Qt::StringLiterals;

TEST(OpenedAgo, CountsWholeUnitsThenGivesTheDate)
{
    const QDateTime now(QDate(2024, 3, 17), QTime(12, 0, 0));
    struct Case
    {
        const char *name;
        qint64 secondsAgo;
        QString text;
    };
    const Case cases[] = {
        {"in the future", -90, u"just now"_s},
        {"59 s", 59, u"just now"_s},
        {"90 s", 90, u"1 min ago"_s},
        {"59 min 59 s", 59 * 60 + 59, u"59 min ago"_s},
        {"exactly one hour", 3600, u"1 h ago"_s},
        {"23 h", 23 * 3600, u"23 h ago"_s},
        {"exactly 24 h", 24 * 3600, u"yesterday"_s},
        {"30 h", 30 * 3600, u"yesterday"_s},
        {"exactly 48 h", 48 * 3600, u"2 days ago"_s},
        {"13 days 23 h", 13 * 86400 + 23 * 3600, u"13 days ago"_s},
        {"14 days", 14 * 86400, u"3 Mar 2024"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The age is subtracted, so -90 lands 90 seconds after now and reads "just now", while 14
        // days before 17 March gives 3 March.
        EXPECT_EQ(openedAgo(now.addSecs(-c.secondsAgo), now), c.text);
    }
}

TEST(OpenedAgo, TheDateIsTheLocalDateOfThenWithEnglishMonths)
{
    // Late on New Year's Eve, seen in the new year: the year of then.
    const QDateTime then(QDate(2023, 12, 31), QTime(23, 30, 0));
    // Twenty days is past the 14-day limit, so the date form is used.
    EXPECT_EQ(openedAgo(then, then.addDays(20)), u"31 Dec 2023");
    // A UTC time is shown on the local calendar.
    const QDateTime utc = then.toUTC();
    EXPECT_EQ(openedAgo(utc, then.addDays(20)), u"31 Dec 2023");
    const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        const QDateTime first(QDate(2025, m, 1), QTime(9, 0));
        // The month names come from a fixed English list, so a result that followed the system
        // language would fail here.
        EXPECT_EQ(openedAgo(first, first.addDays(40)), u"1 "_s + QLatin1StringView(months[m - 1]) + u" 2025"_s);
    }
}
