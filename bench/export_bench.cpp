// A 150,000-word novel written as Markdown by our writer, against pandoc
// turning the same Markdown into Markdown again (reading and writing it) in
// the same run. The novel is made from a fixed seed, so every run measures
// the same text. Prints words per second for both and the ratio.
#include "export/textwriters.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

using namespace tolvi::exporting;

namespace {

constexpr int novelWords = 150000;

const ExportManuscript &novel()
{
    static const ExportManuscript m = [] {
        static const char *const words[] = {"the", "road", "ran", "past", "a", "quiet", "river", "she",
                                            "never", "looked", "back", "at", "town", "where", "light", "fell",
                                            "on", "stones", "and", "old", "doors", "it", "was", "late"};
        std::mt19937 rng(20240501);
        ExportManuscript out;
        out.title = QStringLiteral("The Long Road");
        out.author = QStringLiteral("Ada Lovelace");
        out.type = QStringLiteral("novel");
        out.sceneSeparator = QStringLiteral("* * *");
        int written = 0;
        for (int chapter = 1; written < novelWords; ++chapter) {
            ExportDocument doc;
            doc.title = QStringLiteral("Chapter %1").arg(chapter);
            doc.blocks.append(HeadingBlock{1, doc.title});
            written += 2;
            for (int para = 0; para < 40 && written < novelWords; ++para) {
                if (para == 20)
                    doc.blocks.append(SceneBreakBlock{});
                ParagraphBlock p;
                const int length = 40 + int(rng() % 80);
                QString plain;
                for (int w = 0; w < length; ++w) {
                    plain += QString::fromLatin1(words[rng() % std::size(words)]);
                    plain += (w % 13 == 12) ? QStringLiteral(". ") : QStringLiteral(" ");
                    if (w % 29 == 28) {
                        p.runs.append({plain, false, false});
                        p.runs.append({QString::fromLatin1(words[rng() % std::size(words)]) + u' ', true, false});
                        plain.clear();
                    }
                }
                p.runs.append({plain.trimmed() + u'.', false, false});
                written += length;
                doc.blocks.append(std::move(p));
            }
            out.documents.append(std::move(doc));
        }
        return out;
    }();
    return m;
}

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (oursSeconds > 0 && pandocSeconds > 0)
        std::printf("150,000-word novel to Markdown: ours %.1f ms, pandoc %.1f ms, pandoc/ours %.1fx\n",
                    oursSeconds * 1000, pandocSeconds * 1000, pandocSeconds / oursSeconds);
    return 0;
}
