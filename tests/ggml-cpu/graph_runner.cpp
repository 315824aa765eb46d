// Builds multiplication graphs through ggml's public API, computes them on the
// CPU backend module and writes every result to a file, so that a test can run
// the same graphs in processes with different environment switches (each is
// read once per process) and compare them.
//
//   tiled_graph_runner <set> <output file>
//
// Output: for each graph, a record of its name, the planner's work size, the
// values and, per value, the sum of |weight| x |activation| over the shared
// dimension (the scale that rounding differences are bounded by). The inputs
// come from fixed seeds, so every process builds the very same graphs.

#include "graphrecord.h"

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "ggml-quants.h"
#include "ggml.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using tolvi::tiled::test::GraphRecord;

namespace {

// Entry points looked up at run time, because the CPU backend is loaded as a module instead of
// being linked. All but repack must be found; repack stays null where the module offers no such
// buffer type, and then just the graphs that ask for it fail.
struct Backend {
    ggml_backend_reg_t reg = nullptr;
    ggml_backend_t backend = nullptr;
    ggml_backend_set_n_threads_t setThreads = nullptr;
    void (*setUseRef)(ggml_backend_t, bool) = nullptr;
    ggml_cplan (*plan)(const ggml_cgraph *, int, ggml_threadpool *) = nullptr;
    ggml_status (*graphCompute)(ggml_cgraph *, ggml_cplan *) = nullptr;
    ggml_backend_buffer_type_t repack = nullptr;
};

// Exit status 2 ends the process from any depth, and [[noreturn]] lets callers use a pointer after
// its null check without another branch.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "tiled_graph_runner: %s\n", what.c_str());
    std::exit(2);
}

Backend loadBackend()
{
    Backend b;
    b.reg = ggml_backend_load(TOLVI_GGML_CPU_MODULE);
    if (!b.reg)
        fail("cannot load the CPU backend module");
    ggml_backend_dev_t dev = ggml_backend_reg_dev_get(b.reg, 0);
    b.backend = ggml_backend_dev_init(dev, nullptr);
    b.setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(b.reg, "ggml_backend_set_n_threads"));
    b.setUseRef = reinterpret_cast<void (*)(ggml_backend_t, bool)>(
        ggml_backend_reg_get_proc_address(b.reg, "ggml_backend_cpu_set_use_ref"));
    // The planner is public API of the module, but the registry does not hand it out.
    void *module = dlopen(TOLVI_GGML_CPU_MODULE, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only to a module that is already in the process, so this has to
    // follow ggml_backend_load with the same path. Otherwise both pointers would stay null and the
    // check below would stop the run.
    if (module) {
        b.plan = reinterpret_cast<decltype(b.plan)>(dlsym(module, "ggml_graph_plan"));
        b.graphCompute = reinterpret_cast<decltype(b.graphCompute)>(dlsym(module, "ggml_graph_compute"));
    }
    auto extras = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
        ggml_backend_reg_get_proc_address(b.reg, "ggml_backend_dev_get_extra_bufts"));
    // The extra buffer types come as a null-terminated list and are told apart by name.
    if (extras)
        for (ggml_backend_buffer_type_t *t = extras(dev); t && *t; ++t)
            if (std::strcmp(ggml_backend_buft_name(*t), "CPU_REPACK") == 0)
                b.repack = *t;
    // A missing repack type is not an error here, since the other sets run without it.
    if (!b.backend || !b.setThreads || !b.setUseRef || !b.plan || !b.graphCompute)
        fail("the CPU backend lacks an entry point");
    return b;
}

// Advances the caller's generator, so the number and order of calls on one generator decide the
// values. Keep that order, or the inputs change.
std::vector<float> randomFloats(size_t n, std::mt19937 &rng)
{
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> v(n);
    for (float &x : v)
        x = dist(rng);
    return v;
}

// Random blocks of the grid types whose quantiser first builds ggml's grid
// search tables, which costs seconds of CPU per type and process: any grid
// index and sign bits are valid, so only the fp16 scale needs to be finite.
bool randomBlocksOf(ggml_type type)
{
    return type == GGML_TYPE_IQ1_S || type == GGML_TYPE_IQ1_M || type == GGML_TYPE_IQ2_XXS ||
           type == GGML_TYPE_IQ2_XS || type == GGML_TYPE_IQ2_S;
}

// Fills whole rows with random bytes, then overwrites the scale of each block. k has to be a
// multiple of the type's block size, as ggml_row_size requires.
std::vector<uint8_t> randomBlocks(ggml_type type, int64_t nrows, int64_t k, std::mt19937 &rng)
{
    const size_t blockBytes = ggml_type_size(type);
    std::vector<uint8_t> q(ggml_row_size(type, k) * size_t(nrows));
    for (uint8_t &b : q)
        b = uint8_t(rng());
    // Raw random bits could form an infinity or a NaN as the fp16 scale, and one such block would
    // spoil its whole output row. A small positive range rules that out.
    std::uniform_real_distribution<float> dist(0.002f, 0.02f);
    for (size_t at = 0; at < q.size(); at += blockBytes) {
        const uint16_t h = ggml_fp32_to_fp16(dist(rng));
        if (type == GGML_TYPE_IQ1_M) {
            // Its scale is spread over the top nibbles of the four 16-bit sub-block scale words.
            uint16_t sc[4];
            // The scale words of this type follow 48 bytes of grid indices and shifts. memcpy
            // avoids an unaligned access through a cast pointer.
            std::memcpy(sc, q.data() + at + 48, sizeof sc);
            // The lowest nibble goes to the first word: h = 0x1A2B puts B, 2, A and 1 into the top
            // nibbles of sc[0] to sc[3]. The low 12 bits keep their random sub-block scales and
            // signs.
            for (int i = 0; i < 4; ++i)
                sc[i] = uint16_t((sc[i] & 0x0fff) | (((h >> (4 * i)) & 0xf) << 12));
            std::memcpy(q.data() + at + 48, sc, sizeof sc);
        } else {
            // The other grid types start their block with the fp16 scale.
            std::memcpy(q.data() + at, &h, sizeof h);
        }
    }
    return q;
}

// Quantised weights of nrows rows of k values through ggml's own quantiser.
std::vector<uint8_t> quantise(ggml_type type, const std::vector<float> &values, int64_t nrows, int64_t k,
                              std::mt19937 &rng)
{
    // For these types the float values are ignored, so the weights in q have nothing to do with
    // them. Whoever needs the real weights must dequantise q.
    if (randomBlocksOf(type))
        return randomBlocks(type, nrows, k, rng);
    std::vector<uint8_t> q(ggml_row_size(type, k) * size_t(nrows));
    ggml_quantize_chunk(type, values.data(), q.data(), 0, nrows, k, nullptr);
    return q;
}

// Gives back the weights that the multiplication really sees, row by row. The scale is built from
// these and not from the original floats, which differ by the quantisation error or, for random
// blocks, altogether.
std::vector<float> dequantise(ggml_type type, const uint8_t *q, int64_t nrows, int64_t k)
{
    std::vector<float> out(size_t(nrows * k));
    const ggml_type_traits *traits = ggml_get_type_traits(type);
    for (int64_t r = 0; r < nrows; ++r)
        traits->to_float(q + size_t(r) * ggml_row_size(type, k), out.data() + r * k, k);
    return out;
}

struct Runner {
    Backend be;
    FILE *out = nullptr;

    void write(const GraphRecord &rec) { tolvi::tiled::test::writeRecord(out, rec); }

    // Sets both switches on every call, so a reference run does not carry over to the next graph.
    // The plan made here serves just to report the work size; the backend plans again for itself
    // when it computes, with the same thread count.
    void compute(ggml_cgraph *graph, int threads, bool useRef, size_t &workSize)
    {
        be.setThreads(be.backend, threads);
        be.setUseRef(be.backend, useRef);
        workSize = be.plan(graph, threads, nullptr).work_size;
        if (ggml_backend_graph_compute(be.backend, graph) != GGML_STATUS_SUCCESS)
            fail("graph computation failed");
    }
};

// One product of weights (k x m x ne02) and activations (k x n x ne12), giving m x n x ne12
// values. ne12 must be a multiple of ne02 for ggml to broadcast, and k a multiple of the weight
// type's block size.
struct Matmul {
    std::string name;
    ggml_type type = GGML_TYPE_Q4_K;
    int64_t k = 1024, m = 64, n = 8;
    int64_t ne12 = 1, ne02 = 1; // weights broadcast when ne02 < ne12
    int threads = 1;
    bool useRef = false;
    // If both activation flags are set, this one wins, as runMatmul tests it first.
    bool q8kActivations = false;
    bool f16Activations = false;
    bool repack = false;
    bool ggmlSizedWork = false; // compute with only the work space ggml's own code needs
    unsigned seed = 1;
};

// Weights by (type, k, m, ne02, seed), so that the grid quantises each once.
struct WeightCache {
    struct Entry {
        ggml_type type;
        int64_t k, m, ne02;
        unsigned seed;
        std::vector<float> values;
        std::vector<uint8_t> q;
        std::vector<float> deq;
    };
    std::vector<Entry> entries;

    // The returned reference points into the vector, so it holds until the next call that adds an
    // entry. Callers here fetch one entry and finish with it before they ask for another.
    const Entry &get(ggml_type type, int64_t k, int64_t m, int64_t ne02, unsigned seed)
    {
        for (const Entry &e : entries)
            if (e.type == type && e.k == k && e.m == m && e.ne02 == ne02 && e.seed == seed)
                return e;
        // The type is part of the seed, so two types get different weights even for the same
        // shape.
        std::mt19937 rng(seed * 7919u + unsigned(type));
        Entry e{type, k, m, ne02, seed, randomFloats(size_t(k * m * ne02), rng), {}, {}};
        e.q = quantise(type, e.values, m * ne02, k, rng);
        e.deq = dequantise(type, e.q.data(), m * ne02, k);
        entries.push_back(std::move(e));
        return entries.back();
    }
};

// Per output value, the sum of |weight x activation| over the shared
// dimension. It depends on the inputs only, so the last one is kept for the
// next thread count of the same graph.
const std::vector<double> &scaleOf(const Matmul &c, const std::vector<float> &deq, const std::vector<float> &x)
{
    // One remembered result, keyed by the shape, type and seed that determine both inputs. The
    // thread count is left out on purpose: five grid graphs that differ in threads alone share one
    // computation. A new input that changes deq or x must join the key. The reference is
    // overwritten by the next different graph, so callers copy it.
    static std::string lastInputs;
    static std::vector<double> last;
    const std::string inputs = std::to_string(c.type) + "/" + std::to_string(c.k) + "/" + std::to_string(c.m) + "/" +
                               std::to_string(c.n) + "/" + std::to_string(c.ne12) + "/" + std::to_string(c.ne02) +
                               "/" + std::to_string(c.seed);
    if (inputs == lastInputs)
        return last;
    // Consecutive activation slices share a weight slice: with ne12 = 4 and ne02 = 2 the ratio is
    // 2, so slices 0 and 1 use weights 0, and slices 2 and 3 use weights 1.
    const int64_t ratio = c.ne12 / c.ne02;
    last.assign(size_t(c.m * c.n * c.ne12), 0.0);
    for (int64_t i12 = 0; i12 < c.ne12; ++i12)
        for (int64_t col = 0; col < c.n; ++col)
            for (int64_t row = 0; row < c.m; ++row) {
                const float *wr = deq.data() + ((i12 / ratio) * c.m + row) * c.k;
                const float *xr = x.data() + (i12 * c.n + col) * c.k;
                double s = 0;
                for (int64_t i = 0; i < c.k; ++i)
                    s += std::fabs(double(wr[i]) * double(xr[i]));
                // Same layout as ggml's result, rows running fastest, so that scale and values
                // match index by index.
                last[size_t((i12 * c.n + col) * c.m + row)] = s;
            }
    lastInputs = inputs;
    return last;
}

void runMatmul(Runner &r, WeightCache &cache, const Matmul &c)
{
    const WeightCache::Entry &w = cache.get(c.type, c.k, c.m, c.ne02, c.seed);
    // Neither the thread count nor the type enters this seed, so runs that differ in those
    // multiply the same activations.
    std::mt19937 rng(c.seed * 104729u + unsigned(c.n * 31 + c.ne12));
    const std::vector<float> x = randomFloats(size_t(c.k * c.n * c.ne12), rng);

    // With no_alloc false, tensor data lies inside this 64 MiB context. That is why inputs can be
    // copied straight into it, and why inputs and result together have to fit.
    ggml_init_params params{size_t(64) << 20, nullptr, false};
    ggml_context *ctx = ggml_init(params);
    ggml_context *weightCtx = nullptr;
    ggml_backend_buffer_t weightBuffer = nullptr;

    ggml_tensor *wt = nullptr;
    if (c.repack) {
        if (!r.be.repack)
            fail("no repack buffer type");
        // This context holds the tensor's description alone; its data lives in the repack buffer.
        ggml_init_params wp{ggml_tensor_overhead() * 2, nullptr, true};
        weightCtx = ggml_init(wp);
        wt = ggml_new_tensor_3d(weightCtx, c.type, c.k, c.m, c.ne02);
        weightBuffer = ggml_backend_alloc_ctx_tensors_from_buft(weightCtx, r.be.repack);
        // The buffer type rearranges the weights as they are set, so they must go through this
        // call. A plain memcpy would leave them in the ordinary layout.
        ggml_backend_tensor_set(wt, w.q.data(), 0, w.q.size());
    } else {
        wt = ggml_new_tensor_3d(ctx, c.type, c.k, c.m, c.ne02);
        std::memcpy(wt->data, w.q.data(), w.q.size());
    }

    ggml_tensor *xt = nullptr;
    if (c.q8kActivations) {
        xt = ggml_new_tensor_3d(ctx, GGML_TYPE_Q8_K, c.k, c.n, c.ne12);
        // All rows are quantised as one run. This works because k is a multiple of the 256 values
        // in a Q8_K block, so no block spans two rows.
        quantize_row_q8_K_ref(x.data(), static_cast<block_q8_K *>(xt->data), int64_t(x.size()));
    } else if (c.f16Activations) {
        xt = ggml_new_tensor_3d(ctx, GGML_TYPE_F16, c.k, c.n, c.ne12);
        ggml_fp32_to_fp16_row(x.data(), static_cast<ggml_fp16_t *>(xt->data), int64_t(x.size()));
    } else {
        xt = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, c.k, c.n, c.ne12);
        std::memcpy(xt->data, x.data(), x.size() * sizeof(float));
    }

    ggml_tensor *out = ggml_mul_mat(ctx, wt, xt);
    ggml_cgraph *graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, out);

    GraphRecord rec;
    rec.name = c.name;
    if (c.ggmlSizedWork) {
        // A caller's own plan whose buffer holds the converted activations and
        // ggml's per-thread cache lines, but not the tiled scratch.
        ggml_cplan plan = r.be.plan(graph, c.threads, nullptr);
        // With k = 1024, n = 32 and 4 threads, a Q8_K row takes 4 blocks of 292 bytes, so the
        // buffer gets 1168 x 32 + 64 x 4 = 37632 bytes.
        plan.work_size = ggml_row_size(GGML_TYPE_Q8_K, c.k) * size_t(c.n * c.ne12) + 64 * size_t(c.threads);
        std::vector<uint8_t> work(plan.work_size);
        plan.work_data = work.data();
        rec.workSize = plan.work_size;
        // Computes with this plan directly, since going through the backend would make a new plan
        // with its full work size. c.useRef has no effect on this path, and work must stay alive
        // until the call returns.
        if (r.be.graphCompute(graph, &plan) != GGML_STATUS_SUCCESS)
            fail("graph computation failed");
    } else {
        r.compute(graph, c.threads, c.useRef, rec.workSize);
    }
    // The repack buffer type sets extra when it has a layout for the tensor, so the flag tells
    // whether repacking really applied, not just whether it was asked for.
    rec.flags = wt->extra != nullptr ? uint32_t(GraphRecord::WeightsRepacked) : 0u;

    // Copied out before ggml_free, which releases the memory that out->data points into.
    rec.values.assign(static_cast<const float *>(out->data), static_cast<const float *>(out->data) + ggml_nelements(out));
    rec.scale = scaleOf(c, w.deq, x);
    r.write(rec);

    ggml_free(ctx);
    // The context does not own the buffer, so both need freeing.
    if (weightBuffer)
        ggml_backend_buffer_free(weightBuffer);
    if (weightCtx)
        ggml_free(weightCtx);
}

const ggml_type tiledTypes[] = {
    GGML_TYPE_Q2_K,  GGML_TYPE_Q3_K,    GGML_TYPE_Q4_K,   GGML_TYPE_Q5_K,    GGML_TYPE_Q6_K,
    GGML_TYPE_IQ2_XXS, GGML_TYPE_IQ2_XS, GGML_TYPE_IQ3_XXS, GGML_TYPE_IQ1_S, GGML_TYPE_IQ3_S,
    GGML_TYPE_IQ2_S, GGML_TYPE_IQ4_XS, GGML_TYPE_IQ1_M,
};

// Puts type, columns and threads into the record name, which tells the graphs of a set apart.
std::string name(const char *what, ggml_type type, int64_t n, int threads)
{
    return std::string(what) + " " + ggml_type_name(type) + " n=" + std::to_string(n) + " t=" + std::to_string(threads);
}

// Every tiled type against every thread count and column count.
void grid(Runner &r, WeightCache &cache)
{
    // 13 types, 7 column counts and 5 thread counts make 455 graphs from just 13 sets of weights,
    // because neither n nor threads is part of the cache key.
    for (ggml_type type : tiledTypes)
        for (int64_t n : {1, 7, 8, 16, 17, 64, 300})
            for (int threads : {1, 2, 4, 8, 15}) {
                Matmul c;
                c.name = name("grid", type, n, threads);
                c.type = type;
                c.n = n;
                c.threads = threads;
                runMatmul(r, cache, c);
            }
}

// Shapes at the edges of the chunking, tiling and gate.
void edges(Runner &r, WeightCache &cache)
{
    // The defaults come first, then set changes what the case is about. The thread count is added
    // to the name last, so it shows the value actually used.
    auto run = [&](const std::string &label, std::function<void(Matmul &)> set) {
        Matmul c;
        c.name = label;
        c.n = 16;
        c.threads = 4;
        set(c);
        c.name += " t=" + std::to_string(c.threads);
        runMatmul(r, cache, c);
    };
    // Multiples of 256, the block size of these types: 3, 4, 5 and 6 blocks per row.
    for (int64_t k : {768, 1024, 1280, 1536})
        for (ggml_type type : {GGML_TYPE_Q4_K, GGML_TYPE_IQ2_XS, GGML_TYPE_Q6_K})
            for (int64_t n : {9, 40})
                run("k=" + std::to_string(k) + " " + ggml_type_name(type) + " n=" + std::to_string(n),
                    [=](Matmul &c) { c.k = k; c.type = type; c.n = n; });
    for (int64_t m : {100, 300})
        for (int64_t n : {8, 33, 300})
            run("m=" + std::to_string(m) + " n=" + std::to_string(n), [=](Matmul &c) { c.m = m; c.n = n; c.type = GGML_TYPE_Q5_K; });
    // The next three cases separate columns per slice from columns in total: 7 x 4 = 28 columns is
    // still labelled below, while 8 x 3 = 24, with eight in each slice, is not.
    run("below: ne11=5 ne12=3", [](Matmul &c) { c.n = 5; c.ne12 = 3; c.ne02 = 3; });
    run("below: ne11=7 ne12=4", [](Matmul &c) { c.n = 7; c.ne12 = 4; c.ne02 = 4; });
    run("ne11=8 ne12=3", [](Matmul &c) { c.n = 8; c.ne12 = 3; c.ne02 = 3; });
    // One weight slice serves all three activation slices; the next case maps four onto two.
    run("broadcast ne02=1 ne12=3", [](Matmul &c) { c.n = 20; c.ne12 = 3; c.ne02 = 1; c.type = GGML_TYPE_IQ3_S; });
    run("broadcast ne02=2 ne12=4", [](Matmul &c) { c.n = 9; c.ne12 = 4; c.ne02 = 2; c.type = GGML_TYPE_Q3_K; });
    run("nr0=4096 nr1=64 t=8", [](Matmul &c) { c.m = 4096; c.k = 512; c.n = 64; c.threads = 8; c.type = GGML_TYPE_Q2_K; });
    run("fewer chunks than threads", [](Matmul &c) { c.m = 16; c.n = 16; c.threads = 15; });
    run("q8k activations", [](Matmul &c) { c.q8kActivations = true; c.n = 24; });
    run("ggml only: work buffer without the tiled scratch", [](Matmul &c) { c.ggmlSizedWork = true; c.n = 32; });
    // This type and Q4_0 use blocks of 32 values instead of 256.
    run("ggml only: iq4_nl weights", [](Matmul &c) { c.type = GGML_TYPE_IQ4_NL; });
    run("ggml only: q4_0 weights", [](Matmul &c) { c.type = GGML_TYPE_Q4_0; });
}

// Few columns: the switches decide these.
void small(Runner &r, WeightCache &cache)
{
    // Column counts up to 8 with one and four threads, 18 graphs in all. Weights again depend on
    // the type alone.
    for (ggml_type type : {GGML_TYPE_Q4_K, GGML_TYPE_IQ1_M, GGML_TYPE_IQ4_XS})
        for (int64_t n : {1, 7, 8})
            for (int threads : {1, 4}) {
                Matmul c;
                c.name = name("small", type, n, threads);
                c.type = type;
                c.n = n;
                c.threads = threads;
                runMatmul(r, cache, c);
            }
}

void reference(Runner &r, WeightCache &cache)
{
    for (int64_t n : {8, 64}) {
        Matmul c;
        c.name = "ref n=" + std::to_string(n);
        c.n = n;
        c.threads = 4;
        // Passed on to the backend by Runner::compute, which sets it before the graph runs.
        c.useRef = true;
        runMatmul(r, cache, c);
    }
}

// Stops the process with an error if the module has no repack buffer type.
void repack(Runner &r, WeightCache &cache)
{
    Matmul c;
    c.name = "repacked q4_K";
    c.n = 32;
    c.threads = 4;
    c.repack = true;
    runMatmul(r, cache, c);
}

// Everything else keeps its default: Q4_K weights, eight columns and one thread.
void f16(Runner &r, WeightCache &cache)
{
    Matmul c;
    c.name = "f16 activations";
    c.f16Activations = true;
    runMatmul(r, cache, c);
}

// Experts with 0, 7, 8 and 300 rows (and one with all tokens), two experts per
// token, the slots of odd tokens swapped so that both slots reach every expert.
void experts(Runner &r, WeightCache &cache)
{
    const int64_t k = 512, m = 100, nExperts = 5, nUsed = 2, tokens = 315;
    for (ggml_type type : {GGML_TYPE_Q4_K, GGML_TYPE_IQ2_XXS, GGML_TYPE_Q6_K}) {
        const WeightCache::Entry &w = cache.get(type, k, m, nExperts, 3);
        std::mt19937 rng(1234u + unsigned(type));
        const std::vector<float> x = randomFloats(size_t(k * nUsed * tokens), rng);

        std::vector<int32_t> ids(size_t(nUsed * tokens));
        // The order of the pairs is the order of the values in a record. Scales and results both
        // walk this list, so they stay aligned.
        std::vector<std::vector<std::pair<int64_t, int64_t>>> mapped(nExperts); // (slot, token)
        for (int64_t t = 0; t < tokens; ++t) {
            // Tokens 0 to 6 go to expert 1 (7 rows), 7 to 14 to expert 2 (8) and 15 to 314 to
            // expert 3 (300). Expert 4 gets all 315, and expert 0 none.
            const int32_t second = t < 7 ? 1 : (t < 15 ? 2 : 3);
            const int32_t pick[2] = {4, second};
            for (int64_t s = 0; s < nUsed; ++s) {
                // Token 0 has expert 4 in slot 0, token 1 has it in slot 1.
                const int32_t e = pick[(s + t) % 2];
                ids[size_t(t * nUsed + s)] = e;
                mapped[size_t(e)].push_back({s, t});
            }
        }
        // Worked out once per type, before the thread loop, as the inputs are the same for each
        // thread count.
        std::vector<std::vector<double>> scales(nExperts);
        for (int64_t e = 0; e < nExperts; ++e)
            for (auto [s, t] : mapped[size_t(e)])
                for (int64_t row = 0; row < m; ++row) {
                    const float *wr = w.deq.data() + (e * m + row) * k;
                    const float *xr = x.data() + (t * nUsed + s) * k;
                    double sum = 0;
                    for (int64_t i = 0; i < k; ++i)
                        sum += std::fabs(double(wr[i]) * double(xr[i]));
                    scales[size_t(e)].push_back(sum);
                }

        for (int threads : {1, 4, 15}) {
            ggml_init_params params{size_t(64) << 20, nullptr, false};
            ggml_context *ctx = ggml_init(params);
            ggml_tensor *as = ggml_new_tensor_3d(ctx, type, k, m, nExperts);
            std::memcpy(as->data, w.q.data(), w.q.size());
            ggml_tensor *b = ggml_new_tensor_3d(ctx, GGML_TYPE_F32, k, nUsed, tokens);
            std::memcpy(b->data, x.data(), x.size() * sizeof(float));
            ggml_tensor *idt = ggml_new_tensor_2d(ctx, GGML_TYPE_I32, nUsed, tokens);
            std::memcpy(idt->data, ids.data(), ids.size() * sizeof(int32_t));
            // The result is m x nUsed x tokens, so a row's values start at (t * nUsed + s) * m.
            ggml_tensor *out = ggml_mul_mat_id(ctx, as, b, idt);
            ggml_cgraph *graph = ggml_new_graph(ctx);
            ggml_build_forward_expand(graph, out);
            size_t workSize = 0;
            r.compute(graph, threads, false, workSize);

            const float *o = static_cast<const float *>(out->data);
            // One computation is split into five records with the same work size. Expert 0 still
            // gets its record, with no values and no scales.
            for (int64_t e = 0; e < nExperts; ++e) {
                GraphRecord rec;
                rec.name = std::string("expert ") + ggml_type_name(type) + " t=" + std::to_string(threads) + " e" +
                           std::to_string(e) + " rows=" + std::to_string(mapped[size_t(e)].size());
                rec.workSize = workSize;
                for (auto [s, t] : mapped[size_t(e)])
                    for (int64_t row = 0; row < m; ++row)
                        rec.values.push_back(o[(t * nUsed + s) * m + row]);
                rec.scale = scales[size_t(e)];
                r.write(rec);
            }
            ggml_free(ctx);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        fail("usage: tiled_graph_runner <grid|edges|small|ref|repack|f16|experts> <output file>");
    Runner r;
    r.be = loadBackend();
    r.out = std::fopen(argv[2], "wb");
    if (!r.out)
        fail(std::string("cannot write ") + argv[2]);
    WeightCache cache;
    const std::string set = argv[1];
    if (set == "grid")
        grid(r, cache);
    else if (set == "edges")
        edges(r, cache);
    else if (set == "small")
        small(r, cache);
    else if (set == "ref")
        reference(r, cache);
    else if (set == "repack")
        repack(r, cache);
    else if (set == "f16")
        f16(r, cache);
    else if (set == "experts")
        experts(r, cache);
    else
        fail("unknown set " + set);
    // Buffered data may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(r.out) != 0)
        fail("cannot finish the output file");
    ggml_backend_free(r.be.backend);
    return 0;
}
