/*
 * Exercises AudioStore against a real folder on disk, checking both what its calls return and what
 * they leave in audio/index.json and the .opus files beside it. The StoreTest fixture gives each
 * test an empty project in a temporary folder and a fake clock, and its helpers plant or read back
 * the files directly. Tests usually prepare the folder first, then open a store, await its calls
 * and compare the bytes on disk. Opening a second store on the same project stands for a restart.
 * The last two tests run a separate writer program and need NARRATION_TAKE_WRITER to be defined.
 */
#include "narration/audiostore.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

#include <signal.h>
#include <sys/types.h>

using namespace Qt::StringLiterals;
using tolvi::test::await;
using tolvi::test::runIn;

namespace tolvi::narration {
namespace {

// Both keys are 20 hex digits, the same width the generated keys of the 50 MB index are padded to.
const QString key = u"0123456789abcdef0123"_s;
const QString other = u"fedcba9876543210fedc"_s;

// A 330 Hz sine with a peak of 0.25; the default 4800 samples at 24000 per second last 0.2 s,
// which keeps encoding quick.
voices::VoiceAudio tone(int samples = 4800)
{
    QList<float> s(samples);
    for (int i = 0; i < samples; ++i)
        s[i] = float(0.25 * std::sin(2 * M_PI * 330.0 * i / 24000.0));
    return voices::VoiceAudio(s, 24000);
}

// The members are public because the IndexCase lambdas reach index() and the clock through a plain
// StoreTest reference, which protected access would refuse even inside a TEST_F body.
class StoreTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // project folder that could not be made.
        ASSERT_TRUE(dir.isValid());
        project = dir.filePath(u"Book.tolvi"_s);
        ASSERT_TRUE(QDir().mkpath(project));
    }

    // Each call builds a separate store on the same project, so a later one has to learn its state
    // from disk. Stores hold a pointer to the fixture's clock and must not outlive the fixture.
    std::shared_ptr<AudioStore> open() { return std::make_shared<AudioStore>(project, u"native"_s, &clock); }
    QString audioDir() const { return project + u"/audio"_s; }
    // WriteOnly truncates, so a shorter index fully replaces a longer one. A failed ASSERT here
    // ends only this helper, not the test that called it.
    void writeIndex(const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(audioDir()));
        QFile f(audioDir() + u"/index.json"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The default content "x" is not Opus: such a take exists for the rules on names and counts
    // but cannot be decoded. The name may hold "../", which resolves because the audio folder is
    // made first.
    void writeFile(const QString &name, const QByteArray &bytes = "x")
    {
        ASSERT_TRUE(QDir().mkpath(audioDir()));
        QFile f(audioDir() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing index reads as empty bytes, the same as an empty file, so a test that needs the
    // file to exist has to check its contents.
    QByteArray index() const
    {
        QFile f(audioDir() + u"/index.json"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The *.opus filter leaves out index.json, index.json.damaged and .tmp names, so the sizes
    // compared in the tests count takes alone.
    QStringList takeFiles() const
    {
        return QDir(audioDir()).entryList({u"*.opus"_s}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    FakeClock clock;
    QString project;
};

TEST_F(StoreTest, ThirteenTakesKeepTwelveFilesAndAnIndexInItsOwnOrder)
{
    auto store = open();
    for (int seed = 1; seed <= 13; ++seed) {
        // One millisecond per take gives each its own time: the take with seed n is stamped n ms
        // after the clock's start.
        clock.advance(std::chrono::milliseconds(1));
        // add returns the new take's position. Seeds 1 to 12 give 0 to 11; seed 13 pushes out the
        // oldest take and lands on 11 again.
        EXPECT_EQ(await(store->add(key, tone(), seed)), std::min(seed - 1, 11));
    }
    EXPECT_EQ(takeFiles().size(), 12);
    EXPECT_FALSE(QFileInfo::exists(audioDir() + u'/' + AudioStore::fileName(key, 1)));
    EXPECT_EQ(await(store->takesOf(key)), std::pair(12, 11));

    const QByteArray raw = index();
    EXPECT_FALSE(raw.contains(' ') || raw.contains('\n')) << raw.left(200).constData();
    // Key order is checked with jq's keys_unsorted because QJsonObject sorts its keys and would
    // hide the order in the file.
    EXPECT_EQ(runIn(dir.path(), u"jq"_s, {u"-c"_s, u"keys_unsorted"_s, audioDir() + u"/index.json"_s}),
              u"[\"version\",\"segments\"]"_s);
    EXPECT_EQ(runIn(dir.path(), u"jq"_s,
                    {u"-c"_s, u".segments[] | [keys_unsorted, (.takes[0] | keys_unsorted), .chosen, .takes[0].seed]"_s,
                     audioDir() + u"/index.json"_s}),
              u"[[\"takes\",\"chosen\",\"used\"],[\"file\",\"seed\",\"at\"],11,2]"_s);
    // Seed 1 is gone, so the first take is the one with seed 2, added after two 1 ms steps.
    EXPECT_EQ(runIn(dir.path(), u"jq"_s, {u"-r"_s, u".segments[].takes[0].at"_s, audioDir() + u"/index.json"_s}),
              u"2024-01-01T00:00:00.002Z"_s);

    const QString probe = runIn(dir.path(), u"ffprobe"_s,
                                {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_name,channels"_s, u"-of"_s,
                                 u"csv=p=0"_s, audioDir() + u'/' + AudioStore::fileName(key, 13)});
    EXPECT_EQ(probe, u"opus,1"_s);
    const std::optional<voices::VoiceAudio> back = await(store->audio(key));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sampleRate(), 24000);
    // Opus is lossy and codes in frames, so the decoded length may differ a little; 960 samples
    // are 40 ms at 24 kHz.
    EXPECT_NEAR(double(back->samples().size()), 4800.0, 960.0);

    // A new store reads what the first wrote.
    auto again = open();
    EXPECT_EQ(await(again->takesOf(key)), std::pair(12, 11));
    EXPECT_EQ(await(again->seedsOf(key)).size(), 12);
}

// One row per case of the store's rules on an index written by hand.
struct IndexCase
{
    const char *name;
    QByteArray index;            // "index.json" before; empty: none
    QStringList files;           // take files that exist
    // Gets the store under test and the fixture, the latter for looking at the raw index or moving
    // the clock in mid-case.
    std::function<void(AudioStore &, StoreTest &)> act;
    std::pair<int, int> takes;   // takesOf(key) afterwards
    // Counts the .opus files of both keys, while takes speaks of key alone: a case that adds only
    // to other expects {0, 0} and 1 file.
    int filesAfter;
};

TEST_F(StoreTest, IndexRulesAsOneTable)
{
    // Builds an index with one segment whose seeds equal their positions, so a seed found later
    // tells which take survived. chosen is written unchecked: entryOf(3, 7) points past the end on
    // purpose.
    auto entryOf = [](int count, int chosen) {
        QByteArray takes;
        for (int i = 0; i < count; ++i) {
            if (i)
                takes += ',';
            takes += "{\"file\":\"" + AudioStore::fileName(key, i).toUtf8() + "\",\"seed\":" + QByteArray::number(i)
                + ",\"at\":\"2024-01-01T00:00:00.000Z\"}";
        }
        return "{\"version\":1,\"segments\":{\"" + key.toUtf8() + "\":{\"takes\":[" + takes
            + "],\"chosen\":" + QByteArray::number(chosen) + ",\"used\":\"2024-01-01T00:00:00.000Z\"}}}";
    };
    auto filesOf = [](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(AudioStore::fileName(key, i));
        return names;
    };
    const QList<IndexCase> cases = {
        {"13th take chosen at 4", entryOf(12, 4), filesOf(12),
         [](AudioStore &s, StoreTest &) { EXPECT_EQ(await(s.add(key, tone(), 100)), 11); }, {12, 11}, 12},
        {"choose false at 12 with chosen 0", entryOf(12, 0), filesOf(12),
         [](AudioStore &s, StoreTest &) {
             // With choose false the chosen take must survive the trim. Take 0 is both oldest and
             // chosen, so seed 1 is dropped in its place and chosen stays 0.
             EXPECT_EQ(await(s.add(key, tone(), 100, false)), 11);
             EXPECT_EQ(await(s.seedsOf(key)).contains(1), false);
             EXPECT_EQ(await(s.seedsOf(key)).contains(0), true);
         },
         {12, 0}, 12},
        {"first take with choose false", {}, {},
         [](AudioStore &s, StoreTest &) {
             // A segment's first take ends up chosen at position 0 even with choose false, there
             // being no other to play.
             EXPECT_EQ(await(s.add(other, tone(), 5, false)), 0);
             EXPECT_EQ(await(s.takesOf(other)), std::pair(1, 0));
         },
         {0, 0}, 1},
        {"chosen 7 of 3 plays the last", entryOf(3, 7), filesOf(3),
         [](AudioStore &s, StoreTest &) {
             EXPECT_TRUE(await(s.audio(key)) == std::nullopt); // the files are no Opus: the last one is read
         },
         {3, 7}, 3},
        {"empty takes is dropped", "{\"segments\":{\"" + key.toUtf8() + "\":{\"takes\":[],\"chosen\":0}}}", {},
         [](AudioStore &s, StoreTest &t) {
             // A segment without takes counts as absent, and the next write of the index leaves
             // its key out.
             EXPECT_FALSE(await(s.has(key)));
             await(s.add(other, tone(), 1));
             EXPECT_FALSE(t.index().contains(key.toUtf8()));
         },
         {0, 0}, 1},
        {"missing used is now and touch waits an hour",
         "{\"segments\":{\"" + key.toUtf8() + "\":{\"takes\":[{\"file\":\"" + AudioStore::fileName(key, 0).toUtf8()
             + "\",\"seed\":0,\"at\":\"2024-01-01T00:00:00.000Z\"}]}}}",
         filesOf(1),
         [](AudioStore &s, StoreTest &t) {
             // The entry has no "used", so it counts as used at the present moment and a touch
             // right away is too early to be written.
             await(s.touch({key}));
             EXPECT_FALSE(t.index().contains("used")); // nothing written
             // Just past the hour, the touch is written with microseconds kept. The expected time
             // also relies on no earlier row having advanced the clock, which all rows share.
             t.clock.advance(std::chrono::hours(1) + std::chrono::microseconds(1));
             await(s.touch({key}));
             EXPECT_TRUE(t.index().contains("\"used\":\"2024-01-01T01:00:00.000001Z\""));
         },
         {1, 0}, 1},
        {"choose at the count writes nothing", entryOf(3, 1), filesOf(3),
         [](AudioStore &s, StoreTest &t) {
             const QByteArray before = t.index();
             // Valid positions for three takes are 0 to 2, so 3 is ignored without a write;
             // choosing 2 then shows that a valid change does reach the file.
             await(s.choose(key, 3));
             EXPECT_EQ(t.index(), before);
             await(s.choose(key, 2));
             EXPECT_NE(t.index(), before);
         },
         {3, 2}, 3},
        {"clear without an index", {}, {},
         [](AudioStore &s, StoreTest &t) {
             // Nothing is there to remove, yet clear still writes an empty index.
             EXPECT_EQ(await(s.clear()), 0);
             EXPECT_EQ(t.index(), QByteArray("{\"version\":1,\"segments\":{}}"));
         },
         {0, 0}, 0},
        {"a take file deleted by hand", entryOf(1, 0), {},
         [](AudioStore &s, StoreTest &) {
             // has answers from the index without looking for the file; only audio notices the
             // file is gone, and returns no value rather than failing.
             EXPECT_TRUE(await(s.has(key)));
             EXPECT_FALSE(await(s.audio(key)));
         },
         {1, 0}, 0},
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the recursive delete below: the folder must lie inside the temporary directory.
        // The delete gives each row a fresh folder, so files of one row don't count in the next.
        ASSERT_TRUE(dir.isValid() && audioDir().startsWith(dir.path() + u'/'));
        QDir(audioDir()).removeRecursively();
        if (!c.index.isEmpty())
            writeIndex(c.index);
        for (const QString &f : c.files)
            writeFile(f);
        auto store = open();
        if (QByteArray(c.name) == "chosen 7 of 3 plays the last") {
            // The chosen take is read from its file: make only the last one real.
            auto maker = std::make_shared<AudioStore>(dir.filePath(u"maker"_s), u"native"_s, &clock);
            // Seed 2 matters: it makes the file name equal to that of the third and last take,
            // which filesOf(3) planted.
            await(maker->add(key, tone(), 2));
            // QFile::copy refuses to overwrite, so the planted "x" file has to go first.
            QFile::remove(audioDir() + u'/' + AudioStore::fileName(key, 2));
            ASSERT_TRUE(QFile::copy(dir.filePath(u"maker/audio/"_s) + AudioStore::fileName(key, 2),
                                    audioDir() + u'/' + AudioStore::fileName(key, 2)));
            // Positions 0 and 1 still hold undecodable bytes, so getting audio shows that chosen 7
            // fell back to position 2. takeAudio at 3 gets no such fallback, and takesOf still
            // reports the stored 7.
            EXPECT_TRUE(await(store->audio(key)).has_value());
            EXPECT_FALSE(await(store->takeAudio(key, 3)).has_value());
            EXPECT_EQ(await(store->takesOf(key)), c.takes);
            continue;
        }
        c.act(*store, *this);
        EXPECT_EQ(await(store->takesOf(key)), c.takes);
        EXPECT_EQ(takeFiles().size(), c.filesAfter);
    }
}

TEST_F(StoreTest, AnIndexFromElsewhereNamesNoFileOutsideTheFolder)
{
    // A synced index that names files outside the folder, and two takes that
    // share one file.
    writeFile(u"../outside.opus"_s, "keep me");
    writeFile(AudioStore::fileName(key, 1));
    QByteArray takes = "{\"file\":\"../outside.opus\",\"seed\":0,\"at\":\"2024-01-01T00:00:00Z\"}";
    for (int i = 0; i < 12; ++i)
        takes += ",{\"file\":\"" + AudioStore::fileName(key, 1).toUtf8() + "\",\"seed\":1,\"at\":\"2024-01-01T00:00:00Z\"}";
    // Thirteen takes are listed with the last chosen. Leaving out the outside one at position 0
    // shifts the chosen 12 to 11.
    writeIndex("{\"segments\":{\"" + key.toUtf8() + "\":{\"takes\":[" + takes + "],\"chosen\":12}}}");
    auto store = open();
    EXPECT_EQ(await(store->takesOf(key)), std::pair(12, 11)); // the outside take is left out
    await(store->add(key, tone(), 7));                           // trims one take that shares its file
    // One of the twelve sharing takes was trimmed, but the others still name the file, so it has
    // to stay.
    EXPECT_TRUE(QFileInfo::exists(audioDir() + u'/' + AudioStore::fileName(key, 1)));
    // clear returns the number of segments, not files: two take files go here, under one key.
    EXPECT_EQ(await(store->clear()), 1);
    EXPECT_TRUE(QFileInfo::exists(project + u"/outside.opus"_s));
    EXPECT_TRUE(takeFiles().isEmpty());
}

TEST_F(StoreTest, ADamagedIndexIsKeptAndRebuiltFromTheTakes)
{
    auto maker = open();
    await(maker->add(key, tone(), 3));
    clock.advance(std::chrono::seconds(1));
    await(maker->add(key, tone(), 9));
    await(maker->add(other, tone(), 4));
    const QByteArray whole = index();
    // Half of a valid index and bytes that are not JSON at all: neither parses, so the takes can
    // only come back from the .opus files in the folder.
    for (const QByteArray &damaged : {whole.left(whole.size() / 2), QByteArray("\xff\xfe not json")}) {
        SCOPED_TRACE(damaged.left(20).constData());
        // Removes the copy kept for the previous row, so the comparison below sees this row's
        // bytes.
        QFile::remove(audioDir() + u"/index.json.damaged"_s);
        writeIndex(damaged);
        auto store = open();
        EXPECT_EQ(await(store->takesOf(key)).first, 2);
        EXPECT_TRUE(await(store->has(other)));
        EXPECT_TRUE(await(store->audio(key)).has_value());
        QFile kept(audioDir() + u"/index.json.damaged"_s);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged);
        kept.close();
        // Two segments, though three take files are deleted.
        EXPECT_EQ(await(store->clear()), 2);
        EXPECT_TRUE(takeFiles().isEmpty());
        // Put the takes back for the next row.
        maker = open();
        await(maker->add(key, tone(), 3));
        await(maker->add(key, tone(), 9));
        await(maker->add(other, tone(), 4));
    }
}

TEST_F(StoreTest, BadIndexesAsOneTable)
{
    const QByteArray take = "{\"file\":\"" + AudioStore::fileName(key, 1).toUtf8() + "\",\"seed\":1,\"at\":\"2024-01-01T00:00:00Z\"}";
    // The seed 2.75 must read as 2, cut off rather than rounded, and "noon" is no valid time, yet
    // neither may cost the take.
    const QByteArray second = "{\"file\":\"" + AudioStore::fileName(other, 2).toUtf8() + "\",\"seed\":2.75,\"at\":\"noon\"}";
    struct Row
    {
        const char *name;
        QByteArray index;
        std::optional<std::pair<int, int>> takes; // none: the call fails
    };
    // Unlike text that does not parse, valid JSON with a wrong type makes the call fail instead of
    // starting a rebuild. A chosen of -4 has the right type and is reported as it stands.
    const QList<Row> rows = {
        {"segments of the wrong type", "{\"segments\":[1,2]}", std::nullopt},
        {"takes of the wrong type", "{\"segments\":{\"" + key.toUtf8() + "\":{\"takes\":{}}}}", std::nullopt},
        {"seed of the wrong type", "{\"segments\":{\"" + key.toUtf8() + "\":{\"takes\":[{\"file\":\"a\",\"seed\":\"1\",\"at\":\"x\"}]}}}", std::nullopt},
        {"a bad time and a fractional seed read on",
         "{\"segments\":{\"" + other.toUtf8() + "\":{\"takes\":[" + second + "]},\"" + key.toUtf8() + "\":{\"takes\":[" + take + "],\"chosen\":-4}}}",
         std::pair(1, -4)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        writeIndex(r.index);
        auto store = open();
        if (!r.takes) {
            EXPECT_FALSE(test::awaitError<UserError>(store->takesOf(key)).isEmpty());
            // The index stays unloaded: a mended file is read by the next call.
            writeIndex("{\"segments\":{}}");
            EXPECT_EQ(await(store->takesOf(key)), std::pair(0, 0));
            continue;
        }
        EXPECT_EQ(await(store->takesOf(key)), *r.takes);
        EXPECT_EQ(await(store->seedsOf(other)), QSet<qint64>{2});
        // Forces a rewrite, to show that the other segment with its odd take is carried over and
        // not lost on saving.
        await(store->choose(key, 0));
        EXPECT_TRUE(index().contains(AudioStore::fileName(other, 2).toUtf8()));
    }

    // A very large index reads and writes back whole.
    QByteArray big = "{\"version\":1,\"segments\":{";
    int n = 0;
    while (big.size() < 50 * 1024 * 1024) {
        // A hex counter padded to 20 digits keeps the keys unique. An entry takes about 160 bytes,
        // so 50 MB hold over 300,000 segments.
        const QByteArray k = QByteArray::number(n, 16).rightJustified(20, '0');
        if (n++)
            big += ',';
        big += "\"" + k + "\":{\"takes\":[{\"file\":\"" + k + "-1.opus\",\"seed\":1,\"at\":\"2024-01-01T00:00:00.000Z\"}],\"chosen\":0,\"used\":\"2024-01-01T00:00:00.000Z\"}";
    }
    big += "}}";
    writeIndex(big);
    auto store = open();
    // n was raised after the last key was made, so that key is n - 1; finding it shows the index
    // was read to its end.
    const QString last = QString::fromLatin1(QByteArray::number(n - 1, 16).rightJustified(20, '0'));
    EXPECT_TRUE(await(store->has(last)));
    await(store->add(key, tone(), 1));
    const QByteArray written = index();
    EXPECT_GT(written.size(), big.size());
    EXPECT_TRUE(written.contains(last.toUtf8()) && written.contains(key.toUtf8()));
}

TEST_F(StoreTest, AFailedTakeWriteLeavesTheIndexAsItWas)
{
    auto store = open();
    await(store->add(key, tone(), 1));
    const QByteArray before = index();
    // The take's name is taken by a folder: its write fails.
    ASSERT_TRUE(QDir().mkpath(audioDir() + u'/' + AudioStore::fileName(key, 2) + u".tmp"_s));
    const QString message = test::awaitError<UserError>(store->add(key, tone(), 2));
    EXPECT_TRUE(message.contains(AudioStore::fileName(key, 2))) << message.toStdString();
    EXPECT_EQ(index(), before);
    // The store's own view must match the file: the failed take is not counted in memory either.
    EXPECT_EQ(await(store->takesOf(key)), std::pair(1, 0));

    // The audio folder's path is taken by a file.
    const QString elsewhere = dir.filePath(u"Other.tolvi"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QFile blocker(elsewhere + u"/audio"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto blocked = std::make_shared<AudioStore>(elsewhere, u"native"_s, &clock);
    EXPECT_TRUE(test::awaitError<UserError>(blocked->add(key, tone(), 1)).contains(u"audio"_s));
}

#ifdef NARRATION_TAKE_WRITER
// The helper adds takes in a loop; however it is killed, the index parses
// and names only files that exist.
TEST_F(StoreTest, AKilledWriterAlwaysLeavesAReadableIndex)
{
    // The fixed seed repeats the same delays on each run, from 5 to 119 ms, so the kills fall at
    // varied points of the writer's loop. All eight rounds share one project.
    QRandomGenerator random(71);
    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(NARRATION_TAKE_WRITER), {u"add"_s, project});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(10000)); // the first take is stored
        QThread::msleep(random.bounded(5, 120));
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The index is read only once the process is gone. SIGKILL cannot be caught, so the writer
        // had no chance to tidy up.
        writer.waitForFinished();
        const QByteArray raw = index();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << raw.left(300).constData();
        const QJsonObject segments = doc.object().value(u"segments"_s).toObject();
        // Without this an empty index would pass, as the loop below would have nothing to check.
        ASSERT_FALSE(segments.isEmpty());
        for (const QJsonValue &entry : segments) {
            for (const QJsonValue &t : entry.toObject().value(u"takes"_s).toArray())
                EXPECT_TRUE(QFileInfo::exists(audioDir() + u'/' + t.toObject().value(u"file"_s).toString()));
        }
    }
}

TEST_F(StoreTest, AWriteStoppedByTheFileSizeLimitNamesTheFile)
{
    auto store = open();
    await(store->add(key, tone(), 1));
    const QByteArray before = index();
    QProcess writer;
    writer.start(QStringLiteral(NARRATION_TAKE_WRITER), {u"limited"_s, project});
    ASSERT_TRUE(writer.waitForFinished(20000));
    const QString said = QString::fromUtf8(writer.readAllStandardOutput()).trimmed();
    EXPECT_EQ(writer.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(u".opus"_s)) << said.toStdString();
    EXPECT_EQ(index(), before);
    // A newly opened store has to read the folder as the writer left it, where the first store
    // could answer from what it already knew.
    EXPECT_EQ(await(open()->takesOf(key)), std::pair(1, 0));
}
#endif

} // namespace
} // namespace tolvi::narration
