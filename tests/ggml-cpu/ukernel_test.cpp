#include "tiledtest.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tolvi::tiled::test;

namespace {

// The first tile entry whose bits differ, or -1.
int firstDifference(const std::vector<float> &got, const std::vector<float> &want)
{
    for (size_t i = 0; i < got.size(); ++i)
        if (std::memcmp(&got[i], &want[i], 4) != 0)
            return int(i);
    return -1;
}

} // namespace

// Every form of every instance, fed by the real unpackers of all 13 types and
// the real packer, adds exactly the plain model's float steps to a tile that
// already holds values. nsb = 1 uses 256 unpacked rows and 40 packed columns at
// offsets (48, 32), so columns 40 to 47 are padding; nsb = 2 and 3 use 16 rows
// and 13 columns, each superblock in turn.
TEST(TiledUkernel, EveryFormAddsThePlainModelBitForBit)
{
    std::mt19937 rng(31);
    Aligned w(TILED_W_AREA_BYTES), a(TILED_A_AREA_BYTES);
    const int ldc = 256;
    for (const TypeInfo &t : types()) {
        for (int nsb = 1; nsb <= 3; ++nsb) {
            const int rows = nsb == 1 ? 256 : 16, cols = nsb == 1 ? 40 : 13;
            const int rowOff = nsb == 1 ? 48 : 0, colOff = nsb == 1 ? 32 : 0;
            const std::vector<uint8_t> blocks = randomBlocks(t, size_t(rows) * nsb, rng);
            const std::vector<block_q8_K> act = randomQ8K(cols, nsb, rng);
            std::vector<const void *> table;
            for (int m = 0; m < cols; ++m)
                table.push_back(&act[size_t(m) * nsb]);
            t.unpack(blocks.data(), nsb, rows, w.data(), nsb);
            tiled_pack_q8_K(table.data(), cols, a.data(), 0, nsb);

            std::vector<float> start(size_t(rowOff + 16) * ldc);
            std::uniform_real_distribution<float> dist(-4, 4);
            for (float &f : start)
                f = dist(rng);
            const block_q8_K zero{};
            for (int sb = 0; sb < nsb; ++sb) {
                std::vector<float> want = start;
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < 16; ++c) {
                        const int R = rowOff + r, J = colOff + c;
                        const block_q8_K &col = J < cols ? act[size_t(J) * nsb + sb] : zero;
                        const SuperblockTerms terms = modelTerms(t, blocks.data() + (size_t(R) * nsb + sb) * t.blockBytes, col);
                        float &cell = want[size_t(R) * ldc + J];
                        cell = cell + modelStep(t.instance->design, terms);
                    }
                struct Form { const char *name; PickerFn fn; };
                std::vector<Form> forms = {{"picker", t.instance->picker}, {"multi", t.instance->multi}, {"ref", t.instance->ref}};
                if (nsb == 1)
                    forms.push_back({"one", t.instance->one});
                for (const Form &f : forms) {
                    std::vector<float> tile = start;
                    f.fn(w.data(), a.data(), rowOff, colOff, nsb, sb, tile.data(), ldc);
                    const int at = firstDifference(tile, want);
                    EXPECT_EQ(at, -1) << t.name << " " << f.name << " nsb " << nsb << " sb " << sb << ": entry (" << at / ldc
                                      << ", " << at % ldc << ") " << tile[std::max(at, 0)] << " != " << want[std::max(at, 0)];
                }
            }
        }
    }
}

// Hand-made weight and activation areas at the ends of every range: the byte
// multiply of the bias design sees |w| up to 128 against 127, the largest pair
// sums (2 x 128 x 127) must not saturate, and the min design's minimum goes
// through the block sums alone.
TEST(TiledUkernel, ExtremeValuesStayExact)
{
    struct Case {
        const char *name;
        int instance;      // index into instances()
        uint8_t stored;    // every weight byte
        int32_t scale;     // every sub-block scale
        int32_t min;       // every sub-block min (min design)
        int8_t act;        // every activation
        int64_t expected;  // the exact result with d = dmin = activation scale = 1
    };
    const int64_t a127 = 127;
    const Case cases[] = {
        {"iq4_xs -127 x 127 at scale 31", 5, 1, 31, 0, 127, 31 * 256 * (-127 * a127)},
        {"bias-128 byte 0 is -128", 5, 0, 31, 0, 127, 31 * 256 * (-128 * a127)},
        {"g16 -128 x -127", 3, 0, 1, 0, -127, 256 * (128 * a127)},
        {"zero weight whatever the activation", 3, 128, 31, 0, -127, 0},
        {"q6_K byte 0 is -32 at scale -128", 2, 0, -128, 0, 127, -128 * 256 * (-32 * a127)},
        {"q6_K byte 63 is 31", 2, 63, 127, 0, -127, 127 * 256 * (31 * -a127)},
        {"q3_K byte 0 is -4", 1, 0, -32, 0, 127, -32 * 256 * (-4 * a127)},
        {"q3_K byte 7 is 3", 1, 7, 31, 0, -127, 31 * 256 * (3 * -a127)},
        {"q5_K byte 31 at scale 63, no mins", 4, 31, 63, 0, 127, 63 * 256 * (31 * a127)},
        {"q2_K quants 0 leave only the mins", 0, 0, 3, 15, 127, -(16 * 15 * (16 * a127))},
        {"q4_K quants and mins", 4, 15, 63, 63, -127, 63 * 256 * (15 * -a127) - 8 * 63 * (32 * -a127)},
    };
    Aligned w(TILED_W_AREA_BYTES), a(TILED_A_AREA_BYTES);
    block_q8_K col{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Instance &in = instances()[c.instance];
        std::memset(w.data() + TILED_W_Q, c.stored, 16 * QK_K);
        for (int i = 0; i < 16 * 16; ++i) {
            reinterpret_cast<int32_t *>(w.data() + TILED_W_SCALES)[i] = c.scale;
            reinterpret_cast<int32_t *>(w.data() + TILED_W_MINS)[i] = c.min;
        }
        for (int r = 0; r < 16; ++r) {
            reinterpret_cast<float *>(w.data() + TILED_W_D)[r] = 1.0f;
            reinterpret_cast<float *>(w.data() + TILED_W_DMIN)[r] = 1.0f;
        }
        col.d = 1.0f;
        std::memset(col.qs, uint8_t(c.act), QK_K);
        for (int16_t &s : col.bsums)
            s = int16_t(16 * c.act);
        const void *table[16];
        for (const void *&p : table)
            p = &col;
        tiled_pack_q8_K(table, 16, a.data(), 0, 1);
        for (PickerFn fn : {in.picker, in.ref}) {
            std::vector<float> tile(16 * 256, 0.0f);
            fn(w.data(), a.data(), 0, 0, 1, 0, tile.data(), 256);
            for (int r = 0; r < 16; ++r)
                for (int j = 0; j < 16; ++j)
                    ASSERT_EQ(tile[r * 256 + j], float(c.expected)) << "entry " << r << "," << j;
        }
    }
}
