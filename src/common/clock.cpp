/*
 * Supplies real time and Qt timers behind the Clock interface. Clock::sleep() is built on the
 * virtual singleShot(), so another Clock decides for itself when sleepers wake. The timers here
 * need a running event loop in their thread.
 */
#include "common/clock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace tolvi {

namespace {

int toTimerMs(std::chrono::microseconds delay)
{
    if (delay.count() <= 0)
        return 0;
    // Rounds up so that a wait is not cut short: 1 µs gives 1 ms, 1000 µs gives 1 ms and 1001 µs
    // gives 2 ms.
    const qint64 ms = (delay.count() + 999) / 1000;
    return int(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

class SystemTimer : public ClockTimer
{
public:
    explicit SystemTimer(std::function<void()> onTimeout)
    {
        m_timer.setSingleShot(true);
        // Qt's default coarse timers may be off by about 5 percent.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [fn = std::move(onTimeout)] { fn(); });
    }
    void start(std::chrono::microseconds delay) override { m_timer.start(toTimerMs(delay)); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

struct SleepAwaiter
{
    Clock &clock;
    std::chrono::microseconds delay;

    // Even a zero delay suspends, so the coroutine always resumes through the clock.
    bool await_ready() const noexcept { return false; }
    // With no context object nothing cancels the wake-up, so the coroutine must still exist when
    // it comes.
    void await_suspend(std::coroutine_handle<> h) { clock.singleShot(delay, nullptr, [h] { h.resume(); }); }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> Clock::sleep(std::chrono::microseconds delay)
{
    SleepAwaiter awaiter{*this, delay}; // named: see Worker::request
    co_await awaiter;
}

qint64 SystemClock::wallMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 SystemClock::monotonicMicros() const
{
    using namespace std::chrono;
    // Never runs backwards, but its starting point is arbitrary, so only differences between
    // readings mean anything.
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<ClockTimer> SystemClock::createTimer(std::function<void()> onTimeout)
{
    return std::make_unique<SystemTimer>(std::move(onTimeout));
}

void SystemClock::singleShot(std::chrono::microseconds delay, QObject *context, std::function<void()> fn)
{
    // A context ties fn to that object: it runs in the object's thread and is dropped if the
    // object is destroyed first.
    if (context) {
        QTimer::singleShot(toTimerMs(delay), Qt::PreciseTimer, context, std::move(fn));
    } else {
        QTimer::singleShot(toTimerMs(delay), Qt::PreciseTimer, std::move(fn));
    }
}

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace tolvi
