// The tiled path's entry into ggml's CPU backend: the gate that decides which
// multiplication nodes take it, the work size the planner reserves for it, and
// the drivers that run a whole node (or one expert of it) on every compute
// thread. This file is compiled into the backend itself because the plain
// driver needs the backend's barrier and shared chunk counter.

#include "tiled_p.h"

#include "ggml-cpu-impl.h"
#include "ggml-cpu.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>

using namespace tolvi::tiled;

namespace {

using KernelFn = void (*)(const ggml_compute_params *, ggml_tensor *, int64_t, int64_t, int64_t, int64_t, void *);
using KernelIdFn = void (*)(ggml_tensor *, const ggml_tensor *, const void *, int64_t, int64_t, int64_t,
                            const tiled_row_mapping *, const void *const *, void *);

// Kept as a signed 64-bit value so that thread index times slice size is computed in 64 bits. The
// areas laid out in tiled.h end at 183296 + 262144 = 445440, inside the 524288 bytes of a slice.
constexpr int64_t scratchBytes = TILED_THREAD_SCRATCH_BYTES;
// Must agree with the tiled_kernel_id functions, which cover at most 64 rows from row_start. A
// larger step here would leave rows of dst unwritten.
constexpr int64_t expertBlockRows = 64;
constexpr int64_t minColumns = 8;

// ---- Environment switches ----------------------------------------------------

// Leading integer of an environment value as atoi reads it, but without atoi's
// undefined result on overflow: out-of-range text clamps, which keeps it
// nonzero and unequal to 1, as the text plainly means.
long leadingInteger(const char *text)
{
    return std::strtol(text, nullptr, 10);
}

// Each flag is written only inside its pthread_once callback and read only after that pthread_once
// returns, so the compute threads need no lock.
pthread_once_t enabledOnce = PTHREAD_ONCE_INIT;
bool enabledFlag = true;
pthread_once_t forceOnce = PTHREAD_ONCE_INIT;
bool forceFlag = false;

void readEnabled()
{
    // Unset leaves the path on. Text without a leading number, such as "off", reads as 0 and turns
    // it off.
    const char *value = std::getenv("GGML_CPU_TILED_MM");
    enabledFlag = value == nullptr || leadingInteger(value) != 0;
}

void readForce()
{
    // Only a leading 1 forces the path; "2" or "yes" does not.
    const char *value = std::getenv("GGML_CPU_TILED_MM_FORCE");
    forceFlag = value != nullptr && leadingInteger(value) == 1;
}

bool supportedType(ggml_type type)
{
    // Keep this list in step with the switches in runPlain and runExpert. A type admitted here but
    // absent there would reach their empty default, and the entry point would still report dst as
    // computed.
    switch (type) {
    case GGML_TYPE_Q2_K:
    case GGML_TYPE_Q3_K:
    case GGML_TYPE_Q4_K:
    case GGML_TYPE_Q5_K:
    case GGML_TYPE_Q6_K:
    case GGML_TYPE_IQ2_XXS:
    case GGML_TYPE_IQ2_XS:
    case GGML_TYPE_IQ3_XXS:
    case GGML_TYPE_IQ1_S:
    case GGML_TYPE_IQ3_S:
    case GGML_TYPE_IQ2_S:
    case GGML_TYPE_IQ4_XS:
    case GGML_TYPE_IQ1_M:
        return true;
    default:
        return false;
    }
}

uint8_t *alignUp64(uint8_t *p)
{
    // Adding 63 and clearing the low six bits moves 0x1001 to 0x1040 and leaves 0x1040 where it
    // is.
    return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    // Meant for a >= 0 and b > 0: ceilDiv(256, 256) is 1 and ceilDiv(257, 256) is 2.
    return (a + b - 1) / b;
}

size_t convertedBytes(const ggml_tensor *src1)
{
    if (src1->type == GGML_TYPE_Q8_K)
        return 0;
    // Counts rows stored without gaps, whatever strides src1 has, because plainDriver writes them
    // that way.
    return ggml_row_size(GGML_TYPE_Q8_K, src1->ne[0]) * size_t(src1->ne[1] * src1->ne[2] * src1->ne[3]);
}

// First byte of the plain driver's scratch: after the converted activations,
// rounded up to 64 bytes, or wdata itself rounded up when src1 is already Q8_K.
uint8_t *plainScratchBase(const ggml_compute_params *params, const ggml_tensor *src1)
{
    uint8_t *wdata = static_cast<uint8_t *>(params->wdata);
    // The size is rounded first, for example 1000 bytes to 1024, and then the address, which
    // changes nothing more when wdata is already 64-byte aligned.
    return alignUp64(wdata + ((convertedBytes(src1) + 63) & ~size_t(63)));
}

// The planner reserves the scratch for every node that passes the gate, but a
// caller may compute with a work buffer of its own; one that cannot hold every
// thread's slice leaves the node to ggml instead of writing past its end.
bool plainScratchFits(const ggml_compute_params *params, const ggml_tensor *src1)
{
    if (params->wdata == nullptr)
        return false;
    const uint8_t *wdata = static_cast<const uint8_t *>(params->wdata);
    // Counts the bytes up to the aligned base plus one slice per thread. The thread index plays no
    // part, so threads sharing one work buffer reach the same answer; if they differed, some would
    // wait in plainDriver's barrier for threads that never enter it.
    const size_t used = size_t(plainScratchBase(params, src1) - wdata) + size_t(params->nth) * size_t(scratchBytes);
    return used <= params->wsize;
}

// ---- Drivers -----------------------------------------------------------------

template <KernelFn Kernel>
void plainDriver(const ggml_compute_params *params, ggml_tensor *dst)
{
    const ggml_tensor *src0 = dst->src[0];
    const ggml_tensor *src1 = dst->src[1];

    const int64_t ne01 = src0->ne[1];
    const int64_t ne10 = src1->ne[0], ne11 = src1->ne[1], ne12 = src1->ne[2], ne13 = src1->ne[3];
    const int64_t ne0 = dst->ne[0], ne1 = dst->ne[1], ne2 = dst->ne[2], ne3 = dst->ne[3];
    const size_t nb10 = src1->nb[0], nb11 = src1->nb[1], nb12 = src1->nb[2], nb13 = src1->nb[3];
    const size_t nb0 = dst->nb[0], nb1 = dst->nb[1], nb2 = dst->nb[2], nb3 = dst->nb[3];

    const ggml_type vecDotType = ggml_get_type_traits_cpu(src0->type)->vec_dot_type;
    const ggml_from_float_t fromFloat = ggml_get_type_traits_cpu(vecDotType)->from_float;

    check(ne0 == ne01, 1043, "ne0 == ne01");
    check(ne1 == ne11, 1044, "ne1 == ne11");
    check(ne2 == ne12, 1045, "ne2 == ne12");
    check(ne3 == ne13, 1046, "ne3 == ne13");
    // The conversion below steps through a row by nb10 and hands fromFloat a plain float array, so
    // the elements of a row must be adjacent.
    check(nb10 == ggml_type_size(src1->type), 1049, "nb10 == ggml_type_size(src1->type)");
    check(nb0 == sizeof(float), 1052, "nb0 == sizeof(float)");
    check(nb0 <= nb1, 1053, "nb0 <= nb1");
    check(nb1 <= nb2, 1054, "nb1 <= nb2");
    check(nb2 <= nb3, 1055, "nb2 <= nb3");

    const int ith = params->ith;
    const int nth = params->nth;

    if (src1->type != vecDotType) {
        check(src1->type == GGML_TYPE_F32, 1066, "src1->type == GGML_TYPE_F32");
        uint8_t *wdata = static_cast<uint8_t *>(params->wdata);
        const uint64_t bs = uint64_t(ggml_blck_size(vecDotType));
        const size_t blockBytes = ggml_type_size(vecDotType);
        const size_t rowSize = ggml_row_size(vecDotType, ne10);
        // Each thread converts its own slice of every row's blocks.
        const uint64_t first = uint64_t(ith) * uint64_t(ne10) / bs / uint64_t(nth);
        // The end of one thread's slice is the same expression as the start of the next, so slices
        // neither overlap nor leave gaps. With ne10 = 2048, 256 values per block and 3 threads,
        // the 8 blocks split into [0, 2), [2, 5) and [5, 8).
        const uint64_t last = uint64_t(ith + 1) * uint64_t(ne10) / bs / uint64_t(nth);
        // With more threads than blocks in a row, some slices are empty; those threads go straight
        // on to the barrier.
        if (last > first) {
            const char *src = static_cast<const char *>(src1->data);
            for (int64_t i13 = 0; i13 < ne13; ++i13)
                for (int64_t i12 = 0; i12 < ne12; ++i12)
                    for (int64_t i11 = 0; i11 < ne11; ++i11) {
                        // The source is addressed through src1's own strides, so its rows may have
                        // gaps between them.
                        const float *from = reinterpret_cast<const float *>(
                            src + i11 * nb11 + i12 * nb12 + i13 * nb13 + first * bs * nb10);
                        // The destination has no gaps and follows the flattened column order (i13
                        // * ne12 + i12) * ne11 + i11, which the tile kernels use to find a
                        // column's row.
                        uint8_t *to = wdata + size_t((i13 * ne12 + i12) * ne11 + i11) * rowSize + first * blockBytes;
                        // Q8_K blocks are quantised independently of one another, so converting a
                        // row in pieces gives the same bytes as converting it whole.
                        fromFloat(from, to, int64_t((last - first) * bs));
                    }
        }
    }

    // Chunks 0 to nth - 1 are handed out by thread index, so the shared counter starts at nth. It
    // has to be set before the barrier, or a fast thread could draw from an old count. The barrier
    // also holds back the kernels until every slice of src1 is converted, since a kernel reads
    // whole rows.
    if (ith == 0)
        ggml_threadpool_chunk_set(params->threadpool, nth);
    ggml_barrier(params->threadpool);

    // Chunks start at the tile edge and halve until every thread has about four
    // to balance the load, never below 16.
    const int64_t nr0 = ne0;
    // The three outer dimensions are treated as one run of columns, so a chunk may span several
    // matrices.
    const int64_t nr1 = ne1 * ne2 * ne3;
    int64_t edge = TILED_TILE_ROWS;
    int64_t nchunk0 = ceilDiv(nr0, edge);
    int64_t nchunk1 = ceilDiv(nr1, edge);
    // For 1024 rows, 100 columns and 8 threads the target is 32 chunks: edge 256 gives 4 x 1, edge
    // 128 gives 8 x 1, and edge 64 gives 16 x 2, which ends the loop.
    while (nchunk0 * nchunk1 < 4 * int64_t(nth) && edge > 16) {
        edge /= 2;
        nchunk0 = ceilDiv(nr0, edge);
        nchunk1 = ceilDiv(nr1, edge);
    }
    // Spreading the rows and columns evenly over the chunk counts avoids a thin last chunk: 100
    // columns in 2 chunks become 50 and 50, not 64 and 36. The result never exceeds edge, so a
    // chunk always fits the 256 x 256 tile.
    const int64_t dr0 = ceilDiv(nr0, nchunk0);
    const int64_t dr1 = ceilDiv(nr1, nchunk1);
    const int64_t nchunks = nchunk0 * nchunk1;

    void *scratch = plainScratchBase(params, src1) + int64_t(ith) * scratchBytes;

    int64_t current = ith;
    while (current < nchunks) {
        // Row chunks vary fastest. With 16 row chunks of 64 and column chunks of 50, chunk 17
        // starts at row 64 and column 50.
        const int64_t r0 = dr0 * (current % nchunk0);
        const int64_t c0 = dr1 * (current / nchunk0);
        Kernel(params, dst, r0, std::min(r0 + dr0, nr0), c0, std::min(c0 + dr1, nr1), scratch);
        // When there are at least as many threads as chunks, each chunk was already somebody's
        // first one, so the counter need not be touched.
        if (nth >= nchunks)
            break;
        // The call returns the count before the addition, so the first thread to ask gets chunk
        // nth.
        current = ggml_threadpool_chunk_add(params->threadpool, 1);
    }
}

template <KernelIdFn KernelId>
void expertDriver(const ggml_compute_params *params, ggml_tensor *dst, int64_t expert, int64_t nRows,
                  const tiled_row_mapping *rows, void *scratch)
{
    const ggml_tensor *src0 = dst->src[0];
    const ggml_tensor *src1 = dst->src[1];
    const int64_t ne01 = src0->ne[1];
    const int64_t ne10 = src1->ne[0], ne11 = src1->ne[1];

    const bool converted = src1->type != GGML_TYPE_Q8_K;
    // By now the rows must be in Q8_K form in wdata; unlike plainDriver, this function converts
    // nothing itself.
    const uint8_t *actBase = static_cast<const uint8_t *>(converted ? params->wdata : src1->data);
    // Converted rows lie without gaps; a Q8_K src1 is read through its own strides.
    const size_t rowStride = converted ? ggml_row_size(GGML_TYPE_Q8_K, ne10) : src1->nb[1];
    const size_t matrixStride = converted ? rowStride * size_t(ne11) : src1->nb[2];

    // The experts' weight matrices are stacked along the third dimension of src0, so nb[2] steps
    // from one to the next.
    const void *weights = static_cast<const uint8_t *>(src0->data) + expert * int64_t(src0->nb[2]);
    void *threadScratch = static_cast<uint8_t *>(scratch) + int64_t(params->ith) * scratchBytes;

    // A fixed split in blocks of 64 weight rows: threads write disjoint rows of
    // dst, so the expert needs no barrier and no counter.
    const int64_t nblocks = ceilDiv(ne01, expertBlockRows);
    // With 200 weight rows there are 4 blocks, the last of 8 rows, and 3 threads take [0, 1), [1,
    // 2) and [2, 4).
    const int64_t blockFirst = nblocks * params->ith / params->nth;
    const int64_t blockEnd = nblocks * (params->ith + 1) / params->nth;
    // A thread gets no blocks when there are more threads than blocks. An expert with no mapped
    // rows also ends here.
    if (blockFirst >= blockEnd || nRows <= 0)
        return;

    const void *actRows[TILED_TILE_ROWS];
    for (int64_t first = 0; first < nRows; first += TILED_TILE_ROWS) {
        const int64_t count = std::min<int64_t>(TILED_TILE_ROWS, nRows - first);
        for (int64_t k = 0; k < count; ++k) {
            const tiled_row_mapping &m = rows[first + k];
            // The modulo lets a src1 with fewer rows than expert slots be shared among them: with
            // ne11 = 1, every slot of a token reads row 0.
            const int64_t i11 = m.i1 % ne11;
            const int64_t i12 = m.i2;
            actRows[k] = actBase + size_t(i12) * matrixStride + size_t(i11) * rowStride;
        }
        // The row pointers are gathered once per group of up to 256 columns and reused for each
        // weight block. The kernel also receives rows and first, as the mapping is needed to place
        // results in dst, where the columns of a group need not be adjacent.
        for (int64_t b = blockFirst; b < blockEnd; ++b)
            KernelId(dst, src0, weights, expertBlockRows * b, first, count, rows, actRows, threadScratch);
    }
}

void runPlain(const ggml_compute_params *params, ggml_tensor *dst)
{
    switch (dst->src[0]->type) {
    case GGML_TYPE_Q2_K: tiled_mul_mat_q2_K(params, dst); break;
    case GGML_TYPE_Q3_K: tiled_mul_mat_q3_K(params, dst); break;
    case GGML_TYPE_Q4_K: tiled_mul_mat_q4_K(params, dst); break;
    case GGML_TYPE_Q5_K: tiled_mul_mat_q5_K(params, dst); break;
    case GGML_TYPE_Q6_K: tiled_mul_mat_q6_K(params, dst); break;
    case GGML_TYPE_IQ2_XXS: tiled_mul_mat_iq2_xxs(params, dst); break;
    case GGML_TYPE_IQ2_XS: tiled_mul_mat_iq2_xs(params, dst); break;
    case GGML_TYPE_IQ3_XXS: tiled_mul_mat_iq3_xxs(params, dst); break;
    case GGML_TYPE_IQ1_S: tiled_mul_mat_iq1_s(params, dst); break;
    case GGML_TYPE_IQ3_S: tiled_mul_mat_iq3_s(params, dst); break;
    case GGML_TYPE_IQ2_S: tiled_mul_mat_iq2_s(params, dst); break;
    case GGML_TYPE_IQ4_XS: tiled_mul_mat_iq4_xs(params, dst); break;
    case GGML_TYPE_IQ1_M: tiled_mul_mat_iq1_m(params, dst); break;
    default: break; // the gate admits only the types above
    }
}

void runExpert(const ggml_compute_params *params, ggml_tensor *dst, int64_t expert, int64_t nRows,
               const tiled_row_mapping *rows, void *scratch)
{
    switch (dst->src[0]->type) {
// Takes the type name twice because the enum constant is upper case and the function suffix is
// not, and the preprocessor cannot change case.
#define TILED_EXPERT_CASE(TYPE, type) \
    case GGML_TYPE_##TYPE: tiled_mul_mat_id_##type(params, dst, expert, nRows, rows, scratch); break;
    TILED_EXPERT_CASE(Q2_K, q2_K)
    TILED_EXPERT_CASE(Q3_K, q3_K)
    TILED_EXPERT_CASE(Q4_K, q4_K)
    TILED_EXPERT_CASE(Q5_K, q5_K)
    TILED_EXPERT_CASE(Q6_K, q6_K)
    TILED_EXPERT_CASE(IQ2_XXS, iq2_xxs)
    TILED_EXPERT_CASE(IQ2_XS, iq2_xs)
    TILED_EXPERT_CASE(IQ3_XXS, iq3_xxs)
    TILED_EXPERT_CASE(IQ1_S, iq1_s)
    TILED_EXPERT_CASE(IQ3_S, iq3_s)
    TILED_EXPERT_CASE(IQ2_S, iq2_s)
    TILED_EXPERT_CASE(IQ4_XS, iq4_xs)
    TILED_EXPERT_CASE(IQ1_M, iq1_m)
#undef TILED_EXPERT_CASE
    default: break;
    }
}

} // namespace

extern "C" {

// Templates cannot have C linkage, so each type gets two plain functions that bind its kernels to
// the shared drivers at compile time.
#define TILED_DEFINE_DRIVER(type)                                                                               \
    void tiled_mul_mat_##type(const ggml_compute_params *params, ggml_tensor *dst)                              \
    {                                                                                                           \
        plainDriver<tiled_kernel_##type>(params, dst);                                                          \
    }                                                                                                           \
    void tiled_mul_mat_id_##type(const ggml_compute_params *params, ggml_tensor *dst, int64_t expert,          \
                                 int64_t n_rows, const tiled_row_mapping *rows, void *scratch)                  \
    {                                                                                                           \
        expertDriver<tiled_kernel_id_##type>(params, dst, expert, n_rows, rows, scratch);                       \
    }

TILED_DEFINE_DRIVER(q2_K)
TILED_DEFINE_DRIVER(q3_K)
TILED_DEFINE_DRIVER(q4_K)
TILED_DEFINE_DRIVER(q5_K)
TILED_DEFINE_DRIVER(q6_K)
TILED_DEFINE_DRIVER(iq1_s)
TILED_DEFINE_DRIVER(iq1_m)
TILED_DEFINE_DRIVER(iq2_xxs)
TILED_DEFINE_DRIVER(iq2_xs)
TILED_DEFINE_DRIVER(iq2_s)
TILED_DEFINE_DRIVER(iq3_xxs)
TILED_DEFINE_DRIVER(iq3_s)
TILED_DEFINE_DRIVER(iq4_xs)
#undef TILED_DEFINE_DRIVER

bool ggml_cpu_tiled_enabled(void)
{
    if (pthread_once(&enabledOnce, readEnabled) != 0)
        std::abort();
    return enabledFlag;
}

bool ggml_cpu_tiled_batch_ok(int64_t n_cols)
{
    // Large enough batches return before the environment is consulted.
    if (n_cols >= minColumns)
        return true;
    if (pthread_once(&forceOnce, readForce) != 0)
        std::abort();
    return forceFlag;
}

bool ggml_cpu_tiled_supported(const ggml_tensor *src0, const ggml_tensor *)
{
    // A tensor with extra set is left to ggml, because its data may not be in the plain block
    // layout that the unpackers read. The type of src1 is not examined here.
    return ggml_cpu_tiled_enabled() && src0 != nullptr && src0->extra == nullptr && supportedType(src0->type);
}

size_t ggml_cpu_tiled_work_size(int n_threads, const ggml_tensor *node)
{
    if (!ggml_cpu_tiled_supported(node->src[0], node->src[1]))
        return 0;
    // For 8 threads this is 8 * 524288 + 64 = 4194368 bytes; the 64 is room for aligning the base.
    // Space for the converted src1 is not included. Clamping at 0 keeps a negative thread count
    // from becoming a huge unsigned size.
    return size_t(uint64_t(std::max(n_threads, 0)) * uint64_t(scratchBytes) + 64);
}

bool ggml_cpu_tiled_mul_mat(const ggml_compute_params *params, ggml_tensor *dst)
{
    if (params->use_ref)
        return false;
    const ggml_tensor *src0 = dst->src[0];
    const ggml_tensor *src1 = dst->src[1];
    if (!ggml_cpu_tiled_supported(src0, src1))
        return false;
    // Counts the columns of one matrix, not of the whole batch: 4 matrices of 6 columns stay below
    // the limit of 8 although they hold 24 columns together.
    if (!ggml_cpu_tiled_batch_ok(src1->ne[1]))
        return false;
    if (!plainScratchFits(params, src1))
        return false;
    runPlain(params, dst);
    return true;
}

bool ggml_cpu_tiled_mul_mat_id(const ggml_compute_params *params, ggml_tensor *dst, int64_t expert, int64_t n_rows,
                               const tiled_row_mapping *rows, void *scratch)
{
    if (params->use_ref)
        return false;
    if (!ggml_cpu_tiled_supported(dst->src[0], dst->src[1]))
        return false;
    // The limit applies to each expert separately, so within one node some experts may run here
    // while others are left to ggml.
    if (!ggml_cpu_tiled_batch_ok(n_rows))
        return false;
    // Without a mapping the node is computed whole as a plain multiplication. The expert index and
    // the scratch argument are then ignored, and the slices come from wdata, hence the size check
    // on this branch only.
    if (rows == nullptr) {
        if (!plainScratchFits(params, dst->src[1]))
            return false;
        runPlain(params, dst);
    } else {
        // Here the caller's scratch is used, which must hold one slice for each of the nth
        // threads.
        runExpert(params, dst, expert, n_rows, rows, scratch);
    }
    return true;
}

} // extern "C"
