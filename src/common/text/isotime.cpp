/*
 * Converts between microseconds since 1970 and ISO-8601 text with integer calendar arithmetic of
 * its own. Formatting splits the count into a day number and a time within that day, then turns
 * the day number into year, month and day. Parsing matches one pattern, checks the ranges of the
 * fields and runs the calendar the other way. Qt's date classes come in just for text without a
 * zone.
 */
#include "common/text/isotime.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

namespace tolvi::text {

namespace {

constexpr qint64 microsPerSecond = 1'000'000;
constexpr qint64 microsPerDay = 86'400 * microsPerSecond;

// Rounds down where `/` rounds toward zero, so times before 1970 keep a non-negative rest: -1
// microsecond is day -1 with 86'399'999'999 left in the day. b must not be zero.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (after
// Howard Hinnant's civil calendar algorithms).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // January and February count as the end of the year before, which puts the leap day last.
    // 1970-01-01 becomes y 1969, doy 306, doe 135080, and the result is 0.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64 &y, int &m, int &d)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // Takes the leap days out before dividing. The last term matters on the final day of an era:
    // 146096 gives 145999 / 365 = 399, where without it the year would be 400.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool isLeap(qint64 y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table unchecked.
int daysInMonth(qint64 y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

QString pad(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, u'0');
}

} // namespace

QString formatIsoUtc(qint64 micros)
{
    const qint64 days = floorDiv(micros, microsPerDay);
    const qint64 inDay = micros - days * microsPerDay;
    qint64 y;
    int m, d;
    civilFromDays(days, y, m, d);
    const qint64 seconds = inDay / microsPerSecond;
    const qint64 fraction = inDay % microsPerSecond;

    QString out;
    if (y >= 0 && y <= 9999)
        out += pad(y, 4);
    else
        out += (y < 0 ? u'-' : u'+') + pad(y < 0 ? -y : y, 6);
    out += u'-' + pad(m, 2) + u'-' + pad(d, 2) + u'T' + pad(seconds / 3600, 2) + u':' + pad(seconds / 60 % 60, 2)
           + u':' + pad(seconds % 60, 2) + u'.' + pad(fraction / 1000, 3);
    if (fraction % 1000 != 0)
        out += pad(fraction % 1000, 3);
    out += u'Z';
    return out;
}

std::optional<qint64> parseIsoTime(QStringView text)
{
    // \d is ASCII here: the pattern is compiled without Unicode properties.
    static const QRegularExpression form(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([+-])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));
    // The year group first takes six digits and gives some back: "20240501" ends as 2024, 05, 01.
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;

    const QString yearText = m.captured(1);
    // A year of five or six digits needs its sign, as in the text we write.
    if (yearText.size() > 4 && yearText[0] != u'+' && yearText[0] != u'-')
        return std::nullopt;
    const qint64 year = yearText.toLongLong();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    // The month is tested first because daysInMonth relies on it.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    // Groups that took no part in the match read as 0, so a date alone means midnight.
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    const QString fractionText = m.captured(7).left(6);
    // Padding on the right makes ".5" 500000 microseconds.
    const qint64 fraction = fractionText.isEmpty() ? 0 : fractionText.leftJustified(6, u'0').toLongLong();
    const bool endOfDay = hour == 24 && minute == 0 && second == 0 && fraction == 0;
    if ((hour > 23 && !endOfDay) || minute > 59 || second > 59)
        return std::nullopt;

    // 24:00 gives a full day here, which carries into the next date.
    const qint64 dayMicros = (hour * 3600LL + minute * 60LL + second) * microsPerSecond + fraction;
    const qint64 days = daysFromCivil(year, month, day);

    if (m.capturedLength(8) > 0) {
        qint64 offset = 0;
        if (m.capturedLength(9) > 0) {
            const int oh = m.captured(10).toInt();
            const int om = m.captured(11).toInt();
            if (oh > 23 || om > 59)
                return std::nullopt;
            // The offset is how far the zone is ahead of UTC, so it is subtracted below:
            // 10:00+02:00 is 08:00Z.
            offset = (oh * 3600LL + om * 60LL) * microsPerSecond * (m.captured(9) == u"-" ? -1 : 1);
        }
        return days * microsPerDay + dayMicros - offset;
    }

    // Local time: the one place the system's zone rules are needed.
    const qint64 wholeMillis = dayMicros / 1000;
    // QTime cannot hold 24:00, so the full day moves to the date.
    const QDate date = QDate(1970, 1, 1).addDays(days + wholeMillis / 86'400'000);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(wholeMillis % 86'400'000));
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    // Adds back the microseconds that QTime's milliseconds dropped.
    return local.toMSecsSinceEpoch() * 1000 + dayMicros % 1000;
}

} // namespace tolvi::text
