// Links the capture library's own objects, so that the test hook can fill the
// process-wide ring that the exports read.
#include "tolvi_capture.h"

#include "capture_p.h"
#include "ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<float> ramp(uint64_t from, uint64_t n)
{
    std::vector<float> v(n);
    for (uint64_t i = 0; i < n; ++i)
        v[i] = float(from + i);
    return v;
}

std::vector<float> readAll(tolvi::capture::Ring &ring, int32_t capacity)
{
    std::vector<float> out(size_t(std::max(capacity, 0)), -1.0f);
    out.resize(size_t(ring.read(out.data(), capacity)));
    return out;
}

} // namespace

// Must stay the first test of this program: the state is process-wide, and
// only a fresh process has neither a context nor anything fed.
TEST(CaptureLibrary, ReadsNothingAndNamesNothingBeforeFirstUse)
{
    float buffer[4] = {7, 7, 7, 7};
    EXPECT_EQ(tolvi_capture_read(buffer, 4), 0);
    EXPECT_EQ(buffer[0], 7.0f);
    EXPECT_EQ(tolvi_capture_device_name(0), nullptr);
    EXPECT_EQ(tolvi_capture_device_name(-1), nullptr);
    EXPECT_EQ(tolvi_capture_dropped(), 0u);
}

TEST(CaptureLibrary, KeepsTheNewestRingfulAndCountsTheRestAsDropped)
{
    constexpr uint64_t ring = TOLVI_CAPTURE_RING_SAMPLES;
    constexpr uint64_t k = 12345;
    // Delivered in device-sized blocks, as the callback would get them.
    const std::vector<float> samples = ramp(0, ring + k);
    for (uint64_t at = 0; at < samples.size(); at += 480)
        tolvi::capture::feedForTest(samples.data() + at, std::min<uint64_t>(480, samples.size() - at));
    EXPECT_EQ(tolvi_capture_dropped(), k);

    std::vector<float> out(ring + 10);
    ASSERT_EQ(tolvi_capture_read(out.data(), int32_t(out.size())), int32_t(ring));
    for (uint64_t i = 0; i < ring; ++i)
        ASSERT_EQ(out[i], float(k + i)) << "sample " << i;
    EXPECT_EQ(tolvi_capture_read(out.data(), 10), 0);

    float untouched = 5;
    EXPECT_EQ(tolvi_capture_read(&untouched, 0), 0);
    EXPECT_EQ(tolvi_capture_read(&untouched, -3), 0);
    EXPECT_EQ(untouched, 5.0f);
}

TEST(CaptureRing, PartialReadsKeepOrderAcrossTheWrap)
{
    float storage[8];
    tolvi::capture::Ring ring(storage, 8);
    ring.write(ramp(0, 6).data(), 6);
    EXPECT_EQ(readAll(ring, 4), ramp(0, 4));
    ring.write(ramp(6, 5).data(), 5); // wraps: 2 left + 5 new = 7 stored
    EXPECT_EQ(readAll(ring, 3), ramp(4, 3));
    EXPECT_EQ(readAll(ring, 100), ramp(7, 4));
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(CaptureRing, OverwritesOldestSamplesOneDropEach)
{
    struct Case {
        const char *name;
        std::vector<uint64_t> blocks; // sizes written one after another
        uint64_t dropped;
    };
    const Case cases[] = {
        {"exactly full", {8}, 0},
        {"one over in one block", {9}, 1},
        {"block longer than the ring", {3, 20}, 15},
        {"many small blocks", {5, 5, 5, 5}, 12},
        {"empty block", {8, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float storage[8];
        tolvi::capture::Ring ring(storage, 8);
        uint64_t next = 0;
        for (uint64_t n : c.blocks) {
            ring.write(ramp(next, n).data(), n);
            next += n;
        }
        EXPECT_EQ(ring.dropped(), c.dropped);
        const uint64_t kept = std::min<uint64_t>(next, 8);
        EXPECT_EQ(readAll(ring, 8), ramp(next - kept, kept));
    }
}

TEST(CaptureRing, ClearEmptiesAndResetsTheDropCount)
{
    float storage[4];
    tolvi::capture::Ring ring(storage, 4);
    ring.write(ramp(0, 7).data(), 7);
    ASSERT_EQ(ring.dropped(), 3u);
    ring.clear();
    EXPECT_EQ(ring.dropped(), 0u);
    EXPECT_TRUE(readAll(ring, 4).empty());
    ring.write(ramp(50, 2).data(), 2);
    EXPECT_EQ(readAll(ring, 4), ramp(50, 2));
}
