#pragma once
// Shared helpers of the tiled kernel tests: the table of the 13 weight types,
// random blocks with finite scales, aligned scratch, ggml's own CPU vec-dot
// (from the backend module) and the plain scalar model of the arithmetic.

#include "tiled/tiled.h"

#include "ggml-cpu.h"
#include "ggml-quants.h"
#include "ggml.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace tolvi::tiled::test {

using UnpackFn = void (*)(const void *, uint64_t, int, void *, int);
using PickerFn = void (*)(const void *, const void *, int, int, int, int, float *, int);
using DequantFn = void (*)(const void *, float *, int64_t);
using KernelFn = void (*)(const ggml_compute_params *, ggml_tensor *, int64_t, int64_t, int64_t, int64_t, void *);
using KernelIdFn = void (*)(ggml_tensor *, const ggml_tensor *, const void *, int64_t, int64_t, int64_t,
                            const tiled_row_mapping *, const void *const *, void *);

enum class Design { Min, Bias };

// One micro-kernel instance: its three forms and its arithmetic.
struct Instance {
    const char *name;
    PickerFn picker;
    PickerFn one;
    PickerFn multi;
    PickerFn ref;
    Design design;
    int bias;
    int g; // weights per sub-block scale
};

struct TypeInfo {
    const char *name;
    ggml_type type;
    size_t blockBytes;
    UnpackFn unpack;
    DequantFn dequant;
    const Instance *instance;
    KernelFn kernel;
    KernelIdFn kernelId;
    std::vector<size_t> halfOffsets; // the block's fp16 scale fields
};

const std::vector<Instance> &instances();
const std::vector<TypeInfo> &types();

// count random blocks whose fp16 scales are finite (magnitude up to maxScale).
std::vector<uint8_t> randomBlocks(const TypeInfo &t, size_t count, std::mt19937 &rng, float maxScale = 1.0f);
// Q8_K rows of random floats, quantised by ggml's reference quantiser.
std::vector<block_q8_K> randomQ8K(size_t rows, size_t blocksPerRow, std::mt19937 &rng);

// 64-byte aligned bytes, filled with a pattern.
struct Aligned {
    explicit Aligned(size_t bytes, uint8_t fill = 0);
    uint8_t *data() { return m_data.get(); }
    size_t size() const { return m_size; }

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size;
};

// ggml's own vec-dot of one weight row and one Q8_K row, from the CPU backend
// module that the tiled kernels are built into.
float ggmlVecDot(ggml_type type, int n, const void *weights, const void *q8k);

// The plain model: one superblock of one weight row (unpacked, nsb = 1) against
// one Q8_K block, as the exact integer sums and the float steps in their order.
struct SuperblockTerms {
    int64_t isum;
    int64_t msum;
    float wd;
    float wdmin;
    float ad;
};
SuperblockTerms modelTerms(const TypeInfo &t, const void *block, const block_q8_K &act);
// The same from a weight area that holds the block unpacked alone (row 0, nsb 1).
SuperblockTerms modelTermsUnpacked(const TypeInfo &t, const uint8_t *area, const block_q8_K &act);
float modelStep(Design design, const SuperblockTerms &terms);
// The product of weight rows and activation rows (nsb superblocks each), every
// entry its superblock contributions added in rising order onto 0, as the tile
// accumulates them; entry [r * columns + c]. magnitude holds, per entry, the
// sum of |isum * wd| + |msum * wdmin| times |ad| over the superblocks, the
// scale of the float rounding that any order of summation may differ by.
struct ModelProduct {
    std::vector<float> value;
    std::vector<double> magnitude;
};
ModelProduct modelProduct(const TypeInfo &t, const std::vector<const uint8_t *> &weightRows,
                          const std::vector<const block_q8_K *> &actRows, int nsb);

// Sets GGML_NO_BACKTRACE so that an abort inside a death test prints its
// message and ends, instead of attaching a debugger for a backtrace.
void quietAborts();

} // namespace tolvi::tiled::test
