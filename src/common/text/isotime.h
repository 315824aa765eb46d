#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::text {

// Times are microseconds since 1970-01-01T00:00:00Z (negative before it).

// UTC with milliseconds, "2024-05-01T10:20:30.123Z", with three more digits
// when the microseconds are not zero ("2024-05-01T10:20:30.123456Z"). Years
// outside 0..9999 are written with a sign and six digits ("+012345-…").
QString formatIsoUtc(qint64 micros);

// Reads an ISO-8601 date or date-time: "2024-05-01", "2024-05-01T10:20",
// "2024-05-01 10:20:30", "20240501T102030", an optional fraction after '.'
// or ',' (digits past the microseconds are dropped), and an optional zone,
// "Z"/"z" or ±HH, ±HHMM, ±HH:MM, which may follow a space. A time without a
// zone is local time (a date alone is local midnight); 24:00 is the end of
// the day. Nothing when the text is not such a time or names no real date.
std::optional<qint64> parseIsoTime(QStringView text);

} // namespace tolvi::text
