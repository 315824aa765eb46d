// Q8_K activation packing: each column's quants together, the block sums
// widened to 32 bits with 16 columns of one group side by side (so the min
// design reads the sums of 4 columns in one load), and one scale per column
// and superblock. Padding columns up to a multiple of 16 are zero, so the
// micro-kernels can always work on whole 16-column pieces.

#include "tiled_p.h"

using namespace tolvi::tiled;

extern "C" void tiled_pack_q8_K(const void *const *actRows, int nCols, void *aArea, int sbFirst, int nsb)
{
    check(nCols <= TILED_TILE_ROWS, TILED_LINE_PACK_COLS, "n_rows <= TILED_TILE_ROWS");
    if (nCols <= 0 || nsb <= 0)
        return;
    ActArea a(aArea);
    const int padded = (nCols + 15) / 16 * 16;
    for (int i = 0; i < nsb; ++i) {
        const int j = sbFirst + i;
        for (int m = 0; m < padded; ++m) {
            int8_t *q = a.q + (size_t(m) * nsb + i) * QK_K;
            if (m < nCols)
                std::memcpy(q, static_cast<const block_q8_K *>(actRows[m])[j].qs, QK_K);
            else
                std::memset(q, 0, QK_K);
        }
        for (int m = 0; m < padded; ++m) {
            const block_q8_K *b = m < nCols ? static_cast<const block_q8_K *>(actRows[m]) + j : nullptr;
            for (int k = 0; k < 16; ++k) {
                const int index = nsb == 1 ? 256 * k + m : 256 * i + 16 * k + m;
                a.bsums[index] = b ? int32_t(b->bsums[k]) : 0;
            }
            a.d[16 * i + m] = b ? b->d : 0.0f;
        }
    }
}
