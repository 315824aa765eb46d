// Unpackers of the eight grid-based I-quant types. Every weight becomes a small
// signed integer w stored as the byte w + 128. The odd integer 2s + 1 of ggml's
// (0.5 + s) and (2s + 1) factors goes into the sub-block scale and the power of
// two (1/8, 1/4) into w_d, so (w_d * scale) * w is exactly ggml's dequantised
// value: only exact power-of-two scalings separate the two roundings.

// The C form of ggml's table section is the one that carries iq1s_grid.
#define GGML_COMMON_IMPL_C
#include "tiled_p.h"

#include <array>

#if defined(__AVX__)
#include <immintrin.h>
#endif

using namespace tolvi::tiled;

namespace {

// Each kvalues_iq4nl value plus 128, so an IQ4_XS nibble becomes its stored
// byte in one lookup.
const std::array<uint8_t, 16> iq4StoredBytes = [] {
    // The index is the raw nibble. A table value of -10, for example, is held as 118, which the
    // kernel turns back into -10 by subtracting 128.
    std::array<uint8_t, 16> t{};
    for (int n = 0; n < 16; ++n)
        t[n] = uint8_t(kvalues_iq4nl[n] + 128);
    return t;
}();

// Valid for w in -128..127, outside which the byte would wrap: -9 is stored as 119, 0 as 128 and 9
// as 137.
inline uint8_t stored(int w)
{
    return uint8_t(w + 128);
}

// Eight grid bytes with the negations of one sign byte applied.
inline void signedGroup8(const uint8_t *grid, uint8_t signs, uint8_t *out)
{
    // Bit j of signs belongs to byte j, lowest bit first. The negation has to come before the
    // bias: a grid byte of 25 becomes 128 + 25 = 153 with its bit clear and 128 - 25 = 103 with it
    // set.
    for (int j = 0; j < 8; ++j)
        out[j] = (signs >> j) & 1 ? stored(-int(grid[j])) : stored(grid[j]);
}

// An iq1s_grid entry: eight signed bytes of -1, 0 or +1, each taken as 8g + delta.
inline void iq1Group8(uint64_t entry, int delta, uint8_t *out)
{
    // Copied into int8_t so that the bytes for -1 read as negative. With g = -1 and delta = 1 the
    // weight is -7, stored as 121; the 1/8 held in d makes that -0.875, so the offset of an eighth
    // stays an integer here.
    int8_t g[8];
    std::memcpy(g, &entry, 8);
    for (int j = 0; j < 8; ++j)
        out[j] = stored(8 * g[j] + delta);
}

} // namespace

extern "C" {

// Each 32 weights use four index bytes and one 16-bit word that holds the remaining index bits,
// the scale and the sign of delta. As in the other unpackers of this file, dmin and mins are left
// unwritten, since the bias kernels make no use of their values.
void tiled_unpack_iq1_s(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq1_s>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq1_s &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            // Dividing by 8 loses nothing: the smallest nonzero half, 2^-24, becomes 2^-27, still
            // a normal float.
            a.d[di] = halfToFloat(b.d) * 0.125f;
            int32_t *scales = a.scales + rowSb * subBlocks8;
            for (int ib = 0; ib < 8; ++ib) {
                const uint16_t qh = b.qh[ib];
                // Bits 12 to 14 hold s and bit 15 the sign of delta. For qh = 0xB00A, s is 3, so
                // the scale is 7, and delta is -1.
                scales[ib] = 2 * ((qh >> 12) & 7) + 1;
                const int delta = (qh & 0x8000) ? -1 : 1;
                for (int l = 0; l < 4; ++l) {
                    // Three bits per group of eight weights extend the index byte to 11 bits. With
                    // qh = 0xB00A the first group gets 2, so an index byte of 5 selects entry 2 *
                    // 256 + 5 = 517.
                    const int index = b.qs[4 * ib + l] | (((qh >> (3 * l)) & 7) << 8);
                    iq1Group8(iq1s_grid[index], delta, q + 32 * ib + 8 * l);
                }
            }
        });
}

// Differs from iq1_s in having one scale per 16 weights and a delta for each group of eight. The
// block has no d field of its own: its bits are spread over the scale words.
void tiled_unpack_iq1_m(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq1_m>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq1_m &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            uint16_t sc[4];
            for (int k = 0; k < 4; ++k)
                sc[k] = readU16(b.scales + 2 * k);
            // Each scale word carries 12 bits of scales and, in its top four bits, one nibble of
            // the half-precision d, lowest nibble first. Top nibbles 1, 2, 3 and 4 give D =
            // 0x4321.
            const uint16_t D = uint16_t((sc[0] >> 12) | ((sc[1] >> 8) & 0x00F0) | ((sc[2] >> 4) & 0x0F00) | (sc[3] & 0xF000));
            a.d[di] = halfToFloat(D) * 0.125f;
            int32_t *scales = a.scales + rowSb * subBlocks16;
            for (int ib = 0; ib < 8; ++ib) {
                // One word serves two 32-weight blocks with four 3-bit scales. Block 3 uses word 1
                // with k = 6, so its scales come from bits 6 to 8 and 9 to 11, below the nibble
                // that belongs to d.
                const uint16_t word = sc[ib / 2];
                const int k = 6 * (ib % 2);
                scales[2 * ib] = 2 * ((word >> k) & 7) + 1;
                scales[2 * ib + 1] = 2 * ((word >> (k + 3)) & 7) + 1;
                for (int l = 0; l < 4; ++l) {
                    // One byte serves two groups, the low nibble for even l and the high one for
                    // odd l. Within a nibble three bits extend the index and the top bit makes
                    // delta -1: for 0x9A, group 0 gets 2 and group 1 gets 1, both with delta -1.
                    const uint8_t qh = b.qh[2 * ib + l / 2];
                    const int high = (l % 2 == 0) ? (qh & 7) : ((qh >> 4) & 7);
                    const int deltaBit = (l % 2 == 0) ? (qh & 0x08) : (qh & 0x80);
                    const int index = b.qs[4 * ib + l] | (high << 8);
                    iq1Group8(iq1s_grid[index], deltaBit ? -1 : 1, q + 32 * ib + 8 * l);
                }
            }
        });
}

void tiled_unpack_iq2_xxs(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq2_xxs>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq2_xxs &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.d) * 0.125f;
            int32_t *scales = a.scales + rowSb * subBlocks8;
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(b.qs);
            for (int ib = 0; ib < 8; ++ib) {
                // Each 32 weights take eight bytes: A holds four 8-bit grid indices, B four 7-bit
                // sign codes and, in its top four bits, the scale. A top nibble of 5 gives the
                // scale 11.
                const uint32_t A = readU32(bytes + 8 * ib);
                const uint32_t B = readU32(bytes + 8 * ib + 4);
                scales[ib] = int32_t(2 * (B >> 28) + 1);
                for (int l = 0; l < 4; ++l) {
                    const uint64_t entry = iq2xxs_grid[(A >> (8 * l)) & 0xFF];
                    // ksigns_iq2xs expands a 7-bit code to the eight sign bits signedGroup8
                    // expects, so the code cannot be passed directly.
                    signedGroup8(reinterpret_cast<const uint8_t *>(&entry), ksigns_iq2xs[(B >> (7 * l)) & 127],
                                 q + 32 * ib + 8 * l);
                }
            }
        });
}

void tiled_unpack_iq2_xs(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq2_xs>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq2_xs &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.d) * 0.125f;
            int32_t *scales = a.scales + rowSb * subBlocks16;
            for (int ib = 0; ib < 8; ++ib) {
                // The low nibble scales the first 16 weights of the block, the high nibble the
                // other 16: a byte of 0x52 gives 5 and 11.
                scales[2 * ib] = 2 * (b.scales[ib] & 0xF) + 1;
                scales[2 * ib + 1] = 2 * (b.scales[ib] >> 4) + 1;
                for (int l = 0; l < 4; ++l) {
                    // Nine bits of index and seven of sign code share the word: 0x0605 selects
                    // grid entry 5 and sign code 3.
                    const uint16_t v = b.qs[4 * ib + l];
                    const uint64_t entry = iq2xs_grid[v & 511];
                    signedGroup8(reinterpret_cast<const uint8_t *>(&entry), ksigns_iq2xs[v >> 9], q + 32 * ib + 8 * l);
                }
            }
        });
}

void tiled_unpack_iq2_s(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq2_s>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq2_s &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.d) * 0.125f;
            int32_t *scales = a.scales + rowSb * subBlocks16;
            // The first QK_K / 8 bytes of qs are index bytes, one per eight weights; the sign
            // bytes follow. They hold all eight signs, so they need no table lookup.
            const uint8_t *signs = b.qs + QK_K / 8;
            for (int ib = 0; ib < 8; ++ib) {
                scales[2 * ib] = 2 * (b.scales[ib] & 0xF) + 1;
                scales[2 * ib + 1] = 2 * (b.scales[ib] >> 4) + 1;
                for (int l = 0; l < 4; ++l) {
                    // Two bits of qh per group extend the index to 10 bits. With qh = 0xE4, group
                    // 2 gets 2, so an index byte of 5 selects entry 517.
                    const int index = b.qs[4 * ib + l] | (((b.qh[ib] >> (2 * l)) & 3) << 8);
                    const uint64_t entry = iq2s_grid[index];
                    signedGroup8(reinterpret_cast<const uint8_t *>(&entry), signs[4 * ib + l], q + 32 * ib + 8 * l);
                }
            }
        });
}

void tiled_unpack_iq3_xxs(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq3_xxs>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq3_xxs &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            // The factor is 1/4 here, not 1/8, matching this type's own power of two.
            a.d[di] = halfToFloat(b.d) * 0.25f;
            int32_t *scales = a.scales + rowSb * subBlocks8;
            const uint8_t *indices = b.qs;
            // The QK_K / 4 index bytes come first, one per four weights, followed by one 32-bit
            // word per 32 weights with four 7-bit sign codes and the 4-bit scale on top.
            const uint8_t *words = b.qs + QK_K / 4;
            for (int ib = 0; ib < 8; ++ib) {
                const uint32_t A = readU32(words + 4 * ib);
                scales[ib] = int32_t(2 * (A >> 28) + 1);
                // A grid entry covers four weights but a sign byte covers eight, so the eight
                // entries are gathered into 32 magnitudes before the signs are applied.
                uint8_t grid[32];
                for (int k = 0; k < 8; ++k) {
                    const uint32_t entry = iq3xxs_grid[indices[8 * ib + k]];
                    std::memcpy(grid + 4 * k, &entry, 4);
                }
                for (int l = 0; l < 4; ++l)
                    signedGroup8(grid + 8 * l, ksigns_iq2xs[(A >> (7 * l)) & 127], q + 32 * ib + 8 * l);
            }
        });
}

void tiled_unpack_iq3_s(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq3_s>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq3_s &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            // No power of two is split off here: the factor is the integer 2s + 1 itself, so d is
            // used as it is.
            a.d[di] = halfToFloat(b.d);
            int32_t *scales = a.scales + rowSb * subBlocks8;
            for (int ib = 0; ib < 8; ++ib) {
                // Two consecutive 32-weight blocks share a scale byte, the even one in the low
                // nibble.
                const int nibble = (ib % 2 == 0) ? (b.scales[ib / 2] & 0xF) : (b.scales[ib / 2] >> 4);
                scales[ib] = 2 * nibble + 1;
                uint8_t grid[32];
                for (int k = 0; k < 8; ++k) {
                    // Bit k of qh is the ninth index bit of entry k: an index byte of 7 with its
                    // bit set selects 263.
                    const int index = b.qs[8 * ib + k] | (((b.qh[ib] >> k) & 1) << 8);
                    const uint32_t entry = iq3s_grid[index];
                    std::memcpy(grid + 4 * k, &entry, 4);
                }
                for (int l = 0; l < 4; ++l)
                    signedGroup8(grid + 8 * l, b.signs[4 * ib + l], q + 32 * ib + 8 * l);
            }
        });
}

void tiled_unpack_iq4_xs(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_iq4_xs>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_iq4_xs &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.d);
            int32_t *scales = a.scales + rowSb * subBlocks8;
            for (int ib = 0; ib < 8; ++ib) {
                // Six bits from two fields, less 32, give a signed scale in -32..31. Block 3 takes
                // the high nibble of scales_l[1] and bits 6 and 7 of scales_h; with 5 and 2 there,
                // it is 5 + 32 - 32 = 5. The kernel's 16-bit multiply is signed, so negative
                // scales need no special case.
                const int low = (b.scales_l[ib / 2] >> (4 * (ib % 2))) & 0xF;
                const int high = (b.scales_h >> (2 * ib)) & 3;
                scales[ib] = (low | (high << 4)) - 32;
            }
#if defined(__AVX__)
            // One byte shuffle looks up 16 nibbles; the compiler cannot find it
            // in the loop below, which made IQ4_XS the slowest unpack by far.
            const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iq4StoredBytes.data()));
            const __m128i nibble = _mm_set1_epi8(0x0F);
            for (int ib = 0; ib < 8; ++ib) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b.qs + 16 * ib));
                const __m128i low = _mm_shuffle_epi8(table, _mm_and_si128(v, nibble));
                // The shift works on 16-bit units and pulls bits of the neighbouring byte into
                // each upper half; without the mask they would corrupt the lookup index.
                const __m128i high = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 32 * ib), low);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 32 * ib + 16), high);
            }
#else
            // Writes the same bytes as the shuffle: low nibbles to the first 16 weights of a
            // block, high nibbles to the next 16.
            for (int ib = 0; ib < 8; ++ib)
                for (int t = 0; t < 16; ++t) {
                    const uint8_t v = b.qs[16 * ib + t];
                    q[32 * ib + t] = iq4StoredBytes[v & 0xF];
                    q[32 * ib + 16 + t] = iq4StoredBytes[v >> 4];
                }
#endif
        });
}

} // extern "C"
