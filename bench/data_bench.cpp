// Saving the open scene of a finished novel: a 5,000-word scene in a project of
// 300 documents, end to end through DocumentRepository::save (external-change
// check, verified write, journal rows flushed, library row stamped, words
// counted), against the floor of any safe save measured in the same run:
// write, fsync and rename of the same bytes.
//
// The first save of a session takes a snapshot; it happens once before the
// timed loop, as the editor's later autosaves take none.

#include "data/documentrepository.h"

#include "common/clock.h"
#include "common/text/utf8.h"
#include "format/ids.h"
#include "format/projecttemplate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::format;
using tolvi::bench::plainAtomicWrite;
using tolvi::bench::prose;
using tolvi::bench::into;
using tolvi::bench::run;
using tolvi::bench::seconds;
using tolvi::bench::withDocuments;

namespace {

constexpr int documentCount = 300;
constexpr int sceneWords = 5'000;
constexpr int otherWords = 500;

struct Library
{
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    ProjectSession session{projects};
    DocumentRepository docs{db, session, projects};
    QString sceneId;
    QString scenePath;
};

Library &library()
{
    static Library *made = [] {
        auto *l = new Library;
        ProjectSummary summary;
        run(into(l->projects.create(u"The Salt Road"_s, ProjectType::Novel), &summary));
        OpenProject opened;
        run(into(l->session.open(summary), &opened));
        l->sceneId = *summary.lastDocId;
        l->scenePath = summary.path + u'/' + *opened.structure.find(l->sceneId)->file;
        QRandomGenerator random(20240101);
        QList<BinderNode> nodes;
        for (int i = 1; i < documentCount; ++i) {
            BinderNode n;
            n.id = newId(8);
            n.title = u"Scene %1"_s.arg(i + 1);
            n.file = ProjectTemplate::textPath(n.id, ProjectType::Novel);
            l->session.folder().writeText(*n.file, prose(random, otherWords, 0));
            nodes << n;
        }
        Structure done;
        run(into(l->session.mutateStructure([nodes](const Structure &s) { return withDocuments(s, nodes); },
                                            SnapshotReason::Structure, u"Bench scenes"_s),
                 &done));
        run(l->docs.save(l->sceneId, prose(random, sceneWords, 1)));   // the session's one snapshot
        return l;
    }();
    return *made;
}

void SaveScene(benchmark::State &state)
{
    Library &l = library();
    QRandomGenerator random(7);
    const DocumentText versions[] = {prose(random, sceneWords, 0), prose(random, sceneWords, 1)};
    const QString floorFile = l.dir.filePath(u"floor.md"_s);
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        const DocumentText &version = versions[i % 2];
        ++i;
        QElapsedTimer t;
        t.start();
        run(l.docs.save(l.sceneId, version));
        const double o = seconds(t);

        const QByteArray bytes = text::encodeUtf8(ProjectFolder::encodeText(l.scenePath, version));
        t.restart();
        plainAtomicWrite(floorFile, bytes);
        const double f = seconds(t);
        ours += o;
        floor += f;
        state.SetIterationTime(o);
    }
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
    state.counters["words_per_s"] = benchmark::Counter(double(sceneWords) * i / ours);
}
BENCHMARK(SaveScene)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
