/*
 * Checks that a package folder on disk is served as regular files only, with links, devices, pipes
 * and paths that step outside it treated as absent. SetUp builds a fresh package for each test,
 * beside a second folder that some links lead into, and the tests then list, read and stat through
 * a LocalScrivStorage over it. An absent entry comes back as an empty optional, whereas a file
 * that exists but may not be read raises an exception.
 */
#include "scriv/localscrivstorage.h"
#include "scriv/packageindex.h"

#include "common/errors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "scrivtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Parent folders are made first because opening a file does not create them. The ASSERT leaves
// only this helper, so the caller carries on after a failure.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The target need not exist, but the name at must still be free, as symlink fails on an existing
// one.
void link(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

void fifo(const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0);
}

class LocalScrivStorageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath(u"Novel.scriv"_s);
        outside = dir.filePath(u"outside"_s);
        put(outside + u"/secret.txt"_s, "outside the package");
        put(outside + u"/templateinfo.xml"_s, "<outside/>");
        put(outside + u"/scriptformat.xml"_s, "<outside/>");
        put(root + u"/Novel.scrivx"_s, "<ScrivenerProject/>");
        put(root + u"/Files/Data/AAA/content.rtf"_s, "{\\rtf1 x}");
        put(root + u"/Files/Data/AAA/notes.rtf"_s, "");
        put(root + u"/Files/\u00E9t\u00E9.txt"_s, "accented");
        // A name that is not UTF-8: no package path can name it.
        badName = QFile::encodeName(root) + "/Files/bad\xFF.txt";
        // The raw bytes go straight to open, since a QString made from them could not be turned
        // back into the same name.
        const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        link(outside + u"/secret.txt"_s, root + u"/Files/Data/AAA/linked.rtf"_s);
        // Here the link sits in the middle of a path: Files/Data/BBB/secret.txt ends in a regular
        // file and is absent only because of the folder above it.
        link(outside, root + u"/Files/Data/BBB"_s);
        link(u"/dev/zero"_s, root + u"/Files/zero.rtf"_s);
        // Opening a pipe for reading waits for a writer, and none comes here, so a plain blocking
        // open would hang the test.
        fifo(root + u"/Files/pipe.rtf"_s);
        // The paths read without the index.
        link(u"/dev/zero"_s, root + u"/Files/version.txt"_s);
        fifo(root + u"/Mobile/binder.mob"_s);
        link(outside, root + u"/Settings"_s);
    }

    // Qt cannot name it to remove it.
    void TearDown() override { ::unlink(badName.constData()); }

    QTemporaryDir dir;
    QByteArray badName;
    QString root;
    QString outside;
};

TEST_F(LocalScrivStorageTest, ListsRegularFilesOnly)
{
    const LocalScrivStorage s(root);
    // The empty notes.rtf counts as a file; the links, the pipes and the badly named file drop
    // out.
    EXPECT_EQ(s.list(), (QStringList{u"Files/Data/AAA/content.rtf"_s, u"Files/Data/AAA/notes.rtf"_s,
                                     u"Files/\u00E9t\u00E9.txt"_s, u"Novel.scrivx"_s}));
}

TEST_F(LocalScrivStorageTest, ListsEachFileWithItsOwnStat)
{
    // Files of different sizes in folders the walk meets in no sorted order:
    // every stat must stay with its path when the listing is sorted.
    for (int i = 0; i < 40; ++i)
        put(root + u"/Files/Data/%1/content.rtf"_s.arg((i * 7919) % 1000, 3, 10, QChar(u'0')),
            QByteArray(i + 1, 'x'));
    // The step 7919 shares no factor with 1000, so the forty folders are distinct: 000, 919, 838
    // and so on. Their sizes run from 1 to 40 bytes, so a stat attached to the wrong one of them
    // shows up.
    const LocalScrivStorage s(root);
    const ScrivListing listing = s.listWithStats();
    EXPECT_EQ(listing.paths, s.list());
    ASSERT_EQ(listing.stats.size(), listing.paths.size());
    for (qsizetype i = 0; i < listing.paths.size(); ++i) {
        SCOPED_TRACE(listing.paths[i].toStdString());
        EXPECT_EQ(std::optional<ScrivFileStat>(listing.stats[i]), s.stat(listing.paths[i]));
    }
}

TEST_F(LocalScrivStorageTest, LinksDevicesAndPipesReadAsAbsentWithoutBlocking)
{
    const LocalScrivStorage s(root);
    QElapsedTimer t;
    t.start();
    // Besides links and pipes, the list holds spellings that the system itself would resolve to
    // real files, such as Files/../Novel.scrivx and ./Novel.scrivx. They must be turned down by
    // their form.
    const char *absent[] = {
        "Files/Data/AAA/linked.rtf", "Files/Data/BBB/secret.txt", "Files/zero.rtf", "Files/pipe.rtf",
        "Files/version.txt", "Mobile/binder.mob", "Settings/templateinfo.xml", "Settings/scriptformat.xml",
        "Files/Data", "", "Files/../Novel.scrivx", "../outside/secret.txt", "/etc/passwd", "Files//Data/AAA/content.rtf",
        "./Novel.scrivx", "Files/Data/AAA/content.rtf/x", "missing.txt", "Missing/dir/file",
    };
    for (const char *path : absent) {
        SCOPED_TRACE(path);
        EXPECT_EQ(s.read(QString::fromUtf8(path)), std::nullopt);
        EXPECT_EQ(s.stat(QString::fromUtf8(path)), std::nullopt);
    }
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(s.read(u"Files/Data/AAA/content.rtf"_s), QByteArray("{\\rtf1 x}"));
    // An empty file gives an optional holding no bytes, which differs from the nullopt of an
    // absent one.
    EXPECT_EQ(s.read(u"Files/Data/AAA/notes.rtf"_s), QByteArray(""));
    EXPECT_EQ(s.read(u"Files/\u00E9t\u00E9.txt"_s), QByteArray("accented"));
    const std::optional<ScrivFileStat> st = s.stat(u"Files/Data/AAA/content.rtf"_s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->size, 9);
    EXPECT_EQ(st->modified, QFileInfo(root + u"/Files/Data/AAA/content.rtf"_s).lastModified());
}

TEST_F(LocalScrivStorageTest, TheRootMayBeALink)
{
    link(root, dir.filePath(u"Alias.scriv"_s));
    const LocalScrivStorage s(dir.filePath(u"Alias.scriv"_s));
    EXPECT_EQ(s.list().size(), 4);
    EXPECT_EQ(s.read(u"Novel.scrivx"_s), QByteArray("<ScrivenerProject/>"));
}

TEST_F(LocalScrivStorageTest, AMissingRootListsAsEmpty)
{
    // The storage is made while the package still exists, so the empty answers below cannot come
    // from anything read at construction.
    const LocalScrivStorage s(root);
    ::unlink(badName.constData());
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(s.list().isEmpty());
    EXPECT_EQ(s.read(u"Novel.scrivx"_s), std::nullopt);
    EXPECT_EQ(s.stat(u"Novel.scrivx"_s), std::nullopt);
    EXPECT_TRUE(PackageIndex::build(s).paths().isEmpty());
}

TEST_F(LocalScrivStorageTest, AnUnreadableFileIsAnError)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // With only the write bit left the file is still a regular entry, so reading it must throw and
    // not pass for absent.
    ASSERT_TRUE(QFile::setPermissions(root + u"/Novel.scrivx"_s, QFileDevice::WriteOwner));
    const LocalScrivStorage s(root);
    EXPECT_THROW(s.read(u"Novel.scrivx"_s), tolvi::UserError);
}

} // namespace
