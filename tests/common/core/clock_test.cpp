/*
 * Checks the hand-driven FakeClock and, briefly, the real system clock. With the fake one, time
 * moves only through advance, which runs the timers and sleeping coroutines that fall due on the
 * way, so the tests can state exact times without waiting. The system clock test needs a running
 * event loop and therefore polls against a deadline.
 */
#include "common/fakeclock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include <memory>

using namespace tolvi;
using namespace std::chrono_literals;

TEST(FakeClock, FiresDueTimersInTimeOrderReadingTheirDueTime)
{
    FakeClock clock;
    const qint64 t0 = clock.monotonicMicros();
    const qint64 w0 = clock.wallMicros();
    QStringList fired;
    auto note = [&](const char *name) {
        // Notes the offset from the start in whole milliseconds, as the callback itself reads it.
        fired << u"%1@%2"_qs.arg(QLatin1StringView(name)).arg((clock.monotonicMicros() - t0) / 1000);
    };
    auto late = clock.createTimer([&] { note("late"); });
    auto early = clock.createTimer([&] {
        note("early");
        // started while firing and due inside the same advance
        clock.singleShot(50ms, nullptr, [&] { note("chained"); });
    });
    // Started first but due last, so firing in start order would fail the test.
    late.get()->start(500ms);
    early->start(100ms);
    clock.singleShot(100ms, nullptr, [&] { note("tie"); }); // same due time, started later

    clock.advance(99ms);
    EXPECT_TRUE(fired.isEmpty());
    // Moves from 99 ms to 1000 ms in one step. Callbacks must see their own due time and not the
    // end of the step: "early" runs at 100, so its 50 ms timer is due at 150, before "late" at
    // 500.
    clock.advance(901ms);
    EXPECT_EQ(fired, (QStringList{u"early@100"_qs, u"tie@100"_qs, u"chained@150"_qs, u"late@500"_qs}));
    EXPECT_EQ(clock.monotonicMicros() - t0, 1'000'000);
    EXPECT_EQ(clock.wallMicros() - w0, 1'000'000);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(FakeClock, RestartDebouncesAndStopOrDestructionCancels)
{
    FakeClock clock;
    int saves = 0;
    auto autosave = clock.createTimer([&] { ++saves; });
    for (int key = 0; key < 5; ++key) { // typing with pauses shorter than the delay
        // Each start replaces the previous one. The last is at 4000 ms and so due at 5200; the
        // loop ends at 5000, and 200 ms more fires it once.
        autosave->start(1200ms);
        clock.advance(1000ms);
    }
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(autosave->isActive());
    clock.advance(200ms);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(autosave->isActive());

    autosave->start(10ms);
    autosave->stop();
    clock.advance(1s);
    EXPECT_EQ(saves, 1);

    autosave->start(10ms);
    std::unique_ptr<ClockTimer> other = clock.createTimer([&] { autosave.reset(); }); // destroys a timer due later
    // Due at 5 ms, it destroys the autosave timer due at 10 ms within the same advance, which must
    // then skip it.
    other->start(5ms);
    clock.advance(1s);
    EXPECT_EQ(saves, 1);

    auto context = std::make_unique<QObject>();
    clock.singleShot(1ms, context.get(), [&] { ++saves; });
    // Destroying the context object must cancel the single shot tied to it.
    context.reset();
    clock.advance(1s);
    EXPECT_EQ(saves, 1);
}

namespace {
// The coroutine keeps only the two pointers, so clock and list must outlive the task.
QCoro::Task<void> sleepThenNote(Clock *clock, QStringList *steps)
{
    *steps << u"start"_qs;
    co_await clock->sleep(700ms);
    *steps << u"after"_qs;
}
} // namespace

TEST(FakeClock, ResumesSleepingCoroutinesWhenAdvanced)
{
    FakeClock clock;
    QStringList steps;
    // The task starts at once and runs up to its sleep, so "start" is noted before any time
    // passes.
    auto task = sleepThenNote(&clock, &steps);
    clock.advance(699ms);
    EXPECT_EQ(steps, QStringList{u"start"_qs});
    clock.advance(1ms);
    EXPECT_EQ(steps, (QStringList{u"start"_qs, u"after"_qs}));
    EXPECT_TRUE(task.isReady());
}

TEST(SystemClock, ReadsRealTimeInMicrosecondsAndFiresThroughTheEventLoop)
{
    Clock &clock = systemClock();
    EXPECT_LE(std::abs(clock.wallMicros() / 1000 - QDateTime::currentMSecsSinceEpoch()), 1000);
    const qint64 before = clock.monotonicMicros();
    int fired = 0;
    auto timer = clock.createTimer([&] { ++fired; });
    timer->start(0ms);
    clock.singleShot(0ms, nullptr, [&] { ++fired; });
    // Even a zero delay must not fire inside start; it waits for the event loop.
    EXPECT_TRUE(timer->isActive());
    QDeadlineTimer deadline(5s);
    while (fired < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(timer->isActive());
    EXPECT_GE(clock.monotonicMicros(), before);
}
