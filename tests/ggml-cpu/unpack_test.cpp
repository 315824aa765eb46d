#include "tiledtest.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tolvi::tiled::test;

namespace {

struct AreaView {
    const uint8_t *q;
    const float *d;
    const float *dmin;
    const int32_t *scales;
    const int32_t *mins;

    explicit AreaView(const uint8_t *w)
        : q(w + TILED_W_Q), d(reinterpret_cast<const float *>(w + TILED_W_D)),
          dmin(reinterpret_cast<const float *>(w + TILED_W_DMIN)),
          scales(reinterpret_cast<const int32_t *>(w + TILED_W_SCALES)),
          mins(reinterpret_cast<const int32_t *>(w + TILED_W_MINS)) {}
};

// The weight an unpacked entry stands for, with ggml's order of operations:
// (d * scale) * q - dmin * min.
float weightValue(const TypeInfo &t, const AreaView &a, int r, int nsb, int i, int v)
{
    const Instance &in = *t.instance;
    const int S = QK_K / in.g;
    const size_t rowSb = size_t(r) * nsb + i;
    const int s = v / in.g;
    const float d = a.d[i * 16 + r];
    const float scale = float(int16_t(a.scales[rowSb * S + s]));
    const uint8_t q = a.q[rowSb * QK_K + v];
    if (in.design == Design::Min)
        return (d * scale) * float(q) - a.dmin[i * 16 + r] * float(a.mins[rowSb * S + s]);
    return (d * scale) * float(int8_t(uint8_t(q - in.bias)));
}

} // namespace

// 10,240 random blocks per type, among them every finite half as a scale, read
// from the second superblock of 256 rows so that the row stride and the
// superblock offset are both in play.
TEST(TiledUnpack, MatchesGgmlDequantisationForEveryType)
{
    std::mt19937 rng(17);
    Aligned area(TILED_W_AREA_BYTES);
    std::vector<float> expected(QK_K);
    for (const TypeInfo &t : types()) {
        SCOPED_TRACE(t.name);
        int mismatches = 0;
        for (int call = 0; call < 40 && mismatches == 0; ++call) {
            const std::vector<uint8_t> blocks = randomBlocks(t, 2 * TILED_TILE_ROWS, rng, 0);
            t.unpack(blocks.data() + t.blockBytes, 2, TILED_TILE_ROWS, area.data(), 1);
            const AreaView a(area.data());
            for (int r = 0; r < TILED_TILE_ROWS && mismatches == 0; ++r) {
                t.dequant(blocks.data() + (2 * r + 1) * t.blockBytes, expected.data(), QK_K);
                for (int v = 0; v < QK_K; ++v) {
                    const float got = weightValue(t, a, r, 1, 0, v);
                    if (got != expected[v] && ++mismatches == 1)
                        ADD_FAILURE() << "row " << r << " weight " << v << ": " << got << " != " << expected[v];
                }
            }
        }
    }
}

// The byte forms that the micro-kernels rely on: Q3_K and Q6_K keep their bias
// in the stored byte, the I-quants store w + 128, and the stored byte never
// leaves the range the bias design is exact for.
TEST(TiledUnpack, StoresBytesInTheirDocumentedRanges)
{
    struct Range { const char *type; int lo; int hi; };
    const Range ranges[] = {
        {"q2_K", 0, 3}, {"q3_K", 0, 7}, {"q4_K", 0, 15}, {"q5_K", 0, 31}, {"q6_K", 0, 63},
        {"iq1_s", 119, 137}, {"iq1_m", 119, 137}, {"iq2_xxs", 85, 171}, {"iq2_xs", 85, 171},
        {"iq2_s", 85, 171}, {"iq3_xxs", 66, 190}, {"iq3_s", 113, 143}, {"iq4_xs", 1, 241},
    };
    std::mt19937 rng(5);
    Aligned area(TILED_W_AREA_BYTES);
    for (const TypeInfo &t : types()) {
        SCOPED_TRACE(t.name);
        const Range *range = nullptr;
        for (const Range &r : ranges)
            if (std::strcmp(r.type, t.name) == 0)
                range = &r;
        ASSERT_NE(range, nullptr);
        const std::vector<uint8_t> blocks = randomBlocks(t, TILED_TILE_ROWS, rng);
        t.unpack(blocks.data(), 1, TILED_TILE_ROWS, area.data(), 1);
        int lo = 255, hi = 0;
        for (int v = 0; v < TILED_TILE_ROWS * QK_K; ++v) {
            lo = std::min<int>(lo, area.data()[v]);
            hi = std::max<int>(hi, area.data()[v]);
        }
        EXPECT_GE(lo, range->lo);
        EXPECT_LE(hi, range->hi);
        // 65,536 random weights reach both ends of every range.
        EXPECT_EQ(lo, range->lo);
        EXPECT_EQ(hi, range->hi);
    }
}

// 16 rows x 3 superblocks land where the micro-kernels' multi-superblock form
// reads them, entry for entry the same as unpacking each superblock alone.
TEST(TiledUnpack, MultiSuperblockLayoutHoldsTheSameEntries)
{
    std::mt19937 rng(23);
    Aligned multi(TILED_W_AREA_BYTES), single(TILED_W_AREA_BYTES);
    const int nsb = 3, rows = 16, stride = 4;
    for (const TypeInfo &t : types()) {
        SCOPED_TRACE(t.name);
        const int S = QK_K / t.instance->g;
        const std::vector<uint8_t> blocks = randomBlocks(t, rows * stride, rng);
        t.unpack(blocks.data(), stride, rows, multi.data(), nsb);
        const AreaView m(multi.data()), s(single.data());
        for (int i = 0; i < nsb; ++i) {
            t.unpack(blocks.data() + i * t.blockBytes, stride, rows, single.data(), 1);
            for (int r = 0; r < rows; ++r) {
                const size_t rowSb = size_t(r) * nsb + i;
                ASSERT_EQ(std::memcmp(m.q + rowSb * QK_K, s.q + size_t(r) * QK_K, QK_K), 0) << r << "," << i;
                ASSERT_EQ(std::memcmp(m.scales + rowSb * S, s.scales + r * S, S * 4), 0) << r << "," << i;
                ASSERT_EQ(std::memcmp(&m.d[16 * i + r], &s.d[r], 4), 0);
                if (t.instance->design == Design::Min) {
                    ASSERT_EQ(std::memcmp(m.mins + rowSb * S, s.mins + r * S, S * 4), 0);
                    ASSERT_EQ(std::memcmp(&m.dmin[16 * i + r], &s.dmin[r], 4), 0);
                }
            }
        }
    }
}

// The micro-kernels compute the stale rows past n_rows; the unpack must leave
// them, and everything else it does not own, as it was.
TEST(TiledUnpack, WritesOnlyTheEntriesOfItsRows)
{
    std::mt19937 rng(3);
    for (const char *name : {"q4_K", "q6_K", "iq2_xs", "iq4_xs"}) {
        SCOPED_TRACE(name);
        const TypeInfo &t = *std::find_if(types().begin(), types().end(), [&](const TypeInfo &x) { return std::strcmp(x.name, name) == 0; });
        const std::vector<uint8_t> blocks = randomBlocks(t, 16, rng);
        const Aligned before(TILED_W_AREA_BYTES, 0xAB);
        for (auto [rows, nsb] : {std::pair{0, 1}, std::pair{5, 0}, std::pair{-1, 1}}) {
            Aligned area(TILED_W_AREA_BYTES, 0xAB);
            t.unpack(blocks.data(), 1, rows, area.data(), nsb);
            EXPECT_EQ(std::memcmp(area.data(), const_cast<Aligned &>(before).data(), TILED_W_AREA_BYTES), 0) << rows << " rows, nsb " << nsb;
        }

        Aligned area(TILED_W_AREA_BYTES, 0xAB);
        const int rows = 5, S = QK_K / t.instance->g;
        t.unpack(blocks.data(), 1, rows, area.data(), 1);
        const bool hasMins = t.instance->design == Design::Min;
        auto owned = [&](size_t byte) {
            const auto in = [&](size_t offset, size_t bytes) { return byte >= offset && byte < offset + bytes; };
            return in(TILED_W_Q, rows * QK_K) || in(TILED_W_D, rows * 4) || in(TILED_W_SCALES, rows * S * 4) ||
                   (hasMins && (in(TILED_W_DMIN, rows * 4) || in(TILED_W_MINS, rows * S * 4)));
        };
        int changedOutside = 0;
        for (size_t b = 0; b < TILED_W_AREA_BYTES; ++b)
            if (!owned(b) && area.data()[b] != 0xAB)
                ++changedOutside;
        EXPECT_EQ(changedOutside, 0);
    }
}

TEST(TiledUnpackDeathTest, MoreRowsThanATileStopsWithTheAssertion)
{
    quietAborts();
    std::mt19937 rng(1);
    Aligned area(TILED_W_AREA_BYTES);
    for (const TypeInfo &t : types()) {
        SCOPED_TRACE(t.name);
        const std::vector<uint8_t> blocks = randomBlocks(t, 257, rng);
        t.unpack(blocks.data(), 1, 256, area.data(), 1); // the bound itself is accepted
        EXPECT_DEATH(t.unpack(blocks.data(), 1, 257, area.data(), 1),
                     "(^|\n)ggml-cpu/tiled/tiled:268: GGML_ASSERT\\(n_rows <= TILED_TILE_ROWS\\) failed(\n|$)");
    }
}
