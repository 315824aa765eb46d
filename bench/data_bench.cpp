// Saving the open scene of a finished novel: a 5,000-word scene in a project of
// 300 documents (150,000 words), of 1,000 documents (300,000 words) and of
// 3,000 documents (300,000 words; the save must not grow with the project, which
// its processor time "cpu_ms" shows better than its wall time), end to
// end through DocumentRepository::save (external-change check, verified write,
// journal rows flushed, library row stamped, words counted), against the floor
// of any safe save that keeps a record of what it wrote, measured in the same
// run: write, fsync and rename of the same bytes and of the record's.
//
// The first save of a session takes a snapshot; it happens once before the
// timed loop, as the editor's later autosaves take none.
//
// Opening the project of 1,000, 3,000 and 6,000 documents (300,000 words; no
// outside changes) through
// ProjectSession::open, against one `sha256sum` pass over its tracked files,
// the least work that can tell whether anything changed.
#include "data/documentrepository.h"

#include "common/clock.h"
#include "common/text/utf8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "benchmain.h"

#include "benchscenes.h"
#include "benchsupport.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::format;
using tolvi::bench::addScenes;
using tolvi::bench::plainAtomicWrite;
using tolvi::bench::prose;
using tolvi::bench::into;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

constexpr int sceneWords = 5'000;

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The process's processor time in its own code, without the kernel's: the
// file system's part (finding a free inode for each new file grows with the
// files the whole machine deleted in the last minutes) swamps it otherwise.
// The kernel splits the two by sampling, so read it as rough.
double processUserSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

struct Library
{
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    ProjectSession session{projects};
    DocumentRepository docs{db, session, projects};
    ProjectSummary summary;
    QString sceneId;
    QString scenePath;
    QStringList tracked;
};

// 300 documents of 500 words, or 1,000 of 295 or 3,000 of 98 (300,000 words
// in all).
// Made once per size and kept across the benchmarks' runs; removed before the
// application object goes, so no project is left in the temporary folder.
std::map<int, std::unique_ptr<Library>> made;

Library &library(int documentCount)
{
    std::unique_ptr<Library> &slot = made[documentCount];
    if (slot)
        return *slot;
    slot = std::make_unique<Library>();
    Library *l = slot.get();
    const int otherWords = documentCount == 300 ? 500 : (300'000 - sceneWords) / (documentCount - 1);
    run(into(l->projects.create(u"The Salt Road"_s, ProjectType::Novel), &l->summary));
    OpenProject opened;
    run(into(l->session.open(l->summary), &opened));
    l->sceneId = *l->summary.lastDocId;
    l->scenePath = l->summary.path + u'/' + *opened.structure.find(l->sceneId)->file;
    QRandomGenerator random(20240101);
    addScenes(l->session, random, {documentCount - 1, otherWords, 2});
    DocumentText stored;
    run(into(l->docs.save(l->sceneId, prose(random, sceneWords, 1)), &stored));   // the session's one snapshot
    l->tracked = l->session.folder().snapshots().trackedFiles();
    return *l;
}

// Saves the open scene of `l`, alternating two versions of `words` words,
// against the floor written from the same bytes.
void saveAgainstFloor(benchmark::State &state, Library &l, int words)
{
    QRandomGenerator random(7);
    const DocumentText versions[] = {prose(random, words, 0), prose(random, words, 1)};
    const QString floorFile = l.dir.filePath(u"floor.md"_s);
    const QString floorRecord = l.dir.filePath(u"floor.json"_s);
    const QByteArray record = *l.session.folder().backend().read(l.session.folder().writtenRecordPath());
    double ours = 0, floor = 0, cpu = 0, user = 0;
    int i = 0;
    for (auto _ : state) {
        const DocumentText &version = versions[i % 2];
        ++i;
        QElapsedTimer t;
        const double cpuBefore = processCpuSeconds();
        const double userBefore = processUserSeconds();
        t.start();
        DocumentText stored;
        run(into(l.docs.save(l.sceneId, version), &stored));
        const double o = seconds(t);
        cpu += processCpuSeconds() - cpuBefore;
        user += processUserSeconds() - userBefore;

        const QByteArray bytes = text::encodeUtf8(ProjectFolder::encodeText(l.scenePath, version));
        t.restart();
        plainAtomicWrite(floorFile, bytes);
        plainAtomicWrite(floorRecord, record);
        const double f = seconds(t);
        ours += o;
        floor += f;
        state.SetIterationTime(o);
    }
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
    // The save's processor time (every thread of the process), to judge its
    // growth with the project: on a virtual machine the disk's slow moments
    // add to it too, but far less than to the wall time.
    state.counters["cpu_ms"] = cpu * 1000 / double(i);
    state.counters["user_ms"] = user * 1000 / double(i);
    state.counters["words_per_s"] = benchmark::Counter(double(words) * i / ours);
}

void SaveScene(benchmark::State &state)
{
    saveAgainstFloor(state, library(int(state.range(0))), sceneWords);
}
BENCHMARK(SaveScene)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The same save by the scene's length in words, in the 300-document project:
// the verified write's own work (encode, read back, decode, compare, hash)
// grows with the scene, the floor's only with its bytes.
void SaveSceneOfLength(benchmark::State &state)
{
    saveAgainstFloor(state, library(300), int(state.range(0)));
}
BENCHMARK(SaveSceneOfLength)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void OpenProjectSession(benchmark::State &state)
{
    Library &l = library(int(state.range(0)));
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        OpenProject opened;
        run(into(l.session.open(l.summary), &opened));
        const double o = seconds(t);

        QProcess sum;
        sum.setWorkingDirectory(l.summary.path);
        t.restart();
        sum.start(u"sha256sum"_s, l.tracked);
        sum.waitForFinished(-1);
        const double f = seconds(t);
        if (sum.exitCode() != 0)
            state.SkipWithError("sha256sum failed");
        ours += o;
        floor += f;
        ++i;
        state.SetIterationTime(o);
    }
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
}
BENCHMARK(OpenProjectSession)->Arg(1000)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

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
