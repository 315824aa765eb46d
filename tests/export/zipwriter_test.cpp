/*
 * Packs entries into a zip in memory and checks the bytes by reading them back with the test
 * reader; the first test also hands them to zipinfo and unzip as a file. Entries go in through add
 * and come out of finish as one byte array. The time comes from a fake clock, so the recorded
 * times can be compared with fixed numbers.
 */
#include "export/zipwriter.h"

#include "exporttestsupport.h"
#include "packagetestsupport.h"

#include "common/fakeclock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::exporting;
namespace et = tolvi::exporting::test;

TEST(ZipWriter, EntriesInOrderWithTheirMethodModeAndTheClocksTime)
{
    // Microseconds since 1970. Second 30 is even, so a two-second step holds it exactly; the half
    // second is lost.
    const FakeClock clock(1714558830'500000);   // 2024-05-01T10:20:30.5Z
    ZipWriter zip(clock);
    const QByteArray text = QByteArray("winter road ").repeated(200);
    zip.add(u"b/second.txt"_qs, text);
    zip.add(u"a-first"_qs, "plain", ZipWriter::Method::Stored, 0600);
    zip.add(u"caf\u00e9/\u2042.xml"_qs, QByteArray(), ZipWriter::Method::Deflate, 0755);
    // Left at the defaults, this second add brings Deflate and 0644 along with the new data, so of
    // the first call just the entry's place remains.
    zip.add(u"a-first"_qs, "again");
    zip.add(u"last"_qs, "stored", ZipWriter::Method::Stored, 0600);
    const QByteArray bytes = zip.finish();
    EXPECT_EQ(bytes, zip.finish());

    struct Expected
    {
        QString name;
        QByteArray data;
        bool stored;
        int mode;
    };
    const Expected expected[] = {
        {u"b/second.txt"_qs, text, false, 0644},
        {u"a-first"_qs, "again", false, 0644},   // added again: replaced in its place
        {u"caf\u00e9/\u2042.xml"_qs, QByteArray(), false, 0755},
        {u"last"_qs, "stored", true, 0600},
    };
    const QList<et::ZipEntry> entries = et::readZip(bytes);
    ASSERT_EQ(entries.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].data, expected[i].data);
        EXPECT_EQ(entries[i].stored, expected[i].stored);
        // The Unix mode sits in the upper 16 bits, with 0100000 marking a regular file: 0644 gives
        // 0100644, shifted left by 16.
        EXPECT_EQ(entries[i].externalAttributes, quint32(0100000 | expected[i].mode) << 16);
        // Zip times are in two-second steps.
        EXPECT_EQ(entries[i].mtime, time_t(1714558830));
        EXPECT_EQ(entries[i].localExtraFields + entries[i].centralExtraFields, 0);
    }
    EXPECT_LT(bytes.size(), text.size());   // the deflated entry is smaller

    // What unzip makes of the names, modes and time.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"t.zip"_qs);
    et::writeFile(file, bytes);
    const QString listing = QString::fromUtf8(et::runTool(u"zipinfo"_qs, {file}).out);
    // This must come from the entry named last: a-first had 0600 too, until it was added again.
    EXPECT_TRUE(listing.contains(u"-rw-------"_qs)) << listing.toStdString();
    EXPECT_TRUE(listing.contains(u"-rwxr-xr-x"_qs)) << listing.toStdString();
    EXPECT_TRUE(listing.contains(u"24-May-01 10:20 caf\u00e9/\u2042.xml"_qs)) << listing.toStdString();
    EXPECT_EQ(et::runTool(u"unzip"_qs, {u"-tq"_qs, file}).exitCode, 0);
}

TEST(ZipWriter, EmptyArchivesAndTimesBeforeZipsEpoch)
{
    const FakeClock old(0);   // 1970, before what a zip can record
    const QByteArray empty = ZipWriter(old).finish();
    // An end-of-central-directory record without a comment takes 22 bytes, so an archive with no
    // entries is that record alone.
    EXPECT_EQ(empty.size(), 22);
    EXPECT_TRUE(et::readZip(empty).isEmpty());

    ZipWriter zip(old);
    zip.add(u"x"_qs, "x");
    const QList<et::ZipEntry> entries = et::readZip(zip.finish());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].mtime, time_t(315532800));   // 1980-01-01T00:00:00Z
}
