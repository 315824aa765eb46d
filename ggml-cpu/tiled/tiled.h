#pragma once
// The tiled quantised matrix multiplication of the CPU backend: weight
// unpackers, Q8_K activation packing, int8 micro-kernels and tile kernels.
//
// Everything here runs on one compute thread and works only inside that
// thread's scratch slice (TILED_THREAD_SCRATCH_BYTES, 64-byte aligned), which
// holds three areas at fixed offsets: the weight area (W), the activation area
// (A) and the 256 x 256 float tile (C). Nothing allocates. A broken
// precondition ends the process through ggml_abort with the source name
// TILED_ASSERT_FILE, a fixed line and "GGML_ASSERT(%s) failed".
//
// Plain C interface so that ggml's C sources can call it.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ggml_compute_params;
struct ggml_tensor;

// Bounds every tiled block: rows of an unpack, columns of a pack, the tile edge.
#define TILED_TILE_ROWS 256
#define TILED_THREAD_SCRATCH_BYTES 524288

// Areas of a thread's scratch slice, in bytes from its start.
#define TILED_W_AREA_OFFSET 0
#define TILED_W_AREA_BYTES 100352
#define TILED_A_AREA_OFFSET 100352
#define TILED_A_AREA_BYTES 82944
#define TILED_TILE_OFFSET 183296
#define TILED_TILE_BYTES 262144

// Arrays of the weight area, in bytes from its start:
//   w_q      uint8  [(r * nsb + i) * 256 + v]   stored form of weight v
//   w_d      float  [i * 16 + r]                superblock scale
//   w_dmin   float  [i * 16 + r]                superblock min-scale (Q2_K, Q4_K, Q5_K)
//   w_scales int32  [(r * nsb + i) * S + s]     sub-block scale (low 16 bits are used)
//   w_mins   int32  [(r * nsb + i) * S + s]     sub-block min (Q2_K, Q4_K, Q5_K)
// with S = 16 for 16-weight sub-blocks and 8 for 32-weight ones. The indices
// stay inside the arrays for nsb = 1 with up to 256 rows, or for at most 16
// rows with nsb up to 16; the tile kernels use only those two forms.
#define TILED_W_Q 0
#define TILED_W_D 65536
#define TILED_W_DMIN 66560
#define TILED_W_SCALES 67584
#define TILED_W_MINS 83968

// Arrays of the activation area, in bytes from its start (Cp = columns rounded
// up to 16, m < Cp the column, i < nsb the superblock, k < 16 the group):
//   a_q     int8   [(m * nsb + i) * 256 + v]
//   a_bsums int32  nsb = 1: [256 * k + m]; nsb > 1: [256 * i + 16 * k + m]
//   a_d     float  [16 * i + m]
#define TILED_A_Q 0
#define TILED_A_BSUMS 65536
#define TILED_A_D 81920

// Source name and lines reported by the assertions. They are fixed values, not
// __FILE__/__LINE__, so that the messages stay the same whatever the layout of
// the sources. The unpackers' check of n_rows is reported at line 268.
#define TILED_ASSERT_FILE "ggml-cpu/tiled/tiled"
#define TILED_LINE_UNPACK_ROWS 268
#define TILED_LINE_PACK_COLS 542
#define TILED_LINE_KERNEL_NE00 925

// One entry of ggml's grouping of src1 rows by expert.
typedef struct tiled_row_mapping {
    int32_t i1; // slot in the token's expert list
    int32_t i2; // token
} tiled_row_mapping;

// ---- Weight unpackers -------------------------------------------------------
// src: block of superblock 0 of row 0 to unpack (the caller has already added
// the superblock index times the block size); the block of row r, superblock i
// is read at src + (r * row_stride_blocks + i) * block bytes. Writes only the
// entries of rows 0 .. n_rows - 1 of the weight area w; n_rows or nsb of 0 or
// below write nothing; n_rows above TILED_TILE_ROWS aborts.
#define TILED_DECLARE_UNPACK(type) \
    void tiled_unpack_##type(const void * src, uint64_t row_stride_blocks, int n_rows, void * w, int nsb);
TILED_DECLARE_UNPACK(q2_K)
TILED_DECLARE_UNPACK(q3_K)
TILED_DECLARE_UNPACK(q4_K)
TILED_DECLARE_UNPACK(q5_K)
TILED_DECLARE_UNPACK(q6_K)
TILED_DECLARE_UNPACK(iq1_s)
TILED_DECLARE_UNPACK(iq1_m)
TILED_DECLARE_UNPACK(iq2_xxs)
TILED_DECLARE_UNPACK(iq2_xs)
TILED_DECLARE_UNPACK(iq2_s)
TILED_DECLARE_UNPACK(iq3_xxs)
TILED_DECLARE_UNPACK(iq3_s)
TILED_DECLARE_UNPACK(iq4_xs)
#undef TILED_DECLARE_UNPACK

// ---- Activation packing -----------------------------------------------------
// Packs superblocks sb_first .. sb_first + nsb - 1 of the n_cols Q8_K rows
// act_rows[0 .. n_cols - 1] into the activation area; columns up to the next
// multiple of 16 are zero. nsb > 1 only with at most 16 columns. More than
// TILED_TILE_ROWS columns aborts.
void tiled_pack_q8_K(const void * const * act_rows, int n_cols, void * a_area, int sb_first, int nsb);

// ---- Micro-kernels ----------------------------------------------------------
// Adds superblock sb of the current unpack and pack (nsb superblocks) to the
// 16 x 16 piece tile[r * ldc + c] for weight rows row_off + r and activation
// columns col_off + c. The picker calls _one when nsb = 1 and _multi otherwise;
// _one assumes the nsb = 1 layout and superblock 0. _ref is the plain scalar
// form of the same arithmetic, bit for bit; it serves processors without AVX.
#define TILED_DECLARE_UKERNEL(name) \
    void tiled_ukernel_##name(const void * w, const void * act, int row_off, int col_off, int nsb, int sb, float * tile, int ldc); \
    void tiled_ukernel_##name##_one(const void * w, const void * act, int row_off, int col_off, int nsb, int sb, float * tile, int ldc); \
    void tiled_ukernel_##name##_multi(const void * w, const void * act, int row_off, int col_off, int nsb, int sb, float * tile, int ldc); \
    void tiled_ukernel_##name##_ref(const void * w, const void * act, int row_off, int col_off, int nsb, int sb, float * tile, int ldc);
TILED_DECLARE_UKERNEL(q2_K)
TILED_DECLARE_UKERNEL(q3_K)
TILED_DECLARE_UKERNEL(q6_K)
TILED_DECLARE_UKERNEL(iq_g16)
TILED_DECLARE_UKERNEL(q4_K)
TILED_DECLARE_UKERNEL(iq_g32)
#undef TILED_DECLARE_UKERNEL

// ---- Tile kernels and write-back --------------------------------------------
// tiled_kernel_<type>: output rows [row_start, row_end) x flattened output
// columns [col_start, col_end) of dst = src0 x src1, column index
// (i13 * ne12 + i12) * ne11 + i11. The Q8_K activations are read from
// params->wdata (one row per column, rows without gaps) unless src1 is Q8_K
// itself. scratch is the thread's 64-byte aligned slice. Aborts unless ne00 is a
// multiple of 256.
//
// tiled_kernel_id_<type>: rows [row_start, min(row_start + 64, ne01)) of the
// expert whose weights start at expert_weights (row stride nb01 of src0), for
// the count (1 .. 256) mapped columns rows[first .. first + count - 1], whose
// Q8_K rows are act_rows[0 .. count - 1].
#define TILED_DECLARE_KERNEL(type) \
    void tiled_kernel_##type(const struct ggml_compute_params * params, struct ggml_tensor * dst, \
                             int64_t row_start, int64_t row_end, int64_t col_start, int64_t col_end, void * scratch); \
    void tiled_kernel_id_##type(struct ggml_tensor * dst, const struct ggml_tensor * src0, const void * expert_weights, \
                                int64_t row_start, int64_t first, int64_t count, const tiled_row_mapping * rows, \
                                const void * const * act_rows, void * scratch);
TILED_DECLARE_KERNEL(q2_K)
TILED_DECLARE_KERNEL(q3_K)
TILED_DECLARE_KERNEL(q4_K)
TILED_DECLARE_KERNEL(q5_K)
TILED_DECLARE_KERNEL(q6_K)
TILED_DECLARE_KERNEL(iq1_s)
TILED_DECLARE_KERNEL(iq1_m)
TILED_DECLARE_KERNEL(iq2_xxs)
TILED_DECLARE_KERNEL(iq2_xs)
TILED_DECLARE_KERNEL(iq2_s)
TILED_DECLARE_KERNEL(iq3_xxs)
TILED_DECLARE_KERNEL(iq3_s)
TILED_DECLARE_KERNEL(iq4_xs)
#undef TILED_DECLARE_KERNEL

// ---- Drivers ----------------------------------------------------------------
// tiled_mul_mat_<type>: all of dst for a plain multiplication node, run by every
// compute thread (converts src1 to Q8_K in wdata, chunks the output, and takes
// each thread's scratch slice after the converted rows).
// tiled_mul_mat_id_<type>: one expert's share of an expert multiplication node,
// after ggml has converted src1 and grouped its rows; n_rows entries of rows
// name the mapped src1 rows, scratch is the 64-byte aligned tiled scratch.
#define TILED_DECLARE_DRIVER(type) \
    void tiled_mul_mat_##type(const struct ggml_compute_params * params, struct ggml_tensor * dst); \
    void tiled_mul_mat_id_##type(const struct ggml_compute_params * params, struct ggml_tensor * dst, int64_t expert, \
                                 int64_t n_rows, const tiled_row_mapping * rows, void * scratch);
TILED_DECLARE_DRIVER(q2_K)
TILED_DECLARE_DRIVER(q3_K)
TILED_DECLARE_DRIVER(q4_K)
TILED_DECLARE_DRIVER(q5_K)
TILED_DECLARE_DRIVER(q6_K)
TILED_DECLARE_DRIVER(iq1_s)
TILED_DECLARE_DRIVER(iq1_m)
TILED_DECLARE_DRIVER(iq2_xxs)
TILED_DECLARE_DRIVER(iq2_xs)
TILED_DECLARE_DRIVER(iq2_s)
TILED_DECLARE_DRIVER(iq3_xxs)
TILED_DECLARE_DRIVER(iq3_s)
TILED_DECLARE_DRIVER(iq4_xs)
#undef TILED_DECLARE_DRIVER

// ---- Entry points called from ggml's CPU backend ------------------------------
// GGML_CPU_TILED_MM ("0" turns the path off) and GGML_CPU_TILED_MM_FORCE ("1"
// takes it below 8 columns too) are each read once per process.
bool ggml_cpu_tiled_enabled(void);
bool ggml_cpu_tiled_batch_ok(int64_t n_cols);
bool ggml_cpu_tiled_supported(const struct ggml_tensor * src0, const struct ggml_tensor * src1);
// Extra work-buffer bytes the planner reserves for a node (0 when it cannot
// take the tiled path).
size_t ggml_cpu_tiled_work_size(int n_threads, const struct ggml_tensor * node);
// True when the tiled path computed dst; false leaves everything to ggml.
bool ggml_cpu_tiled_mul_mat(const struct ggml_compute_params * params, struct ggml_tensor * dst);
bool ggml_cpu_tiled_mul_mat_id(const struct ggml_compute_params * params, struct ggml_tensor * dst, int64_t expert,
                               int64_t n_rows, const tiled_row_mapping * rows, void * scratch);

// dst[c * ldd + r] = tile[r * ldt + c] for r < n_rows, c < n_cols (ldd in floats).
void tiled_store_tile(const float * tile, int n_rows, int n_cols, int ldt, float * dst, int64_t ldd);
// dst_cols[c][r] = tile[r * ldt + c] for r < n_rows, c < n_cols.
void tiled_store_tile_id(const float * tile, int n_rows, int n_cols, int ldt, float * const * dst_cols);

#ifdef __cplusplus
}
#endif
