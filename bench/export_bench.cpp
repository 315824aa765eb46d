// A 150,000-word novel written as Markdown by our writer, against pandoc
// turning the same Markdown into Markdown again (reading and writing it) in
// the same run. The novel is made from a fixed seed, so every run measures
// the same text. Prints words per second for both and the ratio.
#include "export/textwriters.h"
#include "exportnovel.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "benchmain.h"

#include <chrono>
#include <cstdio>

using namespace tolvi::exporting;

namespace {

using tolvi::bench::novel;
using tolvi::bench::novelWords;

double oursSeconds = 0;
double pandocSeconds = 0;

void BM_ExportMarkdown(benchmark::State &state)
{
    const ExportManuscript &m = novel();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(exportMarkdown(m));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    oursSeconds = total / double(state.iterations());
    state.counters["words/s"] = benchmark::Counter(double(novelWords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);

void BM_PandocMarkdown(benchmark::State &state)
{
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    if (pandoc.isEmpty()) {
        state.SkipWithError("pandoc is missing: run scripts/setup");
        return;
    }
    const QByteArray input = exportMarkdown(novel()).toUtf8();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess p;
        p.start(pandoc, {QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"),
                         QStringLiteral("markdown")});
        p.waitForStarted();
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(-1);
        benchmark::DoNotOptimize(p.readAllStandardOutput());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    pandocSeconds = total / double(state.iterations());
    state.counters["words/s"] = benchmark::Counter(double(novelWords), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PandocMarkdown)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    if (oursSeconds > 0 && pandocSeconds > 0)
        std::printf("150,000-word novel to Markdown: ours %.1f ms, pandoc %.1f ms, pandoc/ours %.1fx\n",
                    oursSeconds * 1000, pandocSeconds * 1000, pandocSeconds / oursSeconds);
    return allMeasured ? 0 : 1;
}
