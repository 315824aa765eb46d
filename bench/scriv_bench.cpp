// A generated binder file of 5,000 items read into the project model
// (decoding, the span reader and the binder parser), against
// `xmllint --noout --stream` reading the same file in the same run. The file
// is made from a fixed seed, so every run measures the same bytes. Prints the
// time of each, MB/s and the ratio.
#include "scriv/decodetext.h"
#include "scriv/scrivxparser.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "benchmain.h"

#include <chrono>
#include <cstdio>

using namespace tolvi::scriv;

namespace {

// Counts the draft folder and the chapter folders as well as the scenes, because the benchmark
// compares it with the size of the whole flattened model.
constexpr int itemCount = 5000;

// Chapters of scenes, as a novel's binder holds them, with the metadata,
// keywords and settings Scrivener 3 writes for each item.
QByteArray binder()
{
    QRandomGenerator random(5000);
    QString s = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Template=\"No\" "
                               "Version=\"2.0\" Identifier=\"B1\" Creator=\"SCRMAC-3.3.6\" Modified=\"2024-02-01\">\n"
                               "    <Binder>\n        <BinderItem UUID=\"DRAFT\" Type=\"DraftFolder\">\n"
                               "            <Title>Manuscript</Title>\n            <Children>\n");
    // Starts at 1 because the draft folder written above is an item too. A full chapter adds 25,
    // its folder and 24 scenes, so 199 chapters bring the count to 4,976; the 200th adds its
    // folder and only 23 scenes, which ends on exactly 5,000.
    int made = 1;
    int chapter = 0;
    while (made < itemCount) {
        s += QStringLiteral("                <BinderItem UUID=\"%1\" Type=\"Folder\" Created=\"2024-01-01 09:00:00 +0100\" "
                            "Modified=\"2024-01-02 09:00:00 +0100\">\n                    <Title>Chapter %2</Title>\n"
                            "                    <Children>\n")
                 .arg(random.generate64(), 16, 16, QChar(u'0'))
                 .arg(++chapter);
        ++made;
        // The second condition cuts the last chapter short. Without it the file would hold more
        // than itemCount items and the size check in the benchmark would fail.
        for (int scene = 0; scene < 24 && made < itemCount; ++scene, ++made) {
            // The title holds a named and a numeric character reference, so it is not plain text
            // to either reader. The arg calls fill the markers from %1 upwards, so their order
            // must follow the numbering. The scene number is the running item count: the first
            // scene, made after the draft and its chapter folder, is "Scene 2".
            s += QStringLiteral(
                     "                        <BinderItem UUID=\"%1\" Type=\"Text\" Created=\"2024-01-01 09:00:00 +0100\" "
                     "Modified=\"2024-01-02 09:00:00 +0100\">\n"
                     "                            <Title>Scene %2 &amp; the harbour&#8217;s %3</Title>\n"
                     "                            <MetaData>\n"
                     "                                <IncludeInCompile>Yes</IncludeInCompile>\n"
                     "                                <LabelID>%4</LabelID>\n"
                     "                                <StatusID>%5</StatusID>\n"
                     "                                <CustomMetaData><MetaDataItem><FieldID>pov</FieldID><Value>Ana</Value></MetaDataItem></CustomMetaData>\n"
                     "                            </MetaData>\n"
                     "                            <Keywords><KeywordID>%6</KeywordID></Keywords>\n"
                     "                            <TextSettings>\n"
                     "                                <TextSelection>0,0</TextSelection>\n"
                     "                                <Target Type=\"Words\" Notify=\"No\">1500</Target>\n"
                     "                            </TextSettings>\n"
                     "                        </BinderItem>\n")
                     .arg(random.generate64(), 16, 16, QChar(u'0'))
                     .arg(made)
                     .arg(QStringLiteral("night"))
                     .arg(random.bounded(8))
                     .arg(random.bounded(5))
                     .arg(random.bounded(40));
        }
        s += QStringLiteral("                    </Children>\n                </BinderItem>\n");
    }
    s += QStringLiteral("            </Children>\n        </BinderItem>\n    </Binder>\n    <Keywords>\n");
    // The ids 0 to 39 cover the whole range of random.bounded(40) above, so a scene's KeywordID
    // has its entry here. One arg call fills both %1 markers.
    for (int k = 0; k < 40; ++k)
        s += QStringLiteral("        <Keyword ID=\"%1\"><Title>Keyword %1</Title><Color>0.1 0.2 0.3</Color></Keyword>\n").arg(k);
    s += QStringLiteral("    </Keywords>\n</ScrivenerProject>\n");
    return s.toUtf8();
}

// Built on the first call and kept until the process ends, so both benchmarks and main() work on
// the same bytes and the reference stays valid.
const QByteArray &file()
{
    static const QByteArray bytes = binder();
    return bytes;
}

// Mean seconds per iteration, left here by the two benchmarks for main() to compare; zero means
// that side was not measured. The library may call a benchmark function more than once while it
// settles the number of iterations, and the last call's mean stands.
double oursSeconds = 0;
double xmllintSeconds = 0;

void BM_ScrivBinderToModel(benchmark::State &state)
{
    // Fetched before the loop, so that generating the file is not charged to the first iteration.
    const QByteArray &bytes = file();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const ScrivProject p = ScrivxParser::parse(ScrivxParser::parseDocument(decodeText(bytes).text),
                                                   QStringLiteral("Novel.scrivx"), ScrivLayout::Data, nullptr,
                                                   std::nullopt);
        if (p.flattened().size() != itemCount)
            state.SkipWithError("the model lost items");
        benchmark::DoNotOptimize(p);
        // The sum is taken while p is still alive, so freeing the model is left out of the figure
        // main() prints, though the library's own timing of the loop body includes it.
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    oursSeconds = total / double(state.iterations());
    // The size is that of one iteration; the flag makes the library multiply it by the iterations
    // and divide by the time. A 5 MB file read 10 times in 0.5 s shows as 100.
    state.counters["MB/s"] = benchmark::Counter(double(bytes.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ScrivBinderToModel)->Unit(benchmark::kMillisecond);

void BM_XmllintStream(benchmark::State &state)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // Returning here leaves xmllintSeconds at 0, which keeps main() from printing a ratio.
    if (xmllint.isEmpty()) {
        state.SkipWithError("xmllint is missing: run scripts/setup");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Novel.scrivx"));
    {
        // The file object has a block of its own so that its buffer is written out and the file
        // closed before xmllint reads the path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the binder file");
            return;
        }
        f.write(file());
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess p;
        p.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--stream"), path});
        // Waits without a limit instead of the default 30 seconds. The time runs from start to
        // exit, so loading the tool is part of it.
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            state.SkipWithError("xmllint refused the binder file");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    xmllintSeconds = total / double(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(double(file().size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// The parsing happens in a child process, whose work does not show in this process's CPU time, so
// the rate has to rest on real time.
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    // Both figures are divisors below, and either is 0 if its benchmark was skipped or filtered
    // out. A ratio under 1 means our reader took less time: 40 ms against 50 ms prints 0.80x.
    if (oursSeconds > 0 && xmllintSeconds > 0) {
        const double mb = double(file().size()) / 1e6;
        std::printf("%d-item binder (%.1f MB) into the model: ours %.1f ms (%.0f MB/s), xmllint --stream %.1f ms "
                    "(%.0f MB/s, process included), ours/xmllint %.2fx\n",
                    itemCount, mb, oursSeconds * 1000, mb / oursSeconds, xmllintSeconds * 1000, mb / xmllintSeconds,
                    oursSeconds / xmllintSeconds);
    }
    return allMeasured ? 0 : 1;
}
