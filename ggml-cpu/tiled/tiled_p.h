#pragma once
// Helpers shared by the tiled sources, nowhere else.

#include "tiled.h"

#include <cstdint>
#include <cstring>

#include "ggml.h"

// ggml's block layouts and lookup tables, compiled into each source that needs
// them as read-only copies straight from ggml's header.
#define GGML_COMMON_DECL_CPP
#include "ggml-common.h"

namespace tolvi::tiled {

constexpr int subBlocks16 = 16; // S for 16-weight sub-blocks
constexpr int subBlocks8 = 8;   // S for 32-weight sub-blocks

// Typed views of the weight area.
struct WeightArea {
    uint8_t *q;
    float *d;
    float *dmin;
    int32_t *scales;
    int32_t *mins;

    explicit WeightArea(void *w)
        : q(static_cast<uint8_t *>(w) + TILED_W_Q),
          d(reinterpret_cast<float *>(static_cast<uint8_t *>(w) + TILED_W_D)),
          dmin(reinterpret_cast<float *>(static_cast<uint8_t *>(w) + TILED_W_DMIN)),
          scales(reinterpret_cast<int32_t *>(static_cast<uint8_t *>(w) + TILED_W_SCALES)),
          mins(reinterpret_cast<int32_t *>(static_cast<uint8_t *>(w) + TILED_W_MINS)) {}
};

struct ConstWeightArea {
    const uint8_t *q;
    const float *d;
    const float *dmin;
    const int32_t *scales;
    const int32_t *mins;

    explicit ConstWeightArea(const void *w)
        : q(static_cast<const uint8_t *>(w) + TILED_W_Q),
          d(reinterpret_cast<const float *>(static_cast<const uint8_t *>(w) + TILED_W_D)),
          dmin(reinterpret_cast<const float *>(static_cast<const uint8_t *>(w) + TILED_W_DMIN)),
          scales(reinterpret_cast<const int32_t *>(static_cast<const uint8_t *>(w) + TILED_W_SCALES)),
          mins(reinterpret_cast<const int32_t *>(static_cast<const uint8_t *>(w) + TILED_W_MINS)) {}
};

struct ActArea {
    int8_t *q;
    int32_t *bsums;
    float *d;

    explicit ActArea(void *a)
        : q(reinterpret_cast<int8_t *>(static_cast<uint8_t *>(a) + TILED_A_Q)),
          bsums(reinterpret_cast<int32_t *>(static_cast<uint8_t *>(a) + TILED_A_BSUMS)),
          d(reinterpret_cast<float *>(static_cast<uint8_t *>(a) + TILED_A_D)) {}
};

struct ConstActArea {
    const int8_t *q;
    const int32_t *bsums;
    const float *d;

    explicit ConstActArea(const void *a)
        : q(reinterpret_cast<const int8_t *>(static_cast<const uint8_t *>(a) + TILED_A_Q)),
          bsums(reinterpret_cast<const int32_t *>(static_cast<const uint8_t *>(a) + TILED_A_BSUMS)),
          d(reinterpret_cast<const float *>(static_cast<const uint8_t *>(a) + TILED_A_D)) {}
};

// The assertions report a fixed source name and line, never this file's.
inline void check(bool ok, int line, const char *text)
{
    if (!ok) [[unlikely]]
        ggml_abort(TILED_ASSERT_FILE, line, "GGML_ASSERT(%s) failed", text);
}

inline float halfToFloat(ggml_half h)
{
    return ggml_fp16_to_fp32(h);
}

inline uint16_t readU16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t readU32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The shape every unpacker shares: superblocks outer, rows inner; Block is
// ggml's block struct, and unpackOne writes one row's superblock whole.
template <typename Block, typename UnpackOne>
inline void unpackRows(const void *src, uint64_t rowStrideBlocks, int nRows, void *w, int nsb, UnpackOne unpackOne)
{
    check(nRows <= TILED_TILE_ROWS, TILED_LINE_UNPACK_ROWS, "n_rows <= TILED_TILE_ROWS");
    if (nRows <= 0 || nsb <= 0)
        return;
    WeightArea area(w);
    const Block *blocks = static_cast<const Block *>(src);
    for (int i = 0; i < nsb; ++i) {
        for (int r = 0; r < nRows; ++r) {
            const Block &b = blocks[uint64_t(r) * rowStrideBlocks + uint64_t(i)];
            const int rowSb = r * nsb + i;
            unpackOne(b, area, i * 16 + r, area.q + size_t(rowSb) * QK_K, rowSb);
        }
    }
}

} // namespace tolvi::tiled
