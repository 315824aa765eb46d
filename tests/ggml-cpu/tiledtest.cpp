/*
 * Supplies the tile tests with type tables, random inputs and reference results. The tables tie
 * each weight type to its unpacker, its dequantiser and the micro-kernel instance that computes
 * it. The scalar model unpacks one superblock, forms exact integer sums from it and only then
 * applies the float scales, so its results can be compared with the kernels bit for bit. A second
 * reference, ggml's own vec-dot, is looked up in the CPU backend module at run time.
 */
#include "tiledtest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolvi::tiled::test {

namespace {

// The lambda captures nothing, so it converts to a plain DequantFn; it exists to cast the untyped
// block pointer to the type's own struct.
#define DEQUANT(type) \
    [](const void *x, float *y, int64_t k) { dequantize_row_##type(static_cast<const block_##type *>(x), y, k); }

#define INSTANCE(name, design, bias, g)                                                                    \
    Instance { #name, tiled_ukernel_##name, tiled_ukernel_##name##_one, tiled_ukernel_##name##_multi,     \
               tiled_ukernel_##name##_ref, design, bias, g }

// The trailing arguments are the byte offsets of the block's fp16 scales, which randomBlocks
// overwrites with finite values.
#define TYPE(type, TYPE, inst, ...)                                                                       \
    TypeInfo { #type, GGML_TYPE_##TYPE, sizeof(block_##type), tiled_unpack_##type, DEQUANT(type),          \
               &instances()[inst], tiled_kernel_##type, tiled_kernel_id_##type, {__VA_ARGS__} }

// These are indices into instances(), so both lists must keep the same order; G32, for example, is
// 5.
enum { Q2, Q3, Q6, G16, Q4, G32 };

// A maxScale of zero or less selects raw bit patterns instead of a bounded uniform value.
uint16_t randomFiniteHalf(std::mt19937 &rng, float maxScale)
{
    if (maxScale > 0) {
        std::uniform_real_distribution<float> dist(-maxScale, maxScale);
        return ggml_fp32_to_fp16(dist(rng));
    }
    // Any finite half, subnormals and the largest magnitudes included.
    uint16_t h;
    // An exponent field of all ones means infinity or NaN, so such patterns are drawn again;
    // 0x7BFF, the largest finite half, passes.
    do {
        h = uint16_t(rng());
    } while ((h & 0x7C00) == 0x7C00);
    return h;
}

} // namespace

// types() keeps pointers to these elements, which stay valid because the static vector is never
// changed after it is built.
const std::vector<Instance> &instances()
{
    static const std::vector<Instance> all = {
        INSTANCE(q2_K, Design::Min, 0, 16),      INSTANCE(q3_K, Design::Bias, 4, 16),
        INSTANCE(q6_K, Design::Bias, 32, 16),    INSTANCE(iq_g16, Design::Bias, 128, 16),
        INSTANCE(q4_K, Design::Min, 0, 32),      INSTANCE(iq_g32, Design::Bias, 128, 32),
    };
    return all;
}

const std::vector<TypeInfo> &types()
{
    static const std::vector<TypeInfo> all = {
        TYPE(q2_K, Q2_K, Q2, 80, 82),
        TYPE(q3_K, Q3_K, Q3, 108),
        TYPE(q4_K, Q4_K, Q4, 0, 2),
        TYPE(q5_K, Q5_K, Q4, 0, 2),
        TYPE(q6_K, Q6_K, Q6, 208),
        TYPE(iq1_s, IQ1_S, G32, 0),
        TYPE(iq1_m, IQ1_M, G16), // its scale is spread over the top nibbles of four words
        TYPE(iq2_xxs, IQ2_XXS, G32, 0),
        TYPE(iq2_xs, IQ2_XS, G16, 0),
        TYPE(iq2_s, IQ2_S, G16, 0),
        TYPE(iq3_xxs, IQ3_XXS, G32, 0),
        TYPE(iq3_s, IQ3_S, G32, 0),
        TYPE(iq4_xs, IQ4_XS, G32, 0),
    };
    return all;
}

// Fills whole blocks with random bytes first and then replaces just the scales, so all other
// fields take arbitrary bit patterns.
std::vector<uint8_t> randomBlocks(const TypeInfo &t, size_t count, std::mt19937 &rng, float maxScale)
{
    std::vector<uint8_t> bytes(t.blockBytes * count);
    for (uint8_t &b : bytes)
        b = uint8_t(rng());
    for (size_t i = 0; i < count; ++i) {
        uint8_t *block = bytes.data() + i * t.blockBytes;
        for (size_t offset : t.halfOffsets) {
            const uint16_t h = randomFiniteHalf(rng, maxScale);
            std::memcpy(block + offset, &h, 2);
        }
        if (t.type == GGML_TYPE_IQ1_M) {
            const uint16_t h = randomFiniteHalf(rng, maxScale);
            uint8_t *scales = block + offsetof(block_iq1_m, scales);
            // Puts nibble k of the half, lowest first, into the top of byte 2k + 1 and keeps that
            // byte's low four bits. For 0x3C00, bytes 1, 3, 5 and 7 receive 0, 0, C and 3.
            for (int k = 0; k < 4; ++k) {
                uint8_t &top = scales[2 * k + 1];
                top = uint8_t((top & 0x0F) | (((h >> (4 * k)) & 0xF) << 4));
            }
        }
    }
    return bytes;
}

// All rows are quantised in one call as a single long row, so row r starts at block r *
// blocksPerRow of the result.
std::vector<block_q8_K> randomQ8K(size_t rows, size_t blocksPerRow, std::mt19937 &rng)
{
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> values(rows * blocksPerRow * QK_K);
    for (float &v : values)
        v = dist(rng);
    std::vector<block_q8_K> out(rows * blocksPerRow);
    quantize_row_q8_K_ref(values.data(), out.data(), int64_t(values.size()));
    return out;
}

// std::aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes allocate 128;
// the fill and size() still cover just the 100 requested.
Aligned::Aligned(size_t bytes, uint8_t fill)
    : m_data(static_cast<uint8_t *>(std::aligned_alloc(64, (bytes + 63) / 64 * 64))), m_size(bytes)
{
    std::memset(m_data.get(), fill, bytes);
}

float ggmlVecDot(ggml_type type, int n, const void *weights, const void *q8k)
{
    using TraitsFn = const ggml_type_traits_cpu *(*)(ggml_type);
    // The lookup runs once and its result is kept. If it throws, the static stays uninitialised
    // and the next call tries again. The module is left open because the returned function pointer
    // lives in it.
    static TraitsFn traits = [] {
        void *module = dlopen(TOLVI_GGML_CPU_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            throw std::runtime_error(std::string("cannot open the CPU backend: ") + dlerror());
        auto init = reinterpret_cast<void (*)()>(dlsym(module, "ggml_cpu_init"));
        auto get = reinterpret_cast<TraitsFn>(dlsym(module, "ggml_get_type_traits_cpu"));
        if (!init || !get)
            throw std::runtime_error("the CPU backend lacks its type traits");
        // Initialises the module's own CPU state before any of its kernels is called.
        init();
        return get;
    }();
    const ggml_type_traits_cpu *t = traits(type);
    EXPECT_EQ(t->vec_dot_type, GGML_TYPE_Q8_K);
    float s = 0;
    t->vec_dot(n, &s, 0, weights, 0, q8k, 0, 1);
    return s;
}

// The scratch area is shared by all calls and overwritten each time, so nothing may hold on to its
// contents.
SuperblockTerms modelTerms(const TypeInfo &t, const void *block, const block_q8_K &act)
{
    static Aligned area(TILED_W_AREA_BYTES);
    t.unpack(block, 1, 1, area.data(), 1);
    return modelTermsUnpacked(t, area.data(), act);
}

SuperblockTerms modelTermsUnpacked(const TypeInfo &t, const uint8_t *area, const block_q8_K &act)
{
    const uint8_t *q = area + TILED_W_Q;
    float wd, wdmin;
    std::memcpy(&wd, area + TILED_W_D, 4);
    std::memcpy(&wdmin, area + TILED_W_DMIN, 4);
    const int32_t *scales = reinterpret_cast<const int32_t *>(area + TILED_W_SCALES);
    const int32_t *mins = reinterpret_cast<const int32_t *>(area + TILED_W_MINS);

    const Instance &in = *t.instance;
    // The bias design has no minimum, and its unpackers leave that field untouched; zero keeps
    // leftover bytes out of the terms.
    SuperblockTerms terms{0, 0, wd, in.design == Design::Min ? wdmin : 0.0f, act.d};
    for (int s = 0; s < QK_K / in.g; ++s) {
        int64_t dot = 0;
        for (int v = in.g * s; v < in.g * (s + 1); ++v) {
            // The subtraction wraps in eight bits before the sign is read: with bias 128, byte 1
            // becomes 129 and so -127; with bias 32, byte 63 becomes 31.
            const int w = in.design == Design::Bias ? int(int8_t(uint8_t(q[v] - in.bias))) : int(q[v]);
            dot += int64_t(w) * act.qs[v];
        }
        terms.isum += int64_t(int16_t(scales[s])) * dot;
        if (in.design == Design::Min) {
            int64_t bsum = 0;
            // Each block sum covers 16 activations, so a sub-block of 32 weights adds two:
            // sub-block 3 takes groups 6 and 7.
            for (int k = s * in.g / 16; k < (s + 1) * in.g / 16; ++k)
                bsum += act.bsums[k];
            terms.msum += int64_t(mins[s]) * bsum;
        }
    }
    return terms;
}

// The order of the multiplications matters: each step rounds, and the kernels are compared bit for
// bit, so multiplying wd by ad first could change the last bit.
float modelStep(Design design, const SuperblockTerms &t)
{
    if (design == Design::Bias)
        return (float(t.isum) * t.wd) * t.ad;
    return (float(t.isum) * t.wd - float(t.msum) * t.wdmin) * t.ad;
}

// Each weight block is unpacked once and used for every column. The superblock loop lies outside
// the column loop, yet each entry still receives its contributions in rising order. Every
// activation row must hold at least nsb blocks.
ModelProduct modelProduct(const TypeInfo &t, const std::vector<const uint8_t *> &weightRows,
                          const std::vector<const block_q8_K *> &actRows, int nsb)
{
    const size_t cols = actRows.size();
    ModelProduct out{std::vector<float>(weightRows.size() * cols, 0.0f), std::vector<double>(weightRows.size() * cols, 0.0)};
    Aligned area(TILED_W_AREA_BYTES);
    for (size_t r = 0; r < weightRows.size(); ++r) {
        for (int sb = 0; sb < nsb; ++sb) {
            t.unpack(weightRows[r] + size_t(sb) * t.blockBytes, 1, 1, area.data(), 1);
            for (size_t c = 0; c < cols; ++c) {
                const SuperblockTerms terms = modelTermsUnpacked(t, area.data(), actRows[c][sb]);
                float &v = out.value[r * cols + c];
                v = v + modelStep(t.instance->design, terms);
                out.magnitude[r * cols + c] += (std::abs(double(terms.isum) * terms.wd) +
                                                std::abs(double(terms.msum) * terms.wdmin)) * std::abs(double(terms.ad));
            }
        }
    }
    return out;
}

// Must run before the death assertion. The threadsafe style starts the test program anew for the
// child, which inherits the environment variable set here.
void quietAborts()
{
    setenv("GGML_NO_BACKTRACE", "1", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

} // namespace tolvi::tiled::test
