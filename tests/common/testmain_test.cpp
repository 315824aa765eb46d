#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The shared test main moves every program into a private temporary folder,
// so a path a test leaves empty (an empty QDir is the current folder) can
// only ever reach that folder, never the checkout the program started in.
TEST(TestMain, RunsInsideItsOwnTemporaryFolder)
{
    const QString current = QFileInfo(QDir::currentPath()).canonicalFilePath();
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    EXPECT_EQ(current, temp);
    EXPECT_TRUE(QFileInfo(current).fileName().startsWith(QStringLiteral("tolvi-test-")));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(QFileInfo(dir.path()).canonicalFilePath().startsWith(temp + QLatin1Char('/')));
}
