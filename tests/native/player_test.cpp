// Drives the player's device callback directly, period by period, so that the
// queue, stretcher and position bookkeeping are checked without a clock.
#include "player.h"

#include "nativetest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using tolvi::audio::Player;

namespace {

// One second of input is 24000 samples, or 50 periods at normal tempo.
constexpr int32_t rate = 24000;
constexpr uint32_t period = 480; // 20 ms at 24 kHz

std::vector<float> tone(int32_t n)
{
    return tolvi::test::tone(n, rate);
}

// Compares with exact zero, so a single faint sample already counts as sound.
bool silent(const std::vector<float> &out)
{
    for (float s : out)
        if (s != 0.0f)
            return false;
    return true;
}

// What playOut saw. Both flags start true and stay false once a period breaks them.
struct Playback {
    int64_t periods = 0;       // periods rendered until the position reached written
    int64_t soundingPeriods = 0;
    bool monotonic = true;
    bool bounded = true;       // position never above written
};

// Renders until the position reaches the written count, which is read once, so nothing may be
// written meanwhile. The cap ends the loop if the position gets stuck; the default is 40 s of
// output. With nothing left to play it returns zero periods.
Playback playOut(Player &player, int64_t maxPeriods = 2000)
{
    Playback run;
    std::vector<float> out(period);
    int64_t last = player.position();
    const int64_t written = player.written();
    while (player.position() < written && run.periods < maxPeriods) {
        player.render(out.data(), period);
        ++run.periods;
        if (!silent(out))
            ++run.soundingPeriods;
        run.monotonic = run.monotonic && player.position() >= last;
        run.bounded = run.bounded && player.position() <= written;
        last = player.position();
    }
    return run;
}

} // namespace

TEST(Player, PlaysOutAtTheTempoAndReachesWrittenExactly)
{
    // Each case feeds one second of tone; a tempo that must be ignored expects one second of
    // output, like 1.0.
    struct Case {
        const char *name;
        double tempo;
        double outputSeconds;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"normal", 1.0, 1.0},
        {"half as fast again", 1.5, 1.0 / 1.5},
        {"double", 2.0, 0.5},
        {"slow", 0.5, 2.0},
        {"zero is ignored", 0.0, 1.0},
        {"negative is ignored", -1.0, 1.0},
        {"NaN is ignored", nan, 1.0},
        {"infinity is ignored", inf, 1.0},
        {"vanishing tempo is ignored", 1e-6, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Player player(rate);
        player.setTempo(c.tempo);
        const std::vector<float> samples = tone(rate);
        player.write(samples.data(), int32_t(samples.size()));
        const Playback run = playOut(player);
        // Also shows that playOut ended by reaching the written count and not by its cap.
        EXPECT_EQ(player.position(), player.written());
        EXPECT_TRUE(run.monotonic);
        EXPECT_TRUE(run.bounded);
        // For tempo 1.5 this is 24000 / 1.5 / 480 = 33.3 periods, and the tolerance below is 33.3
        // * 0.03 + 1 = 2 periods.
        const double expectedPeriods = c.outputSeconds * rate / period;
        EXPECT_NEAR(double(run.periods), expectedPeriods, expectedPeriods * 0.03 + 1);
        // Keeps the position from being right while part of the time is silence.
        EXPECT_NEAR(double(run.soundingPeriods), expectedPeriods, expectedPeriods * 0.03 + 1);
    }
}

TEST(Player, FlushesAShortTailSoItIsHeard)
{
    // Fewer samples than the stretcher needs before it gives out anything.
    Player player(rate);
    const std::vector<float> samples = tone(300);
    player.write(samples.data(), 300);
    std::vector<float> out(period);
    // The 300 samples do not fill one period, yet the first one must sound.
    player.render(out.data(), period);
    EXPECT_FALSE(silent(out));
    const Playback run = playOut(player, 10);
    EXPECT_EQ(player.position(), 300);
    EXPECT_LE(run.periods, 2);
}

TEST(Player, ABusyLockGivesOneSilentPeriodAndKeepsThePosition)
{
    Player player(rate);
    const std::vector<float> samples = tone(rate);
    player.write(samples.data(), rate);
    std::vector<float> out(period);
    player.render(out.data(), period);
    player.render(out.data(), period);
    const int64_t position = player.position();
    ASSERT_GT(position, 0);
    {
        // Held to the end of this block. The render below runs on the same thread, so it must
        // return without waiting for the lock.
        auto held = player.holdLock();
        // Ones in the buffer prove that render itself writes the zeros.
        std::fill(out.begin(), out.end(), 1.0f);
        player.render(out.data(), period);
        EXPECT_TRUE(silent(out));
        EXPECT_EQ(player.position(), position);
    }
    player.render(out.data(), period);
    EXPECT_FALSE(silent(out));
    EXPECT_GT(player.position(), position);
}

TEST(Player, ClearWhileSoundingEndsPlaybackAtOnce)
{
    Player player(rate);
    const std::vector<float> samples = tone(rate);
    player.write(samples.data(), rate);
    std::vector<float> out(period);
    for (int i = 0; i < 5; ++i)
        player.render(out.data(), period);
    // Five periods take about 2400 of 24000 samples, so clear has something left to drop.
    ASSERT_LT(player.position(), player.written());

    player.clear();
    // Clearing moves the position up to the written count; neither goes back to zero.
    EXPECT_EQ(player.position(), rate);
    EXPECT_EQ(player.written(), rate);
    player.render(out.data(), period);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(player.position(), rate);

    // Writing again resumes sound in the next period and counts on from there.
    player.write(samples.data(), 4800);
    EXPECT_EQ(player.written(), rate + 4800);
    const Playback run = playOut(player);
    EXPECT_EQ(player.position(), rate + 4800);
    // 4800 samples fill ten periods; one may be lost at the edges.
    EXPECT_GE(run.soundingPeriods, 9);
}

TEST(Player, IgnoresEmptyAndNegativeWrites)
{
    Player player(rate);
    const float one = 0.25f;
    player.write(&one, 0);
    player.write(&one, -5);
    // Here the count is valid and only the pointer is null, so each argument is checked on its
    // own.
    player.write(nullptr, 10);
    EXPECT_EQ(player.written(), 0);
    // Starts at 1.0 so that an untouched buffer would not pass as silence.
    std::vector<float> out(period, 1.0f);
    player.render(out.data(), period);
    EXPECT_TRUE(silent(out));
    EXPECT_EQ(player.position(), 0);
}
