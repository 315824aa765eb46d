// Backing up a project with 200 MB of pre-rendered audio, against `zip -r` of
// the same folder in the same run: wall time and peak resident memory.
//
// A backup written to a file streams, as zip -r does, so its peak should stay
// near zip's. The byte-returning backup (bytes handed to the save dialog)
// holds the archive; it runs last, since peak resident memory only grows.
#include "data/backupservice.h"

#include "common/fakeclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "benchmain.h"

#include <sys/resource.h>

using namespace tolvi;
using namespace tolvi::data;

namespace {

template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, T *out)
{
    try {
        *out = co_await std::move(task);
    } catch (const std::exception &e) {
        qFatal("backup failed: %s", e.what());
    }
}

QCoro::Task<void> capture(QCoro::Task<void> task, bool *done)
{
    try {
        co_await std::move(task);
        *done = true;
    } catch (const std::exception &e) {
        qFatal("backup failed: %s", e.what());
    }
}

long maxRssKb(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

void BackupWithAudio(benchmark::State &state)
{
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db(dir.filePath(QStringLiteral("tolvi.sqlite")));
    ProjectRepository repo(db, dir.filePath(QStringLiteral("Projects")), clock);
    BackupService service(repo, clock);
    ProjectSummary project;
    QCoro::waitFor(capture(repo.create(QStringLiteral("Audio"), format::ProjectType::Novel), &project));

    // Audio is already compressed: random bytes stand in for it (Deflate
    // finds nothing, as with real Opus files).
    const qint64 fileBytes = 10ll << 20;
    QRandomGenerator random(7);
    for (int i = 0; i < 20; ++i) {
        QByteArray chunk(fileBytes, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        QFile f(project.path + QStringLiteral("/audio/ch%1.opus").arg(i));
        QDir().mkpath(project.path + QStringLiteral("/audio"));
        f.open(QIODevice::WriteOnly);
        f.write(chunk);
    }

    long before = 0;
    long streamedPeak = 0;
    long inMemoryPeak = 0;
    long streamedTotal = 0;
    bool done = false;
    double inMemory = 0;
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        // zip runs first, while this process is small: a forked child's
        // peak counts the parent's pages it was forked with.
        QElapsedTimer t;
        t.start();
        QProcess zipTool;
        zipTool.setWorkingDirectory(project.path);
        zipTool.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), dir.filePath(QStringLiteral("theirs.zip")), QStringLiteral(".")});
        zipTool.waitForFinished(-1);
        theirs = double(t.nsecsElapsed()) / 1e9;
        if (zipTool.exitCode() != 0)
            state.SkipWithError("zip -r failed; install zip (scripts/setup)");
        t.restart();
        before = maxRssKb(RUSAGE_SELF);
        QCoro::waitFor(capture(service.backupProjectTo(project.id, dir.filePath(QStringLiteral("ours.zip"))), &done));
        ours = double(t.nsecsElapsed()) / 1e9;
        streamedPeak = maxRssKb(RUSAGE_SELF) - before;
        streamedTotal = maxRssKb(RUSAGE_SELF);

        t.restart();
        QByteArray zip;
        QCoro::waitFor(capture(service.backupProject(project.id), &zip));
        inMemory = double(t.nsecsElapsed()) / 1e9;
        inMemoryPeak = maxRssKb(RUSAGE_SELF) - before;

        state.SetIterationTime(ours);
    }
    const long theirsPeak = maxRssKb(RUSAGE_CHILDREN);
    state.counters["ours_s"] = ours;
    state.counters["zip_s"] = theirs;
    state.counters["time_ratio"] = ours / theirs;
    state.counters["ours_peak_mb"] = double(streamedPeak) / 1024;
    // The whole process, as zip's figure is: the streamed backup's peak lies
    // at or under it.
    state.counters["ours_rss_mb"] = double(streamedTotal) / 1024;
    state.counters["bytes_s"] = inMemory;
    state.counters["bytes_peak_mb"] = double(inMemoryPeak) / 1024;
    state.counters["zip_peak_mb"] = double(theirsPeak) / 1024;
    state.counters["mb_per_s"] = 200.0 / ours;
}
BENCHMARK(BackupWithAudio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
