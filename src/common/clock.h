#pragma once

#include <QtGlobal>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tolvi {

// A restartable single-shot timer on a Clock. It fires on the thread that
// created it; destroying it cancels a pending run.
class ClockTimer
{
public:
    virtual ~ClockTimer() = default;
    // (Re)starts the timer: a pending run is cancelled, so a burst of starts
    // fires once, `delay` after the last one.
    virtual void start(std::chrono::microseconds delay) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Time as the rest of the system reads it, injectable so that tests drive
// debounces and time-outs with a FakeClock instead of sleeping.
class Clock
{
public:
    virtual ~Clock() = default;

    // Microseconds since 1970-01-01T00:00:00Z.
    virtual qint64 wallMicros() const = 0;
    // Microseconds from an arbitrary origin; never goes back. Use it for
    // debounces, gates and merge windows, never for stored times.
    virtual qint64 monotonicMicros() const = 0;

    // onTimeout runs on the creating thread each time the timer fires.
    virtual std::unique_ptr<ClockTimer> createTimer(std::function<void()> onTimeout) = 0;
    // Runs fn once after delay on the calling thread; skipped when context
    // (may be null) is destroyed first.
    virtual void singleShot(std::chrono::microseconds delay, QObject *context, std::function<void()> fn) = 0;

    // co_await clock.sleep(300ms). The awaiting coroutine is resumed on the
    // calling thread; it is never resumed when the clock goes away first.
    QCoro::Task<void> sleep(std::chrono::microseconds delay);
};

// The real clocks; timers are QTimers with millisecond resolution (delays are
// rounded up to whole milliseconds) and need the thread's event loop.
class SystemClock : public Clock
{
public:
    qint64 wallMicros() const override;
    qint64 monotonicMicros() const override;
    std::unique_ptr<ClockTimer> createTimer(std::function<void()> onTimeout) override;
    void singleShot(std::chrono::microseconds delay, QObject *context, std::function<void()> fn) override;
};

// The process-wide real clock, for holders that are not given another.
Clock &systemClock();

} // namespace tolvi
