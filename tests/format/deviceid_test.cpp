/*
 * Checks that a device id is made on first use, kept in a file and read from there afterwards, and
 * that isValid turns down text unfit for a plain folder name. Stored text that fails this check is
 * replaced by a new id.
 */
#include "format/deviceid.h"

#include "printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tolvi::format::DeviceId;

namespace {

TEST(DeviceId, IsMadeOnceAndKeptInItsFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(u"support"_s);
    const QString id = DeviceId::inFolder(folder);
    EXPECT_EQ(id.size(), 16);
    EXPECT_TRUE(DeviceId::isValid(id));
    EXPECT_EQ(DeviceId::inFolder(folder), id);

    QFile file(folder + u"/device-id"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), id.toLatin1() + '\n');
    file.close();

    // A damaged file gets a new id rather than a path nobody can use.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("../../elsewhere");
    file.close();
    // The slashes and dots fail isValid, so a new id is made and stored, and the next call returns
    // that one.
    const QString fresh = DeviceId::inFolder(folder);
    EXPECT_TRUE(DeviceId::isValid(fresh));
    EXPECT_NE(fresh, id);
    EXPECT_EQ(DeviceId::inFolder(folder), fresh);

    // The application's own folder (below TOLVI_HOME in tests).
    EXPECT_EQ(DeviceId::current(), DeviceId::current());
    EXPECT_TRUE(DeviceId::isValid(DeviceId::current()));
}

TEST(DeviceId, AcceptsOnlyIdsThatAreOnePlainFolderName)
{
    struct Case { const char *id; bool valid; };
    // Four characters are enough and three are not. Capitals, slashes and dots are refused even at
    // a sufficient length.
    const Case cases[] = {{"a1b2", true}, {"abc", false}, {"ABCD1234", false}, {"ab/cd", false},
                          {"....", false}, {"0123456789abcdef", true}};
    for (const Case &c : cases)
        EXPECT_EQ(DeviceId::isValid(QString::fromLatin1(c.id)), c.valid) << c.id;
}

} // namespace
