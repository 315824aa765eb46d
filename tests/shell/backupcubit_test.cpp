/*
 * Tests backing up and restoring through the cubit, with real projects on disk and file dialogs
 * answered from a script that each test fills beforehand. A backup flushes, asks for a path and
 * writes the archive there; a restore picks a file and adds its projects to the library. Tests
 * check the cubit's status and message, and compare them with the repository, where a project may
 * be marked as backed up only after a successful write. The last test runs a backup in a child
 * process with little memory to spare.
 */
#include "shell/backupcubit.h"

#include "../data/awaiting.h"
#include "fakefileservice.h"

#include "common/fakeclock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::shell;
using tolvi::test::await;

namespace {

class BackupCubitTest : public ::testing::Test
{
protected:
    ProjectSummary make(const QString &title)
    {
        const ProjectSummary p = await(repo.create(title, format::ProjectType::Novel));
        clock.advance(std::chrono::seconds(2));
        await(repo.markOpened(p.id));
        // Marks a change after the opening, so the project starts out needing a backup and
        // backedUp() can turn true only through a save.
        await(repo.markChanged(p.id));
        // This copy predates the marks above. Tests take the id, title and path from it and ask
        // the repository for the backed-up mark.
        return p;
    }

    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    BackupService backups{repo, clock};
    test::FakeFileService files;
    BackupCubit cubit{backups, files};
};

} // namespace

TEST_F(BackupCubitTest, SavesAfterFlushingAndMarksOnlyWhatWasSaved)
{
    const ProjectSummary a = make(QStringLiteral("A"));
    int flushes = 0;
    cubit.setFlush([&flushes]() -> QCoro::Task<void> {
        ++flushes;
        co_return;
    });
    QList<BackupStatus> seen;
    const auto sub = cubit.listen([&](const BackupState &s) { seen.append(s.status); });

    // One empty answer stands for a writer who cancels the save window.
    files.savePaths = {std::nullopt};
    await(cubit.backupProject(a.id, a.title));
    EXPECT_EQ(cubit.state().status, BackupStatus::Idle);
    EXPECT_EQ(cubit.state().message, QStringLiteral("Not backed up: the save was cancelled."));
    EXPECT_FALSE(await(repo.get(a.id))->backedUp());

    const QString target = dir.filePath(QStringLiteral("chosen.zip"));
    files.savePaths = {target};
    await(cubit.backupLibrary());
    // Two backups were asked for and both flushed, including the cancelled one.
    EXPECT_EQ(flushes, 2);
    EXPECT_EQ(seen, (QList<BackupStatus>{BackupStatus::Working, BackupStatus::Idle, BackupStatus::Working, BackupStatus::Done}));
    ASSERT_EQ(files.savePathsAskedFor.size(), 2);
    EXPECT_TRUE(files.savePathsAskedFor[1].startsWith(QStringLiteral("Tolvi library ")));
    // The notice names the suggested file, whatever the writer typed.
    EXPECT_EQ(cubit.state().message, QStringLiteral("Backed up to ") + files.savePathsAskedFor[1]);
    EXPECT_TRUE(await(repo.get(a.id))->backedUp());
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Zip files begin with the letters PK, so this shows that an archive was written to the chosen
    // path.
    EXPECT_TRUE(written.readAll().startsWith("PK"));
    EXPECT_TRUE(files.offered.isEmpty()) << "streamed to the path, never handed over as bytes";

    const ProjectSummary b = make(QStringLiteral("B"));
    // Makes the fake's path pick throw. The cubit turns that into a Failed state with its own
    // wording, so nothing reaches the caller as an exception.
    files.failSave = true;
    await(cubit.backupProject(b.id, b.title));
    EXPECT_EQ(cubit.state().status, BackupStatus::Failed);
    EXPECT_EQ(cubit.state().message,
              QStringLiteral("Couldn't open the save window. Your project is safe: try Back up again, or set up Automatic backup."));
    EXPECT_FALSE(await(repo.get(b.id))->backedUp());

    // A write that fails says the same and marks nothing.
    files.failSave = false;
    files.savePaths = {dir.filePath(QStringLiteral("missing/folder/b.zip"))};
    await(cubit.backupProject(b.id, b.title));
    EXPECT_EQ(cubit.state().status, BackupStatus::Failed);
    EXPECT_FALSE(await(repo.get(b.id))->backedUp());
}

TEST_F(BackupCubitTest, RestoresAPickedBackupAndNamesWhatWentWrong)
{
    make(QStringLiteral("A"));
    make(QStringLiteral("B"));
    // Taken while the library holds exactly A and B, and used only in the last step; the failed
    // restores before it must leave those two as they are.
    const QByteArray zip = await(backups.backupLibrary());

    files.picks = {std::nullopt};
    EXPECT_TRUE(await(cubit.restore()).isEmpty());
    // A cancelled pick leaves the state equal to a new one, with no message.
    EXPECT_EQ(cubit.state(), BackupState{});
    EXPECT_EQ(files.pickedWith.first(), QStringList{QStringLiteral("zip")});

    // The wrong extension is refused during the pick, before the contents matter. junk.zip below
    // passes that check and fails only when it is read; both give the same message with the file's
    // name.
    files.picks = {PickedFile{QStringLiteral("notes.txt"), "x"}};
    EXPECT_TRUE(await(cubit.restore()).isEmpty());
    EXPECT_EQ(cubit.state().status, BackupStatus::Failed);
    EXPECT_EQ(cubit.state().message, QStringLiteral("Couldn't read this backup: notes.txt"));

    files.picks = {PickedFile{QStringLiteral("junk.zip"), "not a zip"}};
    await(cubit.restore());
    EXPECT_EQ(cubit.state().message, QStringLiteral("Couldn't read this backup: junk.zip"));
    EXPECT_EQ(await(repo.list()).size(), 2);

    files.picks = {PickedFile{QStringLiteral("lib.zip"), zip}};
    const QList<ProjectSummary> restored = await(cubit.restore());
    ASSERT_EQ(restored.size(), 2);
    EXPECT_EQ(cubit.state().status, BackupStatus::Done);
    // B comes first because it was opened later. The suffix sets the copies apart from the
    // originals, which are still in the library.
    EXPECT_EQ(cubit.state().message, QStringLiteral("Restored \"B (restored)\", \"A (restored)\""));
    EXPECT_EQ(cubit.state().restored, restored);
}

TEST_F(BackupCubitTest, APartRestoreSaysWhatCameBackAndWhatDidNot)
{
    make(QStringLiteral("Whole"));
    const ProjectSummary broken = make(QStringLiteral("Winter Road"));
    // Without its binder the project passes the archive checks but cannot join
    // the library.
    QFile::remove(broken.path + QStringLiteral("/structure.json"));
    files.picks = {PickedFile{QStringLiteral("lib.zip"), await(backups.backupLibrary())}};
    const QList<ProjectSummary> restored = await(cubit.restore());
    ASSERT_EQ(restored.size(), 1);
    // One restored project is enough for Done; the message carries the failure of the other.
    EXPECT_EQ(cubit.state().status, BackupStatus::Done);
    const QString message = cubit.state().message.value_or(QString());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Restored 1 of 2 projects. Couldn't read “Winter Road”: "))) << qPrintable(message);
    EXPECT_EQ(cubit.state().restored, restored);
}

// A backup of a project that holds a 48 MB file, in a child that may grow by
// 16 MB only: the holder streams it to the chosen file instead of building it
// in memory.
TEST_F(BackupCubitTest, ABackupOfALargeProjectStaysWithinASmallAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang reports the sanitizer through __has_feature instead of the macro above. The check is
    // nested because a compiler without __has_feature couldn't parse its call on the #elif line.
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
    const ProjectSummary p = make(QStringLiteral("Huge"));
    ASSERT_TRUE(QDir().mkpath(p.path + QStringLiteral("/audio")));
    // Sparse, so it costs no disk; zeros keep Deflate quick.
    const qint64 huge = qint64(48) << 20;
    QFile big(p.path + QStringLiteral("/audio/big.opus"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(huge));
    big.close();
    const QString target = dir.filePath(QStringLiteral("huge.zip"));

    // An address space limit covers a whole process, so the backup runs in its own; set here, it
    // would bind the remaining tests too. The child opens the same database and project folder as
    // the fixture.
    QProcess child;
    child.start(QStringLiteral(TOLVI_BACKUP_CHILD),
                {dir.filePath(QStringLiteral("tolvi.sqlite")), dir.filePath(QStringLiteral("Projects")), p.id, p.title,
                 target, QString::number(qint64(16) << 20)});
    ASSERT_TRUE(child.waitForFinished(120000));
    // Checked before the exit code, which means something only after a normal exit; a child that
    // aborts for lack of memory fails here.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), target});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    const QString listing = QString::fromUtf8(unzip.readAllStandardOutput());
    // Looks for the unpacked size, 50331648, and the entry's path, so a shortened copy of the file
    // wouldn't pass.
    EXPECT_TRUE(listing.contains(QStringLiteral("%1  ").arg(huge)) && listing.contains(QStringLiteral("project/audio/big.opus")))
        << listing.toStdString();
    EXPECT_TRUE(await(repo.get(p.id))->backedUp()) << "the child marked it";
}
