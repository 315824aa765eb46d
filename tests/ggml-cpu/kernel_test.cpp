/*
 * Calls the tiled kernels and the tile store functions directly, without computing a graph. A Node
 * holds one multiplication over seeded random data; its kernel writes a rectangle of dst, which is
 * compared bit for bit with modelProduct and, within a rounding bound, with ggml's vec-dot. Byte
 * patterns put into dst and scratch beforehand expose stray writes and results that depend on old
 * contents. Node and its helpers share one flat column index that runs over src1's three outer
 * dimensions. The remaining tests cover scattered expert columns, the transposing store and the
 * assertion on the row length.
 */
#include "tiledtest.h"

#include "ggml-cpu-impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>

using namespace tolvi::tiled::test;

namespace {

// ggml allocates the buffer itself (null pointer) and places tensor data in it (no_alloc is
// false), so bytes must cover the data of every tensor made here; the 16 overheads pay for their
// headers. Copying is deleted because two owners would free the same context twice.
struct Context {
    explicit Context(size_t bytes) : ctx(ggml_init({bytes + 16 * ggml_tensor_overhead(), nullptr, false})) {}
    ~Context() { ggml_free(ctx); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ggml_context *ctx;
};

struct Shape {
    const char *name;
    int64_t ne00, ne01, ne02, ne03, ne11, ne12, ne13;
    // Half-open ranges. Columns are counted flat over ne11 * ne12 * ne13, so with 6, 4 and 2 the
    // full range is [0, 48).
    int64_t rowStart, rowEnd, colStart, colEnd;
    bool q8kSource; // src1 already holds Q8_K rows (no converted copy in wdata)
};

// A real multiplication node: src0 of random blocks of the type, its Q8_K
// activations (in src1 or in the work buffer), and dst from ggml_mul_mat.
struct Node {
    // The size counts src1 both as Q8_K blocks and as ne00 floats per column, so either source
    // format fits; the ne01 floats per column are dst, and the 4096 bytes are slack.
    Node(const TypeInfo &t, const Shape &s, std::mt19937 &rng)
        : type(t), shape(s), nsb(int(s.ne00 / QK_K)), columns(s.ne11 * s.ne12 * s.ne13),
          context(size_t(s.ne00 / QK_K) * (t.blockBytes * s.ne01 * s.ne02 * s.ne03 + sizeof(block_q8_K) * columns) +
                  size_t(s.ne00 + s.ne01) * columns * 4 + 4096)
    {
        src0 = ggml_new_tensor_4d(context.ctx, t.type, s.ne00, s.ne01, s.ne02, s.ne03);
        const std::vector<uint8_t> blocks = randomBlocks(t, ggml_nelements(src0) / QK_K, rng);
        std::memcpy(src0->data, blocks.data(), blocks.size());
        // As F32, src1 is left unfilled: it only gives the node its shape, and the activations
        // reach the kernel through the work buffer.
        src1 = ggml_new_tensor_4d(context.ctx, s.q8kSource ? GGML_TYPE_Q8_K : GGML_TYPE_F32, s.ne00, s.ne11, s.ne12, s.ne13);
        // This only records the operation and allocates dst; nothing is computed until run().
        dst = ggml_mul_mat(context.ctx, src0, src1);
        act = randomQ8K(columns, nsb, rng);
        if (s.q8kSource)
            std::memcpy(src1->data, act.data(), act.size() * sizeof(block_q8_K));
        // Thread 0 of 1. The work buffer points into act's storage, so act must not be resized
        // after this. With a Q8_K source it is null, which leaves src1 as the only place to read
        // activations from.
        params = {0, 1, act.size() * sizeof(block_q8_K), s.q8kSource ? nullptr : act.data(), nullptr, false};
    }

    // Splits the flat column back into dst's indices. With ne11 5 and ne12 3, column 11 gives i13
    // = 11 / 15 = 0, i12 = 2 and i11 = 1.
    float *out(int64_t column, int64_t row) const
    {
        const int64_t i13 = column / (shape.ne12 * shape.ne11);
        const int64_t i12 = (column / shape.ne11) % shape.ne12, i11 = column % shape.ne11;
        return reinterpret_cast<float *>(static_cast<uint8_t *>(dst->data) + i11 * dst->nb[1] + i12 * dst->nb[2] +
                                         i13 * dst->nb[3] + row * dst->nb[0]);
    }

    // Several src1 matrices share one src0 matrix when the weights are broadcast. With ne11 6,
    // ne12 4, ne13 2, ne02 2 and ne03 1, column 42 has i13 = 1 and i12 = 7 % 4 = 3, so it uses
    // src0 matrix 3 / 2 = 1 in the third dimension and 1 / 2 = 0 in the fourth.
    const uint8_t *weightRow(int64_t column, int64_t row) const
    {
        const int64_t i13 = column / (shape.ne12 * shape.ne11), i12 = (column / shape.ne11) % shape.ne12;
        return static_cast<const uint8_t *>(src0->data) + (i12 / (shape.ne12 / shape.ne02)) * src0->nb[2] +
               (i13 / (shape.ne13 / shape.ne03)) * src0->nb[3] + row * src0->nb[1];
    }

    void run(void *scratch)
    {
        type.kernel(&params, dst, shape.rowStart, shape.rowEnd, shape.colStart, shape.colEnd, scratch);
    }

    // A reference: the TypeInfo must outlive the node.
    const TypeInfo &type;
    Shape shape;
    int nsb;
    // Must stay declared before context, whose initializer reads it; members are initialized in
    // declaration order.
    int64_t columns;
    Context context;
    ggml_tensor *src0, *src1, *dst;
    std::vector<block_q8_K> act; // column c, superblock i at c * nsb + i
    ggml_compute_params params;
};

// How many floats outside the written set lost their 0xFF fill.
size_t changedOutside(const uint8_t *bytes, const std::vector<bool> &inside)
{
    // As a float this pattern is a NaN, which never equals itself, so the check compares bytes.
    const uint32_t fill = 0xFFFFFFFFu;
    size_t changed = 0;
    for (size_t i = 0; i < inside.size(); ++i)
        if (!inside[i] && std::memcmp(bytes + 4 * i, &fill, 4) != 0)
            ++changed;
    return changed;
}

// The model's value of every entry of the node's rectangle, by column.
std::vector<float> modelRectangle(const Node &n)
{
    // Ordered column by column with the rows inside, the order in which the rectangle test
    // advances its index k.
    std::vector<float> out;
    for (int64_t c = n.shape.colStart; c < n.shape.colEnd; ++c) {
        std::vector<const uint8_t *> rows;
        for (int64_t r = n.shape.rowStart; r < n.shape.rowEnd; ++r)
            rows.push_back(n.weightRow(c, r));
        // One model call per column, since broadcasting can give each column other weight rows.
        // The activations are indexed by the absolute column, not by its offset from colStart.
        const ModelProduct p = modelProduct(n.type, rows, {&n.act[size_t(c) * n.nsb]}, n.nsb);
        out.insert(out.end(), p.value.begin(), p.value.end());
    }
    return out;
}

// Each ne00 must be a multiple of QK_K, and ne12 / ne02 and ne13 / ne03 must divide evenly,
// because nsb and weightRow rely on whole quotients.
const Shape plainShapes[] = {
    {"300 rows in blocks of 256 and 44, 20 columns, G 3", 768, 300, 1, 1, 20, 1, 1, 0, 300, 0, 20, false},
    {"17 columns take the many-column path", 1024, 40, 1, 1, 17, 1, 1, 0, 40, 0, 17, false},
    {"16 columns take the few-column path, G 2", 1024, 40, 1, 1, 16, 1, 1, 0, 40, 0, 16, false},
    {"one row and one column, G 1", 1280, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, false},
    {"G 3 in two groups, 300 rows: row groups 0, 16, 32 of the 44-row block", 1536, 300, 1, 1, 3, 1, 1, 0, 300, 0, 3, false},
    {"chunk [3, 12) of ne11 5 crosses three matrices, weights broadcast", 256, 50, 1, 1, 5, 3, 1, 7, 40, 3, 12, false},
    {"broadcast ratio 2 in both outer dimensions", 512, 24, 2, 1, 6, 4, 2, 0, 24, 0, 48, false},
    {"300 columns in blocks of 256 and 44", 256, 33, 1, 1, 300, 1, 1, 0, 33, 0, 300, false},
    {"src1 already Q8_K", 512, 20, 1, 1, 9, 1, 1, 0, 20, 0, 9, true},
};

} // namespace

// Every type over the shape edges: dst's rectangle equals the plain model bit
// for bit, nothing outside it is touched, and a second run on a dirty dst and
// dirty scratch writes the very same bytes.
TEST(TiledKernel, ComputesTheRectangleExactlyAndOnlyIt)
{
    std::mt19937 rng(41);
    Aligned scratch(TILED_THREAD_SCRATCH_BYTES, 0x77);
    for (const TypeInfo &t : types()) {
        for (const Shape &s : plainShapes) {
            SCOPED_TRACE(std::string(t.name) + ": " + s.name);
            Node n(t, s, rng);
            const size_t dstBytes = ggml_nbytes(n.dst);
            // The NaN fill also shows up in the results if a kernel adds to dst instead of
            // overwriting it.
            std::memset(n.dst->data, 0xFF, dstBytes);
            n.run(scratch.data());
            const std::vector<float> want = modelRectangle(n);

            // Copied before dst is refilled below; it serves both the check for stray writes and
            // the comparison with the second run.
            std::vector<uint8_t> first(static_cast<uint8_t *>(n.dst->data), static_cast<uint8_t *>(n.dst->data) + dstBytes);
            std::vector<bool> inside(dstBytes / 4, false);
            size_t k = 0, wrong = 0;
            for (int64_t c = s.colStart; c < s.colEnd; ++c)
                for (int64_t r = s.rowStart; r < s.rowEnd; ++r, ++k) {
                    inside[size_t(n.out(c, r) - static_cast<float *>(n.dst->data))] = true;
                    // Counts every mismatch but reports only the first, so a broken kernel gives
                    // one message per shape.
                    if (std::memcmp(n.out(c, r), &want[k], 4) != 0 && wrong++ == 0)
                        ADD_FAILURE() << "column " << c << " row " << r << ": " << *n.out(c, r) << " != " << want[k];
                }
            EXPECT_EQ(changedOutside(first.data(), inside), 0u) << "floats outside the rectangle were written";

            // Both fills differ from those of the first run, so a value that depends on what dst
            // or scratch held before changes between the runs.
            std::memset(n.dst->data, 0x11, dstBytes);
            std::memset(scratch.data(), 0x5A, scratch.size());
            n.run(scratch.data());
            for (int64_t c = s.colStart; c < s.colEnd; ++c)
                for (int64_t r = s.rowStart; r < s.rowEnd; ++r) {
                    const size_t at = size_t(reinterpret_cast<uint8_t *>(n.out(c, r)) - static_cast<uint8_t *>(n.dst->data));
                    ASSERT_EQ(std::memcmp(first.data() + at, n.out(c, r), 4), 0) << "second run differs at " << c << "," << r;
                }
        }
    }
}

// The CPU backend's own vec-dot scales each superblock by d_w * d_a first and
// sums in vector lanes, so it differs from the tile's order by float rounding
// only: every entry lies within 8 * nsb * FLT_EPSILON of the sum of the
// magnitudes of its terms (measured worst case: 0.17 of that, for Q6_K, whose
// vec-dot subtracts its bias of 32 through the block sums; about 0.03 for the rest).
TEST(TiledKernel, AgreesWithGgmlVecDotWithinRounding)
{
    std::mt19937 rng(43);
    Aligned scratch(TILED_THREAD_SCRATCH_BYTES);
    // A single outer matrix, so the loop over ne11 below visits every column.
    const Shape s{"8 superblocks", 2048, 32, 1, 1, 24, 1, 1, 0, 32, 0, 24, false};
    for (const TypeInfo &t : types()) {
        SCOPED_TRACE(t.name);
        Node n(t, s, rng);
        n.run(scratch.data());
        double worst = 0;
        for (int64_t c = 0; c < s.ne11; ++c) {
            std::vector<const uint8_t *> rows;
            for (int64_t r = 0; r < s.ne01; ++r)
                rows.push_back(n.weightRow(c, r));
            const ModelProduct p = modelProduct(t, rows, {&n.act[size_t(c) * n.nsb]}, n.nsb);
            for (int64_t r = 0; r < s.ne01; ++r) {
                const float ggml = ggmlVecDot(t.type, int(s.ne00), n.weightRow(c, r), &n.act[size_t(c) * n.nsb]);
                // With 8 superblocks the factor is 64 * FLT_EPSILON, about 7.6e-6 of the magnitude
                // sum.
                const double bound = 8.0 * n.nsb * FLT_EPSILON * p.magnitude[r];
                const double diff = std::abs(double(*n.out(c, r)) - double(ggml));
                ASSERT_LE(diff, bound) << "column " << c << " row " << r << ": " << *n.out(c, r) << " vs " << ggml;
                // Kept as a fraction of the bound; the guard avoids 0 / 0 for a row whose terms
                // are all zero.
                worst = std::max(worst, bound > 0 ? diff / bound : 0.0);
            }
        }
        RecordProperty(std::string("worst_") + t.name, std::to_string(worst));
    }
}

// An expert's block of rows for mapped columns scattered over dst's slots and
// tokens: the 36-row block at row 64 of a 100-row expert, with few and with many
// columns, written only into the mapped columns.
TEST(TiledKernel, ExpertBlockWritesTheMappedColumns)
{
    struct Case { const char *name; int64_t ne00; int64_t rowStart; int64_t first; int64_t count; };
    const Case cases[] = {
        {"36 rows, 20 columns", 512, 64, 3, 20},
        {"64 rows, 5 columns, G 3", 768, 0, 0, 5},
        {"36 rows, 256 columns", 256, 64, 1, 256},
    };
    std::mt19937 rng(47);
    Aligned scratch(TILED_THREAD_SCRATCH_BYTES, 0x33);
    // 4 slots by 80 tokens give 320 pairs, so first + count may not exceed 320; the largest case
    // reaches 257.
    const int64_t experts = 2, ne01 = 100, slots = 4, tokens = 80;
    for (const TypeInfo &t : types()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.name);
            const int nsb = int(c.ne00 / QK_K);
            Context context(size_t(nsb) * t.blockBytes * ne01 * experts + size_t(ne01) * slots * tokens * 4 + 4096);
            ggml_tensor *src0 = ggml_new_tensor_3d(context.ctx, t.type, c.ne00, ne01, experts);
            const std::vector<uint8_t> blocks = randomBlocks(t, ggml_nelements(src0) / QK_K, rng);
            std::memcpy(src0->data, blocks.data(), blocks.size());
            ggml_tensor *dst = ggml_new_tensor_3d(context.ctx, GGML_TYPE_F32, ne01, slots, tokens);
            std::memset(dst->data, 0xFF, ggml_nbytes(dst));

            // Distinct (slot, token) pairs in a shuffled order.
            std::vector<tiled_row_mapping> rows;
            for (int32_t i2 = 0; i2 < tokens; ++i2)
                for (int32_t i1 = 0; i1 < slots; ++i1)
                    rows.push_back({i1, i2});
            std::shuffle(rows.begin(), rows.end(), rng);
            const std::vector<block_q8_K> act = randomQ8K(c.count, nsb, rng);
            std::vector<const void *> actRows;
            // Indexed from 0, unlike rows, which is passed whole and read from first: activation k
            // belongs to the mapping rows[first + k].
            for (int64_t k = 0; k < c.count; ++k)
                actRows.push_back(&act[size_t(k) * nsb]);

            // The second expert, so a kernel that ignored this pointer and read from the start of
            // src0 would give other results.
            const uint8_t *expert = static_cast<const uint8_t *>(src0->data) + src0->nb[2];
            t.kernelId(dst, src0, expert, c.rowStart, c.first, c.count, rows.data(), actRows.data(), scratch.data());

            // The call passes no row end: a block is 64 rows, cut at the expert's last row. From
            // row 64 of 100 that leaves 36.
            const int64_t rowEnd = std::min(c.rowStart + 64, ne01);
            std::vector<const uint8_t *> weightRows;
            for (int64_t r = c.rowStart; r < rowEnd; ++r)
                weightRows.push_back(expert + r * src0->nb[1]);
            std::vector<const block_q8_K *> cols;
            for (int64_t k = 0; k < c.count; ++k)
                cols.push_back(&act[size_t(k) * nsb]);
            const ModelProduct p = modelProduct(t, weightRows, cols, nsb);
            std::vector<bool> inside(ggml_nbytes(dst) / 4, false);
            for (int64_t k = 0; k < c.count; ++k) {
                const tiled_row_mapping &m = rows[c.first + k];
                const float *col = reinterpret_cast<const float *>(static_cast<uint8_t *>(dst->data) + m.i1 * dst->nb[1] + m.i2 * dst->nb[2]);
                for (int64_t r = c.rowStart; r < rowEnd; ++r) {
                    inside[size_t(&col[r] - static_cast<const float *>(dst->data))] = true;
                    // The model's values are row by row. With 20 columns, row 66 of a block
                    // starting at 64 and k = 3 are at 2 * 20 + 3 = 43.
                    const float want = p.value[size_t(r - c.rowStart) * c.count + k];
                    ASSERT_EQ(std::memcmp(&col[r], &want, 4), 0) << "column " << k << " row " << r << ": " << col[r] << " != " << want;
                }
            }
            EXPECT_EQ(changedOutside(static_cast<const uint8_t *>(dst->data), inside), 0u) << "floats of unmapped columns were written";
        }
    }
}

// Checks the plain store and the store through column pointers on the same tile, including zero
// rows and zero columns, where both must leave dst untouched.
TEST(TiledStore, TransposesOnlyTheRowsAndColumnsGiven)
{
    struct Case { int rows; int cols; };
    const Case cases[] = {{16, 8}, {37, 13}, {3, 5}, {256, 256}, {0, 4}, {20, 0}};
    std::vector<float> tile(256 * 256);
    // Values 1 to 65536 are distinct and exact as floats, and none equals the -1 fill, so any
    // misplaced entry is recognizable.
    std::iota(tile.begin(), tile.end(), 1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
        // The stride is longer than the largest row count, and dst has one column more than the
        // largest column count, so writes past either edge land in checked entries.
        const int64_t ldd = 300;
        std::vector<float> dst(size_t(ldd) * 257, -1.0f);
        tiled_store_tile(tile.data(), c.rows, c.cols, 256, dst.data(), ldd);
        std::vector<float> dstId(dst.size(), -1.0f);
        std::vector<float *> columns;
        for (int k = 0; k < c.cols; ++k)
            columns.push_back(dstId.data() + size_t(c.cols - 1 - k) * ldd); // reversed, as a scatter would
        tiled_store_tile_id(tile.data(), c.rows, c.cols, 256, columns.data());
        for (int k = 0; k < 257; ++k)
            for (int r = 0; r < ldd; ++r) {
                const bool in = k < c.cols && r < c.rows;
                ASSERT_EQ(dst[size_t(k) * ldd + r], in ? tile[size_t(r) * 256 + k] : -1.0f) << k << "," << r;
                // Undoes the reversal: with 8 columns, dst column 0 holds tile column 7. It is
                // negative for k past the last column, but then inId is false and it is not used
                // as an index.
                const int source = c.cols - 1 - k;
                const bool inId = k < c.cols && r < c.rows;
                ASSERT_EQ(dstId[size_t(k) * ldd + r], inId ? tile[size_t(r) * 256 + source] : -1.0f) << k << "," << r;
            }
    }
}

// Runs the kernel on a row of one and a half superblocks and expects the process to abort with the
// kernel's own message.
TEST(TiledKernelDeathTest, RowLengthOutsideWholeSuperblocksStopsWithTheAssertion)
{
    quietAborts();
    std::mt19937 rng(53);
    const TypeInfo &t = types()[2];
    Node n(t, {"", 512, 16, 1, 1, 4, 1, 1, 0, 16, 0, 4, false}, rng);
    // Changed only after construction, because ggml's tensor creation needs whole blocks itself;
    // 384 % 256 is 128, so the kernel's check fails.
    n.src0->ne[0] = 384;
    Aligned scratch(TILED_THREAD_SCRATCH_BYTES);
    // The pattern includes the assertion's position in its source, so moving that assertion means
    // changing the number here.
    EXPECT_DEATH(n.run(scratch.data()), "(^|\n)ggml-cpu/tiled/tiled:925: GGML_ASSERT\\(ne00 % 256 == 0\\) failed(\n|$)");
}
