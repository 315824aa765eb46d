/*
 * Drives StreamAudioOut against a fake audio library and a fake clock, so that a test decides when
 * audio has been heard. A play call hands samples to StreamPlayer, which reaches the library
 * through a set of functions; the play then polls until the play position has caught up with what
 * was written. The tests therefore set position first and advance the clock afterwards, so that
 * the next poll sees it. Further tests cover joining parts, cutting a clip at an offset and WAV
 * input.
 */
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "streamparts.h"
#include "voices/audioformaterror.h"
#include "wavbuilder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::voices::test::PartGate;
using tolvi::voices::test::partsOf;
using tolvi::voices::test::ramp;
using tolvi::voices::test::settle;

namespace {

// The audio library's counters as the player sees them; the test moves the
// play position itself.
struct FakeLibrary
{
    // Both counters are running totals in samples; written minus position is what is still queued.
    std::int64_t written = 0;
    std::int64_t position = 0;
    QList<std::int32_t> writes;
    QList<double> tempos;
    int clears = 0;

    // The player hands back the pointer it was built with, which must therefore point to a
    // FakeLibrary.
    static FakeLibrary &of(void *p) { return *static_cast<FakeLibrary *>(p); }
    static StreamPlayer::Functions functions()
    {
        StreamPlayer::Functions f;
        // The samples themselves are ignored, so tests can check how many were written but not
        // their values.
        f.write = [](void *p, const float *, std::int32_t n) {
            of(p).written += n;
            of(p).writes.append(n);
        };
        f.setTempo = [](void *p, double t) { of(p).tempos.append(t); };
        f.written = [](void *p) { return of(p).written; };
        f.position = [](void *p) { return of(p).position; };
        // Clearing moves position up to written, so a waiting play finds nothing left to hear.
        f.clear = [](void *p) {
            of(p).position = of(p).written;
            ++of(p).clears;
        };
        return f;
    }
};

struct Output
{
    // The order of the members matters: the player inside out works on lib and clock, so they must
    // be built before it and destroyed after it.
    FakeClock clock;
    FakeLibrary lib;
    StreamAudioOut out{std::make_unique<StreamPlayer>(&lib, FakeLibrary::functions(), clock)};
};

// A QCoro task runs at once up to its first suspension, so a test can check the first writes right
// after the call. If the task throws, done stays false.
QCoro::Task<void> marking(QCoro::Task<void> task, bool *done)
{
    co_await task;
    *done = true;
}

} // namespace

TEST(StreamAudioOut, FromSkipsSamplesAndPastTheEndWritesNothing)
{
    Output o;
    bool done = false;
    auto play = marking(o.out.playAudio(ramp(48000), {.from = 1500ms}), &done);
    ASSERT_EQ(o.lib.writes, QList<std::int32_t>{12000}); // 36,000 of 48,000 skipped
    EXPECT_FALSE(done);
    o.lib.position = 12000;
    o.clock.advance(20ms);
    EXPECT_TRUE(done);

    // Past the end: nothing written, done once the earlier queue has played.
    o.lib.written += 500;
    // written is now 12,500 against a position of 12,000, so 500 earlier samples keep this play
    // waiting although it adds none.
    bool past = false;
    auto later = marking(o.out.playAudio(ramp(100), {.from = 10s}), &past);
    EXPECT_EQ(o.lib.writes.size(), 1);
    o.clock.advance(40ms);
    EXPECT_FALSE(past);
    o.lib.position = o.lib.written;
    o.clock.advance(20ms);
    EXPECT_TRUE(past);
}

TEST(StreamAudioOut, ProgressReportsWhatHasBeenHeard)
{
    Output o;
    QList<qint64> seen;
    bool done = false;
    auto onProgress = [&](std::chrono::microseconds at) { seen.append(at.count()); };
    auto play = marking(o.out.playAudio(ramp(24000), {.from = 250ms, .onProgress = onProgress}), &done);
    ASSERT_EQ(seen, QList<qint64>{250'000}); // once before the first wait
    o.lib.position = 12000 - 6000;           // 6,000 samples of 18,000 heard
    o.clock.advance(50ms);
    // 6,000 samples at 24,000 per second are 250 ms, added to the 250 ms skipped by from: progress
    // is a position in the clip, not the time played.
    EXPECT_EQ(seen.last(), 250'000 + 250'000);
    o.lib.position = 18000;
    o.clock.advance(50ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(seen.size(), 2); // never after the end

    // An empty clip with nothing queued: one report, done without waiting.
    seen.clear();
    // The start offset is reported as given, although 3 s lies beyond the end of an empty clip.
    bool empty = false;
    auto none = marking(o.out.playAudio(VoiceAudio({}, 24000), {.from = 3s, .onProgress = onProgress}), &empty);
    EXPECT_TRUE(empty);
    EXPECT_EQ(seen, QList<qint64>{3'000'000});
}

TEST(StreamAudioOut, TempoIsSentOnlyWhenItChanges)
{
    Output o;
    o.lib.position = 1'000'000'000; // everything plays at once
    tolvi::test::await(o.out.playAudio(ramp(10), {.speed = 1.5}));
    // The tempo last sent is remembered across playAudio and playParts, so three plays at 1.5 send
    // it once. The later play without options sends 1.0 again.
    tolvi::test::await(o.out.playParts(partsOf({ramp(10)}), 1.5));
    tolvi::test::await(o.out.playAudio(ramp(10), {.speed = 1.5}));
    EXPECT_EQ(o.lib.tempos, QList<double>{1.5});
    tolvi::test::await(o.out.playAudio(ramp(10)));
    EXPECT_EQ(o.lib.tempos, (QList<double>{1.5, 1.0}));
}

TEST(StreamAudioOut, StopEndsAWaitingClipAtTheNextPoll)
{
    Output o;
    QList<qint64> seen;
    bool done = false;
    auto play = marking(
        o.out.playAudio(ramp(24000), {.onProgress = [&](std::chrono::microseconds at) { seen.append(at.count()); }}),
        &done);
    o.clock.advance(40ms);
    // stop clears the queue at once, but the play is suspended in its poll and ends when the clock
    // next wakes it.
    auto stopping = o.out.stop();
    EXPECT_EQ(o.lib.clears, 1);
    o.clock.advance(20ms);
    EXPECT_TRUE(done);
}

TEST(StreamAudioOut, AnOutputDestroyedWhileAClipPollsEndsItAtTheNextWake)
{
    FakeClock clock;
    FakeLibrary lib;
    auto out = std::make_unique<StreamAudioOut>(std::make_unique<StreamPlayer>(&lib, FakeLibrary::functions(), clock));
    int reports = 0;
    bool done = false;
    auto play = marking(out->playAudio(ramp(24000), {.onProgress = [&](std::chrono::microseconds) { ++reports; }}),
                        &done);
    clock.advance(60ms);
    const int before = reports;
    // The play is suspended here and outlives its output, so on waking it must neither use the
    // destroyed object nor report progress. The test has not moved position, so the end does not
    // come from the clip having been heard.
    out.reset();
    clock.advance(20ms); // the poll wakes into an output that is gone
    EXPECT_TRUE(done);
    EXPECT_EQ(reports, before);
}

TEST(StreamAudioOut, StopDuringPartsFinishesAtTheNextPartUnwritten)
{
    Output o;
    PartGate gate;
    bool done = false;
    auto play = marking(o.out.playParts(partsOf({ramp(100), ramp(50), ramp(70)}, &gate), 1.0), &done);
    EXPECT_EQ(o.lib.writes, QList<std::int32_t>{100});
    auto stopping = o.out.stop();
    EXPECT_FALSE(done); // still waiting for the engine
    // The second part arrives only now, after the stop. It is dropped, and the play ends without
    // needing the third.
    gate.next();
    settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(o.lib.writes, QList<std::int32_t>{100});
}

TEST(StreamAudioOut, PartsPlayInOrderAndAFailurePassesOnAfterThem)
{
    Output o;
    PartGate gate;
    bool done = false;
    auto play = marking(o.out.playParts(partsOf({ramp(100), ramp(50)}, &gate), 1.0), &done);
    gate.next();
    settle();
    // The second part is written while position is still 0: parts are queued as they arrive, and
    // the wait for them to be heard comes after the last one.
    EXPECT_EQ(o.lib.writes, (QList<std::int32_t>{100, 50}));
    EXPECT_FALSE(done); // written, not yet heard
    o.lib.position = 150;
    o.clock.advance(20ms);
    EXPECT_TRUE(done);

    auto failing = []() -> QCoro::AsyncGenerator<VoiceAudio> {
        co_yield ramp(30);
        throw UserError(u"The voice engine had to stop."_s);
    };
    EXPECT_EQ(tolvi::test::awaitError<UserError>(o.out.playParts(failing(), 1.0)), u"The voice engine had to stop."_s);
    EXPECT_EQ(o.lib.writes.last(), 30);
}

TEST(AudioOut, JoinPartsAndFrom)
{
    const VoiceAudio none = tolvi::test::await(joinParts(partsOf({})));
    EXPECT_TRUE(none.samples().isEmpty());
    EXPECT_EQ(none.sampleRate(), 24000);

    // ramp(50, 100) carries on where ramp(100) ends, so a lost, doubled or swapped part would
    // break the equality.
    const VoiceAudio joined = tolvi::test::await(joinParts(partsOf({ramp(100), ramp(50, 100)})));
    EXPECT_EQ(joined, ramp(150));
    // The joined clip takes its rate of 16,000 from the second part, not from the first.
    const VoiceAudio rate = tolvi::test::await(joinParts(partsOf({ramp(10), VoiceAudio({0.5f}, 16000)})));
    EXPECT_EQ(rate.sampleRate(), 16000);

    struct Case
    {
        std::chrono::microseconds from;
        qsizetype kept;
    };
    // Offsets become whole samples, rounded down: 1 us is 0.024 of a sample and skips none, 42 us
    // is 1.008 and skips one. The cast cuts 500 ns to 0 us. From the end onwards nothing is kept,
    // and a negative offset skips nothing.
    const Case cases[] = {{0us, 48000}, {std::chrono::duration_cast<std::chrono::microseconds>(500ns), 48000}, {1500ms, 12000}, {1us, 48000}, {42us, 47999},
                          {2s, 0},      {5s, 0},        {-3s, 48000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from.count());
        const VoiceAudio cut = _from(ramp(48000), c.from);
        EXPECT_EQ(cut.samples().size(), c.kept);
        // An empty cut has no last sample; in the others an unchanged end shows that samples went
        // from the front.
        if (c.kept) {
            EXPECT_EQ(cut.samples().last(), ramp(48000).samples().last());
        }
    }
}

TEST(StreamAudioOut, PlaysAStereoWavAsItsMonoMixAndRefusesOtherBytes)
{
    Output o;
    o.lib.position = 1'000'000;
    QByteArray frames;
    for (int i = 0; i < 300; ++i)
        frames += voices::test::le16(1000) + voices::test::le16(3000); // left and right
    tolvi::test::await(o.out.play(voices::test::wavFile(1, 2, 24000, 16, frames)));
    // The 300 frames hold 600 values, so 300 samples written means that each left and right pair
    // became one.
    EXPECT_EQ(o.lib.writes, QList<std::int32_t>{300});

    EXPECT_EQ(tolvi::test::awaitError<AudioFormatError>(o.out.play(QByteArray("RIFF...."))), u"not a WAV file"_s);
    EXPECT_EQ(o.lib.writes.size(), 1);
}

// A device that stopped (its sound server gone, its card pulled) never moves
// the position again: once queued audio has stood still for 10 s the play
// fails with a sentence and the queue is dropped. A position that moves
// however slowly, or a player idle for long before the clip, is no stall.
TEST(StreamAudioOut, AClipWhosePositionStandsStillForTenSecondsFails)
{
    struct Case
    {
        const char *name;
        bool withProgress;
        std::chrono::seconds idleBefore;
        bool moves;
    };
    const Case cases[] = {
        {"a stopped device", false, 0s, false},
        {"a stopped device while progress is reported", true, 0s, false},
        {"idle for a minute before the clip", false, 60s, false},
        {"slow but moving", false, 0s, true},
        {"slow but moving while progress is reported", true, 0s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Output o;
        // This time passes with nothing queued and must not count towards the 10 s.
        o.clock.advance(c.idleBefore);
        bool done = false;
        QString failure;
        StreamAudioOut::PlayOptions options;
        if (c.withProgress)
            options.onProgress = [](std::chrono::microseconds) {};
        // The coroutine gets what it needs as parameters, because those live in its frame. The
        // closure is a temporary that is gone after this statement, so captures would dangle while
        // the play is suspended.
        auto play = [](StreamAudioOut &out, StreamAudioOut::PlayOptions options, bool *done, QString *failure) -> QCoro::Task<void> {
            try {
                co_await out.playAudio(ramp(24000), options);
            } catch (const UserError &e) {
                *failure = e.message();
            }
            *done = true;
        }(o.out, options, &done, &failure);
        for (int i = 0; i < 14; ++i) {
            // One sample per step must be enough to restart the 10 s, though only 14 are heard in
            // 13.98 s.
            if (c.moves)
                ++o.lib.position;
            // Nine steps of 1 s and one of 980 ms make 9.98 s, just short of the limit. The
            // eleventh step reaches 10.98 s, so a stopped device must have failed from i == 10 on.
            o.clock.advance(i == 9 ? 980ms : 1s);
            ASSERT_EQ(done, !c.moves && i >= 10) << "after " << i + 1 << " steps";
        }
        if (c.moves) {
            o.lib.position = o.lib.written;
            o.clock.advance(20ms);
            EXPECT_TRUE(done);
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(o.lib.clears, 0);
        } else {
            EXPECT_TRUE(failure.startsWith(u"The audio output stopped playing"_s)) << qPrintable(failure);
            EXPECT_EQ(o.lib.clears, 1) << "the queue is dropped";
        }
    }
}
