#pragma once

#include "common/state/subscription.h"

#include <QString>

#include <functional>
#include <optional>

namespace tolvi::narration {

// The audiobook render as the AI area's running bar reads it: whether one
// runs, its progress line and counts, and a way to stop it. UI thread.
class AudiobookCubitPort
{
public:
    virtual ~AudiobookCubitPort() = default;

    virtual bool running() const = 0;
    virtual std::optional<QString> message() const = 0;
    virtual int linesDone() const = 0;
    // 0 until the lines are counted.
    virtual int linesTotal() const = 0;
    // Asks the render under way to stop; nothing when none runs.
    virtual void stop() = 0;
    // Called after every change of the above.
    [[nodiscard]] virtual Subscription onChange(std::function<void()> listener) = 0;
};

} // namespace tolvi::narration
