/*
 * Checks when the speech gate counts as closed and what its filter does to audio. Begin and end
 * calls are counted, and the gate stays closed for 700 ms after the last end. A fake clock moves
 * time by hand, so these limits are tested to the millisecond without sleeping.
 */
#include "dictation/base/speechgate.h"

#include "common/fakeclock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using tolvi::FakeClock;
using tolvi::dictation::SpeechGate;

namespace {

// One step of a script run against a gate: an action, then how it must read.
enum class Do { Begin, End, Wait };
// The gate's state is checked after each step, including begins and ends, for which wait is
// unused.
struct Step
{
    Do action;
    std::chrono::milliseconds wait; // for Wait
    bool closedAfter;
};

} // namespace

TEST(SpeechGate, ClosesWhileSpeakingAndForTheHangOver)
{
    struct Case
    {
        const char *name;
        QList<Step> steps;
    };
    // The waits straddle the limit: closed at 699 ms, open 1 ms later. In the row with a begin
    // during the hang-over, the second end comes 800 ms after the first, so the gate must open
    // 1500 ms after the first end, not 700.
    const Case cases[] = {
        {"open at start", {{Do::Wait, 5000ms, false}}},
        {"hang-over after the last end",
         {{Do::Begin, {}, true}, {Do::Wait, 10'000ms, true}, {Do::End, {}, true}, {Do::Wait, 699ms, true},
          {Do::Wait, 1ms, false}}},
        {"two begins need two ends",
         {{Do::Begin, {}, true}, {Do::Begin, {}, true}, {Do::End, {}, true}, {Do::Wait, 5000ms, true},
          {Do::End, {}, true}, {Do::Wait, 700ms, false}}},
        {"a begin during the hang-over closes at once and the next end starts anew",
         {{Do::Begin, {}, true}, {Do::End, {}, true}, {Do::Wait, 600ms, true}, {Do::Begin, {}, true},
          {Do::Wait, 200ms, true}, {Do::End, {}, true}, {Do::Wait, 600ms, true}, {Do::Wait, 100ms, false}}},
        {"an end without a begin starts the hang-over and never goes below zero",
         {{Do::End, {}, true}, {Do::Wait, 700ms, false}, {Do::Begin, {}, true}, {Do::End, {}, true},
          {Do::Wait, 700ms, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        SpeechGate gate(clock);
        int i = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(i++);
            if (s.action == Do::Begin)
                gate.begin();
            else if (s.action == Do::End)
                gate.end();
            else
                clock.advance(s.wait);
            EXPECT_EQ(gate.closed(), s.closedAfter);
        }
        // A lone end must leave the count at 0; at -1, the next begin would only bring it back to
        // 0.
        EXPECT_GE(gate.count(), 0);
    }
}

TEST(SpeechGate, FilterZeroesOnlyWhileClosedAndKeepsTheInput)
{
    FakeClock clock;
    SpeechGate gate(clock);
    const QList<float> heard(1600, 0.25f);

    const QList<float> open = gate.filter(heard);
    EXPECT_EQ(open, heard);
    // Equal values would not prove this, so the storage addresses are compared.
    EXPECT_EQ(open.constData(), heard.constData()); // the samples themselves, not a copy

    gate.begin();
    const QList<float> muted = gate.filter(heard);
    EXPECT_EQ(muted, QList<float>(1600, 0.0f));
    // QList shares storage between copies, so muting must write to a list of its own and leave the
    // caller's samples alone.
    EXPECT_EQ(heard, QList<float>(1600, 0.25f));
}

TEST(SpeechGate, AWallClockStepChangesNothing)
{
    FakeClock clock;
    SpeechGate gate(clock);
    gate.begin();
    gate.end();
    // The system time set back an hour, then forward a day: the hang-over
    // still ends 700 ms after the end, by the monotonic clock.
    clock.setWallMicros(FakeClock::defaultWallMicros - 3'600'000'000);
    clock.advance(699ms);
    EXPECT_TRUE(gate.closed());
    clock.setWallMicros(FakeClock::defaultWallMicros + 86'400'000'000);
    // Checked before the clock advances, so that the wall clock's jump alone is shown not to open
    // the gate.
    EXPECT_TRUE(gate.closed());
    clock.advance(1ms);
    EXPECT_FALSE(gate.closed());
}
