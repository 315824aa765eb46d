// The seeded 150,000-word novel written as DOCX and as EPUB by our writers,
// against pandoc turning our Markdown export of the same novel into DOCX and
// EPUB in the same run. Prints both ratios and the peak memory of our process
// and of pandoc's largest run.
#include "export/docxwriter.h"
#include "export/epubwriter.h"
#include "export/textwriters.h"
#include "exportnovel.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "benchmain.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace tolvi::exporting;

namespace {

using tolvi::bench::novel;
using tolvi::bench::novelWords;

// A zero means that side was never measured. Our export and pandoc's are filled in by separate
// benchmark functions, so either may be missing when main reports.
struct Timing
{
    double ours = 0;
    double pandoc = 0;
};
Timing docxTiming, epubTiming;
long oursPeakKb = 0;

// Averages wall-clock time over the iterations of one call: 3 iterations totalling 6 s return 2.
// The library may call a benchmark function several times with growing iteration counts; each call
// overwrites the stored mean, so the last one is reported. The returned size goes into a counter,
// which also keeps the result in use.
double timeIt(benchmark::State &state, const std::function<qsizetype()> &run)
{
    double total = 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes = run();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["words/s"] = benchmark::Counter(double(novelWords), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
    return total / double(state.iterations());
}

// ru_maxrss is a high-water mark in kilobytes on Linux and never falls. It is noted right after
// our own exports, so the pandoc input and output that later benchmarks hold in this process do
// not count.
void noteOurPeak()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    oursPeakKb = usage.ru_maxrss;
}

void BM_ExportDocx(benchmark::State &state)
{
    const ExportManuscript &m = novel();
    docxTiming.ours = timeIt(state, [&] { return exportDocx(m).size(); });
    noteOurPeak();
}
BENCHMARK(BM_ExportDocx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportEpub(benchmark::State &state)
{
    const ExportManuscript &m = novel();
    epubTiming.ours = timeIt(state, [&] { return exportEpub(m).size(); });
    noteOurPeak();
}
BENCHMARK(BM_ExportEpub)->Unit(benchmark::kMillisecond)->UseRealTime();

void pandocTo(benchmark::State &state, const QString &format, double &seconds)
{
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    // Returning here leaves seconds at 0, which makes main drop this format's comparison line.
    if (pandoc.isEmpty()) {
        state.SkipWithError("pandoc is missing: run scripts/setup");
        return;
    }
    const QByteArray input = exportMarkdown(novel()).toUtf8();
    seconds = timeIt(state, [&] {
        QProcess p;
        // Output to "-" makes pandoc write these binary formats to standard output.
        p.start(pandoc, {QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"), format,
                         QStringLiteral("-o"), QStringLiteral("-")});
        p.waitForStarted();
        p.write(input);
        // Pandoc reads its input up to the end of the stream, so without this close the unlimited
        // wait below would not end.
        p.closeWriteChannel();
        p.waitForFinished(-1);
        return p.readAllStandardOutput().size();
    });
}

void BM_PandocDocx(benchmark::State &state)
{
    pandocTo(state, QStringLiteral("docx"), docxTiming.pandoc);
}
// Real time matters here: pandoc's work happens in a child process, whose processor time is not
// counted as ours.
BENCHMARK(BM_PandocDocx)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PandocEpub(benchmark::State &state)
{
    pandocTo(state, QStringLiteral("epub"), epubTiming.pandoc);
}
BENCHMARK(BM_PandocEpub)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    const auto report = [](const char *format, const Timing &t) {
        if (t.ours > 0 && t.pandoc > 0)
            std::printf("150,000-word novel to %s: ours %.1f ms, pandoc %.1f ms, pandoc/ours %.1fx\n", format,
                        t.ours * 1000, t.pandoc * 1000, t.pandoc / t.ours);
    };
    report("DOCX", docxTiming);
    report("EPUB", epubTiming);
    rusage children{};
    // For children, ru_maxrss is the largest single process already waited for, not a sum over the
    // runs.
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak memory: our process %.1f MB (novel model included), pandoc's largest run %.1f MB\n",
                double(oursPeakKb) / 1024, double(children.ru_maxrss) / 1024);
    return allMeasured ? 0 : 1;
}
