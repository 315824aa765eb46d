// Unpackers of the five K-quant types into the byte-per-weight layout. The
// stored bytes are the raw quants (Q3_K and Q6_K keep their bias of 4 and 32,
// which the micro-kernels subtract), the sub-block scales and mins are the
// block's small integers, and d and dmin are the block's halves widened as they
// are, so that (d * scale) * q - dmin * min is ggml's own dequantised value.

#include "tiled_p.h"

using namespace tolvi::tiled;

namespace {

// ggml's K-quant rule for the eight 6-bit scales and mins in 12 bytes.
inline void scaleMinK4(int s, const uint8_t *q, int32_t &scale, int32_t &min)
{
    // The first four scales and mins are the low six bits of bytes 0 to 3 and 4 to 7. The other
    // four keep their low nibbles in bytes 8 to 11 and their top two bits in the spare bits of the
    // first eight. For s = 5 with q[9] = 0x3A, q[1] = 0x80 and q[5] = 0x40, scale is 10 + 32 = 42
    // and min is 3 + 16 = 19.
    if (s < 4) {
        scale = q[s] & 63;
        min = q[s + 4] & 63;
    } else {
        scale = (q[s + 4] & 0xF) | ((q[s - 4] >> 6) << 4);
        min = (q[s + 4] >> 4) | ((q[s] >> 6) << 4);
    }
}

} // namespace

extern "C" {

void tiled_unpack_q2_K(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_q2_K>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_q2_K &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.data.data.d);
            a.dmin[di] = halfToFloat(b.data.data.dmin);
            int32_t *scales = a.scales + rowSb * subBlocks16;
            int32_t *mins = a.mins + rowSb * subBlocks16;
            for (int s = 0; s < 16; ++s) {
                // One byte per 16 weights holds both factors, the scale in the low nibble and the
                // min in the high one.
                scales[s] = b.scales[s] & 0xF;
                mins[s] = b.scales[s] >> 4;
            }
            // The four 2-bit fields of a byte belong to weights 32 apart, not to neighbours. With
            // n = 1 and l = 5, a byte of 0xE4 puts 0, 1, 2 and 3 at weights 133, 165, 197 and 229.
            for (int n = 0; n < 2; ++n)
                for (int j = 0; j < 4; ++j)
                    for (int l = 0; l < 32; ++l)
                        q[128 * n + 32 * j + l] = (b.qs[32 * n + l] >> (2 * j)) & 3;
        });
}

// There is no minimum here: dmin and mins stay unwritten, because the bias kernel does not use
// their values.
void tiled_unpack_q3_K(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_q3_K>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_q3_K &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.d);
            int32_t *scales = a.scales + rowSb * subBlocks16;
            for (int s = 0; s < 16; ++s) {
                // The low four bits of scales 0 to 7 sit in the low nibbles of bytes 0 to 7, those
                // of 8 to 15 in the high nibbles. Bytes 8 to 11 add two bits each for four scales.
                // Scale 9 takes the high nibble of byte 1 and bits 4 and 5 of byte 9; with 4 and 1
                // there, it is 20 - 32 = -12.
                const int low = s < 8 ? (b.scales[s] & 0xF) : (b.scales[s - 8] >> 4);
                const int high = (b.scales[8 + s % 4] >> (2 * (s / 4))) & 3;
                scales[s] = (low | (high << 4)) - 32;
            }
            for (int n = 0; n < 2; ++n)
                for (int j = 0; j < 4; ++j)
                    for (int l = 0; l < 32; ++l) {
                        const int low = (b.qs[32 * n + l] >> (2 * j)) & 3;
                        // Each hmask byte serves eight weights, one bit for each pair of n and j.
                        // A set bit adds 4, so low = 1 is stored as 5, meaning 1 once the bias of
                        // 4 is gone, while a clear bit leaves 1, meaning -3.
                        const int high = (b.hmask[l] >> (4 * n + j)) & 1;
                        q[128 * n + 32 * j + l] = uint8_t(low | (high << 2));
                    }
        });
}

void tiled_unpack_q4_K(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_q4_K>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_q4_K &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.data.data.d);
            a.dmin[di] = halfToFloat(b.data.data.dmin);
            int32_t *scales = a.scales + rowSb * subBlocks8;
            int32_t *mins = a.mins + rowSb * subBlocks8;
            for (int s = 0; s < 8; ++s)
                scaleMinK4(s, b.scales, scales[s], mins[s]);
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 32; ++l) {
                    // Each run of 32 bytes fills two sub-blocks, low nibbles first. With c = 1 and
                    // l = 3, a byte of 0x7C puts 12 at weight 67 and 7 at weight 99.
                    q[64 * c + l] = b.qs[32 * c + l] & 0xF;
                    q[64 * c + 32 + l] = b.qs[32 * c + l] >> 4;
                }
        });
}

void tiled_unpack_q5_K(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_q5_K>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_q5_K &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.data.data.d);
            a.dmin[di] = halfToFloat(b.data.data.dmin);
            int32_t *scales = a.scales + rowSb * subBlocks8;
            int32_t *mins = a.mins + rowSb * subBlocks8;
            for (int s = 0; s < 8; ++s)
                scaleMinK4(s, b.scales, scales[s], mins[s]);
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < 32; ++l) {
                    // Each qh byte holds the fifth bit of eight weights, two for each c: bit 2c
                    // for the low nibble and bit 2c + 1 for the high one. A nibble of 9 with its
                    // bit set becomes 25, so stored values range over 0..31.
                    const uint8_t h = b.qh[l];
                    q[64 * c + l] = uint8_t((b.qs[32 * c + l] & 0xF) | (((h >> (2 * c)) & 1) << 4));
                    q[64 * c + 32 + l] = uint8_t((b.qs[32 * c + l] >> 4) | (((h >> (2 * c + 1)) & 1) << 4));
                }
        });
}

void tiled_unpack_q6_K(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb)
{
    unpackRows<block_q6_K>(src, rowStrideBlocks, nRows, w, nsb,
        [](const block_q6_K &b, WeightArea &a, int di, uint8_t *q, int rowSb) {
            a.d[di] = halfToFloat(b.d);
            // These scales are signed bytes and keep their sign when widened to 32 bits.
            int32_t *scales = a.scales + rowSb * subBlocks16;
            for (int s = 0; s < 16; ++s)
                scales[s] = b.scales[s];
            for (int n = 0; n < 2; ++n) {
                const uint8_t *L = b.ql + 64 * n;
                const uint8_t *H = b.qh + 32 * n;
                uint8_t *o = q + 128 * n;
                for (int l = 0; l < 32; ++l) {
                    // Four runs of 32 weights share the H byte, two bits each. The first and third
                    // runs split the nibbles of L[l], the second and fourth those of L[32 + l].
                    // With L[0] = 0x5A and H[0] = 0x24, o[0] is 10 and o[64] is 5 + 32 = 37, which
                    // the kernel reads as -22 and 5 after subtracting 32.
                    o[l] = uint8_t((L[l] & 0xF) | ((H[l] & 3) << 4));
                    o[32 + l] = uint8_t((L[32 + l] & 0xF) | (((H[l] >> 2) & 3) << 4));
                    o[64 + l] = uint8_t((L[l] >> 4) | (((H[l] >> 4) & 3) << 4));
                    o[96 + l] = uint8_t((L[32 + l] >> 4) | (((H[l] >> 6) & 3) << 4));
                }
            }
        });
}

} // extern "C"
