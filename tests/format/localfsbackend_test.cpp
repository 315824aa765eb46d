/*
 * Runs LocalFsBackend against a real temporary folder: reading, writing, hashing, listing and
 * removing files, refusing paths and links that lead out of the root, and keeping the old file
 * when a write fails or its process is killed. The fixture puts the project root beside an outside
 * folder, and the tests prepare and inspect the disk with plain Qt and POSIX calls, so the backend
 * is not judged by its own answers alone. A table of operations sends each bad path through the
 * same seven calls, and snapshots of the folder taken before and after show whether a refused call
 * left a trace.
 */
#include "format/localfsbackend.h"
#include "format/objectstore.h"

#include "crashcontent.h"
#include "printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using tolvi::format::LocalFsBackend;
using tolvi::format::StorageError;
using tolvi::format::StoragePathError;

namespace {

// A temporary folder with the project root one level down, so that a write
// escaping the root would land where the test can see it.
class LocalFsBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"project"_s));
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"outside"_s));
        // A failed assertion in writeFile returns only from writeFile, but gtest skips the test
        // body once SetUp has recorded a fatal failure.
        writeFile(u"outside/secret.md"_s, "secret");
    }

    QString root() const { return m_dir.filePath(u"project"_s); }
    QString under(const QString &relative) const { return m_dir.filePath(relative); }
    // Gives a new backend on each call, so the refusal tests can start every path without state
    // from an earlier one.
    LocalFsBackend backend() const { return LocalFsBackend(root()); }

    // Writes past the backend, which lets a test place files outside the root or under names the
    // backend would not choose. It must return void because the ASSERT macros leave the function
    // with a plain return.
    void writeFile(const QString &relative, const QByteArray &bytes) const
    {
        QFile f(under(relative));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(f).absolutePath()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The "<missing>" marker keeps a file that cannot be opened apart from an empty one, so a
    // comparison with empty bytes cannot pass by accident.
    QByteArray fileBytes(const QString &relative) const
    {
        QFile f(under(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Both arguments are relative to the temporary folder, not to the project root. symlink() does
    // not look at its target, so a dangling link can be made the same way.
    void link(const QString &target, const QString &relativeLink) const
    {
        ASSERT_EQ(::symlink(QFile::encodeName(under(target)).constData(),
                            QFile::encodeName(under(relativeLink)).constData()),
                  0);
    }
    // Every entry below the temporary folder, links included, for "nothing
    // else changed" checks.
    QStringList everything() const
    {
        QStringList out;
        // System brings in pipes and dangling links, which would otherwise be left out. Without
        // FollowSymlinks a linked folder is one entry and its contents are not walked.
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(m_dir.path()).relativeFilePath(it.next()));
        // QDirIterator promises no order, so two snapshots can be compared only after sorting.
        out.sort();
        return out;
    }

    // Deletes the folder when the fixture goes; gtest builds a new fixture for each test, so tests
    // share no files.
    QTemporaryDir m_dir;
};

using Operation = std::function<void(LocalFsBackend &, const QString &)>;
// The name goes into the failure trace, and also lets a test leave out one operation for paths
// that are valid there.
struct NamedOperation
{
    const char *name;
    Operation run;
};
// Results are dropped because the tests using this table look only at the exception and at what is
// on disk afterwards.
const NamedOperation operations[] = {
    {"read", [](LocalFsBackend &b, const QString &p) { (void)b.read(p); }},
    // After a good file of another folder, so a folder kept open from it
    // cannot let the link through.
    {"readMany", [](LocalFsBackend &b, const QString &p) { (void)b.readMany({u"ok.md"_s, p}); }},
    {"sha256Many", [](LocalFsBackend &b, const QString &p) { (void)b.sha256Many({u"ok.md"_s, p}); }},
    {"write", [](LocalFsBackend &b, const QString &p) { b.write(p, "new"); }},
    {"exists", [](LocalFsBackend &b, const QString &p) { (void)b.exists(p); }},
    {"remove", [](LocalFsBackend &b, const QString &p) { b.remove(p); }},
    {"list", [](LocalFsBackend &b, const QString &p) { (void)b.list(p); }},
};

// What `write` throws when files may grow to no more than 4 KiB, so a write
// fails half-way as on a full disk (the size-limit signal ignored meanwhile).
QString failureUnderSmallFileLimit(const std::function<void()> &write)
{
    struct rlimit saved;
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return u"getrlimit failed"_s;
    // By default SIGXFSZ ends the process. When it is ignored, the write call fails with an error
    // that the backend can turn into an exception.
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the saved value can be put
    // back without privileges.
    small.rlim_cur = 4096;
    // Returned when write() does not throw, so the caller's check of the message's beginning fails
    // visibly.
    QString message = u"no failure"_s;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        message = u"setrlimit failed"_s;
    } else {
        try {
            write();
        } catch (const StorageError &e) {
            message = e.message();
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The old handler comes back only after the limit is raised again, so no write in between can
    // set off the signal.
    std::signal(SIGXFSZ, previous);
    return message;
}

} // namespace

TEST_F(LocalFsBackendTest, WritesReadsAndReplacesWholeFiles)
{
    LocalFsBackend b = backend();
    EXPECT_FALSE(b.read(u"text/a.md"_s).has_value());
    // Neither a nor a/b exists yet; the write has to make both.
    b.write(u"a/b/c.md"_s, "first");
    EXPECT_TRUE(QFileInfo(under(u"project/a"_s)).isDir());
    EXPECT_TRUE(QFileInfo(under(u"project/a/b"_s)).isDir());
    EXPECT_EQ(b.read(u"a/b/c.md"_s), QByteArray("first"));
    b.write(u"a/b/c.md"_s, "second, longer");
    b.write(u"a/b/empty.md"_s, QByteArray());
    EXPECT_EQ(fileBytes(u"project/a/b/c.md"_s), QByteArray("second, longer"));
    // An optional holding empty bytes equals QByteArray(), while an empty optional does not, so
    // this tells an empty file from a missing one.
    EXPECT_EQ(b.read(u"a/b/empty.md"_s), QByteArray());
    EXPECT_TRUE(b.exists(u"a/b/c.md"_s));
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(under(u"project/a/b"_s)).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"c.md"_s, u"empty.md"_s}));
    EXPECT_EQ(b.absolutePath(u"a/b/c.md"_s), root() + u"/a/b/c.md"_s);
}

TEST_F(LocalFsBackendTest, ReadsAndHashesManyFilesAsReadAndSha256GiveEachInTheirOrder)
{
    writeFile(u"project/text/a.md"_s, "a");
    writeFile(u"project/text/b.md"_s, "b");
    writeFile(u"project/codex/c.md"_s, "c");
    writeFile(u"project/top.md"_s, "top");
    ASSERT_TRUE(QDir(root()).mkpath(u"text/folder.md"_s));
    // The order leaves text, returns to it twice and repeats text/a.md, so results grouped by
    // folder or stripped of duplicates would land in the wrong places. Missing files, a missing
    // folder and a folder named like a file must each still take up a place.
    const QStringList paths{u"text/a.md"_s,  u"text/none.md"_s, u"codex/c.md"_s, u"text/b.md"_s,
                            u"missing/x.md"_s, u"top.md"_s,     u"text/folder.md"_s, u"text/a.md"_s};
    const LocalFsBackend b = backend();
    const QList<std::optional<QByteArray>> many = b.readMany(paths);
    const QList<std::optional<QString>> hashes = b.sha256Many(paths);
    ASSERT_EQ(many.size(), paths.size());
    ASSERT_EQ(hashes.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(many[i], b.read(paths[i]));
        EXPECT_EQ(hashes[i], b.sha256(paths[i]));
        EXPECT_EQ(hashes[i].has_value(), many[i].has_value());
    }
    // Fixed values for index 3, text/b.md, because the loop above would also pass if the single
    // and the batch calls were wrong in the same way.
    EXPECT_EQ(many[3], std::optional<QByteArray>("b"));
    EXPECT_EQ(hashes[3], tolvi::format::sha256Hex("b"));
    EXPECT_TRUE(b.readMany({}).isEmpty());
    EXPECT_TRUE(b.sha256Many({}).isEmpty());
}

TEST_F(LocalFsBackendTest, CreatesAMissingRootOnWrite)
{
    // Neither new nor project exists. Listing and exists() answer as for an empty project, and the
    // write makes both folders.
    LocalFsBackend b(under(u"new/project"_s));
    EXPECT_EQ(b.list(), QStringList());
    EXPECT_FALSE(b.exists(u"x.md"_s));
    b.write(u"x.md"_s, "x");
    EXPECT_EQ(fileBytes(u"new/project/x.md"_s), QByteArray("x"));
}

TEST_F(LocalFsBackendTest, TreatsFoldersAndOtherNonFilesAsNoFile)
{
    LocalFsBackend b = backend();
    b.write(u"text/a.md"_s, "a");
    EXPECT_FALSE(b.exists(u"text"_s));
    EXPECT_FALSE(b.read(u"text"_s).has_value());
    // A named pipe must neither hang the read nor be listed.
    ASSERT_EQ(::mkfifo(QFile::encodeName(under(u"project/text/pipe"_s)).constData(), 0600), 0);
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a plain open would hang the test.
    EXPECT_FALSE(b.read(u"text/pipe"_s).has_value());
    EXPECT_FALSE(b.exists(u"text/pipe"_s));
    EXPECT_EQ(b.list(u"text"_s), QStringList{u"text/a.md"_s});
    // Removing a folder, a missing file or a file in a missing folder does nothing and throws
    // nothing.
    b.remove(u"text"_s);
    EXPECT_TRUE(QFileInfo(under(u"project/text"_s)).isDir());
    b.remove(u"missing.md"_s);
    b.remove(u"nofolder/missing.md"_s);
    b.remove(u"text/a.md"_s);
    EXPECT_FALSE(QFile::exists(under(u"project/text/a.md"_s)));
    // A file standing where a folder of the path should be means no file.
    b.write(u"plain.md"_s, "p");
    // The system reports this as "not a directory" rather than "no such file", and both must count
    // as no file. Writing to such a path is an error instead.
    EXPECT_FALSE(b.exists(u"plain.md/x.md"_s));
    EXPECT_FALSE(b.read(u"plain.md/x.md"_s).has_value());
}

TEST_F(LocalFsBackendTest, ListsRegularFilesBelowAFolderSortedByCodeUnits)
{
    LocalFsBackend b = backend();
    EXPECT_EQ(b.list(), QStringList());
    EXPECT_EQ(b.list(u"codex"_s), QStringList());
    // The names probe the edges: codexes begins with the text codex but is another folder, and the
    // last two separate code unit order from code point order.
    for (const QString &path : {u"codex/b.md"_s, u"codex/a.md"_s, u"codex/deep/c.md"_s, u"codexes/a.md"_s,
                                u"a.md"_s, u"B.md"_s, u".tolvi/local/written.json"_s, u"\uFFFD.md"_s,
                                u"\U0001D400.md"_s})
        b.write(path, "x");
    // A leftover temporary file, recognised by its ending, must stay out of the listing.
    writeFile(u"project/codex/x.md.1a2b3c.tolvi-tmp"_s, "stray");
    ASSERT_TRUE(QDir(root()).mkpath(u"codex/empty"_s));
    // Links met during a listing are passed over silently, whereas a link named in the prefix
    // itself is refused.
    link(u"outside"_s, u"project/codex/linked"_s);
    link(u"outside/secret.md"_s, u"project/codex/linked.md"_s);

    const QStringList codex = {u"codex/a.md"_s, u"codex/b.md"_s, u"codex/deep/c.md"_s};
    EXPECT_EQ(b.list(u"codex"_s), codex);
    EXPECT_EQ(b.list(u"codex/"_s), codex);
    EXPECT_EQ(b.list(u"codex/deep"_s), QStringList{u"codex/deep/c.md"_s});
    EXPECT_EQ(b.list(u"codex/a.md"_s), QStringList());
    EXPECT_EQ(b.list(u"nothing/here"_s), QStringList());
    // "." (2E) sorts before "B" (42) and "B" before "a" (61); "codex/" comes before "codexes"
    // because "/" is 2F. U+1D400 is stored as a surrogate pair starting with D835, which is below
    // FFFD, so it comes first although its code point is higher.
    EXPECT_EQ(b.list(), (QStringList{u".tolvi/local/written.json"_s, u"B.md"_s, u"a.md"_s, u"codex/a.md"_s,
                                     u"codex/b.md"_s, u"codex/deep/c.md"_s, u"codexes/a.md"_s,
                                     u"\U0001D400.md"_s, u"\uFFFD.md"_s}));
}

TEST_F(LocalFsBackendTest, RefusesPathsThatLeaveTheRootBeforeTouchingTheDisk)
{
    // The wording of the path decides, not where it would lead: text/../notes.md would stay inside
    // the root and is still refused. The last path holds a NUL, at which a C string would end, so
    // the system would see only "a".
    const QString paths[] = {
        u""_s,          u"/etc/passwd"_s, u"text/../notes.md"_s, u"../outside/secret.md"_s, u".."_s,
        u"."_s,         u"./a.md"_s,      u"a//b.md"_s,          u"a/"_s,                    u"a\\b.md"_s,
        u"C:/x.md"_s,   u"c:x.md"_s,      u"a/./b.md"_s,         u"a/.."_s,                  u"a"_s + QChar(0) + u"b"_s,
    };
    const QStringList before = everything();
    for (const NamedOperation &op : operations) {
        for (const QString &path : paths) {
            // The empty prefix lists the root; a folder prefix may end in "/".
            if ((path.isEmpty() || path == u"a/") && std::string_view(op.name) == "list")
                continue;
            SCOPED_TRACE(std::string(op.name) + " " + path.toStdString());
            LocalFsBackend b = backend();
            try {
                op.run(b, path);
                ADD_FAILURE() << "not refused";
            } catch (const StoragePathError &e) {
                // The exception must carry the path exactly as given, without any tidying.
                EXPECT_EQ(e.path(), path);
                EXPECT_TRUE(e.message().endsWith(u'.')) << e.what();
                if (!path.isEmpty()) {
                    EXPECT_TRUE(e.message().contains(path)) << e.what();
                }
            }
        }
    }
    EXPECT_EQ(everything(), before);
    // The snapshot compares names only, so the secret's bytes need a check of their own.
    EXPECT_EQ(fileBytes(u"outside/secret.md"_s), QByteArray("secret"));
}

TEST_F(LocalFsBackendTest, RefusesSymbolicLinksAnywhereBelowTheRoot)
{
    ASSERT_TRUE(QDir(root()).mkpath(u"a"_s));
    link(u"outside"_s, u"project/text"_s);             // a folder on the way
    link(u"outside"_s, u"project/a/deep"_s);           // a folder deeper down
    link(u"outside/secret.md"_s, u"project/file.md"_s); // the file itself
    link(u"outside/none.md"_s, u"project/dangling.md"_s);
    // text/new/x.md would make a folder outside the root if the link were followed, and writing
    // through dangling.md would create outside/none.md. Both would show up in the snapshot.
    const QString paths[] = {u"text/secret.md"_s, u"text/new/x.md"_s, u"a/deep/secret.md"_s, u"file.md"_s,
                             u"dangling.md"_s};
    const QStringList before = everything();
    for (const NamedOperation &op : operations) {
        for (const QString &path : paths) {
            SCOPED_TRACE(std::string(op.name) + " " + path.toStdString());
            LocalFsBackend b = backend();
            EXPECT_THROW(op.run(b, path), StoragePathError);
        }
    }
    // a/deep/sub does not exist behind the link, yet it must throw rather than give the empty list
    // of a missing folder.
    for (const QString &prefix : {u"text"_s, u"a/deep"_s, u"a/deep/sub"_s}) {
        SCOPED_TRACE(prefix.toStdString());
        EXPECT_THROW(backend().list(prefix), StoragePathError);
    }
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(fileBytes(u"outside/secret.md"_s), QByteArray("secret"));
    try {
        LocalFsBackend b = backend();
        b.write(u"text/x.md"_s, "x");
    } catch (const StoragePathError &e) {
        // The sentence names both the path asked for and the part of it that is the link, here the
        // folder and not the file.
        EXPECT_EQ(e.message(),
                  u"The path \u201Ctext/x.md\u201D was refused because \u201Ctext\u201D is a symbolic link, which "
                  "could lead outside the project folder; replace the link with a real folder or file."_s);
    }
}

TEST_F(LocalFsBackendTest, AllowsTheRootItselfToBeALink)
{
    // The ban on links starts below the root, so a write through alias lands in project.
    link(u"project"_s, u"alias"_s);
    LocalFsBackend b(under(u"alias"_s));
    b.write(u"text/a.md"_s, "a");
    EXPECT_EQ(fileBytes(u"project/text/a.md"_s), QByteArray("a"));
    EXPECT_EQ(b.list(), QStringList{u"text/a.md"_s});
}

TEST_F(LocalFsBackendTest, FailsWithASentenceAndKeepsFilesWhenAFolderCannotBeMade)
{
    LocalFsBackend b = backend();
    b.write(u"notes"_s, "a file, not a folder");
    b.write(u"keep.md"_s, "kept");
    const QStringList before = everything();
    // The path is well formed and only the state of the disk stops it, so the error must be a
    // StorageError that is not a StoragePathError.
    try {
        b.write(u"notes/x.md"_s, "x");
        FAIL() << "no error";
    } catch (const StoragePathError &) {
        FAIL() << "a file in the way is not a bad path";
    } catch (const StorageError &e) {
        EXPECT_EQ(e.path(), u"notes/x.md"_s);
        EXPECT_TRUE(e.message().startsWith(u"Could not save \u201Cnotes/x.md\u201D in the project folder because "
                                           "\u201Cnotes\u201D is a file, not a folder"_s))
            << e.what();
        // The system's own text for the error closes the sentence, in brackets.
        EXPECT_TRUE(e.message().endsWith(u"(Not a directory)."_s)) << e.what();
    }
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(b.read(u"keep.md"_s), QByteArray("kept"));

    // A folder standing where the file should go.
    ASSERT_TRUE(QDir(root()).mkpath(u"busy/inner"_s));
    // The folder is not empty, so losing its contents to the failed write would show in the next
    // check.
    EXPECT_THROW(b.write(u"busy"_s, "x"), StorageError);
    EXPECT_TRUE(QFileInfo(under(u"project/busy/inner"_s)).isDir());
}

TEST_F(LocalFsBackendTest, FailsOnAFolderThatIsNotWritable)
{
    // Permission bits do not hold root back, so the write would succeed and the test would fail
    // for no reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the file-in-the-way test covers this path";
    LocalFsBackend b = backend();
    b.write(u"text/a.md"_s, "old");
    // This takes write permission from the folder, not from a.md: the new file is made beside the
    // target and renamed over it, and both steps need a writable folder. The mode is set back
    // afterwards so that the temporary folder can be deleted.
    ASSERT_EQ(::chmod(QFile::encodeName(under(u"project/text"_s)).constData(), 0555), 0);
    EXPECT_THROW(b.write(u"text/a.md"_s, "new"), StorageError);
    ::chmod(QFile::encodeName(under(u"project/text"_s)).constData(), 0755);
    EXPECT_EQ(b.read(u"text/a.md"_s), QByteArray("old"));
}

// A write that fails half-way (here: the file-size limit, which binds root too)
// leaves the old file whole and no temporary file behind.
TEST_F(LocalFsBackendTest, KeepsTheOldFileWhenAWriteFailsHalfWay)
{
    LocalFsBackend b = backend();
    b.write(u"text/a.md"_s, "the old text");
    // Sixteen times the 4096-byte limit, so the failure comes after some bytes could already have
    // been written.
    const QByteArray big(64 * 1024, 'n');

    const QString message = failureUnderSmallFileLimit([&] { b.write(u"text/a.md"_s, big); });

    EXPECT_TRUE(message.startsWith(u"Could not save \u201Ctext/a.md\u201D"_s)) << message.toStdString();
    EXPECT_EQ(b.read(u"text/a.md"_s), QByteArray("the old text"));
    // Hidden is included so that a temporary file with a leading dot would be noticed too.
    EXPECT_EQ(QDir(under(u"project/text"_s)).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.md"_s});
}

// A file written in pieces is the pieces joined, replacing the target only at
// the end; one dropped before its end, or failing on the way, leaves the
// target as it was and no temporary file; a link is refused as for write().
TEST_F(LocalFsBackendTest, WritesAFileInPiecesThatCountsOnlyWhenFinished)
{
    LocalFsBackend b = backend();
    b.write(u"text/a.md"_s, "the old text");
    // Lists every file in text, so one name means only the target and two mean that a temporary
    // file stands beside it.
    const auto temporaries = [&] { return QDir(under(u"project/text"_s)).entryList(QDir::Files | QDir::Hidden); };
    {
        // The inner block destroys the writer without finish(), which has to discard the piece and
        // its temporary file.
        const auto dropped = b.writeInPieces(u"text/a.md"_s);
        dropped->append("half ");
        EXPECT_EQ(temporaries().size(), 2);
    }
    EXPECT_EQ(b.read(u"text/a.md"_s), QByteArray("the old text"));
    EXPECT_EQ(temporaries(), QStringList{u"a.md"_s});

    const QByteArray big(256 * 1024, 'n');
    {
        const auto pieces = b.writeInPieces(u"text/a.md"_s);
        pieces->append("one ");
        pieces->append(big);
        // An empty piece adds nothing and must not be taken for the end of the file.
        pieces->append(QByteArrayView());
        pieces->append(" two");
        // Readers keep seeing the old text until finish(), even with all pieces handed over.
        EXPECT_EQ(b.read(u"text/a.md"_s), QByteArray("the old text"));
        pieces->finish();
    }
    EXPECT_EQ(b.read(u"text/a.md"_s), "one " + big + " two");
    EXPECT_EQ(temporaries(), QStringList{u"a.md"_s});
    // Finishing without any piece gives an empty file, and the missing folder is made as for
    // write().
    const auto fresh = b.writeInPieces(u"new/b.md"_s);
    fresh->finish();
    EXPECT_EQ(b.read(u"new/b.md"_s), QByteArray());

    // The error may come from append() or from finish(). Either way the exception destroys the
    // writer while the limit still holds, so clearing up must work without writing more. The text
    // to be kept is now the one finished above.
    const QString message = failureUnderSmallFileLimit([&] {
        const auto failing = b.writeInPieces(u"text/a.md"_s);
        failing->append(big);
        failing->finish();
    });
    EXPECT_TRUE(message.startsWith(u"Could not save \u201Ctext/a.md\u201D"_s)) << message.toStdString();
    EXPECT_EQ(b.read(u"text/a.md"_s), "one " + big + " two");
    EXPECT_EQ(temporaries(), QStringList{u"a.md"_s});

    link(u"outside/secret.md"_s, u"project/text/link.md"_s);
    // The refusal comes from opening the writer, before any piece is given.
    EXPECT_THROW(b.writeInPieces(u"text/link.md"_s), StoragePathError);
    EXPECT_EQ(fileBytes(u"outside/secret.md"_s), QByteArray("secret"));
}

// The child rewrites one file in a loop and is killed at random moments; every
// time, the file must be exactly one of the two complete contents.
TEST_F(LocalFsBackendTest, KeepsAWholeFileWhenTheWriterIsKilled)
{
    // The child program is expected in the same folder as the test program.
    const QString writer = QCoreApplication::applicationDirPath() + u"/format_crash_writer"_s;
    ASSERT_TRUE(QFileInfo(writer).isExecutable()) << writer.toStdString();
    LocalFsBackend b = backend();
    // A kill before the child's first finished write must also leave a complete content, so the
    // file starts out as one of the two.
    b.write(u"text/scene.md"_s, crashContent(0));
    const QByteArray contents[] = {crashContent(0), crashContent(1)};

    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed appears in failure messages. Using it again repeats the write counts and spin
    // lengths, though not the exact moment of each kill.
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    int completedWrites = 0;
    for (int round = 0; round < 40; ++round) {
        QProcess child;
        child.start(writer, {root(), u"text/scene.md"_s});
        ASSERT_TRUE(child.waitForStarted());
        // Let it finish 0 to 2 writes, then kill it somewhere in the next one:
        // the short spin moves the kill across its open, write, sync and
        // rename steps (one write takes about a millisecond here).
        const int writes = random.bounded(3);
        QByteArray dots;
        // Each byte the child prints is counted as one finished write. After five seconds without
        // output the loop gives up and goes on to the kill.
        while (dots.size() < writes && child.waitForReadyRead(5000))
            dots += child.readAllStandardOutput();
        QElapsedTimer spin;
        spin.start();
        // 0 to 1499 microseconds, given in nanoseconds. With a write of about a millisecond, the
        // kill can fall anywhere in it or early in the next.
        const qint64 spinNs = random.bounded(1500) * 1000;
        // Spins instead of sleeping, because a sleep may overrun by more than the steps it is
        // meant to hit.
        while (spin.nsecsElapsed() < spinNs) {
        }
        child.kill();
        completedWrites += int(dots.size());
        ASSERT_TRUE(child.waitForFinished());
        // A crash exit shows that the child was still running when killed; a normal exit would
        // mean it had stopped on its own and the round tested nothing.
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();

        const std::optional<QByteArray> now = b.read(u"text/scene.md"_s);
        ASSERT_TRUE(now.has_value()) << "round " << round;
        ASSERT_TRUE(*now == contents[0] || *now == contents[1])
            << "round " << round << ": torn file of " << now->size() << " bytes";
        // A killed writer can leave its temporary file behind, which the listing must not show as
        // a project file.
        EXPECT_EQ(b.list(), QStringList{u"text/scene.md"_s});
    }
    // Without one finished write in the 40 rounds, the content checks could pass on a file the
    // child never replaced.
    EXPECT_GT(completedWrites, 0);
}
