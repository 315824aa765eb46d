// The project folder killed with SIGKILL in the middle of its work: after
// every kill each tracked file parses and holds either its old or its new
// version, and the history still reads.
//
// The child is this test program itself: started with TOLVI_FORMAT_CRASH_CHILD
// set to a project folder, it rewrites that project for ever before main()
// runs, printing one "." per round.

#include "format/localfsbackend.h"
#include "format/projectfolder.h"

#include "common/clock.h"

#include "printers.h"
#include "projectfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tolvi::format;

namespace {

constexpr char childVariable[] = "TOLVI_FORMAT_CRASH_CHILD";
const QString crashDevice = u"crashdevice1"_s;
const QString scenePath = u"text/scene.md"_s;

// Two versions that differ in length and in most bytes; large enough that a
// kill often lands inside a write.
DocumentText sceneVersion(int which)
{
    QList<Paragraph> paragraphs;
    for (int i = 0; i < (which == 0 ? 600 : 900); ++i)
        paragraphs.append(Paragraph(u"p%1"_s.arg(i, 5, 10, QChar(u'0')),
                                    {Run(which == 0 ? u"The tide came in over the salt flats, slowly. "_s
                                                    : u"Nobody on the road looked back at the town. "_s)}));
    return DocumentText(paragraphs);
}

ProjectMeta metaVersion(const ProjectMeta &base, int which)
{
    return base.withTitle(which == 0 ? u"The Salt Road"_s : u"The Salt Road, second draft"_s);
}

[[noreturn]] void runChild(const QString &root)
{
    try {
        const ProjectFolder folder(std::make_shared<LocalFsBackend>(root), crashDevice);
        const ProjectMeta base = folder.readMeta();
        const DocumentText scenes[] = {sceneVersion(0), sceneVersion(1)};
        for (unsigned i = 1;; ++i) {
            folder.writeText(scenePath, scenes[i % 2]);
            folder.writeMeta(metaVersion(base, int(i % 2)));
            folder.snapshots().create(SnapshotReason::Session, u"round %1"_s.arg(i));
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    }
}

constexpr char writerVariable[] = "TOLVI_FORMAT_CRASH_WRITER";

// Only verified writes of the scene, so that most kills land in one.
[[noreturn]] void runWriter(const QString &root)
{
    try {
        const ProjectFolder folder(std::make_shared<LocalFsBackend>(root), crashDevice);
        const DocumentText scenes[] = {sceneVersion(0), sceneVersion(1)};
        for (unsigned i = 1;; ++i) {
            folder.writeText(scenePath, scenes[i % 2]);
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    }
}

constexpr char restorerVariable[] = "TOLVI_FORMAT_CRASH_RESTORER";
// Scenes restored back and forth: enough files that a kill often lands
// between two of them.
constexpr int restoredScenes = 12;

QString restoredScene(int i)
{
    return u"text/restored%1.md"_s.arg(i, 2, 10, QChar(u'0'));
}

// Restores the oldest and the newest snapshot in turn for ever.
[[noreturn]] void runRestorer(const QString &root)
{
    try {
        const ProjectFolder folder(std::make_shared<LocalFsBackend>(root), crashDevice);
        const QList<SnapshotManifest> history = folder.snapshots().list();
        const QString ids[] = {history.last().id, history.first().id};
        for (unsigned i = 0;; ++i) {
            folder.snapshots().restore(ids[i % 2]);
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(1);
    }
}

const bool isChild = [] {
    const QByteArray restorer = qgetenv(restorerVariable);
    if (!restorer.isEmpty())
        runRestorer(QString::fromLocal8Bit(restorer));
    const QByteArray root = qgetenv(childVariable);
    if (!root.isEmpty())
        runChild(QString::fromLocal8Bit(root));
    const QByteArray writer = qgetenv(writerVariable);
    if (!writer.isEmpty())
        runWriter(QString::fromLocal8Bit(writer));
    return false;
}();

QStringList temporariesIn(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(u".tolvi-tmp"_s))
            found.append(QDir(root).relativeFilePath(path));
    }
    return found;
}

class ProjectFolderCrashTest : public ProjectFixture
{
};

TEST_F(ProjectFolderCrashTest, EveryFileIsTheOldOrTheNewVersionAfterAKill)
{
    const ProjectFolder::Created made = ProjectFolder::create(m_backend, u"The Salt Road"_s, ProjectType::Novel,
                                                              crashDevice);
    const ProjectFolder &folder = made.folder;
    folder.writeText(scenePath, sceneVersion(0));
    folder.writeMeta(metaVersion(made.meta, 0));
    const DocumentText scenes[] = {sceneVersion(0), sceneVersion(1)};
    const ProjectMeta metas[] = {metaVersion(made.meta, 0), metaVersion(made.meta, 1)};
    const Structure structure = folder.readStructure();

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    int rounds = 0;
    for (int kill = 0; kill < 25; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), root());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        // Let it finish 0 to 2 rounds, then kill it somewhere in the next:
        // the spin moves the kill across the writes, read-backs, renames,
        // record updates and the snapshot of one round.
        const int wanted = random.bounded(3);
        QByteArray dots;
        while (dots.size() < wanted && child.waitForReadyRead(10000))
            dots += child.readAllStandardOutput();
        QElapsedTimer spin;
        spin.start();
        const qint64 spinNs = random.bounded(4000) * 1000;
        while (spin.nsecsElapsed() < spinNs) {
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        rounds += int(dots.size());

        const DocumentText scene = folder.readText(scenePath);
        ASSERT_TRUE(scene == scenes[0] || scene == scenes[1]) << scene.paragraphs().size() << " paragraphs";
        const ProjectMeta meta = folder.readMeta();
        ASSERT_TRUE(meta == metas[0] || meta == metas[1]) << meta.title.toStdString();
        ASSERT_EQ(folder.readStructure(), structure);
        ASSERT_TRUE(folder.readNotesIndex().isEmpty());
        folder.writtenRecord();

        // Every snapshot reads, and the newest one's files are all stored.
        const QList<SnapshotManifest> history = folder.snapshots().list();
        if (!history.isEmpty()) {
            for (auto it = history.first().files.cbegin(); it != history.first().files.cend(); ++it)
                ASSERT_TRUE(folder.snapshots().fileAt(history.first(), it.key())) << it.key().toStdString();
        }
    }
    EXPECT_GT(rounds, 0);
    // Only a kill between a rename and its record update leaves a file the
    // record does not know: at most the scene and project.json of one round.
    EXPECT_LE(folder.externalChanges().size(), 2);
}

} // namespace

TEST_F(ProjectFolderCrashTest, AKilledWriteIsNeitherAnOutsideChangeNorLeftBehindOnTheNextOpen)
{
    const ProjectFolder::Created made = ProjectFolder::create(m_backend, u"The Salt Road"_s, ProjectType::Novel,
                                                              crashDevice);
    const ProjectFolder &folder = made.folder;
    folder.writeText(scenePath, sceneVersion(0));

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    int rounds = 0;
    int leftBehind = 0;
    for (int kill = 0; kill < 40; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(writerVariable), root());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray dots;
        while (dots.size() < 1 && child.waitForReadyRead(10000))
            dots += child.readAllStandardOutput();
        QElapsedTimer spin;
        spin.start();
        const qint64 spinNs = random.bounded(20000) * 1000;
        while (spin.nsecsElapsed() < spinNs) {
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        rounds += int(dots.size());
        leftBehind += int(!temporariesIn(root()).isEmpty());

        // The open after the kill: this device's own writes are no outside
        // change, and nothing of the cut-short write stays.
        const ProjectFolder::OpenCheck check = folder.checkOnOpen(tolvi::systemClock().wallMicros());
        ASSERT_TRUE(check.changed.isEmpty()) << check.changed.join(u", "_s).toStdString();
        ASSERT_TRUE(temporariesIn(root()).isEmpty()) << temporariesIn(root()).join(u", "_s).toStdString();
        const DocumentText scene = folder.readText(scenePath);
        ASSERT_TRUE(scene == sceneVersion(0) || scene == sceneVersion(1));
    }
    EXPECT_GT(rounds, 0);
    std::printf("%d of 40 kills left a temporary file behind\n", leftBehind);
}

// A restore killed part-way is finished at the next open, before the check
// for outside changes: the files are all the snapshot's, and nothing counts
// as changed outside.
TEST_F(ProjectFolderCrashTest, ARestoreCutShortIsFinishedAtTheNextOpen)
{
    const ProjectFolder::Created made = ProjectFolder::create(m_backend, u"The Salt Road"_s, ProjectType::Novel,
                                                              crashDevice);
    const ProjectFolder &folder = made.folder;
    QMap<QString, QString> versions[2];
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < restoredScenes; ++i)
            folder.writeText(restoredScene(i), sceneVersion(v));
        folder.snapshots().create(SnapshotReason::Manual, v == 0 ? u"first"_s : u"second"_s);
        versions[v] = folder.snapshots().currentHashes();
    }
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    int finished = 0;
    for (int kill = 0; kill < 30; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(restorerVariable), root());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray dots;
        const int wanted = random.bounded(2);
        while (dots.size() < wanted && child.waitForReadyRead(10000))
            dots += child.readAllStandardOutput();
        QElapsedTimer spin;
        spin.start();
        const qint64 spinNs = random.bounded(30000) * 1000;
        while (spin.nsecsElapsed() < spinNs) {
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        const ProjectFolder::OpenCheck check = folder.checkOnOpen(tolvi::systemClock().wallMicros());
        finished += int(check.restoreFinished.has_value());
        ASSERT_TRUE(check.changed.isEmpty()) << check.changed.join(u", "_s).toStdString();
        ASSERT_TRUE(check.current == versions[0] || check.current == versions[1]);
        ASSERT_FALSE(m_backend->exists(ProjectFolder::restoreNotePath(crashDevice)));
        // Only once: the next open has nothing left to finish.
        ASSERT_FALSE(folder.checkOnOpen(tolvi::systemClock().wallMicros()).restoreFinished);
    }
    EXPECT_GT(finished, 0);
    std::printf("%d of 30 kills cut a restore short\n", finished);
}
