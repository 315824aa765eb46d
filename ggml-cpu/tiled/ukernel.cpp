// Int8 micro-kernels: 16 weight rows x 16 activation columns x one superblock,
// added to the float tile. Two designs serve all thirteen types:
//  - bias: signed weights stored with a fixed bias (Q3_K 4, Q6_K 32, I-quants
//    128); the sign of the weight moves onto the activation so the byte
//    multiply can take |w| as unsigned;
//  - min: unsigned weights with a subtracted minimum (Q2_K, Q4_K, Q5_K); the
//    minimum is applied once per sub-block through the activation block sums.
// The integer part is exact for every value the unpackers and the packer can
// produce (largest pair sum 2 x 128 x 127 < 32767), so the only roundings are
// the final float steps, in a fixed order. The scalar form models the vector
// instructions exactly, saturation and 32-bit wrap included, so both give the
// same bits for any input.

#include "tiled_p.h"

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include <algorithm>

using namespace tolvi::tiled;

namespace {

// Selects at compile time how weight signs are handled. The wrappers at the end pick an Instance
// and a Layout, and the kernel then takes the same three steps for both designs: byte products are
// paired into 16 bits, the pairs are scaled into 32-bit lanes, and the lane total is converted to
// float and added to the tile. Min also reads mins, dmin and the activation block sums, whose
// contents Bias does not use.
enum class Design { Min, Bias };

// G is the number of weights that share one scale, and the other sizes follow from it: G = 32
// gives 8 sub-blocks of two 16-byte chunks, G = 16 gives 16 sub-blocks of one. s is also the
// stride of the scales and mins arrays, so it must equal the sub-block count the unpacker wrote
// with.
template <Design D, int Bias, int G>
struct Instance {
    static constexpr Design design = D;
    static constexpr int bias = Bias;
    static constexpr int g = G;
    static constexpr int s = 256 / G;  // sub-blocks per superblock
    static constexpr int chunks = G / 16;
};

using Q2K = Instance<Design::Min, 0, 16>;
using Q3K = Instance<Design::Bias, 4, 16>;
using Q6K = Instance<Design::Bias, 32, 16>;
using IqG16 = Instance<Design::Bias, 128, 16>;
using Q4K = Instance<Design::Min, 0, 32>;
using IqG32 = Instance<Design::Bias, 128, 32>;

// Where the entries of superblock sb live, for the one-superblock layout
// (nsb = 1, sb = 0) or the multi-superblock one.
struct Layout {
    // Must be the nsb the areas were filled with, because it is the stride between rows; sb has to
    // lie in 0..nsb - 1.
    int nsb;
    int sb;

    // Row-major position: the superblocks of row 0, then those of row 1. With nsb = 4, row 2 and
    // sb 3 give 2 * 4 + 3 = 11, so the quants start at byte 11 * QK_K and the scales at entry 11 *
    // s. Activation columns are addressed the same way.
    size_t rowSb(int index) const { return size_t(index) * size_t(nsb) + size_t(sb); }
    // The float factors are ordered the other way round, 16 rows side by side per superblock, so
    // that four neighbouring columns load as one vector. With nsb above 1 the row must stay below
    // 16: row 16 would land on the first entry of the next superblock.
    int scaleIndex(int row) const { return 16 * sb + row; }
    // Group 6, column 5 is entry 256 * 6 + 5 = 1541 in the one-superblock layout, but 256 + 16 * 6
    // + 5 = 357 for sb 1 of several. Columns of a group are adjacent in both; in the second, only
    // 16 fit before the next group begins.
    int bsumIndex(int group, int col) const { return nsb == 1 ? 256 * group + col : 256 * sb + 16 * group + col; }
};

// Does to a pair sum what _mm_maddubs_epi16 does: 40000 becomes 32767 instead of wrapping.
inline int16_t saturate16(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// _mm_madd_epi16: two 32-bit products summed, wrapping on the one overflow case.
inline uint32_t madd16(int16_t a, int16_t b, int16_t c, int16_t d)
{
    // Summed in 64 bits because four inputs of -32768 give 2^31, one more than int32_t holds; the
    // cast keeps the low 32 bits, 0x80000000, as the instruction does.
    return uint32_t(int64_t(a) * c + int64_t(b) * d);
}

// Serves as the reference entry point and, without AVX, as the fast path too. It covers 16 rows
// and 16 columns from rowOff and colOff however many of them were filled, so both areas and the
// tile need room for the full block. Results are added to the tile, which therefore has to be
// initialised before the first superblock.
template <typename I>
void ukernelScalar(const void *w, const void *act, int rowOff, int colOff, Layout lay, float *tile, int ldc)
{
    const ConstWeightArea W(w);
    const ConstActArea A(act);
    for (int r = 0; r < 16; ++r) {
        const int R = rowOff + r;
        const uint8_t *wq = W.q + lay.rowSb(R) * QK_K;
        const int32_t *scales = W.scales + lay.rowSb(R) * I::s;
        const int32_t *mins = W.mins + lay.rowSb(R) * I::s;
        const float wd = W.d[lay.scaleIndex(R)];
        for (int c = 0; c < 16; ++c) {
            const int J = colOff + c;
            const int8_t *aq = A.q + lay.rowSb(J) * QK_K;
            // Unsigned so that additions wrap modulo 2^32 like the vector lanes; signed overflow
            // would be undefined.
            uint32_t lanes[4] = {0, 0, 0, 0};
            uint32_t msum = 0;
            for (int s = 0; s < I::s; ++s) {
                const int16_t scale = int16_t(scales[s]);
                if constexpr (I::design == Design::Min) {
                    // Block sums are kept per 16 activations, so a 32-weight sub-block adds groups
                    // 2s and 2s + 1 before its min is applied.
                    uint32_t bsum = uint32_t(A.bsums[lay.bsumIndex(I::chunks * s, J)]);
                    if constexpr (I::chunks == 2)
                        bsum += uint32_t(A.bsums[lay.bsumIndex(2 * s + 1, J)]);
                    msum += uint32_t(mins[s]) * bsum;
                }
                for (int chunk = 0; chunk < I::chunks; ++chunk) {
                    // With G = 32, sub-block 3 and chunk 1 start at weight 32 * 3 + 16 = 112.
                    const int v0 = I::g * s + 16 * chunk;
                    int16_t pairs[8];
                    for (int k = 0; k < 8; ++k) {
                        int32_t sum = 0;
                        for (int e = 0; e < 2; ++e) {
                            const int v = v0 + 2 * k + e;
                            int32_t magnitude;
                            int32_t a = aq[v];
                            if constexpr (I::design == Design::Bias) {
                                // A stored 125 with bias 128 is the weight -3: the magnitude is 3
                                // and an activation of 10 becomes -10, so the product is still
                                // -30. A stored 0 is -128, whose magnitude 128 fits the unsigned
                                // byte. Negating an activation of -128 wraps back to -128, just as
                                // _mm_sign_epi8 does.
                                const int8_t wv = int8_t(uint8_t(wq[v] - I::bias));
                                magnitude = uint8_t(wv < 0 ? -wv : wv);
                                a = wv < 0 ? int8_t(-a) : (wv == 0 ? 0 : a);
                            } else {
                                magnitude = wq[v];
                            }
                            sum += magnitude * a;
                        }
                        // Saturation belongs here, per pair and before the scale, because that is
                        // where the byte multiply applies it.
                        pairs[k] = saturate16(sum);
                    }
                    // Lane l takes pairs 2l and 2l + 1, four consecutive weights, both multiplied
                    // by the sub-block's scale.
                    for (int l = 0; l < 4; ++l)
                        lanes[l] += madd16(pairs[2 * l], pairs[2 * l + 1], scale, scale);
                }
            }
            // The lanes are added modulo 2^32, so the order of the additions cannot change the
            // total, which is then read as signed.
            const int32_t isum = int32_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
            const float ad = A.d[lay.scaleIndex(J)];
            float *cell = tile + size_t(R) * size_t(ldc) + size_t(J);
            if constexpr (I::design == Design::Bias) {
                *cell = *cell + (float(isum) * wd) * ad;
            } else {
                const float wdmin = W.dmin[lay.scaleIndex(R)];
                *cell = *cell + (float(isum) * wd - float(int32_t(msum)) * wdmin) * ad;
            }
        }
    }
}

#if defined(__AVX__)

// Takes one weight row against four activation columns at a time, so each weight chunk is loaded
// and split into sign and magnitude once for all four. acc0 to acc3 hold partial sums of one
// column each, while macc already holds one column per lane. The loads are unaligned ones, so the
// areas need no 16-byte alignment.
template <typename I>
void ukernelSimd(const void *w, const void *act, int rowOff, int colOff, Layout lay, float *tile, int ldc)
{
    const ConstWeightArea W(w);
    const ConstActArea A(act);
    // A bias of 128 becomes the byte 0x80; the byte subtraction wraps, so only the bit pattern
    // counts.
    const __m128i bias = _mm_set1_epi8(char(I::bias));
    for (int r = 0; r < 16; ++r) {
        const int R = rowOff + r;
        const uint8_t *wq = W.q + lay.rowSb(R) * QK_K;
        const int32_t *scales = W.scales + lay.rowSb(R) * I::s;
        const int32_t *mins = W.mins + lay.rowSb(R) * I::s;
        const __m128 wd = _mm_set1_ps(W.d[lay.scaleIndex(R)]);
        float *tileRow = tile + size_t(R) * size_t(ldc);
        for (int c = 0; c < 16; c += 4) {
            const int J = colOff + c;
            // Named accumulators and pointers: an indexed array of them ends up
            // in memory and ran at about 0.6 times this speed.
            const int8_t *aq0 = A.q + lay.rowSb(J) * QK_K;
            const int8_t *aq1 = A.q + lay.rowSb(J + 1) * QK_K;
            const int8_t *aq2 = A.q + lay.rowSb(J + 2) * QK_K;
            const int8_t *aq3 = A.q + lay.rowSb(J + 3) * QK_K;
            __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0, macc = acc0;
#pragma GCC unroll 16
            for (int s = 0; s < I::s; ++s) {
                const __m128i scale = _mm_set1_epi16(int16_t(scales[s]));
                if constexpr (I::design == Design::Min) {
                    // Four columns' sums of one group lie side by side.
                    __m128i bsum = _mm_loadu_si128(reinterpret_cast<const __m128i *>(A.bsums + lay.bsumIndex(I::chunks * s, J)));
                    if constexpr (I::chunks == 2)
                        bsum = _mm_add_epi32(bsum, _mm_loadu_si128(reinterpret_cast<const __m128i *>(A.bsums + lay.bsumIndex(2 * s + 1, J))));
                    macc = _mm_add_epi32(macc, _mm_mullo_epi32(_mm_set1_epi32(mins[s]), bsum));
                }
#pragma GCC unroll 2
                for (int chunk = 0; chunk < I::chunks; ++chunk) {
                    const int v0 = I::g * s + 16 * chunk;
                    const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i *>(wq + v0));
                    __m128i magnitude = stored, w0 = stored;
                    if constexpr (I::design == Design::Bias) {
                        w0 = _mm_sub_epi8(stored, bias);
                        // The absolute value of -128 stays the byte 0x80, which the multiply below
                        // reads as unsigned 128.
                        magnitude = _mm_abs_epi8(w0);
                    }
                    // Operand order matters: _mm_maddubs_epi16 takes its first argument as
                    // unsigned and its second as signed, so the magnitude has to come first.
                    const auto step = [&](__m128i &acc, const int8_t *aq) {
                        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(aq + v0));
                        if constexpr (I::design == Design::Bias)
                            a = _mm_sign_epi8(a, w0);
                        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_maddubs_epi16(magnitude, a), scale));
                    };
                    step(acc0, aq0);
                    step(acc1, aq1);
                    step(acc2, aq2);
                    step(acc3, aq3);
                }
            }
            // Two levels of horizontal adds reduce each accumulator to its total and leave columns
            // J to J + 3 in lanes 0 to 3, the order of macc and of the float loads below.
            const __m128i isum = _mm_hadd_epi32(_mm_hadd_epi32(acc0, acc1), _mm_hadd_epi32(acc2, acc3));
            // Packed float steps round each lane exactly as the scalar steps do.
            __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(isum), wd);
            if constexpr (I::design == Design::Min)
                t = _mm_sub_ps(t, _mm_mul_ps(_mm_cvtepi32_ps(macc), _mm_set1_ps(W.dmin[lay.scaleIndex(R)])));
            t = _mm_mul_ps(t, _mm_loadu_ps(A.d + lay.scaleIndex(J)));
            _mm_storeu_ps(tileRow + J, _mm_add_ps(_mm_loadu_ps(tileRow + J), t));
        }
    }
}

template <typename I>
void ukernelFast(const void *w, const void *act, int rowOff, int colOff, Layout lay, float *tile, int ldc)
{
    ukernelSimd<I>(w, act, rowOff, colOff, lay, tile, ldc);
}

#else

// Without AVX the fast entry points and the _ref one run the same code.
template <typename I>
void ukernelFast(const void *w, const void *act, int rowOff, int colOff, Layout lay, float *tile, int ldc)
{
    ukernelScalar<I>(w, act, rowOff, colOff, lay, tile, ldc);
}

#endif

} // namespace

// Defines four C entry points per instance. _one ignores nsb and sb and passes the constant
// Layout{1, 0}, which lets an inlining compiler fold the index arithmetic; _multi passes them on;
// _ref runs the scalar form for either layout; the unsuffixed name chooses between the first two
// by nsb.
#define TILED_DEFINE_UKERNEL(name, I)                                                                          \
    extern "C" void tiled_ukernel_##name##_one(const void *w, const void *act, int rowOff, int colOff, int,    \
                                               int, float *tile, int ldc)                                      \
    {                                                                                                          \
        ukernelFast<I>(w, act, rowOff, colOff, Layout{1, 0}, tile, ldc);                                       \
    }                                                                                                          \
    extern "C" void tiled_ukernel_##name##_multi(const void *w, const void *act, int rowOff, int colOff,       \
                                                 int nsb, int sb, float *tile, int ldc)                        \
    {                                                                                                          \
        ukernelFast<I>(w, act, rowOff, colOff, Layout{nsb, sb}, tile, ldc);                                    \
    }                                                                                                          \
    extern "C" void tiled_ukernel_##name##_ref(const void *w, const void *act, int rowOff, int colOff,         \
                                               int nsb, int sb, float *tile, int ldc)                          \
    {                                                                                                          \
        ukernelScalar<I>(w, act, rowOff, colOff, Layout{nsb, sb}, tile, ldc);                                  \
    }                                                                                                          \
    extern "C" void tiled_ukernel_##name(const void *w, const void *act, int rowOff, int colOff, int nsb,      \
                                         int sb, float *tile, int ldc)                                         \
    {                                                                                                          \
        if (nsb == 1)                                                                                          \
            tiled_ukernel_##name##_one(w, act, rowOff, colOff, nsb, sb, tile, ldc);                            \
        else                                                                                                   \
            tiled_ukernel_##name##_multi(w, act, rowOff, colOff, nsb, sb, tile, ldc);                          \
    }

// Q5_K is unpacked into the same shape as Q4_K, 8 scales and 8 mins per superblock and no bias, so
// it needs no instance of its own. An I-quant type belongs to iq_g16 if its unpacker writes 16
// scales per superblock and to iq_g32 if it writes 8; the wrong one would step through the scales
// with the wrong stride.
TILED_DEFINE_UKERNEL(q2_K, Q2K)
TILED_DEFINE_UKERNEL(q3_K, Q3K)
TILED_DEFINE_UKERNEL(q6_K, Q6K)
TILED_DEFINE_UKERNEL(iq_g16, IqG16)
TILED_DEFINE_UKERNEL(q4_K, Q4K)
TILED_DEFINE_UKERNEL(iq_g32, IqG32)
