/*
 * Checks how a zipped Scrivener package is opened, listed, read and refused. Each test passes a
 * fixture zip and its file name to the storage, then compares paths, bytes or the exact error
 * text. The tests draw a line between two kinds of failure: an archive that can't be read or
 * doesn't hold exactly one project fails at opening, while damage inside one entry shows only when
 * that entry is read. The two failure helpers turn those exceptions into strings so that messages
 * can be compared whole.
 */
#include "scriv/packageindex.h"
#include "scriv/zipscrivstorage.h"

#include "testsupport.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Keep these in sortPackagePaths order: the encrypted.zip check compares them with list() without
// sorting them first.
const QStringList novelPaths = {u"Files/Data/AAA/content.rtf"_s, u"Files/version.txt"_s, u"Novel.scrivx"_s,
                                u"Settings/empty.xml"_s};

std::shared_ptr<ZipScrivStorage> open(const QString &file, ZipLimits limits = {})
{
    return ZipScrivStorage::open(tolvi::test::readFixture(u"scriv/zips/"_s + file), file, limits);
}

// Catches only ScrivZipException, so another exception type escapes and fails the test. The
// fallback "opened" matches no expected message, which makes a missing refusal visible.
std::string openFailure(const QString &file)
{
    try {
        open(file);
    } catch (const ScrivZipException &e) {
        return e.message().toStdString();
    }
    return "opened";
}

// Also checks that the exception carries the path that was asked for. A path that isn't in the
// package gives nullopt instead of throwing, so it too would end up as "read".
std::string readFailure(const ZipScrivStorage &s, const QString &path)
{
    try {
        s.read(path);
    } catch (const ScrivArchiveError &e) {
        EXPECT_EQ(e.path(), path);
        return e.message().toStdString();
    }
    return "read";
}

TEST(ZipScrivStorage, OpensPackagesAsTheirNamesSay)
{
    // The name is what the storage should report. Most cases expect the .scriv folder's name,
    // which their file names don't contain; Novel.ZIP expects its own file name without the
    // extension.
    struct Case { const char *file; const char *name; QStringList paths; };
    const Case cases[] = {
        {"novel.zip", "Novel.scriv", novelPaths},
        {"backslash.zip", "Novel.scriv", novelPaths},
        {"macosx.zip", "Novel.scriv", novelPaths},
        {"zip64.zip", "Novel.scriv", novelPaths},
        {"escape.zip", "Novel.scriv", novelPaths + QStringList{u"a/..x/ok.txt"_s}},
        {"Novel.ZIP", "Novel", novelPaths},
        {"case-twins.zip", "Novel.scriv",
         {u"Files/Data/AAA/content.rtf"_s, u"Files/version.txt"_s, u"Novel.scrivx"_s, u"Settings/empty.xml"_s,
          u"files/data/aaa/content.rtf"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const auto s = open(QString::fromUtf8(c.file));
        EXPECT_EQ(s->name().toStdString(), c.name);
        QStringList want = c.paths;
        // escape.zip adds its extra path at the end of the list, so the wanted paths are put into
        // the storage's own order before comparing. In that path "..x" is an ordinary folder name,
        // not a step to the parent, so it stays.
        sortPackagePaths(want);
        EXPECT_EQ(s->list(), want);
        EXPECT_EQ(s->read(u"Files/version.txt"_s), QByteArray("23\n"));
        // An empty file is a value holding no bytes, whereas a folder or an unknown path below
        // gives nullopt; callers can tell the two apart.
        EXPECT_EQ(s->read(u"Settings/empty.xml"_s), QByteArray(""));
        EXPECT_EQ(s->read(u"Files/Data/AAA/content.rtf"_s), QByteArray("{\\rtf1\\ansi The first scene.\\par}\n"));
        EXPECT_EQ(s->read(u"Files/Data"_s), std::nullopt);
        EXPECT_EQ(s->read(u"files/version.txt"_s), std::nullopt); // exact keys; the index matches case
        EXPECT_EQ(s->read(u"../evil.txt"_s), std::nullopt);
    }
}

TEST(ZipScrivStorage, CaseTwinsMeetInTheIndex)
{
    const auto s = open(u"case-twins.zip"_s);
    const PackageIndex index = PackageIndex::build(*s);
    // The request in capitals equals neither twin exactly, and the index settles on the "Files"
    // spelling. The child folders below likewise show "Files" once, not once per spelling.
    EXPECT_EQ(index.resolve(u"FILES/DATA/AAA/CONTENT.RTF"_s), u"Files/Data/AAA/content.rtf"_s);
    EXPECT_EQ(index.directChildDirs(u""_s), (QStringList{u"Files"_s, u"Settings"_s}));
    // The stray file outside the root folder (another case of its name) is dropped.
    EXPECT_FALSE(index.contains(u"Stray.txt"_s));
}

TEST(ZipScrivStorage, StatGivesTheRecordedSizeAndTime)
{
    const auto s = open(u"novel.zip"_s);
    const std::optional<ScrivFileStat> st = s->stat(u"Files/Data/AAA/content.rtf"_s);
    ASSERT_TRUE(st);
    // The 34 bytes are the whole RTF line, including its closing newline.
    EXPECT_EQ(st->size, 34);
    EXPECT_EQ(st->modified.toString(u"yyyy-MM-dd hh:mm"_s), u"2024-02-01 10:11"_s);
    EXPECT_EQ(s->stat(u"Files"_s), std::nullopt);
    EXPECT_EQ(s->stat(u"nothing"_s), std::nullopt);
}

TEST(ZipScrivStorage, ALaterEntryOfTheSameNameWins)
{
    const auto s = open(u"duplicates.zip"_s);
    EXPECT_EQ(s->read(u"Files/version.txt"_s), QByteArray("25\n"));
    EXPECT_EQ(s->list().count(u"Files/version.txt"_s), 1);
}

TEST(ZipScrivStorage, RefusesWhatHoldsNoSingleProject)
{
    struct Case { const char *file; const char *message; };
    const Case cases[] = {
        {"two-projects.zip", "two-projects.zip holds 2 Scrivener projects. Zip one project on its own and try again."},
        {"macosx-only.zip", "macosx-only.zip doesn\u2019t hold a Scrivener project (no .scriv folder with a .scrivx file inside)."},
        {"truncated.zip", "truncated.zip isn\u2019t a zip file Tolvi can read."},
        {"not-a-zip.zip", "not-a-zip.zip isn\u2019t a zip file Tolvi can read."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(openFailure(QString::fromUtf8(c.file)), c.message);
    }
    // Zero bytes need no fixture, so this calls the storage directly and expects the same text as
    // for a damaged zip.
    try {
        ZipScrivStorage::open({}, u"Empty.zip"_s);
        ADD_FAILURE() << "opened";
    } catch (const ScrivZipException &e) {
        EXPECT_EQ(e.message(), u"Empty.zip isn\u2019t a zip file Tolvi can read."_s);
    }
}

TEST(ZipScrivStorage, DamagedEntriesFailWhenReadNamingZipAndEntry)
{
    // Opening doesn't verify the entries' contents: the intact version.txt still reads, and only
    // the damaged entry throws.
    const auto crc = open(u"bad-crc.zip"_s);
    EXPECT_EQ(crc->read(u"Files/version.txt"_s), QByteArray("23\n"));
    EXPECT_EQ(readFailure(*crc, u"Files/Data/AAA/content.rtf"_s),
              "Tolvi couldn\u2019t unpack Files/Data/AAA/content.rtf from bad-crc.zip. Unzip it and choose the .scriv "
              "folder instead. (CRC error)");
    // The paths can be listed without a password; only unpacking an entry needs one.
    const auto locked = open(u"encrypted.zip"_s);
    EXPECT_EQ(locked->list(), novelPaths);
    EXPECT_EQ(readFailure(*locked, u"Novel.scrivx"_s),
              "Tolvi couldn\u2019t unpack Novel.scrivx from encrypted.zip. Unzip it and choose the .scriv folder "
              "instead. (No password provided)");
}

// Linux reports ru_maxrss in kilobytes. It is the highest value of the process so far and never
// falls, so a difference shows only growth beyond the earlier peak.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ZipScrivStorage, StopsAnEntryThatUnpacksPastTheLimit)
{
    const char *sentence = " holds a file that unpacks to more than 256 MB (Files/Data/BIG/content.rtf). Unzip it "
                           "and choose the .scriv folder instead.";
    const long before = peakKilobytes();
    for (const char *file : {"bomb-honest.zip", "bomb-lying.zip"}) {
        SCOPED_TRACE(file);
        const auto s = open(QString::fromUtf8(file));
        EXPECT_EQ(readFailure(*s, u"Files/Data/BIG/content.rtf"_s), file + std::string(sentence));
        // The lying archive records 1000 bytes, yet reading it must still stop at the limit, so
        // the limit has to count the bytes unpacked. The honest one records 268435457 bytes, one
        // past 256 MB.
        EXPECT_EQ(s->stat(u"Files/Data/BIG/content.rtf"_s)->size,
                  std::string(file) == "bomb-lying.zip" ? 1000 : 256LL * 1024 * 1024 + 1);
    }
    // Never more than the limit and one piece held. AddressSanitizer's
    // allocator copies on every growth instead of moving the pages, so the
    // peak says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakKilobytes() - before, (256L + 16) * 1024);
#else
    (void)before;
#endif

    // The limit itself is allowed; one byte less is not.
    const auto s = open(u"novel.zip"_s, ZipLimits{34});
    EXPECT_EQ(s->read(u"Files/Data/AAA/content.rtf"_s)->size(), 34);
    const auto tight = open(u"novel.zip"_s, ZipLimits{33});
    // The message gives the limit in whole megabytes, so 33 bytes appear as 0 MB.
    EXPECT_EQ(readFailure(*tight, u"Files/Data/AAA/content.rtf"_s),
              "novel.zip holds a file that unpacks to more than 0 MB (Files/Data/AAA/content.rtf). Unzip it and choose "
              "the .scriv folder instead.");
}

} // namespace
