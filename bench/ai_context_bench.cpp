// The context of one paragraph request on the generated novel of ainovel.h:
// 150,000 words in 120 scenes under 12 chapters (about 2,500 paragraphs), 200
// codex entries with aliases, 30 plan notes of 1,000 words and a mind map of
// 400 ideas.
//
// ParagraphContext: DefaultContextAssembler over AppContextSource for a
// paragraph in the middle of scene 60, with 6 paragraphs before it: the
// first assembly on a freshly opened session (cold) and then repeated
// (warm). The floor is reading the same files with the folder's own readers
// and nothing else, in the same run; the budget is 50 ms warm.
//
// DetectNames: detectNames alone over the whole novel's text with the 200
// entries.
#include "ai/appcontextsource.h"
#include "ai/contextassembly.h"
#include "ai/names.h"

#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/ids.h"
#include "format/projecttemplate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "benchmain.h"

#include "ainovel.h"
#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::format;
using tolvi::bench::into;
using tolvi::bench::novel::Book;
using tolvi::bench::novel::book;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

constexpr double budgetMs = 50;

QCoro::Task<QList<ai::ContextBlock>> assembleOnce(Book &b)
{
    ai::AppContextSource source(b.session, b.plan, ai::folderDocumentReader(b.session, b.plan), {}, true);
    ai::DefaultContextAssembler assembler(source);
    auto assembling = assembler.assemble(b.targetScene, u"claude"_s, b.targetParagraph, 6);
    co_return co_await assembling;
}

// What the assembly reads, read with the folder's plain readers alone.
qsizetype readFloor(const Book &b)
{
    const ProjectFolder &folder = b.session.folder();
    qsizetype n = 0;
    n += folder.readMetaJson(u"steps"_s).has_value();
    for (const PlanNoteRef &ref : folder.readNotesIndex())
        n += folder.readText(ref.file).paragraphs().size();
    n += folder.readMindMap().has_value();
    n += folder.readCodex().size();
    n += folder.readText(b.targetFile).paragraphs().size();
    return n;
}

void ParagraphContext(benchmark::State &state)
{
    Book &b = book();
    // Cold: the first assembly on a freshly opened session.
    b.session.close();
    data::OpenProject reopened;
    run(into(b.session.open(b.summary), &reopened));
    QElapsedTimer t;
    t.start();
    QList<ai::ContextBlock> blocks;
    run(into(assembleOnce(b), &blocks));
    const double cold = seconds(t);

    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        t.restart();
        run(into(assembleOnce(b), &blocks));
        const double o = seconds(t);
        t.restart();
        benchmark::DoNotOptimize(readFloor(b));
        const double f = seconds(t);
        ours += o;
        floor += f;
        ++i;
        state.SetIterationTime(o);
    }
    int codex = 0;
    for (const ai::ContextBlock &block : blocks)
        codex += block.kind == ai::ContextKind::Codex;
    if (blocks.isEmpty() || blocks.last().text.isEmpty())
        state.SkipWithError("no target paragraph");
    const double warmMs = ours * 1000 / double(i);
    state.counters["cold_ms"] = cold * 1000;
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
    state.counters["of_budget"] = warmMs / budgetMs;
    state.counters["blocks"] = double(blocks.size());
    state.counters["codex_blocks"] = codex;
    state.counters["paragraphs"] = b.paragraphs;
}
BENCHMARK(ParagraphContext)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void DetectNames(benchmark::State &state)
{
    Book &b = book();
    qsizetype found = 0;
    for (auto _ : state) {
        found = ai::detectNames(b.novelText, b.entries).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
    state.counters["text_MB"] = double(b.novelText.size() * 2) / 1e6;
}
BENCHMARK(DetectNames)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    tolvi::bench::novel::release();
    return allMeasured ? 0 : 1;
}
