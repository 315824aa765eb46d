#pragma once

// Running the registered benchmarks so that a program which measured nothing
// says so in its exit status: a filter that matched nothing, or a benchmark
// that stopped with an error (a missing tool, a failed step), is a failure,
// not an empty table.

#include <benchmark/benchmark.h>

#include <cstdio>

namespace tolvi::bench {

// The console's report, counting the runs that stopped with an error.
class CheckedReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            failed += r.error_occurred ? 1 : 0;
    }
    int failed = 0;
};

// Whether `ran` benchmarks ran and none of them failed; says why not.
inline bool measured(size_t ran, int failed)
{
    if (ran == 0)
        std::fprintf(stderr, "no benchmark ran: nothing was measured\n");
    else if (failed > 0)
        std::fprintf(stderr, "%d of %zu benchmarks stopped with an error: their figures are missing\n", failed, ran);
    return ran > 0 && failed == 0;
}

// Runs the benchmarks the command line selects and tells whether they all
// measured; reporter, when given, reports them in place of the console's own.
inline bool runBenchmarks(CheckedReporter *reporter = nullptr)
{
    CheckedReporter own;
    CheckedReporter *r = reporter ? reporter : &own;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(r);
    return measured(ran, r->failed);
}

// The whole of a benchmark program's main after its own set-up.
inline int benchmarkMain(int *argc, char **argv)
{
    benchmark::Initialize(argc, argv);
    const bool ok = runBenchmarks();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}

} // namespace tolvi::bench
