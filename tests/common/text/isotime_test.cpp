/*
 * Checks conversion between ISO 8601 text and microseconds since 1970 in UTC. Formatting is
 * compared with exact text and each result is read back, so the two directions must agree. Parsing
 * is then tried on looser forms, on times without a zone, which count as local, and on texts that
 * must give no value.
 */
#include "common/text/isotime.h"

#include "testsupport.h"

#include <gtest/gtest.h>

using namespace tolvi::text;

namespace {

// The time of day is 37,230 seconds after midnight, a figure the cases below subtract to reach the
// start of the day.
constexpr qint64 may1 = 1'714'558'830'000'000; // 2024-05-01T10:20:30Z

using tolvi::test::LocalZone;

} // namespace

TEST(IsoTime, FormatsUtcWithMillisecondsAndMicrosecondsWhenPresent)
{
    struct Case
    {
        qint64 micros;
        const char *text;
    };
    // Three decimals are always written, and six when the microseconds do not end in 000. One
    // microsecond before 1970 must borrow from the day before. Years beyond 9999 or below 0 take a
    // sign and six digits; there is a year 0, so -000001 begins 731 days before 0001.
    const Case cases[] = {
        {may1 + 123'000, "2024-05-01T10:20:30.123Z"},
        {may1 + 123'456, "2024-05-01T10:20:30.123456Z"},
        {may1 + 7, "2024-05-01T10:20:30.000007Z"},
        {may1, "2024-05-01T10:20:30.000Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {951'782'400'000'000, "2000-02-29T00:00:00.000Z"},
        {-62'135'596'800'000'000, "0001-01-01T00:00:00.000Z"},
        {253'402'300'800'000'000, "+010000-01-01T00:00:00.000Z"},
        {-62'198'755'200'000'000, "-000001-01-01T00:00:00.000Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatIsoUtc(c.micros).toStdString(), c.text);
        EXPECT_EQ(parseIsoTime(QString::fromLatin1(c.text)), c.micros); // round trip
    }
}

TEST(IsoTime, ParsesTheAcceptedFormsWithZones)
{
    struct Case
    {
        const char *text;
        qint64 micros;
    };
    // Digits after the sixth decimal are cut, not rounded: .123456789 gives 123456. Missing
    // minutes or seconds count as zero, so "10Z" lies 1230 seconds before may1. Hour 24 names the
    // midnight that ends the day.
    const Case cases[] = {
        {"2024-05-01T10:20:30Z", may1},
        {"2024-05-01T10:20:30z", may1},
        {"2024-05-01 10:20:30 Z", may1},
        {"20240501T102030Z", may1},
        {"2024-05-01T10:20:30.5Z", may1 + 500'000},
        {"2024-05-01T10:20:30,123456789Z", may1 + 123'456},
        {"2024-05-01T12:20:30+02:00", may1},
        {"2024-05-01T12:20:30+0200", may1},
        {"2024-05-01T05:50:30-04:30", may1},
        {"2024-05-01T12:20:30 +02", may1},
        {"2024-05-01T10:20Z", may1 - 30'000'000},
        {"2024-05-01T10Z", may1 - 1'230'000'000},
        {"2024-04-30T24:00:00Z", may1 - 37'230'000'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIsoTime(QString::fromLatin1(c.text)), c.micros);
    }
}

TEST(IsoTime, ReadsATimeWithoutAZoneAsLocalTime)
{
    // A POSIX rule rather than a zone name, so no time-zone database is needed:
    // Central European time, summer time from the last Sunday of March to the
    // last Sunday of October.
    LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case
    {
        const char *text;
        qint64 micros;
    };
    // A bare date means midnight in the local zone. With summer time two hours ahead, that is
    // 37,230 and then 7,200 seconds before may1.
    const Case cases[] = {
        {"2024-05-01T12:20:30", may1},                 // summer time, +02:00
        {"2024-05-01T12:20:30.000250", may1 + 250},
        {"2024-01-15 11:00:00", 1'705'312'800'000'000}, // winter time, +01:00
        {"2024-05-01", may1 - 37'230'000'000 - 7'200'000'000}, // local midnight
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIsoTime(QString::fromLatin1(c.text)), c.micros);
    }
}

TEST(IsoTime, RejectsTextsThatAreNotTimes)
{
    // Several of these are one step from a valid text: 2023 has no 29 February, and hour 24 is
    // allowed only with zero minutes and seconds. The last one uses Arabic-Indic digits, which are
    // digits in Unicode but not accepted here.
    for (const char *text : {"", "yesterday", "2024-13-01T00:00:00Z", "2023-02-29", "2024-05-01T25:00Z",
                             "2024-05-01T10:60Z", "2024-05-01T24:00:01Z", "2024-05-01T10:20:30.Z",
                             "2024-05-01T10:20:30+24:00", "12024-05-01", "2024-05-01T10:20:30Zjunk",
                             "\u0662\u0660\u0662\u0664-05-01"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseIsoTime(QString::fromUtf8(text)), std::nullopt);
    }
}
