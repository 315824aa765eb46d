// The shared library through its exports, on miniaudio's null device, whose
// clock runs in real time without any sound hardware.
#include "tolvi_audio.h"

#include "nativetest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;
using tolvi::test::pollUntil;
using tolvi::test::tone;

namespace {


} // namespace

TEST(AudioOutput, SilentPlayerPlaysInRealTimeAtItsTempo)
{
    // Both players run side by side, so the check costs one second.
    ta_player *normal = ta_open(24000, 1);
    ta_player *fast = ta_open(24000, 1);
    ASSERT_NE(normal, nullptr) << ta_error();
    ASSERT_NE(fast, nullptr) << ta_error();
    ta_set_tempo(fast, 2.0);
    const std::vector<float> samples = tone(24000, 24000);

    const auto start = steady_clock::now();
    ta_write(normal, samples.data(), 24000);
    ta_write(fast, samples.data(), 24000);
    EXPECT_EQ(ta_written(normal), 24000);
    steady_clock::time_point normalDone, fastDone;
    const bool finished = pollUntil(
        [&] {
            const auto now = steady_clock::now();
            if (normalDone == steady_clock::time_point() && ta_position(normal) == 24000)
                normalDone = now;
            if (fastDone == steady_clock::time_point() && ta_position(fast) == 24000)
                fastDone = now;
            return normalDone != steady_clock::time_point() && fastDone != steady_clock::time_point();
        },
        3s);
    ASSERT_TRUE(finished) << "positions " << ta_position(normal) << " and " << ta_position(fast);
    // Wall time on a machine busy with other work: a player may be late by a
    // scheduling delay or two, and the position counts input taken, which
    // the tempo stretcher takes ahead of playing it. The windows stay narrow
    // enough that a player at the wrong rate (tempo 1 playing as 2, or 2 as
    // 1) falls outside them.
    const double normalSeconds = duration<double>(normalDone - start).count();
    const double fastSeconds = duration<double>(fastDone - start).count();
    EXPECT_GE(normalSeconds, 0.85);
    EXPECT_LE(normalSeconds, 1.4);
    EXPECT_GE(fastSeconds, 0.35);
    EXPECT_LE(fastSeconds, 0.8);
    EXPECT_LT(fastSeconds, normalSeconds * 0.75);
    ta_close(normal);
    ta_close(fast);
}

TEST(AudioOutput, ClearEndsPlaybackAtOnce)
{
    ta_player *player = ta_open(24000, 1);
    ASSERT_NE(player, nullptr) << ta_error();
    const std::vector<float> samples = tone(48000, 24000);
    ta_write(player, samples.data(), 48000);
    ASSERT_TRUE(pollUntil([&] { return ta_position(player) > 0; }, 1s));
    ta_clear(player);
    EXPECT_EQ(ta_position(player), 48000);
    EXPECT_EQ(ta_written(player), 48000);
    ta_close(player);
}

TEST(AudioOutput, RefusesRatesOutsideOneTo192000)
{
    for (int32_t rate : {0, -1, 192001, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(rate);
        for (int32_t silent : {0, 1}) {
            EXPECT_EQ(ta_open(rate, silent), nullptr);
            EXPECT_STREQ(ta_error(), "No audio output could be opened.");
        }
    }
    ta_player *highest = ta_open(192000, 1);
    EXPECT_NE(highest, nullptr) << ta_error();
    ta_close(highest);
}

TEST(AudioOutput, ErrorTextBelongsToTheFailingThread)
{
    ASSERT_EQ(ta_open(0, 1), nullptr);
    std::string other = "unset";
    std::thread([&] { other = ta_error(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(ta_error(), "No audio output could be opened.");
}

TEST(AudioOutput, NullPlayerIsANoOp)
{
    const float sample = 0.5f;
    ta_write(nullptr, &sample, 1);
    ta_set_tempo(nullptr, 2.0);
    ta_clear(nullptr);
    ta_close(nullptr);
    EXPECT_EQ(ta_written(nullptr), 0);
    EXPECT_EQ(ta_position(nullptr), 0);
}
