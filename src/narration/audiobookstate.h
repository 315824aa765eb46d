#pragma once

#include "audiobookrenderer.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tolvi::narration {

// What the audiobook screen and the AI area's running bar show. Times are
// the holder clock's monotonic microseconds. Immutable; fields compare in
// the order they are declared.
struct AudiobookState
{
    bool running = false;
    bool stopping = false; // the writer asked to stop; progress is no longer shown
    std::optional<QString> message;
    int done = 0;
    int total = 0; // 0 until the lines are counted
    std::optional<qint64> started; // when the clock of the estimate started
    int doneAtStart = 0;           // lines already done then
    std::optional<AudiobookResult> result;
    std::optional<QString> error;

    // The time still needed, from the pace since `started`: only while
    // running, with at least 5 lines done since then and some still to do.
    std::optional<std::chrono::microseconds> left(qint64 now) const;

    bool operator==(const AudiobookState &) const = default;
};

// A duration for the screen: "2 h 05 min", "1 min 01 s", "59 s".
QString clockOf(std::chrono::microseconds duration);

} // namespace tolvi::narration
