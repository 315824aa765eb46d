/*
 * Packs random Q8_K rows with tiled_pack_q8_K and compares each quant, block sum and scale in the
 * activation area with its source block, expecting zeros in the padding columns. The packer takes
 * a table of row pointers, so each test builds its rows first and then points the table into them.
 * A separate death test checks that 257 columns abort.
 */
#include "tiledtest.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tolvi::tiled::test;

namespace {

struct Packed {
    const int8_t *q;
    const int32_t *bsums;
    const float *d;

    explicit Packed(const uint8_t *a)
        : q(reinterpret_cast<const int8_t *>(a + TILED_A_Q)), bsums(reinterpret_cast<const int32_t *>(a + TILED_A_BSUMS)),
          d(reinterpret_cast<const float *>(a + TILED_A_D)) {}
};

} // namespace

// Both layouts: one superblock of 5 columns (padding up to 16) and three
// superblocks of 16 columns taken from the middle of the rows.
TEST(TiledPack, LaysOutQuantsSumsAndScalesWithZeroPadding)
{
    struct Case { const char *name; int cols; int sbFirst; int nsb; };
    const Case cases[] = {
        {"5 columns, one superblock", 5, 0, 1},
        {"16 columns, three superblocks", 16, 1, 3},
        {"17 columns pad to 32", 17, 2, 1},
        {"256 columns", 256, 0, 1},
    };
    std::mt19937 rng(9);
    const int blocksPerRow = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<block_q8_K> rows = randomQ8K(c.cols, blocksPerRow, rng);
        std::vector<const void *> table;
        for (int m = 0; m < c.cols; ++m)
            table.push_back(&rows[size_t(m) * blocksPerRow]);
        // The nonzero fill means that the zeros expected in padding columns must have been written
        // by the packer.
        Aligned area(TILED_A_AREA_BYTES, 0xCD);
        tiled_pack_q8_K(table.data(), c.cols, area.data(), c.sbFirst, c.nsb);

        const Packed p(area.data());
        // Rounds up to whole groups of 16 columns: 5 gives 16 and 17 gives 32, while 16 and 256
        // stay as they are.
        const int padded = (c.cols + 15) / 16 * 16;
        for (int i = 0; i < c.nsb; ++i) {
            for (int m = 0; m < padded; ++m) {
                const bool real = m < c.cols;
                const block_q8_K *b = real ? &rows[size_t(m) * blocksPerRow + c.sbFirst + i] : nullptr;
                // The superblocks of one column lie next to each other, so with nsb 3, column 2
                // and superblock 1 start at block 7.
                const int8_t *q = p.q + (size_t(m) * c.nsb + i) * QK_K;
                for (int v = 0; v < QK_K; ++v)
                    ASSERT_EQ(q[v], real ? b->qs[v] : 0) << "column " << m << " superblock " << i;
                for (int k = 0; k < 16; ++k) {
                    // A single superblock spreads each group over 256 columns; several superblocks
                    // take 256 sums each, as 16 groups of 16 columns. Superblock 2, group 3,
                    // column 5 is entry 512 + 48 + 5 = 565.
                    const int index = c.nsb == 1 ? 256 * k + m : 256 * i + 16 * k + m;
                    ASSERT_EQ(p.bsums[index], real ? b->bsums[k] : 0) << "column " << m << " group " << k;
                }
                ASSERT_EQ(p.d[16 * i + m], real ? b->d : 0.0f) << "column " << m;
            }
        }
    }
}

TEST(TiledPackDeathTest, MoreColumnsThanATileStopsWithTheAssertion)
{
    quietAborts();
    std::mt19937 rng(2);
    const std::vector<block_q8_K> rows = randomQ8K(257, 1, rng);
    std::vector<const void *> table;
    for (const block_q8_K &b : rows)
        table.push_back(&b);
    Aligned area(TILED_A_AREA_BYTES);
    EXPECT_DEATH(tiled_pack_q8_K(table.data(), 257, area.data(), 0, 1),
                 "(^|\n)ggml-cpu/tiled/tiled:542: GGML_ASSERT\\(n_rows <= TILED_TILE_ROWS\\) failed(\n|$)");
}
