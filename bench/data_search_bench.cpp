// Project search over a finished novel: "Everything" in a project of 150
// scenes of 1,000 words (150,000 words) and of 1,000 scenes of 300 words
// (300,000 words), the files read and matched afresh on
// every search, against `grep -rci` over the same text files in the same run.
// The ratio is our time over grep's; grep counts lines, we count matches per
// paragraph, so both read every byte once. "find_ms" is the search until it
// returns, "free_ms" the caller letting go of its hits afterwards; both are in
// our time.
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsearch.h"
#include "data/projectsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "benchmain.h"

#include "benchscenes.h"
#include "benchsupport.h"

#include <cstdio>
#include <exception>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::format;
using tolvi::bench::prose;
using tolvi::bench::addScenes;
using tolvi::bench::into;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

int wordsPerDocument(int documentCount)
{
    return documentCount == 150 ? 1'000 : 300;
}

struct Library
{
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    ProjectSession session{projects};
    QString root;
};

// Made once per size and kept across the benchmark's runs; removed before
// the application object goes, so no project is left in the temporary folder.
std::map<int, std::unique_ptr<Library>> made;

Library &library(int documentCount)
{
    std::unique_ptr<Library> &slot = made[documentCount];
    if (!slot) {
        const int documentWords = wordsPerDocument(documentCount);
        slot = std::make_unique<Library>();
        Library *l = slot.get();
        ProjectSummary summary;
        run(into(l->projects.create(u"The Salt Road"_s, ProjectType::Novel), &summary));
        OpenProject opened;
        run(into(l->session.open(summary), &opened));
        l->root = summary.path;
        QRandomGenerator random(20240101);
        l->session.folder().writeText(*opened.structure.find(*summary.lastDocId)->file,
                                      prose(random, documentWords, 0));
        addScenes(l->session, random, {documentCount - 1, documentWords, 2});
    }
    return *slot;
}

void SearchEverything(benchmark::State &state)
{
    const int documentCount = int(state.range(0));
    const int documentWords = wordsPerDocument(documentCount);
    Library &l = library(documentCount);
    const ProjectSearch search(l.session);
    double ours = 0, grep = 0, found_s = 0, freeing = 0;
    int i = 0;
    qint64 hits = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QElapsedTimer f;
        {
            const QList<SearchHit> found = search.find(u"harbour"_s, SearchScope::Everything, std::nullopt, {});
            hits = found.size();
            found_s += seconds(t);
            f.start();
        }
        freeing += seconds(f);
        const double s = seconds(t);
        ours += s;
        state.SetIterationTime(s);

        QElapsedTimer g;
        g.start();
        QProcess p;
        p.setWorkingDirectory(l.root);
        p.start(u"grep"_s, {u"-rci"_s, u"harbour"_s, u"text"_s});
        if (!p.waitForFinished(-1) || p.exitCode() > 1)
            std::abort();
        grep += seconds(g);
        ++i;
    }
    state.counters["paragraph_hits"] = double(hits);
    state.counters["grep_ms"] = grep * 1000 / double(i);
    state.counters["ratio"] = ours / grep;
    state.counters["find_ms"] = found_s * 1000 / double(i);
    state.counters["free_ms"] = freeing * 1000 / double(i);
    state.counters["words_per_s"] = benchmark::Counter(double(documentCount) * documentWords * i / ours);
}
BENCHMARK(SearchEverything)->Arg(150)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    made.clear();
    return allMeasured ? 0 : 1;
}
