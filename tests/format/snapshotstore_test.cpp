/*
 * Exercises the snapshot store against a real project folder and against memory backends. A
 * snapshot is a JSON manifest under .tolvi/snapshots that maps each tracked path to the SHA-256 of
 * its content, with the contents kept once each under .tolvi/objects by that hash. Creating one
 * links it to the newest manifest as its parent; restoring first takes a snapshot of the present
 * state, then writes the old contents back. The tests steer time through a clock function, damage
 * files between calls, and compare the state before and after where a refused operation must leave
 * no trace.
 */
#include "format/snapshotstore.h"

#include "format/deterministicjson.h"
#include "format/jsonfile.h"
#include "format/memorybackend.h"

#include "common/errors.h"

#include "printers.h"
#include "projectfixture.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;

namespace {

constexpr qint64 newYear2024 = 1'704'067'200'000'000; // 2024-01-01T00:00:00Z

// Adds a settable clock to the project folder fixture. The store's clock lambda holds this and
// reads m_now at each call, so changing m_now also moves time for a store made earlier.
class SnapshotStoreTest : public ProjectFixture
{
protected:
    SnapshotStore store() const
    {
        return SnapshotStore(m_backend, [this] { return m_now; });
    }
    void write(const QString &path, const QByteArray &bytes) { m_backend->write(path, bytes); }

    qint64 m_now = newYear2024;
};

TEST(SnapshotId, IsTheBase36TimePaddedAndASuffix)
{
    // The time is written in base 36 and padded with zeros to twelve characters, here the ten
    // digits gs1hnx62o0 behind two zeros.
    EXPECT_EQ(snapshotId(newYear2024, u"3f0a"_s), u"00gs1hnx62o0-3f0a"_s);
    EXPECT_EQ(snapshotId(0, u"0000"_s), u"000000000000-0000"_s);
    // Ids sort as their times do, also across a change in digit count.
    EXPECT_LT(snapshotId(35, u"ffff"_s), snapshotId(36, u"0000"_s));
    // The suffixes run against the times in both comparisons, so the time part has to decide.
    // Unpadded, 35 would be "z" and 36 would be "10", which sorts the wrong way round.
    EXPECT_LT(snapshotId(newYear2024, u"ffff"_s), snapshotId(newYear2024 + 1, u"0000"_s));
}

TEST_F(SnapshotStoreTest, ChainsParentsAndKeepsTimesStrictlyIncreasing)
{
    write(u"project.json"_s, "{}\n");
    const SnapshotStore s = store();
    const SnapshotManifest first = s.create(SnapshotReason::Session);
    EXPECT_TRUE(first.id.startsWith(u"00gs1hnx62o0-"_s)) << first.id.toStdString();
    EXPECT_EQ(first.parent, std::nullopt);
    EXPECT_EQ(first.createdAt, newYear2024);

    // Same microsecond, then a clock that went back an hour.
    const SnapshotManifest second = s.create(SnapshotReason::Manual, u"again"_s);
    m_now -= 3'600'000'000;
    const SnapshotManifest third = s.create(SnapshotReason::Trash);
    EXPECT_EQ(second.parent, first.id);
    EXPECT_EQ(third.parent, second.id);
    // When the clock is not past the parent's time, the new time is the parent's plus one
    // microsecond. Ids sort by time, so an equal or smaller one could put a child before its
    // parent.
    EXPECT_EQ(second.createdAt, newYear2024 + 1);
    EXPECT_EQ(third.createdAt, newYear2024 + 2);

    const QList<SnapshotManifest> all = s.list();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], third);
    EXPECT_EQ(all[1], second);
    EXPECT_EQ(all[2], first);
    EXPECT_EQ(s.newest(), third);
    EXPECT_EQ(s.get(second.id), second);
}

TEST_F(SnapshotStoreTest, WritesTheManifestAsDeterministicJson)
{
    write(u"text/b.md"_s, "bee\n");
    write(u"project.json"_s, "{}\n");
    const SnapshotManifest m = store().create(SnapshotReason::Import);
    // The keys come out sorted, so project.json precedes text/b.md although it was written second.
    // An absent parent is written as null, while an absent note leaves no key at all.
    const QByteArray expected = "{\n"
                                "  \"createdAt\": \"2024-01-01T00:00:00.000Z\",\n"
                                "  \"files\": {\n"
                                "    \"project.json\": \"" + sha256Hex("{}\n").toLatin1() + "\",\n"
                                "    \"text/b.md\": \"" + sha256Hex("bee\n").toLatin1() + "\"\n"
                                "  },\n"
                                "  \"id\": \"" + m.id.toLatin1() + "\",\n"
                                "  \"parent\": null,\n"
                                "  \"reason\": \"import_\"\n"
                                "}\n";
    EXPECT_EQ(bytesOf(at(u".tolvi/snapshots/"_s + m.id + u".json"_s)), expected);
    EXPECT_EQ(bytesOf(at(u".tolvi/objects/"_s + sha256Hex("bee\n"))), QByteArray("bee\n"));
}

TEST_F(SnapshotStoreTest, TracksOnlyProjectContentAndStoresEachContentOnce)
{
    write(u"text/a.md"_s, "same");
    write(u"notes/a.md"_s, "same");
    write(u".tolvi/local/ai_marks.json"_s, "{}");
    write(u"audio/take.flac"_s, "fLaC");
    put(at(u"text/a.md.1a2b3c.tolvi-tmp"_s), "half");
    const SnapshotStore s = store();

    const SnapshotManifest m = s.create(SnapshotReason::Manual);
    EXPECT_EQ(m.files.keys(), (QStringList{u"notes/a.md"_s, u"text/a.md"_s}));
    EXPECT_EQ(s.objects().all(), QSet<QString>{sha256Hex("same")});

    // Nothing changed since the first snapshot, so this one adds a manifest but no object.
    s.create(SnapshotReason::Manual);
    EXPECT_EQ(s.objects().all().size(), 1);
    EXPECT_EQ(s.storageBytes(), 4);
    EXPECT_EQ(s.fileAt(m, u"notes/a.md"_s), QByteArray("same"));
    EXPECT_EQ(s.fileAt(m, u"audio/take.flac"_s), std::nullopt);

    struct Case { const char *path; bool tracked; };
    // The excluded folders match as whole names: .tolvi/ is out but .tolvix/ is in, audio/ is out
    // but audiobook/ is in. The temporary suffix excludes a file even at the top level.
    const Case cases[] = {
        {"project.json", true},      {"plan/notes/x.md", true},     {".tolvi/objects/ab", false},
        {"audio/a.flac", false},     {"x.md.123456.tolvi-tmp", false}, {".tolvix/a", true},
        {"audiobook/a.md", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SnapshotStore::isTracked(QString::fromUtf8(c.path)), c.tracked) << c.path;
}

// A path counts as changed when its hash differs or it is in just one map. In the worked example a
// is gone, b went from 2 to 3 and c is new, which gives a, b, c.
TEST(SnapshotStoreStatics, ChangedPathsKeepsTheFirstMapsOrderThenTheSecondsNewPaths)
{
    using Map = QMap<QString, QString>;
    struct Case { const char *name; Map a; Map b; QStringList changed; };
    const Case cases[] = {
        {"worked example", {{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}}, {{u"b"_s, u"3"_s}, {u"c"_s, u"4"_s}},
         {u"a"_s, u"b"_s, u"c"_s}},
        {"equal", {{u"a"_s, u"1"_s}}, {{u"a"_s, u"1"_s}}, {}},
        {"only second", {}, {{u"z"_s, u"1"_s}, {u"y"_s, u"1"_s}}, {u"y"_s, u"z"_s}},
        {"both empty", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SnapshotStore::changedPaths(c.a, c.b), c.changed);
    }
}

TEST(SnapshotManifestJson, ReadsWhatItWritesAndRefusesWhatCouldMisleadARestore)
{
    const QString hash = sha256Hex("x");
    SnapshotManifest m;
    m.id = u"00gs1hnx62o0-abcd"_s;
    m.createdAt = newYear2024 + 7; // microseconds survive the text form
    m.reason = SnapshotReason::EmptyTrash;
    m.note = u"Emptied"_s;
    m.files = {{u"text/a.md"_s, hash}};
    EXPECT_EQ(SnapshotManifest::fromJson(m.toJson()), m);

    // Every text built here starts with a valid id and time, so a case supplies just the part
    // under test. The bad time case therefore contains createdAt twice, with the unusable one
    // second.
    const auto manifest = [&](const QString &filesAndMore) {
        return tolvi::json::parse(u"{\"id\": \"i\", \"createdAt\": \"2024-01-01T00:00:00.000Z\", "_s
                                  + filesAndMore + u"}"_s)
            .toObject();
    };
    const QString oneFile = u"\"files\": {\"text/a.md\": \""_s + hash + u"\"}"_s;
    // An unknown reason word reads as Manual, so such a manifest stays usable; a reason that is
    // not text is refused below.
    EXPECT_EQ(SnapshotManifest::fromJson(manifest(u"\"reason\": \"rename\", "_s + oneFile)).reason,
              SnapshotReason::Manual);
    EXPECT_EQ(SnapshotManifest::fromJson(manifest(u"\"reason\": \"import_\", "_s + oneFile)).reason,
              SnapshotReason::Import);
    const SnapshotManifest bare = SnapshotManifest::fromJson(manifest(u"\"reason\": \"move\", "_s + oneFile));
    EXPECT_EQ(bare.parent, std::nullopt);
    EXPECT_EQ(bare.note, std::nullopt);

    struct Bad { const char *name; QString text; };
    // A hash names an object file and a path names a restore target, so a value shaped to leave
    // those places, or one outside the tracked content, must fail at parsing, before a restore can
    // act on it.
    const Bad bad[] = {
        {"no files", u"\"reason\": \"move\""_s},
        {"reason not text", u"\"reason\": 3, "_s + oneFile},
        {"hash not a hash", u"\"reason\": \"move\", \"files\": {\"text/a.md\": \"../../project.json\"}"_s},
        {"untracked path", u"\"reason\": \"move\", \"files\": {\".tolvi/local/x\": \""_s + hash + u"\"}"_s},
        {"escaping path", u"\"reason\": \"move\", \"files\": {\"text/../../x\": \""_s + hash + u"\"}"_s},
        {"bad time", u"\"reason\": \"move\", \"createdAt\": \"yesterday\", "_s + oneFile},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(SnapshotManifest::fromJson(manifest(b.text), u"m.json"_s), tolvi::ParseError);
    }
}

// Snapshot, change the files in every way, restore: the files are the
// snapshot's again, byte for byte, checked with the outside sha256sum.
TEST_F(SnapshotStoreTest, RestoresEveryFileAndTakesASnapshotFirst)
{
    write(u"project.json"_s, "{\"v\": 1}\n");
    write(u"text/a.md"_s, "alpha");
    write(u"text/b.md"_s, "beta");
    const SnapshotStore s = store();
    const SnapshotManifest kept = s.create(SnapshotReason::Structure);

    // One file edited, one removed, one added, and an untracked one that the restore has to leave
    // alone.
    put(at(u"text/a.md"_s), "alpha, edited");
    ASSERT_TRUE(QFile::remove(at(u"text/b.md"_s)));
    write(u"text/c.md"_s, "new");
    write(u"audio/x.flac"_s, "audio stays");

    const SnapshotManifest before = s.restore(kept.id);
    EXPECT_EQ(before.reason, SnapshotReason::Restore);
    EXPECT_EQ(before.note, u"Before restoring Structure snapshot"_s);
    EXPECT_EQ(before.parent, kept.id);
    EXPECT_EQ(s.list().first(), before);
    EXPECT_EQ(s.currentHashes(), kept.files);
    EXPECT_FALSE(QFile::exists(at(u"text/c.md"_s)));
    EXPECT_EQ(bytesOf(at(u"audio/x.flac"_s)), QByteArray("audio stays"));

    QProcess sum;
    sum.setWorkingDirectory(root());
    sum.start(u"sha256sum"_s, kept.files.keys());
    ASSERT_TRUE(sum.waitForFinished());
    QMap<QString, QString> outside;
    for (const QByteArray &line : sum.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            outside.insert(QString::fromUtf8(line.mid(66)), QString::fromLatin1(line.left(64)));
    }
    EXPECT_EQ(outside, kept.files);

    // The Restore snapshot undoes the restore.
    s.restore(before.id);
    // The snapshot in before was taken with b.md missing and c.md present, so going back to it
    // deletes b.md again and rewrites c.md from its stored object.
    EXPECT_EQ(bytesOf(at(u"text/a.md"_s)), QByteArray("alpha, edited"));
    EXPECT_EQ(bytesOf(at(u"text/c.md"_s)), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(at(u"text/b.md"_s)));
}

TEST_F(SnapshotStoreTest, RestoresOnlyTheGivenPaths)
{
    write(u"text/a.md"_s, "a1");
    write(u"text/b.md"_s, "b1");
    const SnapshotStore s = store();
    const SnapshotManifest kept = s.create(SnapshotReason::Manual);
    write(u"text/a.md"_s, "a2");
    write(u"text/b.md"_s, "b2");
    write(u"text/c.md"_s, "c2");

    // a.md is in the snapshot and goes back to a1. c.md is requested but not in it, so it is
    // removed. b.md is not requested and keeps b2, and the untracked path does not make the call
    // fail.
    s.restore(kept.id, QStringList{u"text/a.md"_s, u"text/c.md"_s, u".tolvi/local/x"_s});
    EXPECT_EQ(bytesOf(at(u"text/a.md"_s)), QByteArray("a1"));
    EXPECT_EQ(bytesOf(at(u"text/b.md"_s)), QByteArray("b2"));
    EXPECT_FALSE(QFile::exists(at(u"text/c.md"_s)));
}

TEST_F(SnapshotStoreTest, RefusesARestoreThatCannotFinishAndChangesNothing)
{
    write(u"text/a.md"_s, "a1");
    write(u"text/b.md"_s, "b1");
    const SnapshotStore s = store();
    const SnapshotManifest kept = s.create(SnapshotReason::Manual);
    write(u"text/a.md"_s, "a2");
    write(u"text/b.md"_s, "b2");
    const QString blobOfB = at(u".tolvi/objects/"_s + sha256Hex("b1"));

    // spoil runs before the state is recorded; message is the expected start of the error. The
    // cases build on each other: the second deletes the object of b.md and the third puts wrong
    // bytes in its place.
    struct Case
    {
        const char *name;
        std::function<void()> spoil;
        QString message;
    };
    const Case cases[] = {
        {"unknown id", [] {}, u"No snapshot 00000000zzzz-0000"_s},
        {"missing blob", [&] { ASSERT_TRUE(QFile::remove(blobOfB)); },
         u"Snapshot object missing for text/b.md: its stored copy"_s},
        {"damaged blob", [&] { put(blobOfB, "b1, rotted"); },
         u"Snapshot object damaged for text/b.md: its stored copy"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil();
        // Taken after the damage, so a difference can come from the restore alone. b.md is second
        // in path order, so a restore that wrote as it went would already have turned a.md back to
        // a1.
        const QMap<QString, QByteArray> was = everything();
        const QString id = c.message.startsWith(u"No snapshot"_s) ? u"00000000zzzz-0000"_s : kept.id;
        try {
            s.restore(id);
            ADD_FAILURE() << "restored";
        } catch (const tolvi::StateError &e) {
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
        }
        EXPECT_EQ(everything(), was);
    }
}

TEST_F(SnapshotStoreTest, RefusesToRestoreThroughASymbolicLink)
{
    write(u"text/a.md"_s, "a1");
    write(u"text/b.md"_s, "b1");
    const SnapshotStore s = store();
    const SnapshotManifest kept = s.create(SnapshotReason::Manual);
    // a.md differs from the snapshot as well, so a restore that noticed the link only on reaching
    // b.md would show up as a changed a.md.
    write(u"text/a.md"_s, "a2");
    put(outside(u"secret.md"_s), "secret");
    ASSERT_TRUE(QFile::remove(at(u"text/b.md"_s)));
    symlinkTo(outside(u"secret.md"_s), at(u"text/b.md"_s));
    const QMap<QString, QByteArray> was = everything();

    try {
        s.restore(kept.id);
        ADD_FAILURE() << "restored";
    } catch (const StoragePathError &e) {
        EXPECT_EQ(e.path(), u"text/b.md"_s);
        EXPECT_TRUE(e.message().contains(u"symbolic link"_s)) << e.message().toStdString();
    }
    EXPECT_EQ(everything(), was);
}

// A manifest that does not parse is named; it blocks only what must read it,
// and a new snapshot reads just the newest.
TEST_F(SnapshotStoreTest, NamesAManifestThatDoesNotParse)
{
    write(u"text/a.md"_s, "a");
    const SnapshotStore s = store();
    const SnapshotManifest good = s.create(SnapshotReason::Manual);
    const QString oldName = u".tolvi/snapshots/000000000001-0000.json"_s;
    // Time 1 sorts this name before the good snapshot. create needs just the newest manifest for
    // the parent link, so it succeeds, while list reads this one too and fails.
    put(at(oldName), "{\"id\": ");

    EXPECT_EQ(s.create(SnapshotReason::Manual).parent, good.id);
    try {
        s.list();
        ADD_FAILURE() << "listed";
    } catch (const tolvi::ParseError &e) {
        EXPECT_EQ(e.file(), oldName);
    }

    const QString newName = u".tolvi/snapshots/zzzzzzzzzzzz-ffff.json"_s;
    // Valid JSON but not an object, under a name that sorts after the real ones, so create must
    // read it and fail.
    put(at(newName), "[]");
    write(u"text/a.md"_s, "changed");
    const QMap<QString, QByteArray> was = everything();
    try {
        s.create(SnapshotReason::Manual);
        ADD_FAILURE() << "created";
    } catch (const tolvi::ParseError &e) {
        EXPECT_EQ(e.file(), newName);
        EXPECT_TRUE(e.message().contains(newName)) << e.message().toStdString();
    }
    EXPECT_EQ(everything(), was);
}

TEST_F(SnapshotStoreTest, PassesOverNamesThatAreNotUtf8)
{
    write(u"text/a.md"_s, "a");
    // The byte e9 followed by a dot is not valid UTF-8, so the name is built as raw bytes and
    // opened with fopen instead of going through QString.
    const QByteArray badName = QFile::encodeName(at(u"text/"_s)) + "caf\xe9.md";
    {
        FILE *f = std::fopen(badName.constData(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("latin-1 name", f);
        std::fclose(f);
    }
    const SnapshotStore s = store();
    EXPECT_EQ(s.trackedFiles(), QStringList{u"text/a.md"_s});
    EXPECT_EQ(s.create(SnapshotReason::Manual).files.keys(), QStringList{u"text/a.md"_s});
    // QTemporaryDir cannot name it either.
    ::unlink(badName.constData());
}

TEST(SnapshotStoreMemory, WorksOnAMemoryBackend)
{
    auto backend = std::make_shared<MemoryBackend>();
    backend->write(u"text/a.md"_s, "a");
    const SnapshotStore s(backend, [] { return newYear2024; });
    const SnapshotManifest m = s.create(SnapshotReason::Manual);
    backend->write(u"text/a.md"_s, "b");
    s.restore(m.id);
    EXPECT_EQ(backend->read(u"text/a.md"_s), QByteArray("a"));
    EXPECT_EQ(s.list().size(), 2);
}

} // namespace

namespace {

// A memory backend that fails the n-th write of a tracked file and counts
// the reads of blobs.
class FlakyBackend : public tolvi::format::MemoryBackend
{
public:
    void write(const QString &path, const QByteArray &bytes) override
    {
        // The conditions run left to right: the counter moves just for tracked paths while failAt
        // is set, so objects and manifests under .tolvi are not counted. Equality makes one write
        // fail and lets later ones through; 0 turns failing off.
        if (SnapshotStore::isTracked(path) && failAt > 0 && ++writes == failAt)
            throw StorageError(path, u"Could not write "_s + path + u" because the disk is full."_s);
        MemoryBackend::write(path, bytes);
    }
    std::optional<QByteArray> read(const QString &path) const override
    {
        if (path.startsWith(u".tolvi/objects/"_s))
            ++blobReads;
        return MemoryBackend::read(path);
    }
    int failAt = 0;
    int writes = 0;
    mutable int blobReads = 0;
};

TEST(SnapshotStoreRestore, AWriteFailingPartWayNamesTheRestoreSnapshotTakenBefore)
{
    auto backend = std::make_shared<FlakyBackend>();
    backend->write(u"text/a.md"_s, "a1");
    backend->write(u"text/b.md"_s, "b1");
    const SnapshotStore s(backend, [] { return newYear2024; });
    const SnapshotManifest kept = s.create(SnapshotReason::Manual);
    backend->write(u"text/a.md"_s, "a2");
    backend->write(u"text/b.md"_s, "b2");
    backend->failAt = 2; // a.md is written, b.md fails
    // From here the count covers the restore's own writes: a.md is 1, b.md is 2.
    backend->writes = 0;
    try {
        s.restore(kept.id);
        ADD_FAILURE() << "restored";
    } catch (const RestoreError &e) {
        EXPECT_EQ(e.message(), u"Could not write text/b.md because the disk is full."_s);
        // The error carries the id of the snapshot taken before writing began, which is the way
        // back from a half-finished restore.
        const std::optional<SnapshotManifest> before = s.get(e.beforeId());
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->reason, SnapshotReason::Restore);
        EXPECT_EQ(before->note, u"Before restoring Manual snapshot"_s);
        // Restoring it gives back the state before the failed restore.
        backend->failAt = 0;
        EXPECT_EQ(backend->read(u"text/a.md"_s), QByteArray("a1"));
        s.restore(e.beforeId());
        EXPECT_EQ(backend->read(u"text/a.md"_s), QByteArray("a2"));
        EXPECT_EQ(backend->read(u"text/b.md"_s), QByteArray("b2"));
    }
}

TEST(SnapshotStoreRestore, StorageBytesSumsTheBlobsWithoutReadingThem)
{
    auto backend = std::make_shared<FlakyBackend>();
    backend->write(u"text/a.md"_s, QByteArray(1000, 'a'));
    backend->write(u"audio/take.wav"_s, QByteArray(5000, 'w')); // not tracked
    const SnapshotStore s(backend, [] { return newYear2024; });
    s.create(SnapshotReason::Manual);
    backend->write(u"text/a.md"_s, QByteArray(24, 'b'));
    s.create(SnapshotReason::Manual);
    backend->blobReads = 0;
    // 1000 bytes of the first version plus 24 of the second; the first stays stored for the older
    // snapshot, and the 5000 audio bytes do not count.
    EXPECT_EQ(s.storageBytes(), 1024);
    EXPECT_EQ(backend->blobReads, 0);
}

} // namespace
