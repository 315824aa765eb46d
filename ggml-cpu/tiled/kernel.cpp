// Tile kernels: one rectangle of dst for one weight type on one thread, in
// blocks of at most 256 weight rows x 256 activation columns accumulated in the
// thread's float tile, one superblock after another, then stored transposed
// (the tile holds a weight row per line, dst a column's values contiguously).

#include "tiled_p.h"

#include "ggml-cpu-impl.h"

#include <algorithm>

using namespace tolvi::tiled;

namespace {

using UnpackFn = void (*)(const void *, uint64_t, int, void *, int);
using PickerFn = void (*)(const void *, const void *, int, int, int, int, float *, int);

// Both the most rows and the most columns of a block, and the distance in floats between two lines
// of the tile, even when a block is narrower.
constexpr int tileEdge = TILED_TILE_ROWS;
// Height of the band of weight rows that one expertKernel call covers.
constexpr int64_t expertRows = 64;

// Three views at fixed offsets into one area supplied by the caller: unpacked weights, packed
// activations and the float tile. It owns nothing, and each block overwrites what the last one
// left, so two threads must not share an area.
struct Scratch {
    void *w;
    void *a;
    float *tile;

    explicit Scratch(void *base)
        : w(static_cast<uint8_t *>(base) + TILED_W_AREA_OFFSET),
          a(static_cast<uint8_t *>(base) + TILED_A_AREA_OFFSET),
          tile(reinterpret_cast<float *>(static_cast<uint8_t *>(base) + TILED_TILE_OFFSET)) {}
};

// Up to 3 superblocks are packed at once for few columns, as many as divide the
// row evenly, so every group has the same size.
int fewColumnGroup(int64_t ne00)
{
    // With 256 values per superblock, 1536 values (6 superblocks) give 3, 1024 (4) give 2 and 1280
    // (5) give 1.
    int g = 3;
    while (g > 1 && ne00 % (int64_t(g) * QK_K) != 0)
        --g;
    return g;
}

// What stays fixed while one tile is filled. The row stride is kept both in bytes and in whole
// weight blocks, so a row's byte stride has to be a multiple of the block size. actRows holds
// nCols pointers, each to the start of a quantized activation row.
struct Block {
    const uint8_t *weights;  // superblock 0 of the block's first weight row
    uint64_t rowStrideBlocks;
    size_t blockBytes;
    size_t rowBytes;         // nb01
    int nsbTotal;
    int nRows;
    int nCols;
    const void *const *actRows;
};

// Path for more than 16 columns. Each superblock is unpacked for all weight rows and packed for
// all columns once, then reused by every 16 x 16 pairing; a full 256 x 256 block makes 256 Picker
// calls per superblock. The results add up in the tile across superblocks.
template <UnpackFn Unpack, PickerFn Picker>
void manyColumns(const Block &b, const Scratch &s)
{
    for (int sb = 0; sb < b.nsbTotal; ++sb) {
        Unpack(b.weights + size_t(sb) * b.blockBytes, b.rowStrideBlocks, b.nRows, s.w, 1);
        tiled_pack_q8_K(b.actRows, b.nCols, s.a, sb, 1);
        for (int colOff = 0; colOff < b.nCols; colOff += 16)
            for (int rowOff = 0; rowOff < b.nRows; rowOff += 16)
                Picker(s.w, s.a, rowOff, colOff, 1, 0, s.tile, tileEdge);
    }
}

// Path for at most 16 columns, which fit one activation panel. The panel is packed once per group
// of superblocks and reused by each band of 16 weight rows, whose weights are unpacked just before
// use. nsbTotal must be a multiple of group, or the last round would read past the end of the
// rows; fewColumnGroup sees to that.
template <UnpackFn Unpack, PickerFn Picker>
void fewColumns(const Block &b, const Scratch &s, int group)
{
    for (int sb = 0; sb < b.nsbTotal; sb += group) {
        tiled_pack_q8_K(b.actRows, b.nCols, s.a, sb, group);
        for (int g = 0; 16 * g < b.nRows; ++g) {
            const uint8_t *src = b.weights + size_t(16 * g) * b.rowBytes + size_t(sb) * b.blockBytes;
            // The last band may be short: 40 rows go as 16, 16 and 8.
            Unpack(src, b.rowStrideBlocks, std::min(16, b.nRows - 16 * g), s.w, group);
            // Picker gets row and column offsets of 0 here, so the tile pointer itself moves to
            // the band's first line.
            float *tile = s.tile + size_t(16 * g) * tileEdge;
            for (int i = 0; i < group; ++i)
                Picker(s.w, s.a, 0, 0, group, i, tile, tileEdge);
        }
    }
}

// Both paths add to the tile, so the caller must clear it first and store it afterwards. group
// matters only to the path for few columns.
template <UnpackFn Unpack, PickerFn Picker>
void runBlock(const Block &b, const Scratch &s, int group)
{
    if (b.nCols > 16)
        manyColumns<Unpack, Picker>(b, s);
    else
        fewColumns<Unpack, Picker>(b, s, group);
}

// Columns are numbered in one flat range over all matrices of src1, and the rectangle is cut into
// blocks that each fit the tile. An empty range returns before anything is touched.
template <size_t BlockBytes, UnpackFn Unpack, PickerFn Picker>
void plainKernel(const ggml_compute_params *params, ggml_tensor *dst, int64_t rowStart, int64_t rowEnd,
                 int64_t colStart, int64_t colEnd, void *scratch)
{
    if (rowStart >= rowEnd || colStart >= colEnd)
        return;
    const ggml_tensor *src0 = dst->src[0];
    const ggml_tensor *src1 = dst->src[1];
    const int64_t ne00 = src0->ne[0];
    check(ne00 % QK_K == 0, TILED_LINE_KERNEL_NE00, "ne00 % 256 == 0");

    // Activations of another type are read in converted form from params->wdata, so the conversion
    // must be finished before this runs.
    const bool converted = src1->type != GGML_TYPE_Q8_K;
    const uint8_t *actBase = static_cast<const uint8_t *>(converted ? params->wdata : src1->data);
    const size_t actRowSize = converted ? ggml_row_size(GGML_TYPE_Q8_K, src1->ne[0]) : src1->nb[1];
    // Rounds down to whole Q8_K blocks. Rows are then found by flat column number alone, so the
    // matrices of src1 must lie back to back.
    const size_t actRowBytes = actRowSize / sizeof(block_q8_K) * sizeof(block_q8_K);

    const int64_t ne11 = src1->ne[1], ne12 = src1->ne[2], ne13 = src1->ne[3];
    // Broadcast factors: with 6 activation matrices over 2 weight matrices r2 is 3, and activation
    // matrix 4 uses weight matrix 4 / 3 = 1.
    const int64_t r2 = ne12 / src0->ne[2], r3 = ne13 / src0->ne[3];
    const size_t nb0 = dst->nb[0];

    const Scratch s(scratch);
    const int group = fewColumnGroup(ne00);
    const void *actRows[tileEdge];

    for (int64_t c = colStart; c < colEnd;) {
        // A block must not cross into the next matrix, since it has one weight base and one output
        // base. With ne11 = 300 and columns 0 to 600 the blocks start at 0, 256, 300 and 556.
        const int64_t nextMatrix = (c / ne11 + 1) * ne11;
        const int64_t cEnd = std::min({c + tileEdge, colEnd, nextMatrix});
        const int nCols = int(cEnd - c);
        // Splits the flat column number: with ne11 = 10 and ne12 = 4, column 57 gives i13 = 1, i12
        // = 1 and i11 = 7.
        const int64_t i13 = c / (ne12 * ne11);
        const int64_t i12 = (c - i13 * ne12 * ne11) / ne11;
        const int64_t i11 = c - i13 * ne12 * ne11 - i12 * ne11;

        const uint8_t *weights = static_cast<const uint8_t *>(src0->data) + (i12 / r2) * src0->nb[2] + (i13 / r3) * src0->nb[3];
        for (int k = 0; k < nCols; ++k)
            actRows[k] = actBase + size_t(c + k) * actRowBytes;
        uint8_t *out = static_cast<uint8_t *>(dst->data) + i11 * dst->nb[1] + i12 * dst->nb[2] + i13 * dst->nb[3] + rowStart * nb0;

        for (int64_t r = rowStart; r < rowEnd; r += tileEdge) {
            const int nRows = int(std::min<int64_t>(r + tileEdge, rowEnd) - r);
            // Cleared once per block, not per superblock, because the sums build up over all
            // superblocks.
            std::memset(s.tile, 0, TILED_TILE_BYTES);
            const Block b{weights + r * src0->nb[1], src0->nb[1] / BlockBytes, BlockBytes, src0->nb[1],
                          int(ne00 / QK_K), nRows, nCols, actRows};
            runBlock<Unpack, Picker>(b, s, group);
            // The column stride is passed in floats, not bytes.
            tiled_store_tile(s.tile, nRows, nCols, tileEdge, reinterpret_cast<float *>(out), int64_t(dst->nb[1] / nb0));
            out += tileEdge * nb0;
        }
        c = cEnd;
    }
}

// Handles one band of weight rows for count columns whose places in dst are scattered. rows is
// indexed from first, but actRows from 0, so the caller passes actRows already lined up with this
// batch. count must not exceed tileEdge, the size of dstCols.
template <size_t BlockBytes, UnpackFn Unpack, PickerFn Picker>
void expertKernel(ggml_tensor *dst, const ggml_tensor *src0, const void *expertWeights, int64_t rowStart, int64_t first,
                  int64_t count, const tiled_row_mapping *rows, const void *const *actRows, void *scratch)
{
    const int64_t ne00 = src0->ne[0];
    // The last band is cut at the end of the matrix: with 150 rows and rowStart 128 it has 22.
    const int nRows = int(std::min(rowStart + expertRows, src0->ne[1]) - rowStart);
    const int nCols = int(count);
    const Scratch s(scratch);
    // The store reads back just these nRows x nCols values, so old values elsewhere in the tile do
    // no harm.
    for (int r = 0; r < nRows; ++r)
        std::memset(s.tile + size_t(r) * tileEdge, 0, size_t(nCols) * sizeof(float));

    float *dstCols[tileEdge];
    for (int k = 0; k < nCols; ++k) {
        const tiled_row_mapping &m = rows[first + k];
        // Each pointer already includes rowStart, so the store counts its rows from 0.
        dstCols[k] = reinterpret_cast<float *>(static_cast<uint8_t *>(dst->data) + rowStart * dst->nb[0] +
                                               int64_t(m.i1) * dst->nb[1] + int64_t(m.i2) * dst->nb[2]);
    }

    const size_t nb01 = src0->nb[1];
    const Block b{static_cast<const uint8_t *>(expertWeights) + rowStart * nb01, nb01 / BlockBytes, BlockBytes, nb01,
                  int(ne00 / QK_K), nRows, nCols, actRows};
    runBlock<Unpack, Picker>(b, s, fewColumnGroup(ne00));
    tiled_store_tile_id(s.tile, nRows, nCols, tileEdge, dstCols);
}

} // namespace

extern "C" {

// Bands of 16 rows go out 8 columns at a time through a 16 x 8 staging block,
// so each column's 16 values are written as one contiguous run.
void tiled_store_tile(const float *tile, int nRows, int nCols, int ldt, float *dst, int64_t ldd)
{
    // A 40 x 20 tile goes out as two bands of 16 rows, each with columns 0 to 15 staged and 16 to
    // 19 copied singly; the last 8 rows follow one at a time.
    int r = 0;
    for (; r + 16 <= nRows; r += 16) {
        int c = 0;
        for (; c + 8 <= nCols; c += 8) {
            float stage[8][16];
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 8; ++j)
                    stage[j][i] = tile[size_t(r + i) * ldt + c + j];
            for (int j = 0; j < 8; ++j)
                std::memcpy(dst + (c + j) * ldd + r, stage[j], sizeof stage[j]);
        }
        for (; c < nCols; ++c)
            for (int i = 0; i < 16; ++i)
                dst[c * ldd + r + i] = tile[size_t(r + i) * ldt + c];
    }
    for (; r < nRows; ++r) {
        const float *row = tile + size_t(r) * ldt;
        int c = 0;
        for (; c + 4 <= nCols; c += 4)
            for (int j = 0; j < 4; ++j)
                dst[(c + j) * ldd + r] = row[c + j];
        for (; c < nCols; ++c)
            dst[c * ldd + r] = row[c];
    }
}

// Same walk as tiled_store_tile, but each column has its own pointer in place of a common stride,
// so the columns may lie anywhere in dst.
void tiled_store_tile_id(const float *tile, int nRows, int nCols, int ldt, float *const *dstCols)
{
    int r = 0;
    for (; r + 16 <= nRows; r += 16) {
        int c = 0;
        for (; c + 8 <= nCols; c += 8) {
            float stage[8][16];
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 8; ++j)
                    stage[j][i] = tile[size_t(r + i) * ldt + c + j];
            for (int j = 0; j < 8; ++j)
                std::memcpy(dstCols[c + j] + r, stage[j], sizeof stage[j]);
        }
        for (; c < nCols; ++c)
            for (int i = 0; i < 16; ++i)
                dstCols[c][r + i] = tile[size_t(r + i) * ldt + c];
    }
    for (; r < nRows; ++r) {
        const float *row = tile + size_t(r) * ldt;
        int c = 0;
        for (; c + 4 <= nCols; c += 4)
            for (int j = 0; j < 4; ++j)
                dstCols[c + j][r] = row[c + j];
        for (; c < nCols; ++c)
            dstCols[c][r] = row[c];
    }
}

} // extern "C"

// Makes the plain and the expert entry point for one weight type. Unpack and picker are template
// arguments, fixed at compile time, and the picker is named separately because several types share
// one.
#define TILED_DEFINE_KERNEL(type, picker)                                                                       \
    extern "C" void tiled_kernel_##type(const ggml_compute_params *params, ggml_tensor *dst, int64_t rowStart, \
                                        int64_t rowEnd, int64_t colStart, int64_t colEnd, void *scratch)       \
    {                                                                                                           \
        plainKernel<sizeof(block_##type), tiled_unpack_##type, tiled_ukernel_##picker>(                         \
            params, dst, rowStart, rowEnd, colStart, colEnd, scratch);                                          \
    }                                                                                                           \
    extern "C" void tiled_kernel_id_##type(ggml_tensor *dst, const ggml_tensor *src0, const void *expertWeights, \
                                           int64_t rowStart, int64_t first, int64_t count,                      \
                                           const tiled_row_mapping *rows, const void *const *actRows,           \
                                           void *scratch)                                                       \
    {                                                                                                           \
        expertKernel<sizeof(block_##type), tiled_unpack_##type, tiled_ukernel_##picker>(                        \
            dst, src0, expertWeights, rowStart, first, count, rows, actRows, scratch);                          \
    }

// Types that share a picker, such as q4_K and q5_K, differ in block size and unpack function, so
// their unpackers must leave the weights in the form that picker reads.
TILED_DEFINE_KERNEL(q2_K, q2_K)
TILED_DEFINE_KERNEL(q3_K, q3_K)
TILED_DEFINE_KERNEL(q4_K, q4_K)
TILED_DEFINE_KERNEL(q5_K, q4_K)
TILED_DEFINE_KERNEL(q6_K, q6_K)
TILED_DEFINE_KERNEL(iq1_s, iq_g32)
TILED_DEFINE_KERNEL(iq1_m, iq_g16)
TILED_DEFINE_KERNEL(iq2_xxs, iq_g32)
TILED_DEFINE_KERNEL(iq2_xs, iq_g16)
TILED_DEFINE_KERNEL(iq2_s, iq_g16)
TILED_DEFINE_KERNEL(iq3_xxs, iq_g32)
TILED_DEFINE_KERNEL(iq3_s, iq_g32)
TILED_DEFINE_KERNEL(iq4_xs, iq_g32)
