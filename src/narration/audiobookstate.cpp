/*
 * Estimates the time a running render still needs and words a duration for the screen.
 */
#include "audiobookstate.h"

namespace tolvi::narration {

std::optional<std::chrono::microseconds> AudiobookState::left(qint64 now) const
{
    const int made = done - doneAtStart;
    if (!running || !started || made < 5 || done >= total)
        return std::nullopt;
    const double elapsed = double(now - *started);
    // With 10 lines made in 20 s and 30 to do, this gives 60 s. The minimum of 5 made also rules
    // out dividing by zero.
    return std::chrono::microseconds(qint64(elapsed * double(total - done) / double(made)));
}

QString clockOf(std::chrono::microseconds duration)
{
    // A negative duration counts as 0. From one hour on, seconds are dropped: 3725 s reads "1 h 02
    // min".
    const qint64 seconds = std::max<qint64>(0, duration.count() / 1'000'000);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const qint64 secs = seconds % 60;
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, u'0'); };
    if (hours > 0)
        return QString::number(hours) + QStringLiteral(" h ") + two(minutes) + QStringLiteral(" min");
    if (seconds >= 60)
        return QString::number(minutes) + QStringLiteral(" min ") + two(secs) + QStringLiteral(" s");
    return QString::number(secs) + QStringLiteral(" s");
}

} // namespace tolvi::narration
