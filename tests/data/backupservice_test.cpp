/*
 * Exercises the backup service from outside: real project folders in a temporary directory are
 * zipped, restored, damaged or interrupted, and the result is read back from the disk, the
 * repository and the unzip and sqlite3 programs, which must be on the path. The fixture ties the
 * database, repository and service to one FakeClock, which tests move by hand so that opening,
 * change and backup times differ. Small helpers build zips in memory and take snapshots of
 * folders, so a test can compare the state before and after a call. Tests that need a kill or a
 * memory limit fork a child that leaves through _exit, and judge it by its exit status and the
 * files it left; the memory limit is worked out from /proc, so those need Linux.
 */
#include "data/backupservice.h"

#include "awaiting.h"
#include "printers.h"

#include "common/fakeclock.h"
#include "format/localfsbackend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// Maps each relative path to the hex SHA-256 of its content, so two equal maps mean the same set
// of files with the same bytes. A file that cannot be read counts as empty here rather than
// stopping the test.
QMap<QString, QByteArray> filesOf(const QString &root)
{
    QMap<QString, QByteArray> out;
    const format::LocalFsBackend fs(root);
    // This device's own state is never part of a backup.
    for (const QString &path : fs.list()) {
        if (!path.startsWith(QStringLiteral(".tolvi/local/")))
            out.insert(path, QCryptographicHash::hash(fs.read(path).value_or(QByteArray()), QCryptographicHash::Sha256).toHex());
    }
    return out;
}

// Every file below `root`, for checking that nothing was written.
QStringList everything(const QString &root)
{
    // Holds paths only: a file that appears or disappears shows up in a comparison, a changed
    // content does not. QDir::Hidden is needed to see dot files such as those under .tolvi.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    // QDirIterator promises no order, so without the sort two snapshots of the same tree could
    // differ.
    out.sort();
    return out;
}

// Builds a zip the way a hostile or broken tool might: names as given, stored.
QByteArray makeZip(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    // The archive is built in a growable memory source instead of a file. libzip reads the entry
    // data only when the archive is closed, so the byte arrays in `entries` must stay alive until
    // then.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // The archive takes over one reference to the buffer and drops it on close. This extra
    // reference keeps the finished bytes readable afterwards and is given back by zip_source_free
    // below.
    zip_source_keep(buffer);
    zip_t *z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto &[name, data] : entries) {
        zip_source_t *s = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        // ZIP_FL_OVERWRITE off: libzip itself refuses duplicates, so a second
        // copy gets a placeholder name patched afterwards.
        zip_file_add(z, name.constData(), s, ZIP_FL_ENC_RAW);
    }
    // Closing is what writes the archive into the buffer; before this there is nothing to read.
    zip_close(z);
    zip_source_open(buffer);
    QByteArray out;
    char chunk[4096];
    // Reads until zip_source_read gives 0 at the end or a negative number on error, either of
    // which ends the loop.
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;)
        out.append(chunk, qsizetype(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

// The order of the members matters: `db` and `repo` take their paths from `dir`, and `service`
// works on `repo`. Destruction runs the other way round, so the temporary directory is removed
// after the database is closed.
class BackupServiceTest : public ::testing::Test
{
protected:
    QString root() const { return dir.filePath(QStringLiteral("Projects")); }

    // Creates a project and marks it opened two seconds later, so projects made one after another
    // have distinct opening times and list last made first. The returned summary dates from before
    // markOpened; use it for the id, path and title, and ask the repository for current state.
    ProjectSummary make(const QString &title)
    {
        const ProjectSummary p = await(repo.create(title, format::ProjectType::Novel));
        clock.advance(std::chrono::seconds(2));
        await(repo.markOpened(p.id));
        return p;
    }

    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    BackupService service{repo, clock};
};

// Gives what unzip prints, with its exit code as a check of its own: `unzip -tq` tests the CRC of
// the entries and ends with a nonzero code on damage. A failure is reported but does not stop the
// calling test.
QString unzipOutput(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), args);
    p.waitForFinished();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST_F(BackupServiceTest, NamesFilesBySafeTitleAndLocalDate)
{
    // wallMicros is in microseconds and Qt wants milliseconds. The expected date comes from the
    // fake clock in the local time zone, so the test holds on whatever day and in whatever zone it
    // runs.
    const QDate today = QDateTime::fromMSecsSinceEpoch(clock.wallMicros() / 1000).toLocalTime().date();
    // Only the colon is dropped from "Act: One"; the space after it stays, which gives "Act One"
    // and not "ActOne".
    EXPECT_EQ(service.fileName(QStringLiteral("Act: One")),
              QStringLiteral("Act One ") + today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".tolvi.zip"));
}

TEST_F(BackupServiceTest, LibraryBackupHoldsLiveProjectsInOrderWithoutDeviceState)
{
    const ProjectSummary a = make(QStringLiteral("A"));
    const ProjectSummary b = make(QStringLiteral("B"));
    const ProjectSummary c = make(QStringLiteral("C"));
    // Opened last, so if deleted projects were included this one would come first and push the
    // others to folders 1 to 3.
    const ProjectSummary gone = make(QStringLiteral("Gone"));
    await(repo.deleteProject(gone.id));
    // Two files that must stay out of the zip, a leftover temporary and a piece of device state,
    // and then one ordinary file that must be in it.
    format::LocalFsBackend(a.path).write(QStringLiteral("text/stray.md.tolvi-tmp"), "half");
    format::LocalFsBackend(a.path).write(QStringLiteral(".tolvi/local/written.json"), "{}");
    format::LocalFsBackend(a.path).write(QStringLiteral("audio/ch1.opus"), QByteArray(5000, 'x'));

    const QString zipPath = dir.filePath(QStringLiteral("library.zip"));
    QFile out(zipPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(await(service.backupLibrary()));
    out.close();

    unzipOutput({QStringLiteral("-tq"), zipPath});
    // `-Z1` prints bare entry names in archive order, one on each line, which lets the check below
    // speak about the first entry.
    const QStringList names = unzipOutput({QStringLiteral("-Z1"), zipPath}).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), QStringLiteral("tolvi-backup.json"));
    // Last opened first: C, B, A.
    EXPECT_TRUE(names.contains(QStringLiteral("projects/0/project.json")));
    // A was opened first and so sits last, at index 2. Finding its audio file there ties the
    // folder number to the project and not just to the count.
    EXPECT_TRUE(names.contains(QStringLiteral("projects/2/audio/ch1.opus")));
    EXPECT_FALSE(names.contains(QStringLiteral("projects/3/project.json")));
    for (const QString &n : names) {
        EXPECT_FALSE(n.contains(QStringLiteral(".tolvi/local/"))) << qPrintable(n);
        EXPECT_FALSE(n.endsWith(QStringLiteral(".tolvi-tmp"))) << qPrintable(n);
    }
    // `-v` has a column for the compression method. The spaces around the word keep it from
    // matching part of a file name.
    const QString verbose = unzipOutput({QStringLiteral("-v"), zipPath});
    EXPECT_FALSE(verbose.contains(QStringLiteral(" Stored "))) << qPrintable(verbose);

    // Runs unzip directly because the JSON parser wants the raw bytes, while unzipOutput gives a
    // decoded string.
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zipPath, QStringLiteral("tolvi-backup.json")});
    p.waitForFinished();
    const json::Object manifest = json::parseUtf8(p.readAllStandardOutput()).toObject();
    EXPECT_EQ(manifest.value(u"kind").toString(), QStringLiteral("library"));
    const json::Array projects = manifest.value(u"projects").toArray();
    ASSERT_EQ(projects.size(), 3);
    EXPECT_EQ(projects[0].toObject().value(u"id").toString(), c.id);
    EXPECT_EQ(projects[2].toObject().value(u"title").toString(), QStringLiteral("A"));
    // libraryIds has to name the same projects in the same order as the manifest in the zip.
    EXPECT_EQ(await(service.libraryIds()), (QStringList{c.id, b.id, a.id}));
}

TEST_F(BackupServiceTest, RestoresIntoAFreshLibraryByteForByteAndBesideTheOriginalsAsCopies)
{
    // A braced list is evaluated from left to right, so A is opened first and C last;
    // `originals[2]` below relies on that.
    QList<ProjectSummary> originals{make(QStringLiteral("A")), make(QStringLiteral("B")), make(QStringLiteral("C"))};
    const QByteArray zip = await(service.backupLibrary());

    // A second, empty library with its own database. No id in the zip is taken there, so the
    // projects are expected to keep their ids and titles.
    QTemporaryDir fresh;
    AppDatabase freshDb{fresh.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository freshRepo{freshDb, fresh.filePath(QStringLiteral("Projects")), clock};
    BackupService freshService{freshRepo, clock};
    const RestoreOutcome there = await(freshService.restore(zip, QStringLiteral("lib.zip")));
    ASSERT_EQ(there.restored.size(), 3);
    EXPECT_TRUE(there.failed.isEmpty());
    // A separate process sees only what has been committed, so this shows that the rows are in the
    // database file and not just in this connection.
    QProcess sql;
    sql.start(QStringLiteral("sqlite3"), {fresh.filePath(QStringLiteral("tolvi.sqlite")), QStringLiteral("SELECT count(*) FROM projects")});
    sql.waitForFinished();
    EXPECT_EQ(sql.readAllStandardOutput().trimmed(), "3");
    for (const ProjectSummary &r : there.restored) {
        // Matching by id also proves that the id survived; a project restored under a new id would
        // not be found and would end the test.
        const auto original = std::find_if(originals.cbegin(), originals.cend(), [&](const ProjectSummary &o) { return o.id == r.id; });
        ASSERT_NE(original, originals.cend());
        EXPECT_EQ(r.title, original->title);
        EXPECT_TRUE(r.backedUp());
        const QMap<QString, QByteArray> restoredFiles = filesOf(r.path);
        const QMap<QString, QByteArray> originalFiles = filesOf(original->path);
        EXPECT_EQ(restoredFiles, originalFiles);
    }

    // The same zip into the library that still holds the originals: each id is taken now, so
    // copies with new ids, titles and folders are expected.
    const RestoreOutcome here = await(service.restore(zip, QStringLiteral("lib.zip")));
    ASSERT_EQ(here.restored.size(), 3);
    const ProjectSummary &copy = here.restored[0];   // C was opened last
    EXPECT_EQ(copy.title, QStringLiteral("C (restored)"));
    EXPECT_EQ(QFileInfo(copy.path).fileName(), QStringLiteral("C (2).tolvi"));
    // A copy gets an id of the usual form, 12 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(copy.id).hasMatch()) << qPrintable(copy.id);
    EXPECT_NE(copy.id, originals[2].id);
    QMap<QString, QByteArray> copyFiles = filesOf(copy.path);
    QMap<QString, QByteArray> originalFiles = filesOf(originals[2].path);
    // project.json is expected to differ in the copy. `take` also removes it from both maps, so
    // the comparison after this covers the remaining files and requires them to be equal.
    EXPECT_NE(copyFiles.take(QStringLiteral("project.json")), originalFiles.take(QStringLiteral("project.json")));
    EXPECT_EQ(copyFiles, originalFiles);
    // Three originals plus three copies; restoring must not replace an original.
    EXPECT_EQ(await(repo.list()).size(), 6);
}

TEST_F(BackupServiceTest, RefusesBadBackupsAndWritesNothing)
{
    const ProjectSummary a = make(QStringLiteral("A"));
    const QByteArray good = await(service.backupProject(a.id));
    // A real project.json and an accepted manifest go into most of the cases below, so that each
    // is refused for the one thing its name says. An empty manifest object is enough: the test of
    // a partly failing restore uses the same one and gets a project back.
    const QByteArray meta = format::LocalFsBackend(a.path).read(QStringLiteral("project.json")).value();
    const QByteArray manifest = "{}";
    // A second copy of a name: written under a same-length placeholder and
    // renamed in the bytes, since libzip will not add a duplicate itself.
    QByteArray duplicate = makeZip({{"tolvi-backup.json", manifest}, {"project/project.json", meta}, {"project/project.jsoX", meta}});
    // Both names are 23 bytes long, so the offsets and lengths in the archive still hold after the
    // change. The name is stored in the entry's local header and again in the central directory,
    // and the CRC covers only the data, so replacing the bytes in both places leaves a readable
    // zip.
    duplicate.replace("project/project.jsoX", "project/project.json");

    struct Case
    {
        // Shown by SCOPED_TRACE, so a failure tells which of the cases it belongs to.
        const char *name;
        QByteArray bytes;
        QString message;
    };
    const QString base = QStringLiteral("Couldn't read this backup: b.zip");
    const Case cases[] = {
        {"not a zip", "hello", base},
        {"empty", QByteArray(), base},
        {"truncated", good.left(good.size() / 2), base},
        {"no manifest", makeZip({{"project/project.json", meta}}), base},
        {"no project.json", makeZip({{"tolvi-backup.json", manifest}, {"project/text/a.md", "x"}}), base + QStringLiteral(" (no project.json)")},
        {"second project lacks project.json", makeZip({{"tolvi-backup.json", manifest}, {"projects/0/project.json", meta}, {"projects/1/a.md", "x"}}), base + QStringLiteral(" (no project.json)")},
        {"parent segment", makeZip({{"tolvi-backup.json", manifest}, {"project/project.json", meta}, {"project/../x", "x"}}), base},
        {"absolute", makeZip({{"tolvi-backup.json", manifest}, {"project/project.json", meta}, {"/etc/x", "x"}}), base},
        {"backslash", makeZip({{"tolvi-backup.json", manifest}, {"project/project.json", meta}, {"project/..\\..\\x", "x"}}), base},
        {"single segment", makeZip({{"tolvi-backup.json", manifest}, {"project/project.json", meta}, {"stray", "x"}}), base},
        {"project.json not json", makeZip({{"tolvi-backup.json", manifest}, {"project/project.json", "{"}}), base},
        {"duplicate names", duplicate, base},
    };
    // Taken once, before the first case. A file left behind by one case would therefore also fail
    // the cases after it.
    const QStringList before = everything(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The message carries the name given to restore, not a path, and the two cases without a
        // project.json add their reason to it.
        EXPECT_EQ(awaitError<BackupException>(service.restore(c.bytes, QStringLiteral("b.zip"))), c.message);
        EXPECT_EQ(everything(dir.path()), before);
        EXPECT_EQ(await(repo.list()).size(), 1);
    }
}

TEST_F(BackupServiceTest, RefusesAZipBombBeforeInflatingIt)
{
    const ProjectSummary a = make(QStringLiteral("A"));
    // 1 MiB of zeros, which Deflate shrinks to less than 64 KiB.
    format::LocalFsBackend(a.path).write(QStringLiteral("audio/zeros.raw"), QByteArray(1 << 20, '\0'));
    const QByteArray zip = await(service.backupProject(a.id));
    EXPECT_LT(zip.size(), 1 << 16);
    // 512 KiB lies between the size of the zip and the size of its content, so only a limit on the
    // inflated size can refuse it. It is lowered after the backup is made, so it plays no part in
    // writing one.
    service.setMaxInflatedBytes(1 << 19);
    const QStringList before = everything(dir.path());
    EXPECT_EQ(awaitError<BackupException>(service.restore(zip, QStringLiteral("bomb.zip"))),
              QStringLiteral("Couldn't read this backup: bomb.zip"));
    EXPECT_EQ(everything(dir.path()), before);
}

TEST_F(BackupServiceTest, AutoBackupWritesChangedProjectsOncePerDayWithoutNameClashes)
{
    // A folder that does not exist gives an empty list and not an error.
    EXPECT_TRUE(await(service.autoBackup(dir.filePath(QStringLiteral("missing")))).isEmpty());
    const QString folder = dir.filePath(QStringLiteral("Backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // This title and the next lose their difference once the colon is dropped, so both want the
    // same file name on the same day.
    const ProjectSummary one = make(QStringLiteral("Same: title"));
    const ProjectSummary two = make(QStringLiteral("Same title"));
    const ProjectSummary untouched = make(QStringLiteral("Untouched"));
    // New projects that were never marked as changed have nothing to back up, even though no
    // backup of them exists.
    EXPECT_TRUE(await(service.autoBackup(folder)).isEmpty());

    await(repo.markChanged(one.id));
    await(repo.markChanged(two.id));
    const QStringList first = await(service.autoBackup(folder));
    ASSERT_EQ(first.size(), 2);
    // Cuts off ".tolvi.zip", which is 10 characters, and leaves the title and date. The number for
    // a clash goes between this stem and the ending.
    const QString stem = service.fileName(QStringLiteral("Same title")).chopped(10);
    // `list` is last opened first: two, then one.
    EXPECT_EQ(QFileInfo(first[0]).fileName(), stem + QStringLiteral(".tolvi.zip"));
    EXPECT_EQ(QFileInfo(first[1]).fileName(), stem + QStringLiteral(" (2).tolvi.zip"));
    // The run before has recorded both as backed up, so a second run without a change writes
    // nothing.
    EXPECT_TRUE(await(service.autoBackup(folder)).isEmpty());

    // A later change the same day replaces that project's own file only.
    clock.advance(std::chrono::seconds(5));
    // The clock was moved first so that this change does not fall on the same instant as the
    // backup just made.
    await(repo.markChanged(one.id));
    const QStringList second = await(service.autoBackup(folder));
    // `one` got the file with " (2)" in the first run and must get that same file again, neither
    // the plain name nor a new number.
    EXPECT_EQ(second, QStringList{first[1]});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
    unzipOutput({QStringLiteral("-tq"), second[0]});
    // A project with no changes counts as backed up although no file was ever written for it.
    EXPECT_TRUE(await(repo.get(untouched.id))->backedUp());
}

TEST_F(BackupServiceTest, AProjectThatFailsWhileRestoringIsRemovedAndTheOthersStay)
{
    // The zip built here holds two projects: a complete copy of A under projects/0, and under
    // projects/1 a lone project.json with another id.
    const ProjectSummary a = make(QStringLiteral("A"));
    const QByteArray meta = format::LocalFsBackend(a.path).read(QStringLiteral("project.json")).value();
    QList<std::pair<QByteArray, QByteArray>> entries{{"tolvi-backup.json", "{}"}};
    const format::LocalFsBackend fs(a.path);
    for (const QString &path : fs.list()) {
        if (!path.startsWith(QStringLiteral(".tolvi/local/")))
            entries.append({"projects/0/" + path.toUtf8(), fs.read(path).value()});
    }
    // A project file without the binder: it passes the checks but cannot be
    // registered.
    QByteArray other = meta;
    // The replacement has 12 hex digits like a real id, so the file stays well formed. The title
    // is not touched, which is why the failed project is also called A below.
    other.replace(a.id.toUtf8(), "0123456789ab");
    entries.append({"projects/1/project.json", other});
    // Removed only after its files were read into `entries`, since they come from its folder.
    await(repo.deleteProject(a.id));

    const RestoreOutcome outcome = await(service.restore(makeZip(entries), QStringLiteral("two.zip")));
    ASSERT_EQ(outcome.restored.size(), 1);
    EXPECT_EQ(outcome.restored[0].title, QStringLiteral("A (restored)"));   // the deleted row keeps its id
    ASSERT_EQ(outcome.failed.size(), 1);
    EXPECT_EQ(outcome.failed[0].title, QStringLiteral("A"));
    EXPECT_FALSE(outcome.failed[0].message.isEmpty());
    // The failed project must leave no row in the database; the next check does the same for its
    // folder.
    EXPECT_FALSE(await(repo.get(QStringLiteral("0123456789ab"))));
    // A single folder is left. The name A.tolvi was free again after the deletion, so the restored
    // copy has no number in its folder name.
    EXPECT_EQ(QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{QStringLiteral("A.tolvi")}));
}

// Forks a child that replaces an existing backup with 256 MiB, kills it once the temporary file
// has content, and checks that the target still holds the earlier bytes.
TEST(BackupFileWrite, AKillMidWriteLeavesTheEarlierBackupWhole)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("A 2026-01-01.tolvi.zip"));
    const QByteArray earlier("the earlier good backup");
    BackupService::writeFileReplacing(target, earlier);
    // Large enough that the write and its flush to disk are still running
    // when the parent sees the temporary file; allocated before the fork.
    const QByteArray next(256 << 20, 'n');
    const QString temp = target + QStringLiteral(".tolvi-tmp");
    const QByteArray tempPath = QFile::encodeName(temp);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit: a normal return would run the rest of the test a second
    // time, and the destructor of `dir` would delete the directory under the parent.
    if (child == 0) {
        BackupService::writeFileReplacing(target, next);
        _exit(0);
    }
    struct stat st{};
    // Waits for a temporary file that is not empty, since a kill before the first byte would test
    // nothing. The waitpid inside keeps the loop from running forever when the child has already
    // renamed the file and ended.
    while (::stat(tempPath.constData(), &st) != 0 || st.st_size == 0) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            break;   // finished before we saw it
    }
    kill(child, SIGKILL);
    // Zero matters here: if the loop has already collected the child, this waitpid has nothing to
    // report and leaves the value alone. Zero reads as "not killed by a signal" and leads to the
    // branch for the won race.
    int status = 0;
    waitpid(child, &status, 0);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    if (!WIFSIGNALED(status)) {
        EXPECT_EQ(now, next);   // the write won the race: it must be whole
        GTEST_SKIP() << "the write finished before the kill";
    }
    EXPECT_EQ(now, earlier);
}

namespace {

// Name, size, CRC and method of every entry in archive order.
QStringList entriesOf(zip_t *z)
{
    // Takes over the archive and closes it with zip_discard, which writes nothing, so callers must
    // not use `z` afterwards. A line reads like "project/a.md 5 1a2b3c4d 8", where 8 is Deflate.
    // Equal size and CRC stand for equal content, and times are left out, so backups made at
    // different moments can be compared.
    QStringList out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        out.append(QStringLiteral("%1 %2 %3 %4").arg(QString::fromUtf8(st.name)).arg(st.size).arg(st.crc, 8, 16).arg(st.comp_method));
    }
    zip_discard(z);
    return out;
}

// The source borrows `bytes` without copying, which works for a temporary argument because the
// archive is closed again before this returns.
QStringList entriesOf(const QByteArray &bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    return entriesOf(zip_open_from_source(source, ZIP_RDONLY, &error));
}

// ZIP_CHECKCONS asks libzip for stricter consistency checks while opening. A file that fails them
// gives the single line "unreadable", which shows up in a comparison instead of passing a null
// archive on.
QStringList entriesOf(const QString &path)
{
    int code = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    return z ? entriesOf(z) : QStringList{QStringLiteral("unreadable")};
}

} // namespace

TEST_F(BackupServiceTest, StreamedBackupsHoldWhatTheInMemoryOnesHoldAndReplaceTheEarlierFile)
{
    const ProjectSummary a = make(QStringLiteral("A"));
    make(QStringLiteral("B"));
    ASSERT_TRUE(QDir().mkpath(a.path + QStringLiteral("/audio")));
    QFile audio(a.path + QStringLiteral("/audio/ch1.opus"));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write(QByteArray(300000, 'a'));
    audio.close();

    const QString target = dir.filePath(QStringLiteral("lib.tolvi.zip"));
    // An ordinary file that is no zip stands at the target first, so the listing below can succeed
    // only if it was replaced.
    BackupService::writeFileReplacing(target, "the earlier backup");
    await(service.backupLibraryTo(target));
    const QStringList streamed = entriesOf(target);
    // The file written in a stream and the bytes built in memory must agree in names, order,
    // sizes, CRCs and methods.
    EXPECT_EQ(streamed, entriesOf(await(service.backupLibrary())));
    // Guards the loop below, which would prove little on a nearly empty list.
    ASSERT_GT(streamed.size(), 4);
    EXPECT_TRUE(streamed.first().startsWith(QStringLiteral("tolvi-backup.json ")));
    for (const QString &entry : streamed)
        EXPECT_TRUE(entry.endsWith(QStringLiteral(" %1").arg(ZIP_CM_DEFLATE))) << qPrintable(entry);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".tolvi-tmp")));
    unzipOutput({QStringLiteral("-tq"), target});

    const QString one = dir.filePath(QStringLiteral("a.tolvi.zip"));
    await(service.backupProjectTo(a.id, one));
    EXPECT_EQ(entriesOf(one), entriesOf(await(service.backupProject(a.id))));

    // The parent folder does not exist, so the write has to fail. Only the start of the message is
    // compared, because the part in parentheses gives the cause.
    const QString nowhere = dir.filePath(QStringLiteral("missing/a.tolvi.zip"));
    const QString message = awaitError<UserError>(service.backupProjectTo(a.id, nowhere));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Couldn't write the backup “a.tolvi.zip”; check that the backup folder is writable and has free space (")))
        << qPrintable(message);
}

// A project far larger than the address space allowed: a backup that held a
// file whole could not be written.
TEST_F(BackupServiceTest, AStreamedBackupOfAHugeFileStaysWithinASmallAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
    const ProjectSummary a = make(QStringLiteral("Huge"));
    ASSERT_TRUE(QDir().mkpath(a.path + QStringLiteral("/audio")));
    // Sparse, so it costs no disk; zeros keep Deflate quick.
    const qint64 huge = qint64(48) << 20;
    QFile big(a.path + QStringLiteral("/audio/big.opus"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Resizing an empty file sets its length without writing data: 48 << 20 is 50,331,648 bytes.
    ASSERT_TRUE(big.resize(huge));
    big.close();
    const QString target = dir.filePath(QStringLiteral("huge.tolvi.zip"));

    // The limit is set in a child because it would otherwise stay on the test process and affect
    // the tests after this one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first field of statm is the current size of the address space in pages. It stays 0
        // when the file cannot be read, which is caught below.
        QFile statm(QStringLiteral("/proc/self/statm"));
        long pages = 0;
        if (statm.open(QIODevice::ReadOnly))
            pages = statm.readAll().split(' ').first().toLong();
        // The present size plus 16 MiB. With 50,000 pages of 4096 bytes that is 204,800,000 +
        // 16,777,216 = 221,577,216 bytes, so a buffer for the whole 48 MiB file cannot be added.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
        const rlimit cap{limit, limit};
        // Code 3 means the limit could not be set up, and 1 that the backup threw, so the parent's
        // failure message tells the two apart.
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(3);
        try {
            service.writeProjectBackup(a, target);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // False when a signal ended the child, in which case there is no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const QStringList entries = entriesOf(target);
    // The size is the file's full length, 50331648, and the space after it keeps a longer number
    // from matching.
    const QString prefix = QStringLiteral("project/audio/big.opus %1 ").arg(huge);
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(), [&](const QString &e) { return e.startsWith(prefix); }))
        << qPrintable(entries.join(u'\n'));
}

namespace {

// makeZip with every entry Deflate-compressed, as a small file that inflates
// to a large one would be.
QByteArray makeDeflatedZip(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    // The steps and the ownership are those of makeZip, with the method of each entry set in
    // between. `entries` must stay alive until zip_close here too, as that is where the data is
    // compressed.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t *z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto &[name, data] : entries) {
        zip_source_t *s = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(z, name.constData(), s, ZIP_FL_ENC_RAW);
        // Level 1 is the fastest, and long runs of one byte still shrink far enough for the tests
        // that use this.
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    }
    zip_close(z);
    zip_source_open(buffer);
    QByteArray out;
    char chunk[4096];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;)
        out.append(chunk, qsizetype(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

// Runs `body` in a child whose address space may grow by `margin` bytes only;
// gives the child's exit code (0 when `body` returned true).
int inSmallAddressSpace(rlim_t margin, const std::function<bool()> &body)
{
    // The result tells what happened: 0 for true, 1 for false, 2 for an exception, 3 when the
    // limit could not be set, 100 plus the signal number when the child was killed, and -1 when
    // there was no child at all.
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Ends a child that hangs, on which the parent would otherwise wait forever. The default
        // action of SIGALRM kills it, so the result is then 100 + 14 = 114.
        alarm(120);
        QFile statm(QStringLiteral("/proc/self/statm"));
        long pages = 0;
        if (statm.open(QIODevice::ReadOnly))
            pages = statm.readAll().split(' ').first().toLong();
        // Counted from the size at this moment, so memory the parent held at the fork is part of
        // the base and `margin` is what `body` may add.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + margin;
        const rlimit cap{limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0)
            _exit(3);
        try {
            // Both paths end in _exit, so the child never returns into the test that called this.
            // An allocation that fails with std::bad_alloc ends as code 2.
            _exit(body() ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// GCC defines a macro under the address sanitizer, while Clang answers through __has_feature. That
// test is nested so that it is evaluated only where __has_feature exists.
bool skipUnderSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

} // namespace

// A small backup whose project.json or structure.json inflates to more than
// 16 MB is refused with the restore's sentence before it is inflated whole.
TEST_F(BackupServiceTest, RefusesAHugeProjectOrStructureFileBeforeInflatingIt)
{
    if (skipUnderSanitizer())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
    const ProjectSummary a = make(QStringLiteral("A"));
    const format::LocalFsBackend fs(a.path);
    const QByteArray meta = fs.read(QStringLiteral("project.json")).value();
    const QByteArray structure = fs.read(QStringLiteral("structure.json")).value();
    // Valid JSON that only its padding makes large.
    const QByteArray padding(qsizetype(17) << 20, ' ');
    struct Case
    {
        const char *name;
        QByteArray zip;
    };
    // Each zip pads one of the two files by 17 MiB and keeps the other at its normal size, so each
    // limit is tested on its own.
    const Case cases[] = {
        {"project.json", makeDeflatedZip({{"tolvi-backup.json", "{}"}, {"project/project.json", meta + padding},
                                          {"project/structure.json", structure}})},
        {"structure.json", makeDeflatedZip({{"tolvi-backup.json", "{}"}, {"project/project.json", meta},
                                            {"project/structure.json", structure + padding}})},
    };
    const QStringList before = everything(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Less than 1 MiB as a zip, so the size shows only in the inflated content.
        ASSERT_LT(c.zip.size(), 1 << 20);
        // 12 MiB of room is less than the 17 MiB of padding, so inflating the file whole would
        // exceed the limit.
        const int code = inSmallAddressSpace(rlim_t(12) << 20, [&] {
            return awaitError<BackupException>(service.restore(c.zip, QStringLiteral("big.zip")))
                == QStringLiteral("Couldn't read this backup: big.zip");
        });
        EXPECT_EQ(code, 0);
        // Once more without the limit: the refusal must come from the size of the file and not
        // from memory running out.
        EXPECT_EQ(awaitError<BackupException>(service.restore(c.zip, QStringLiteral("big.zip"))),
                  QStringLiteral("Couldn't read this backup: big.zip"));
        EXPECT_EQ(everything(dir.path()), before);
    }
}

// Every other entry goes to its file in pieces: one that inflates to far more
// than the address space allows is restored whole, and a tracked one is then
// hashed for the record of written files in pieces too.
TEST_F(BackupServiceTest, RestoresAHugeEntryWithinASmallAddressSpace)
{
    if (skipUnderSanitizer())
        GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
    const ProjectSummary a = make(QStringLiteral("A"));
    // The files of a working project, used as the base for both rounds, so the huge entry is the
    // only unusual thing in each zip.
    QList<std::pair<QByteArray, QByteArray>> project{{"tolvi-backup.json", "{}"}};
    const format::LocalFsBackend fs(a.path);
    for (const QString &path : fs.list()) {
        if (!path.startsWith(QStringLiteral(".tolvi/local/")))
            project.append({"project/" + path.toUtf8(), fs.read(path).value()});
    }
    const qint64 huge = qint64(64) << 20;
    const char *const hugePaths[] = {"audio/zeros.raw", "text/zeros.md"};
    for (const char *hugePath : hugePaths) {
        SCOPED_TRACE(hugePath);
        QList<std::pair<QByteArray, QByteArray>> entries = project;
        entries.append({"project/" + QByteArray(hugePath), QByteArray(huge, '\0')});
        const QByteArray zip = makeDeflatedZip(entries);
        // Releases the 64 MiB buffer before the fork. Otherwise it would count in the child's
        // starting size.
        entries.clear();
        ASSERT_LT(zip.size(), 1 << 20);

        // Gives "Elsewhere-audio" and "Elsewhere-text", one new library for each round, so the
        // second round does not meet the project restored by the first.
        const QString library = dir.filePath(QStringLiteral("Elsewhere-") + QString::fromLatin1(hugePath).section(u'/', 0, 0));
        // 24 MiB of room against an entry of 67,108,864 bytes, so neither the inflating nor the
        // hashing can hold it whole.
        const int code = inSmallAddressSpace(rlim_t(24) << 20, [&] {
            // The child opens a database of its own, since an SQLite connection must not be
            // carried across a fork.
            AppDatabase childDb(library + QStringLiteral("/tolvi.sqlite"));
            ProjectRepository childRepo(childDb, library + QStringLiteral("/Projects"), clock);
            BackupService childService(childRepo, clock);
            const RestoreOutcome outcome = await(childService.restore(zip, QStringLiteral("zeros.zip")));
            // Restore reports a failed project in its result and does not throw for it, so this
            // has to be looked at here.
            if (outcome.restored.size() != 1 || !outcome.failed.isEmpty())
                return false;
            const QString folder = outcome.restored.first().path;
            // The restored project opens with no outside change: the record
            // holds the huge file's hash.
            return QFileInfo(folder + u'/' + QString::fromLatin1(hugePath)).size() == huge
                && childRepo.folderAt(folder).externalChanges().isEmpty();
        });
        EXPECT_EQ(code, 0);
    }
}

TEST_F(BackupServiceTest, BackupEntriesAreReadableByAllAndWritableByTheOwnerOnly)
{
    const ProjectSummary a = make(QStringLiteral("A"));
    const QString target = dir.filePath(QStringLiteral("a.tolvi.zip"));
    service.writeProjectBackup(a, target);
    // The second file takes the other way, built in memory and then written, so both ways of
    // making a zip are checked for their permissions.
    BackupService::writeFileReplacing(dir.filePath(QStringLiteral("b.tolvi.zip")), await(service.backupProject(a.id)));
    for (const QString &file : {target, dir.filePath(QStringLiteral("b.tolvi.zip"))}) {
        SCOPED_TRACE(file.toStdString());
        // `-Z` prints a line like that of `ls -l` for each entry, between a header and a total.
        // Lines that begin with "-" or "d" are the entries; the others are passed over.
        const QStringList lines = unzipOutput({QStringLiteral("-Z"), file}).split(u'\n', Qt::SkipEmptyParts);
        int entries = 0;
        for (const QString &line : lines) {
            if (line.startsWith(u'-') || line.startsWith(u'd')) {
                ++entries;
                EXPECT_TRUE(line.startsWith(line.startsWith(u'd') ? QStringLiteral("drwxr-xr-x")
                                                                   : QStringLiteral("-rw-r--r--")))
                    << qPrintable(line);
            }
        }
        // If the listing had another form, no line would match and the loop would check nothing.
        EXPECT_GT(entries, 3);
    }
}

TEST_F(BackupServiceTest, AutoBackupFirstRemovesOnlyItsOwnStaleTemporaryFiles)
{
    const QString folder = dir.filePath(QStringLiteral("Backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The two forms a temporary can have: the target's name with .tolvi-tmp, and the same followed
    // by a dot and six characters.
    const QStringList stale = {QStringLiteral("A 2026-12-01.tolvi.zip.tolvi-tmp"),
                               QStringLiteral("A 2026-12-01.tolvi.zip.tolvi-tmp.Xb3kQ9")};
    const QStringList kept = {
        QStringLiteral("B 2026-12-02.tolvi.zip.tolvi-tmp"),        // newer than the backup: under way
        QStringLiteral("notes.txt.tolvi-tmp"),                     // not a backup's
        QStringLiteral("A 2026-12-01.tolvi.zip.tolvi-tmp.toolong1"), // not libzip's form
        QStringLiteral("A 2026-12-01.tolvi.zip"),
    };
    for (const QString &name : stale + kept) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
        f.close();
        // Everything except the B file is dated ten minutes back, the kept files too, so those are
        // spared for their names and not for their age. The real time is used because these are
        // times of the file system, not of the FakeClock.
        if (!name.startsWith(u'B')) {
            ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(QDateTime::currentDateTime().addSecs(-600),
                                                                     QFileDevice::FileModificationTime));
        }
    }
    // Its time set ahead, as a write that starts during the backup would be.
    {
        QFile f(folder + QStringLiteral("/B 2026-12-02.tolvi.zip.tolvi-tmp"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)
                    && f.setFileTime(QDateTime::currentDateTime().addSecs(600), QFileDevice::FileModificationTime));
    }
    // The library has no projects here, so this writes no backup; the clean-up has to run all the
    // same.
    await(service.autoBackup(folder));
    for (const QString &name : stale)
        EXPECT_FALSE(QFileInfo::exists(folder + u'/' + name)) << qPrintable(name);
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(folder + u'/' + name)) << qPrintable(name);
}

// An automatic backup killed while it writes leaves its temporary zip behind;
// the next automatic backup removes it, whatever moment the kill hit.
TEST_F(BackupServiceTest, AnAutoBackupKilledMidWriteLeavesNothingAfterTheNextOne)
{
    const QString folder = dir.filePath(QStringLiteral("Backups"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const ProjectSummary a = make(QStringLiteral("A"));
    // Noise does not deflate, so the zip is written for long enough to be
    // caught under way.
    QByteArray noise(24 << 20, Qt::Uninitialized);
    // Filled four bytes at a time; 24 << 20 is a multiple of 4, so the last copy ends exactly at
    // the end of the array.
    for (qsizetype i = 0; i < noise.size(); i += 4) {
        const quint32 r = QRandomGenerator::global()->generate();
        std::memcpy(noise.data() + i, &r, 4);
    }
    format::LocalFsBackend(a.path).write(QStringLiteral("audio/noise.raw"), noise);
    // The project folder has the data now, so the copy in memory is dropped before the process is
    // forked several times.
    noise.clear();
    // Looks for the mark anywhere in the name, not only at its end, so temporaries with a further
    // suffix are found too.
    const auto temporaries = [&] {
        QStringList out;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (name.contains(QStringLiteral(".tolvi-tmp")))
                out.append(name);
        }
        return out;
    };

    int leftBehind = 0;
    // The loop variable hides the system call of the same name, which is why the call below is
    // written ::kill.
    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE(kill);
        // Gives the child something to write; a project without changes would be passed over and
        // no temporary would appear.
        await(repo.markChanged(a.id));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);
            // As in the other forked tests, the child works through its own connection to the
            // database, here to the same file the parent has open.
            AppDatabase childDb(dir.filePath(QStringLiteral("tolvi.sqlite")));
            ProjectRepository childRepo(childDb, root(), clock);
            BackupService childService(childRepo, clock);
            await(childService.autoBackup(folder));
            _exit(0);
        }
        // Killed at a moment that moves from one round to the next, once its
        // zip is under way.
        while (temporaries().isEmpty()) {
            int status = 0;
            // The child may finish before a temporary is seen, and then the loop must end as well.
            if (waitpid(child, &status, WNOHANG) == child)
                break;
        }
        // Waits 0, 40, 80 and so on up to 200 milliseconds, so the kill lands in different stages
        // of the write.
        usleep(useconds_t(kill * 40'000));
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // A round in which the child had already finished or not left a file is allowed, but it is
        // not counted.
        if (!temporaries().isEmpty())
            ++leftBehind;

        clock.advance(std::chrono::seconds(1));
        // Needed because the child may have completed its backup and recorded it; the project
        // would then count as backed up, and the next call would return an empty list. The clock
        // is moved so that this change is the later one.
        await(repo.markChanged(a.id));
        ASSERT_EQ(await(service.autoBackup(folder)).size(), 1);
        EXPECT_EQ(temporaries(), QStringList());
        // Besides the temporaries being gone, the zip that remains must be whole.
        unzipOutput({QStringLiteral("-tq"), folder + u'/' + QDir(folder).entryList(QDir::Files).first()});
    }
    // At least one kill must have left a temporary behind, or the rounds never tested the
    // clean-up.
    EXPECT_GT(leftBehind, 0);
}
