// GFLOP/s (2 x M x N x K / time) of whole multiplication graphs on the CPU
// backend, the tiled path against ggml's own, each in its own process because
// GGML_CPU_TILED_MM is read once per process.
//
//   tiled_graph_bench            runs every configuration and prints the table
//   tiled_graph_bench --child K M type threads
//                                prints "N GFLOP/s" lines for one configuration
//
// Weights are K x M (K values per row, M rows), the activations K x N, F32.

#include "ggml-backend.h"
#include "ggml.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs in two roles. The parent walks through weight types, shapes and thread counts and starts
// this same program twice for each combination, with the tiled path switched on and then off. Each
// child loads the CPU backend, quantises one weight matrix, times the multiplication for every
// column count and prints a line for each. The parent reads those lines through a pipe and sets
// both rates and their ratio side by side in a table.
const int columnCounts[] = {8, 16, 32, 64, 128, 256, 512};

struct Shape {
    int64_t k, m;
};
// Each K is a multiple of the 256 values that a superblock of these types holds, since a row must
// consist of whole blocks.
const Shape shapes[] = {{1024, 3072}, {3072, 1024}, {2048, 6144}};
const ggml_type types[] = {GGML_TYPE_Q4_K, GGML_TYPE_Q6_K, GGML_TYPE_IQ4_XS};

// In a child the exit status 2 reaches the parent through pclose, so one failed child ends the
// whole run.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "tiled_graph_bench: %s\n", what);
    std::exit(2);
}

int child(int64_t k, int64_t m, ggml_type type, int threads)
{
    void *module = dlopen(TOLVI_GGML_CPU_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        fail("cannot open the CPU backend module");
    auto init = reinterpret_cast<ggml_backend_reg_t (*)()>(dlsym(module, "ggml_backend_init"));
    if (!init)
        fail("the CPU backend module has no ggml_backend_init");
    ggml_backend_reg_t reg = init();
    ggml_backend_t backend = ggml_backend_dev_init(ggml_backend_reg_dev_get(reg, 0), nullptr);
    auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
    if (!backend || !setThreads)
        fail("cannot start the CPU backend");
    setThreads(backend, threads);

    // The fixed seed gives the tiled and the plain child of a configuration the same weights and
    // activations, as both draw them in the same order.
    std::mt19937 rng(42);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> w(size_t(k * m));
    for (float &v : w)
        v = dist(rng);
    std::vector<uint8_t> q(ggml_row_size(type, k) * size_t(m));
    // The arguments here are rows first, then values per row, the reverse of the tensor calls
    // below. The null means that no importance matrix is used.
    ggml_quantize_chunk(type, w.data(), q.data(), 0, m, k, nullptr);

    for (int n : columnCounts) {
        // The context owns the tensor data, so its size must cover the F32 input and result (four
        // bytes a value), the weights, the bookkeeping and 1 MiB to spare. For K 1024, M 3072 and
        // N 8, input and result take (8192 + 24576) * 4 = 131072 bytes.
        ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead() + size_t(k * n + m * n) * 4 + q.size() + (1 << 20),
                                nullptr, false};
        ggml_context *ctx = ggml_init(params);
        ggml_tensor *wt = ggml_new_tensor_2d(ctx, type, k, m);
        std::memcpy(wt->data, q.data(), q.size());
        ggml_tensor *xt = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, k, n);
        auto *x = static_cast<float *>(xt->data);
        for (int64_t i = 0; i < k * n; ++i)
            x[i] = dist(rng);
        ggml_cgraph *graph = ggml_new_graph(ctx);
        ggml_build_forward_expand(graph, ggml_mul_mat(ctx, wt, xt));

        ggml_backend_graph_compute(backend, graph); // warm-up: work buffer, caches, threads
        std::vector<double> seconds;
        const auto start = std::chrono::steady_clock::now();
        // Takes at least 3 runs, then goes on until 50 runs or 300 ms: about 15 runs at 20 ms
        // each, but still 3 at 200 ms each.
        while (seconds.size() < 3 ||
               (seconds.size() < 50 && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300))) {
            const auto t0 = std::chrono::steady_clock::now();
            if (ggml_backend_graph_compute(backend, graph) != GGML_STATUS_SUCCESS)
                fail("graph computation failed");
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        // For K 1024, M 3072 and N 8 this is 50,331,648 operations, so a median of 1 ms prints "8
        // 50.332". The parent's fscanf depends on this format.
        std::printf("%d %.3f\n", n, 2.0 * double(m) * double(n) * double(k) / median * 1e-9);
        ggml_free(ctx);
    }
    ggml_backend_free(backend);
    return 0;
}

// GFLOP/s per column count from a child run with GGML_CPU_TILED_MM set to `tiled`.
std::map<int, double> measure(const char *self, int64_t k, int64_t m, ggml_type type, int threads, bool tiled)
{
    // Set for both cases, so a value inherited from the caller's environment never decides the
    // path; popen passes it on to the child.
    setenv("GGML_CPU_TILED_MM", tiled ? "1" : "0", 1);
    const std::string cmd = std::string("'") + self + "' --child " + std::to_string(k) + " " + std::to_string(m) +
                            " " + std::to_string(int(type)) + " " + std::to_string(threads);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        fail("cannot start a child process");
    std::map<int, double> result;
    int n;
    double gflops;
    // Stops at the end of the output or at the first text that is not a pair, so a child must
    // print nothing else to stdout.
    while (std::fscanf(p, "%d %lf", &n, &gflops) == 2)
        result[n] = gflops;
    if (pclose(p) != 0)
        fail("a child process failed");
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
        return child(std::atoll(argv[2]), std::atoll(argv[3]), ggml_type(std::atoi(argv[4])), std::atoi(argv[5]));
    if (argc != 1)
        fail("usage: tiled_graph_bench [--child K M type threads]");

    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    const int all = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> threadCounts = {1, 8, all};
    // With 8 hardware threads the list is {1, 8, 8}, and the repeated 8 is dropped to avoid
    // measuring it twice.
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());

    std::printf("GFLOP/s, tiled / ggml (ratio); weights K x M, N columns\n");
    std::printf("%-8s %-11s %3s", "type", "K x M", "thr");
    for (int n : columnCounts)
        std::printf(" %22d", n);
    std::printf("\n");
    for (ggml_type type : types)
        for (const Shape &s : shapes)
            for (int threads : threadCounts) {
                const auto tiled = measure(argv[0], s.k, s.m, type, threads, true);
                const auto ggml = measure(argv[0], s.k, s.m, type, threads, false);
                const std::string shape = std::to_string(s.k) + "x" + std::to_string(s.m);
                std::printf("%-8s %-11s %3d", ggml_type_name(type), shape.c_str(), threads);
                for (int n : columnCounts) {
                    const double a = tiled.count(n) ? tiled.at(n) : 0.0;
                    const double b = ggml.count(n) ? ggml.at(n) : 0.0;
                    char cell[64];
                    // Rates of 120 and 80 give "120.0/80.0 (1.50)"; a missing rate counts as 0,
                    // and the check on b avoids dividing by it.
                    std::snprintf(cell, sizeof cell, "%.1f/%.1f (%.2f)", a, b, b > 0 ? a / b : 0.0);
                    std::printf(" %22s", cell);
                }
                std::printf("\n");
                // Shows each finished row at once, even when stdout is a file or pipe and so fully
                // buffered.
                std::fflush(stdout);
            }
    return 0;
}
