/*
 * Checks that AiHistory keeps a bounded list of texts, newest first, and saves it through a
 * PreferencesStore under the key aiHistory. The tests build a store on a file in a temporary
 * folder, put an AiHistory on top and compare all() with the stored state. Where jq reads the
 * file, nothing is flushed or closed first, so a change has to be on disk by the time add()
 * returns.
 */
#include "ai/aihistory.h"
#include "common/errors.h"
#include "common/preferences/preferencesstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::AiHistory;
using data::PreferencesStore;

namespace {

// Gives compact output without the final newline, so a list can be compared with a one-line
// literal. The checks are not fatal: after a failed run the caller goes on with whatever was
// printed.
QByteArray jq(const QString &filter, const QString &file)
{
    QProcess process;
    process.start(u"jq"_s, {u"-c"_s, filter, file});
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed();
}

class AiHistoryTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(u"preferences.json"_s);
};

TEST_F(AiHistoryTest, KeepsNewestFirstWithoutRepeatsAndStoresTheList)
{
    PreferencesStore store(path);
    AiHistory history(store);
    EXPECT_TRUE(history.all().isEmpty());
    // Stored as "tighten this". The third add equals it only after trimming, and moves the text to
    // the front instead of making a third entry.
    history.add(u"  tighten this  \n"_s);
    history.add(u"rename Tom to Anna"_s);
    history.add(u"tighten this"_s);
    EXPECT_EQ(history.all(), (QStringList{u"tighten this"_s, u"rename Tom to Anna"_s}));
    EXPECT_EQ(jq(u".aiHistory"_s, path), R"(["tighten this","rename Tom to Anna"])");

    history.add(u" \t "_s);
    EXPECT_EQ(history.all().size(), 2) << "a blank text changes nothing";

    history.remove(u" tighten this"_s);
    EXPECT_EQ(history.all().size(), 2) << "removing compares without trimming";
    history.remove(u"tighten this"_s);
    EXPECT_EQ(history.all(), QStringList{u"rename Tom to Anna"_s});

    // A new store on the same file reads the list back.
    PreferencesStore reopened(path);
    EXPECT_EQ(AiHistory(reopened).all(), QStringList{u"rename Tom to Anna"_s});
}

TEST_F(AiHistoryTest, TheThirtyFirstTextDropsTheOldest)
{
    PreferencesStore store(path);
    AiHistory history(store);
    // Thirty texts fit, so request 31 pushes out request 1 and the list runs from 31 down to 2,
    // with index 29 as its last place.
    for (int i = 1; i <= 31; ++i)
        history.add(u"request %1"_s.arg(i));
    const QStringList all = history.all();
    ASSERT_EQ(all.size(), 30);
    EXPECT_EQ(all.first(), u"request 31"_s);
    EXPECT_EQ(all.last(), u"request 2"_s);
    EXPECT_EQ(jq(u".aiHistory | length"_s, path), "30");
    EXPECT_EQ(jq(u".aiHistory[29]"_s, path), "\"request 2\"");
}

TEST_F(AiHistoryTest, AValueOfAnotherShapeReadsAsAbsent)
{
    // One wrong element voids the whole list: the "a" of the second case does not survive the add.
    for (const QByteArray &stored : {QByteArray(R"({"aiHistory": 7})"), QByteArray(R"({"aiHistory": ["a", 1]})"),
                                     QByteArray(R"({"aiHistory": "a"})")}) {
        SCOPED_TRACE(stored.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(stored);
        file.close();
        PreferencesStore store(path);
        AiHistory history(store);
        EXPECT_TRUE(history.all().isEmpty());
        history.add(u"first"_s);
        EXPECT_EQ(history.all(), QStringList{u"first"_s});
        EXPECT_EQ(jq(u".aiHistory"_s, path), R"(["first"])");
    }
}

TEST_F(AiHistoryTest, AFailedWritePassesTheStoreErrorOn)
{
    QTemporaryDir other;
    const QString folder = other.filePath(u"gone"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    PreferencesStore store(folder + u"/preferences.json"_s);
    AiHistory history(store);
    history.add(u"kept"_s);
    // Without its folder the file cannot be written, so the next add fails after "kept" was
    // already stored.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_THROW(history.add(u"lost"_s), UserError);
    EXPECT_EQ(store.getStringList(u"aiHistory"_s), QStringList{u"kept"_s}) << "the store keeps what it had";
    EXPECT_EQ(history.all(), QStringList{u"kept"_s});
}

} // namespace
