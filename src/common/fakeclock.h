#pragma once

#include "common/clock.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tolvi {

// A clock that moves only when a test calls advance(). Due timers and
// single-shots fire inside advance(), on the calling thread, in the order of
// their due times (equal times in the order they were started), and each runs
// with the clock reading its own due time. A timer started by one that fires
// also fires within the same advance() when it falls due in it.
class FakeClock : public Clock
{
public:
    // 2024-01-01T00:00:00Z, so stored times in tests are stable.
    static constexpr qint64 defaultWallMicros = 1'704'067'200'000'000;

    explicit FakeClock(qint64 wallMicros = defaultWallMicros);
    ~FakeClock() override;

    qint64 wallMicros() const override;
    qint64 monotonicMicros() const override;
    std::unique_ptr<ClockTimer> createTimer(std::function<void()> onTimeout) override;
    void singleShot(std::chrono::microseconds delay, QObject *context, std::function<void()> fn) override;

    // Moves both clocks forward; a negative step is treated as zero.
    void advance(std::chrono::microseconds by);
    // Sets the wall clock alone (as a user changing the system time would);
    // the monotonic clock and timers are unaffected.
    void setWallMicros(qint64 wallMicros);
    int pendingTimers() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tolvi
