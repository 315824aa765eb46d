/*
 * Checks PreferencesStore, which keeps settings as a JSON object in one file. The tests write raw
 * bytes to disk, open a store on them, and compare typed reads, the file after a write and what is
 * left after a failure. A file that cannot be read is moved aside under a name with the time in
 * it, and the store starts empty. A write that fails must leave the values in memory as they were.
 */
#include "common/preferences/preferencesstore.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "common/json/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using tolvi::data::PreferencesStore;

namespace {

// Uses EXPECT because ASSERT needs a function that returns void. If opening fails, the test is
// marked as failed and goes on.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The file object closes on return, so the bytes are on disk before a store opens the path. A
// failed ASSERT leaves this helper but not the calling test.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(PreferencesStore, TypedReadsTreatAnotherTypeAsAbsent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"preferences.json"_s);
    writeAll(path, R"({"b": true, "i": 3, "d": 2.5, "s": "x", "list": ["a", "b"], "mixed": ["a", 1], "n": null})");
    const PreferencesStore store(path);
    EXPECT_TRUE(store.notice().isEmpty());

    EXPECT_EQ(store.getBool(u"b"_s), true);
    EXPECT_EQ(store.getBool(u"s"_s), std::nullopt);
    EXPECT_EQ(store.getInt(u"i"_s), 3);
    EXPECT_EQ(store.getInt(u"d"_s), std::nullopt) << "a real is not a whole number";
    EXPECT_EQ(store.getDouble(u"i"_s), 3.0) << "a whole number reads as a real";
    EXPECT_EQ(store.getDouble(u"b"_s), std::nullopt);
    EXPECT_EQ(store.getString(u"s"_s), u"x"_s);
    EXPECT_EQ(store.getString(u"n"_s), std::nullopt);
    EXPECT_EQ(store.getStringList(u"list"_s), (QStringList{u"a"_s, u"b"_s}));
    // One element that is not a string makes the whole list count as absent; the good elements are
    // not returned alone.
    EXPECT_EQ(store.getStringList(u"mixed"_s), std::nullopt);
    EXPECT_EQ(store.getString(u"absent"_s), std::nullopt);
}

TEST(PreferencesStore, OneWriteKeepsOtherKeysAndSurvivesReopening)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"preferences.json"_s);
    writeAll(path, R"({"aiCommands": {"fuzz": "x"}, "gone": 1, "keep": [1, 2.0]})");
    {
        PreferencesStore store(path);
        // The changes are collected first and go to disk in one write. Setting "folder" to no
        // value, when it was not there before, adds no key.
        store.write(PreferencesStore::Changes()
                        .setBool(u"on"_s, true)
                        .setDouble(u"scale"_s, 2.0)
                        .setOrRemove(u"folder"_s, std::nullopt)
                        .setOrRemove(u"device"_s, u"Mic"_s)
                        .remove(u"gone"_s));
    }
    // Sorted keys, two spaces, final line feed; the integer/real distinction
    // of the untouched value survives.
    EXPECT_EQ(readAll(path), QByteArray(R"({
  "aiCommands": {
    "fuzz": "x"
  },
  "device": "Mic",
  "keep": [
    1,
    2.0
  ],
  "on": true,
  "scale": 2.0
}
)"));
    const PreferencesStore again(path);
    EXPECT_EQ(again.getDouble(u"scale"_s), 2.0);
    EXPECT_FALSE(again.contains(u"gone"_s));
    const QStringList leftovers = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(leftovers, QStringList{u"preferences.json"_s}) << "no temporary file stays behind";
}

TEST(PreferencesStore, UnreadableFileIsSetAsideAndTheNextWriteIsGood)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The cases fail in different ways: text that does not parse, a valid array where an object is
    // needed, a file of no bytes, and the byte 0xFF, which never occurs in UTF-8.
    const Case cases[] = {
        {"not json", "voiceOn = true"},
        {"truncated", R"({"voiceOn": true, "theme": "da)"},
        {"array", "[1, 2]"},
        {"empty", ""},
        {"bad utf-8", "{\"micDevice\": \"\xff\"}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"preferences.json"_s);
        writeAll(path, c.bytes);
        // The fixed time makes the name of the set-aside file predictable.
        tolvi::FakeClock clock; // 2024-01-01T00:00:00Z
        PreferencesStore store(path, clock);

        EXPECT_TRUE(store.keys().isEmpty());
        const QString aside = dir.filePath(u"preferences.json.broken-20240101T000000Z"_s);
        EXPECT_EQ(store.brokenCopy(), aside);
        EXPECT_EQ(readAll(aside), c.bytes) << "the writer's file is kept as it was";
        EXPECT_TRUE(store.notice().contains(u"preferences.json.broken-20240101T000000Z"_s))
            << store.notice().toStdString();
        // The broken file is moved and not copied, so the path stays free until the next write
        // creates it again.
        EXPECT_FALSE(QFile::exists(path));

        store.setValue(u"voiceOn"_s, true);
        // A second store reads the value, which shows that it reached the disk and not just the
        // first store's memory.
        EXPECT_EQ(PreferencesStore(path).getBool(u"voiceOn"_s), true);
    }
}

TEST(PreferencesStore, SecondBrokenFileInTheSameSecondGetsItsOwnName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"preferences.json"_s);
    // The clock stands still, so both stores would arrive at the same name. The second must pick
    // another one, or the first copy would be lost.
    tolvi::FakeClock clock;
    writeAll(path, "first");
    PreferencesStore one(path, clock);
    writeAll(path, "second");
    PreferencesStore two(path, clock);
    EXPECT_EQ(readAll(one.brokenCopy()), "first");
    EXPECT_EQ(readAll(two.brokenCopy()), "second");
    EXPECT_NE(one.brokenCopy(), two.brokenCopy());
}

TEST(PreferencesStore, FailedWriteChangesNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"gone"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    PreferencesStore store(folder + u"/preferences.json"_s);
    store.setValue(u"a"_s, 1);
    // With its folder gone the file cannot be written, which makes the next write fail.
    ASSERT_TRUE(QDir(folder).removeRecursively());

    EXPECT_THROW(store.write(PreferencesStore::Changes().setInt(u"a"_s, 2).setInt(u"b"_s, 3)), tolvi::UserError);
    // The failed write held two changes. The old 1 is still there and "b" was not added, so the
    // values in memory change only after the write succeeds.
    EXPECT_EQ(store.getInt(u"a"_s), 1);
    EXPECT_FALSE(store.contains(u"b"_s));

    // JSON has no form for NaN, so the value is refused and the old one stays.
    EXPECT_THROW(store.setValue(u"a"_s, std::numeric_limits<double>::quiet_NaN()), tolvi::UserError);
    EXPECT_EQ(store.getInt(u"a"_s), 1);
}
