// Runs under a private PulseAudio daemon with a null sink, so the player
// plays in real time on a real sound server.
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"

#include "data/awaiting.h"
#include "streamparts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::voices::test::PartGate;
using tolvi::voices::test::partsOf;
using tolvi::voices::test::ramp;

namespace {

// Gives null when no output opens, so each test asserts the result before using it. The player
// moves into the StreamAudioOut, and tests reach it afterwards through player().
std::unique_ptr<StreamAudioOut> openOut()
{
    std::unique_ptr<StreamPlayer> player = StreamPlayer::open(std::nullopt);
    if (!player)
        return nullptr;
    return std::make_unique<StreamAudioOut>(std::move(player));
}

} // namespace

TEST(StreamPlayerOnASoundServer, OpensFromItsOwnFolderOrTheOneGiven)
{
    EXPECT_TRUE(StreamPlayer::open(std::nullopt));
    EXPECT_TRUE(StreamPlayer::open(QCoreApplication::applicationDirPath()));
    EXPECT_FALSE(StreamPlayer::open(QCoreApplication::applicationDirPath() + QStringLiteral("/no-such-folder")));
}

TEST(StreamPlayerOnASoundServer, FromSkipsAndPastTheEndWritesNothing)
{
    auto out = openOut();
    ASSERT_TRUE(out);
    StreamPlayer &player = out->player();
    // The checks below use the difference from this count, so they do not depend on where the
    // player's counter starts.
    const std::int64_t before = player.written();
    QElapsedTimer timer;
    timer.start();
    // At 24000 Hz, 1500 ms is 36000 samples, so 2400 of the 38400 remain: 100 ms of sound.
    tolvi::test::await(out->playAudio(ramp(36000 + 2400), {.from = 1500ms}));
    EXPECT_EQ(player.written() - before, 2400); // 36,000 samples skipped
    EXPECT_GE(timer.elapsed(), 80);             // the 100 ms that were written were heard
    EXPECT_GE(player.position(), player.written());

    timer.restart();
    // The clip lasts 1 s, so a start at 2 s lies past its end: the count stays at 2400 and the
    // call returns without waiting.
    tolvi::test::await(out->playAudio(ramp(24000), {.from = 2s}));
    EXPECT_EQ(player.written() - before, 2400);
    EXPECT_LT(timer.elapsed(), 100);
}

TEST(StreamPlayerOnASoundServer, EmptyClipReportsOnceAndDoesNotWait)
{
    auto out = openOut();
    ASSERT_TRUE(out);
    int reports = 0;
    QElapsedTimer timer;
    timer.start();
    // Even with no samples, progress is reported once, at the position asked for.
    tolvi::test::await(out->playAudio(VoiceAudio({}, 24000), {.from = 1s, .onProgress = [&](auto at) {
                                                                  EXPECT_EQ(at, 1s);
                                                                  ++reports;
                                                              }}));
    EXPECT_EQ(reports, 1);
    EXPECT_LT(timer.elapsed(), 20);
}

TEST(StreamPlayerOnASoundServer, StopEndsAWaitingClipWithin50Ms)
{
    auto out = openOut();
    ASSERT_TRUE(out);
    QElapsedTimer timer;
    QTimer::singleShot(200, [&] {
        // Started inside the callback, the timer measures from the stop to the return of
        // playAudio, not the whole playback.
        timer.start();
        auto stopping = out->stop();
    });
    std::chrono::microseconds last{0};
    tolvi::test::await(out->playAudio(ramp(24000 * 10), {.onProgress = [&](auto at) { last = at; }}));
    EXPECT_LT(timer.elapsed(), 50);
    // Progress had moved on before the stop at about 200 ms, and stayed far from the clip's 10 s.
    EXPECT_GT(last, 100ms);
    EXPECT_LT(last, 1s);
}

TEST(StreamPlayerOnASoundServer, StopDuringPartsFinishesAtTheNextPartUnwritten)
{
    auto out = openOut();
    ASSERT_TRUE(out);
    PartGate gate;
    const std::int64_t before = out->player().written();
    // The stop falls while the sequence waits at its gate, which opens at 300 ms. playParts can
    // end only then, and the 2400 samples are the first part alone.
    QTimer::singleShot(100, [&] { auto stopping = out->stop(); });
    QTimer::singleShot(300, [&] { gate.next(); });
    QElapsedTimer timer;
    timer.start();
    tolvi::test::await(out->playParts(partsOf({ramp(2400), ramp(48000)}, &gate), 1.0));
    EXPECT_GE(timer.elapsed(), 280);
    EXPECT_LT(timer.elapsed(), 400); // not the 2 s of the second part
    EXPECT_EQ(out->player().written() - before, 2400);
}

TEST(StreamPlayerOnASoundServer, PartsPlayToTheirEndAtTheSpeed)
{
    auto out = openOut();
    ASSERT_TRUE(out);
    QElapsedTimer timer;
    timer.start();
    tolvi::test::await(out->playParts(partsOf({ramp(12000), ramp(12000)}), 2.0));
    // 1 s of audio at double speed.
    EXPECT_GE(timer.elapsed(), 400);
    // Two parts of 12000 samples take about 500 ms at double speed. At normal speed they would
    // take 1 s and break this bound.
    EXPECT_LT(timer.elapsed(), 900);
    EXPECT_EQ(out->player().position(), out->player().written());
}
