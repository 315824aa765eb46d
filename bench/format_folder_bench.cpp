// The project folder at the size of a finished novel: 300 documents and
// 150,000 words, or 1,000 documents and 300,000 words, with 2,000 earlier
// snapshots.
//
//   autosave: a verified write of one 5,000-word scene, against the floor of
//             any safe save that records what it wrote: write, fsync and
//             rename of the same bytes and of the record's.
//   snapshot: a snapshot of the whole project, against `sha256sum` of its
//             tracked files (the least work that can tell what changed).
//
// Each iteration times both; "ratio" is ours over the floor.

#include "format/localfsbackend.h"
#include "format/deterministicjson.h"
#include "format/projectfolder.h"
#include "format/projecttemplate.h"
#include "format/snapshotstore.h"

#include "common/text/utf8.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "benchmain.h"

#include "benchsupport.h"

#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
using tolvi::bench::plainAtomicWrite;
using tolvi::bench::prose;
using tolvi::bench::seconds;

namespace {

constexpr int sceneWords = 5'000;
constexpr int earlierSnapshots = 2'000;
const QString benchDevice = u"benchdevice1"_s;

struct Project
{
    QTemporaryDir dir;
    std::shared_ptr<LocalFsBackend> backend;
    std::optional<ProjectFolder> folder;
    QString scene;
    QStringList tracked;
};

// Made once per size and kept across the benchmarks' runs; removed before the
// application object goes, so no project is left in the temporary folder.
std::map<int, std::unique_ptr<Project>> made;

Project &project(int documentCount)
{
    std::unique_ptr<Project> &slot = made[documentCount];
    if (slot)
        return *slot;
    slot = std::make_unique<Project>();
    Project *p = slot.get();
    const int projectWords = documentCount == 300 ? 150'000 : 300'000;
    p->backend = std::make_shared<LocalFsBackend>(p->dir.path());
    const ProjectFolder::Created created =
        ProjectFolder::create(p->backend, u"The Salt Road"_s, ProjectType::Novel, benchDevice);
    p->folder = created.folder;
    QRandomGenerator random(20240101);
    const int rest = (projectWords - sceneWords) / (documentCount - 1);
    for (int i = 0; i < documentCount; ++i) {
        const QString path = ProjectTemplate::textPath(u"d%1"_s.arg(i, 7, 10, QChar(u'0')), ProjectType::Novel);
        p->folder->writeText(path, prose(random, i == 0 ? sceneWords : rest, 0));
        if (i == 0)
            p->scene = path;
    }
    // One real snapshot stores the blobs; the earlier ones are copies of
    // its manifest under older ids, as years of sessions would leave.
    const SnapshotManifest real = p->folder->snapshots().create(SnapshotReason::Session);
    for (int k = 1; k < earlierSnapshots; ++k) {
        SnapshotManifest old = real;
        old.createdAt = real.createdAt - qint64(k) * 3'600'000'000;
        old.id = snapshotId(old.createdAt, u"%1"_s.arg(k % 0x10000, 4, 16, QChar(u'0')));
        QFile f(p->dir.filePath(SnapshotStore::manifestPath(old.id)));
        f.open(QIODevice::WriteOnly);
        f.write(tolvi::text::encodeUtf8(encodeDeterministicJson(old.toJson())));
    }
    p->tracked = p->folder->snapshots().trackedFiles();
    return *p;
}

void Autosave(benchmark::State &state)
{
    Project &p = project(int(state.range(0)));
    QRandomGenerator random(7);
    const DocumentText versions[] = {prose(random, sceneWords, 0), prose(random, sceneWords, 1)};
    const QString floorFile = p.dir.filePath(u"floor.md"_s);
    const QString floorRecord = p.dir.filePath(u"floor.json"_s);
    const QByteArray record = *p.backend->read(p.folder->writtenRecordPath());
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        const DocumentText &version = versions[i++ % 2];
        QElapsedTimer t;
        t.start();
        p.folder->writeText(p.scene, version);
        const double o = seconds(t);

        const QByteArray bytes = tolvi::text::encodeUtf8(ProjectFolder::encodeText(p.scene, version));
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
    state.counters["words_per_s"] = benchmark::Counter(double(sceneWords) * i / ours);
}
BENCHMARK(Autosave)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void Snapshot(benchmark::State &state)
{
    Project &p = project(int(state.range(0)));
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        p.folder->snapshots().create(SnapshotReason::Session);
        const double o = seconds(t);

        QProcess sum;
        sum.setWorkingDirectory(p.dir.path());
        t.restart();
        sum.start(u"sha256sum"_s, p.tracked);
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
BENCHMARK(Snapshot)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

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
