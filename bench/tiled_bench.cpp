// Throughput of the tiled quantised multiplication on one thread, in GMAC/s
// (multiply-accumulates of one weight and one activation), for Q4_K and IQ4_XS
// weights at 8, 16, 64 and 256 activation columns. Measured in the same run:
//  - ggml's own path for the same product: its CPU vec-dot of each weight row
//    with each Q8_K column, as its matrix multiplication does on one thread;
//  - the ceiling of this processor's 128-bit int8 arithmetic: the unsigned x
//    signed byte multiply-add, the 16-bit multiply-add and the 32-bit add that
//    the micro-kernels spend on every 16 byte products, on 8 independent
//    accumulators so that only throughput counts.
// The inputs come from a fixed seed, so every run multiplies the same numbers.

#include "tiled/tiled.h"

#include "ggml-cpu-impl.h"
#include "ggml-cpu.h"
#include "ggml-quants.h"
#include "ggml.h"

#include "benchmain.h"

#include <dlfcn.h>
#include <immintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int64_t weightRows = 256;
constexpr int64_t rowLength = 4096; // 16 superblocks

using KernelFn = void (*)(const ggml_compute_params *, ggml_tensor *, int64_t, int64_t, int64_t, int64_t, void *);

struct WeightType {
    const char *name;
    ggml_type type;
    KernelFn kernel;
    size_t halfOffset; // the block's fp16 scale; Q4_K has a second one after it
    int halves;
};

const WeightType weightTypes[] = {
    {"q4_K", GGML_TYPE_Q4_K, tiled_kernel_q4_K, 0, 2},
    {"iq4_xs", GGML_TYPE_IQ4_XS, tiled_kernel_iq4_xs, 0, 1},
};

const ggml_type_traits_cpu *cpuTraits(ggml_type type)
{
    using TraitsFn = const ggml_type_traits_cpu *(*)(ggml_type);
    static TraitsFn get = [] {
        void *module = dlopen(TOLVI_GGML_CPU_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "tiled_bench: cannot open the CPU backend: %s\n", dlerror());
            std::exit(1);
        }
        reinterpret_cast<void (*)()>(dlsym(module, "ggml_cpu_init"))();
        return reinterpret_cast<TraitsFn>(dlsym(module, "ggml_get_type_traits_cpu"));
    }();
    return get(type);
}

// One plain multiplication node of the type with n columns, its src1 already
// in Q8_K, and a thread's scratch slice.
struct Problem {
    Problem(const WeightType &w, int64_t n)
        : ctx(ggml_init({size_t(rowLength / QK_K) * (weightRows * ggml_type_size(w.type) + n * sizeof(block_q8_K)) +
                             size_t(weightRows * n * 4) + 8 * ggml_tensor_overhead(),
                         nullptr, false})),
          scratch(static_cast<uint8_t *>(std::aligned_alloc(64, TILED_THREAD_SCRATCH_BYTES)))
    {
        std::mt19937 rng(20261221);
        src0 = ggml_new_tensor_2d(ctx, w.type, rowLength, weightRows);
        uint8_t *bytes = static_cast<uint8_t *>(src0->data);
        for (size_t i = 0; i < ggml_nbytes(src0); ++i)
            bytes[i] = uint8_t(rng());
        std::uniform_real_distribution<float> scale(-0.02f, 0.02f);
        const size_t blockBytes = ggml_type_size(w.type);
        for (size_t b = 0; b < ggml_nbytes(src0) / blockBytes; ++b)
            for (int h = 0; h < w.halves; ++h) {
                const ggml_fp16_t half = ggml_fp32_to_fp16(scale(rng));
                std::memcpy(bytes + b * blockBytes + w.halfOffset + 2 * h, &half, 2);
            }
        src1 = ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_K, rowLength, n);
        std::normal_distribution<float> value(0.0f, 1.0f);
        std::vector<float> x(size_t(rowLength * n));
        for (float &f : x)
            f = value(rng);
        quantize_row_q8_K_ref(x.data(), static_cast<block_q8_K *>(src1->data), int64_t(x.size()));
        dst = ggml_mul_mat(ctx, src0, src1);
        params = {0, 1, 0, nullptr, nullptr, false};
    }
    ~Problem()
    {
        ggml_free(ctx);
        std::free(scratch);
    }

    ggml_context *ctx;
    uint8_t *scratch;
    ggml_tensor *src0, *src1, *dst;
    ggml_compute_params params;
};

void setThroughput(benchmark::State &state, int64_t n)
{
    state.counters["GMAC/s"] = benchmark::Counter(double(weightRows * n * rowLength) * 1e-9,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void tiledKernel(benchmark::State &state, const WeightType &w)
{
    const int64_t n = state.range(0);
    Problem p(w, n);
    for (auto _ : state) {
        w.kernel(&p.params, p.dst, 0, weightRows, 0, n, p.scratch);
        benchmark::ClobberMemory();
    }
    setThroughput(state, n);
}

void ggmlVecDot(benchmark::State &state, const WeightType &w)
{
    const int64_t n = state.range(0);
    Problem p(w, n);
    const ggml_type_traits_cpu *traits = cpuTraits(w.type);
    float *out = static_cast<float *>(p.dst->data);
    for (auto _ : state) {
        for (int64_t c = 0; c < n; ++c) {
            const char *column = static_cast<const char *>(p.src1->data) + c * p.src1->nb[1];
            for (int64_t r = 0; r < weightRows; ++r)
                traits->vec_dot(int(rowLength), &out[c * weightRows + r], 0,
                                static_cast<const char *>(p.src0->data) + r * p.src0->nb[1], 0, column, 0, 1);
        }
        benchmark::ClobberMemory();
    }
    setThroughput(state, n);
}

// 8 independent chains of the micro-kernels' per-16-products sequence; the
// empty asm keeps the compiler from hoisting or merging the multiplies.
__attribute__((target("avx"))) int64_t int8Ceiling(int64_t rounds)
{
    __m128i w = _mm_set1_epi8(3), s = _mm_set1_epi16(1);
    __m128i a0 = _mm_set1_epi8(1), a1 = _mm_set1_epi8(2), a2 = _mm_set1_epi8(3), a3 = _mm_set1_epi8(4);
    __m128i a4 = _mm_set1_epi8(5), a5 = _mm_set1_epi8(6), a6 = _mm_set1_epi8(7), a7 = _mm_set1_epi8(8);
    __m128i c0 = _mm_setzero_si128(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0;
    for (int64_t i = 0; i < rounds; ++i) {
        asm volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6), "+x"(a7));
        c0 = _mm_add_epi32(c0, _mm_madd_epi16(_mm_maddubs_epi16(w, a0), s));
        c1 = _mm_add_epi32(c1, _mm_madd_epi16(_mm_maddubs_epi16(w, a1), s));
        c2 = _mm_add_epi32(c2, _mm_madd_epi16(_mm_maddubs_epi16(w, a2), s));
        c3 = _mm_add_epi32(c3, _mm_madd_epi16(_mm_maddubs_epi16(w, a3), s));
        c4 = _mm_add_epi32(c4, _mm_madd_epi16(_mm_maddubs_epi16(w, a4), s));
        c5 = _mm_add_epi32(c5, _mm_madd_epi16(_mm_maddubs_epi16(w, a5), s));
        c6 = _mm_add_epi32(c6, _mm_madd_epi16(_mm_maddubs_epi16(w, a6), s));
        c7 = _mm_add_epi32(c7, _mm_madd_epi16(_mm_maddubs_epi16(w, a7), s));
    }
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(c0, c1), _mm_add_epi32(c2, c3)),
                                      _mm_add_epi32(_mm_add_epi32(c4, c5), _mm_add_epi32(c6, c7)));
    return _mm_cvtsi128_si32(sum);
}

void BM_Int8Ceiling(benchmark::State &state)
{
    constexpr int64_t rounds = 1 << 16;
    for (auto _ : state)
        benchmark::DoNotOptimize(int8Ceiling(rounds));
    state.counters["GMAC/s"] = benchmark::Counter(double(rounds * 8 * 16) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps every run's GMAC/s so that the ratios can be printed after the table;
// with --benchmark_repetitions the median stands for the benchmark, since a
// shared machine makes single runs swing by a third.
class RatioReporter : public tolvi::bench::CheckedReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        CheckedReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || !r.counters.count("GMAC/s"))
                continue;
            const double rate = r.counters.at("GMAC/s").value;
            if (r.run_type == Run::RT_Iteration && !medians.count(r.run_name.str()))
                rates[r.run_name.str()] = rate;
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                rates[r.run_name.str()] = rate, medians.insert(r.run_name.str());
        }
    }
    std::set<std::string> medians;
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv)
{
    const int64_t columns[] = {8, 16, 64, 256};
    for (const WeightType &w : weightTypes)
        for (int64_t n : columns) {
            benchmark::RegisterBenchmark((std::string("tiled/") + w.name).c_str(), tiledKernel, w)->Arg(n)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((std::string("ggml_vec_dot/") + w.name).c_str(), ggmlVecDot, w)->Arg(n)->Unit(benchmark::kMicrosecond);
        }
    benchmark::RegisterBenchmark("int8_ceiling_128bit", BM_Int8Ceiling);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    const bool allMeasured = tolvi::bench::runBenchmarks(&reporter);

    const double ceiling = reporter.rates.count("int8_ceiling_128bit") ? reporter.rates["int8_ceiling_128bit"] : 0;
    std::printf("\n%-8s %5s %10s %10s %14s %12s\n", "type", "N", "tiled", "ggml", "tiled/ggml", "tiled/ceiling");
    for (const WeightType &w : weightTypes)
        for (int64_t n : columns) {
            const std::string suffix = std::string(w.name) + "/" + std::to_string(n);
            const auto tiled = reporter.rates.find("tiled/" + suffix), ggml = reporter.rates.find("ggml_vec_dot/" + suffix);
            if (tiled == reporter.rates.end() || ggml == reporter.rates.end())
                continue;
            std::printf("%-8s %5lld %10.2f %10.2f %13.2fx %11.1f%%\n", w.name, static_cast<long long>(n), tiled->second,
                        ggml->second, tiled->second / ggml->second, ceiling > 0 ? 100.0 * tiled->second / ceiling : 0.0);
        }
    if (ceiling > 0)
        std::printf("128-bit int8 ceiling: %.2f GMAC/s\n", ceiling);
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
