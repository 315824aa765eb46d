/*
 * Checks one folder of saved voices on disk: an index, voices.json, with a WAV clip for a voice
 * and sometimes an embedding file beside it. The fixture supplies a fixed clock and a counter in
 * place of chance, so ids, times and the index's bytes can be compared exactly. Results are
 * cross-checked with jq, sox, soxi, espeak-ng, sha1sum and sha256sum, which must be installed for
 * the tests to pass. Later tests cover damaged indexes and clips, ids that are not valid file
 * names, saves running at the same time, and copying between folders.
 */
#include "voicelib/stores/voicelibrary.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "testsupport.h"
#include "voices/npy.h"
#include "voices/wav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;

namespace tolvi::voicelib {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SavedVoice; without it a failed comparison would print raw bytes.
inline void PrintTo(const SavedVoice &v, std::ostream *out)
{
    *out << v.id.toStdString() << " " << v.name.toStdString() << " seed " << v.seed << " at " << v.createdAt;
}
} // namespace tolvi::voicelib

namespace {

// The last three digits, 456, lie below a millisecond, so a time cut to milliseconds no longer
// compares equal.
constexpr qint64 march4 = 1772600767123456; // 2026-03-04T05:06:07.123456Z

// A square wave with 24 samples up and 24 down, which is 500 Hz at 24,000 samples per second. The
// default 2,400 samples last 0.1 s.
voices::VoiceAudio tone(int samples = 2400, float level = 0.3f)
{
    QList<float> s(samples);
    for (int i = 0; i < samples; ++i)
        s[i] = level * float((i % 48) < 24 ? 1 : -1);
    return voices::VoiceAudio(s, 24000);
}

// The marker keeps a file that cannot be opened distinct from an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Makes missing parent folders first. A failed ASSERT leaves this helper but not the calling test,
// which carries on. The file is closed on return, so its bytes can be read at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Failure to start, a timeout after 30 s, a crash and a non-zero exit are each reported as a test
// failure, and the result is then an empty string. The output is trimmed so that its final newline
// does not upset comparisons.
QString tool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The checksum tools print the digest, spaces and then the path; the part before the first space
// is kept.
QString digest(const QString &program, const QString &path)
{
    return tool(program, {path}).section(u' ', 0, 0);
}

QStringList names(const QList<SavedVoice> &voices)
{
    QStringList n;
    for (const SavedVoice &v : voices)
        n.append(v.name);
    return n;
}

// Catches UserError alone, so another kind of exception still fails the test. The marker for "no
// error" makes a call that wrongly succeeds fail the comparison of messages.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const UserError &e) {
        return e.message();
    }
    return u"<no error>"_s;
}

// The library comes last because it is built from the members above it: it keeps a pointer to the
// clock, and its random source counts up draws.
class Library : public ::testing::Test
{
protected:
    // Ids from a counter, so "abcdefghij", "klmnopqrst", … in turn.
    VoiceLibrary::Collaborators counted()
    {
        VoiceLibrary::Collaborators with;
        with.clock = &clock;
        // An id takes ten draws: 0 to 9 give "abcdefghij" and 10 to 19 give "klmnopqrst". Tests
        // that name files by id depend on how many voices were saved before.
        with.random = [this](quint32 bound) { return quint32(draws++ % bound); };
        return with;
    }
    QString folder() const { return dir.filePath(u"shelf"_s); }
    QString index() const { return folder() + u"/voices.json"_s; }
    // Hidden files are included, so a temporary file left behind under a dotted name would show up
    // too.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir dir;
    FakeClock clock{march4};
    int draws = 0;
    // The inFolder tag makes the library use this folder itself; the other constructor appends
    // "voices" to the path it is given.
    VoiceLibrary library{VoiceLibrary::inFolder, folder(), counted()};
};

} // namespace

TEST(SavedVoiceRecord, KeysEngineReaderAndTimes)
{
    // The record starts without a reader, and the key is then left out of the JSON instead of
    // being written as null.
    SavedVoice voice{u"abcdefghij"_s, u"Old sailor"_s, u""_s, u"Ahoy."_s, 3, march4, std::nullopt};
    const json::Object plain = voice.toJson();
    EXPECT_EQ(plain.keys(), (QList<QString>{u"createdAt"_s, u"description"_s, u"engine"_s, u"id"_s, u"name"_s,
                                            u"seed"_s, u"transcript"_s}));
    EXPECT_EQ(plain.value(u"engine").toString(), u"qwen3-tts-12hz"_s);
    EXPECT_EQ(plain.value(u"createdAt").toString(), u"2026-03-04T05:06:07.123456Z"_s);
    voice.readBy = u"zonos"_s;
    // Taking off 456 leaves whole milliseconds, and the time is then written with three decimals
    // instead of six. Reading it back must still give the same record.
    voice.createdAt = march4 - 456;
    const json::Object read = voice.toJson();
    EXPECT_EQ(read.value(u"readBy").toString(), u"zonos"_s);
    EXPECT_EQ(read.value(u"createdAt").toString(), u"2026-03-04T05:06:07.123Z"_s);
    EXPECT_EQ(SavedVoice::fromJson(read, u"f"_s), voice);
    // Equality sees every field, the reader too.
    SavedVoice other = voice;
    other.readBy.reset();
    EXPECT_NE(other, voice);
}

TEST_F(Library, TheIndexByteForByteInAppendThenNameOrder)
{
    EXPECT_TRUE(await(library.all()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder())); // the first save makes the folder

    const SavedVoice b = await(library.save(u"a low voice"_s, u"b"_s, tone(), 42, u"Hello."_s));
    // 123,456 and 1,376,544 microseconds add up to 1.5 s, so the second voice is stamped
    // 05:06:08.500000.
    clock.setWallMicros(march4 + 1376544); // 05:06:08.500000
    const SavedVoice a = await(library.save(u""_s, u"A"_s, tone(), 7, u"Hi there."_s, u"zonos"_s));
    EXPECT_EQ(b.id, u"abcdefghij"_s);
    EXPECT_EQ(a.id, u"klmnopqrst"_s);
    EXPECT_EQ(a.readBy, u"zonos"_s);
    EXPECT_EQ(a.createdAt, march4 + 1376544);

    // The list comes back by name, A before b, while the file keeps the order of saving, b before
    // A. The jq check below pins down the second.
    EXPECT_EQ(names(await(library.all())), (QStringList{u"A"_s, u"b"_s}));
    EXPECT_EQ(fileBytes(index()), test::readFixture(u"voicelib/voices-saved.json"_s));
    EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u"[.voices[].name]"_s, index()}), u"[\"b\",\"A\"]"_s);
    EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u".voices[1] | keys_unsorted"_s, index()}),
              u"[\"createdAt\",\"description\",\"engine\",\"id\",\"name\",\"readBy\",\"seed\",\"transcript\"]"_s);
    EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u".voices[0] | has(\"readBy\")"_s, index()}), u"false"_s);

    // A rename also changes the order in the file: b, A becomes A, Bee, which is the order of the
    // names.
    await(library.rename(b.id, u"Bee"_s));
    EXPECT_EQ(fileBytes(index()), test::readFixture(u"voicelib/voices-renamed.json"_s));
    EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u"[.voices[].name]"_s, index()}), u"[\"A\",\"Bee\"]"_s);
    // Clearing the reader removes its key from the record.
    await(library.setReadBy(a.id, std::nullopt));
    EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u"[.voices[] | has(\"readBy\")]"_s, index()}), u"[false,false]"_s);
    EXPECT_EQ(await(library.find(a.id))->readBy, std::nullopt);

    // A new object on the folder sees the same voices: nothing is cached.
    VoiceLibrary again(dir.path() + u"/shelf/.."_s, {});
    // The folder is reported as it was spelled: "shelf/.." is not resolved.
    EXPECT_EQ(again.folder(), dir.path() + u"/shelf/../voices"_s);
    EXPECT_EQ(await(VoiceLibrary(VoiceLibrary::inFolder, folder()).find(b.id))->name, u"Bee"_s);
    EXPECT_EQ(files(), (QStringList{u"abcdefghij.wav"_s, u"klmnopqrst.wav"_s, u"voices.json"_s}));
}

TEST_F(Library, ReadingIndexesOfEveryKind)
{
    // The shared beginning of a record, cut off right before the value of createdAt. A case
    // appends that value, further fields if needed, and the closing brackets.
    const QByteArray voiceOf = R"({"voices": [{"id":"abcdefghij","name":"Ann","transcript":"Hi.","createdAt":)";
    struct Case
    {
        const char *what;
        std::optional<QByteArray> index;
        QStringList names;
        // A field left empty here is not checked for that case.
        std::optional<qint64> seed = std::nullopt;
        std::optional<QString> description = std::nullopt;
        std::optional<qint64> createdAt = std::nullopt;
    };
    // Two kinds of damage read as an empty list instead of failing: text that is not JSON and a
    // date that cannot be parsed. Seeds are cut towards zero, so 7.9 gives 7 and -7.9 gives -7,
    // and one beyond the range becomes the largest qint64. An offset is converted to UTC: 07:06:07
    // at +02:00 is 05:06:07.
    const QList<Case> cases = {
        {"no index", std::nullopt, {}},
        {"an empty object", "{}", {}},
        {"voices null", R"({"voices": null})", {}},
        {"not JSON", "{\"voices\": [", {}},
        {"no description or seed", voiceOf + R"("2026-03-04T05:06:07.123456Z"}]})", {u"Ann"_s}, 0, u""_s, march4},
        {"seed 7.9", voiceOf + R"("2026-03-04T05:06:07Z","seed":7.9,"description":null}]})", {u"Ann"_s}, 7, u""_s},
        {"seed -7.9", voiceOf + R"("2026-03-04T05:06:07Z","seed":-7.9}]})", {u"Ann"_s}, -7},
        {"seed past the range", voiceOf + R"("2026-03-04T05:06:07Z","seed":1e30}]})", {u"Ann"_s},
         std::numeric_limits<qint64>::max()},
        {"a space and an offset", voiceOf + R"("2026-03-04 07:06:07.123456+02:00"}]})", {u"Ann"_s}, 0, u""_s,
         march4},
        {"a bad date", voiceOf + R"("yesterday"}]})", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(index());
        if (c.index)
            writeFile(index(), *c.index);
        const QList<SavedVoice> voices = await(library.all());
        EXPECT_EQ(names(voices), c.names);
        // Without a voice, voices[0] below would be out of range.
        if (voices.isEmpty())
            continue;
        if (c.seed) {
            EXPECT_EQ(voices[0].seed, *c.seed);
        }
        if (c.description) {
            EXPECT_EQ(voices[0].description, *c.description);
        }
        if (c.createdAt) {
            EXPECT_EQ(voices[0].createdAt, *c.createdAt);
        }
    }
}

TEST_F(Library, AnIndexOfTheWrongShapeFailsNamingItAndNothingIsWritten)
{
    // These are valid JSON of the wrong shape, which is an error and not an empty list. Reading
    // them as empty would let the next save replace an index that somebody may still want.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"a top-level array", "[]"},
        {"voices not a list", R"({"voices": {}})"},
        {"an element not an object", R"({"voices": [3]})"},
        {"no id", R"({"voices": [{"name":"A","transcript":"","createdAt":"2026-01-01T00:00:00Z"}]})"},
        {"a name that is not text", R"({"voices": [{"id":"abcdefghij","name":1,"transcript":"","createdAt":"2026-01-01T00:00:00Z"}]})"},
        {"no transcript", R"({"voices": [{"id":"abcdefghij","name":"A","createdAt":"2026-01-01T00:00:00Z"}]})"},
        {"no createdAt", R"({"voices": [{"id":"abcdefghij","name":"A","transcript":""}]})"},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeFile(index(), bytes);
        const QString message = messageOf([&] { await(library.all()); });
        EXPECT_TRUE(message.contains(index())) << message.toStdString();
        // Writers read the index first, so they fail with the same message as a plain read.
        EXPECT_EQ(messageOf([&] { await(library.save(u""_s, u"New"_s, tone(), 1, u""_s)); }), message);
        EXPECT_EQ(messageOf([&] { await(library.remove(u"abcdefghij"_s)); }), message);
        EXPECT_EQ(fileBytes(index()), bytes);
        // The failed save must not leave a clip behind that no record points to.
        EXPECT_EQ(files(), QStringList{u"voices.json"_s});
    }
}

TEST_F(Library, DeletingUnknownAndDuplicateIds)
{
    const SavedVoice kept = await(library.save(u""_s, u"Kept"_s, tone(), 1, u""_s));
    const QByteArray before = fileBytes(index());
    // Removing an id that is not there succeeds quietly and leaves the index's bytes alone.
    await(library.remove(u"zzzzzzzzzz"_s));
    EXPECT_EQ(fileBytes(index()), before);
    EXPECT_TRUE(QFileInfo::exists(library.clipFile(kept.id)));

    // Two records under one id: find gives the first by name, delete both.
    const QByteArray twice =
        R"({"voices":[{"id":"abcdefghij","name":"Zed","transcript":"","createdAt":"2026-01-01T00:00:00Z"},
                      {"id":"abcdefghij","name":"Amy","transcript":"","createdAt":"2026-01-01T00:00:00Z"}]})";
    // The id is the one the counter gave to the voice saved above, so that voice's clip is still
    // in the folder and now belongs to both records. This is what lets the last check see the clip
    // removed as well.
    writeFile(index(), twice);
    EXPECT_EQ(await(library.find(u"abcdefghij"_s))->name, u"Amy"_s);
    EXPECT_FALSE(await(library.find(std::nullopt)));
    await(library.remove(u"abcdefghij"_s));
    EXPECT_TRUE(await(library.all()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(library.clipFile(u"abcdefghij")));
}

TEST_F(Library, ExtremeNamesRoundTrip)
{
    // Control characters must be escaped in JSON, and the characters in astral take two UTF-16
    // units apiece; a writer that mishandles either would change the name.
    const QString controls = u"Tab\tnew\nline\u0001bell"_s;
    const QString longName(10000, u'n');
    const QString astral = u"\U0001D4D0\U0001F600 voice"_s;
    for (const QString &name : {controls, longName, astral})
        await(library.save(name, name, tone(240), 1, name));
    // Reads through a new object, so the names come from the file. Both lists are sorted the same
    // way because the library's own order does not matter here.
    QStringList got = names(await(VoiceLibrary(VoiceLibrary::inFolder, folder()).all()));
    std::sort(got.begin(), got.end());
    QStringList want{controls, longName, astral};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(Library, EmbeddingsOfEveryKind)
{
    const SavedVoice voice = await(library.save(u""_s, u"Ann"_s, tone(), 1, u""_s));
    const QString npy = library.embeddingFile(voice.id);
    // An embedding is 192 floats; the cases below try one fewer and one more.
    const QList<float> good(192, 0.25f);
    const QByteArray goodBytes = voices::encodeNpyF32(good);
    QByteArray fortran = goodBytes;
    // The space after True keeps the header at its old length, so the file differs in the order
    // flag alone.
    fortran.replace("'fortran_order': False", "'fortran_order': True ");
    // If the text to replace were not found, the Fortran case would silently test the good bytes.
    ASSERT_NE(fortran, goodBytes);
    struct Case
    {
        const char *what;
        std::optional<QByteArray> bytes; // none: a folder in its place
        bool used;
    };
    // "cut short" drops four bytes, one float, so the header still promises 192 values while the
    // data holds 191.
    const QList<Case> cases = {
        {"191 floats", voices::encodeNpyF32(QList<float>(191, 0.25f)), false},
        {"192 floats", goodBytes, true},
        {"193 floats", voices::encodeNpyF32(QList<float>(193, 0.25f)), false},
        {"Fortran order", fortran, false},
        {"cut short", goodBytes.left(goodBytes.size() - 4), false},
        {"a folder", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left a file or a folder at this path. QFile::remove() handles
        // the first and removeRecursively() the second.
        QFile::remove(npy);
        QDir(npy).removeRecursively();
        if (c.bytes)
            writeFile(npy, *c.bytes);
        else
            QDir().mkpath(npy);
        // The clip was written first, so the embedding is not older.
        QFile clip(library.clipFile(voice.id));
        ASSERT_TRUE(clip.open(QIODevice::ReadWrite));
        // Setting the clip back by 60 s makes the order of the two times certain, whatever the
        // resolution of the file system's clock.
        clip.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60), QFileDevice::FileModificationTime);
        clip.close();
        // An embedding that cannot be used counts as none and is not an error, so the reference
        // below still succeeds.
        EXPECT_EQ(library.embedding(voice.id), c.used ? std::optional(good) : std::nullopt);
        const voices::VoiceReference reference = await(library.reference(voice));
        EXPECT_EQ(reference.embedding.has_value(), c.used);
        EXPECT_EQ(reference.embeddingFile, npy);
    }
    // One older than its clip is stale.
    QDir(npy).removeRecursively();
    // The bytes are good, so age alone can be the reason for refusing this file. It is set back an
    // hour, while the clip is a minute old.
    writeFile(npy, goodBytes);
    QFile stale(npy);
    ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
    stale.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
    stale.close();
    EXPECT_FALSE(library.embedding(voice.id));
    // No embedding file: none, but its path is still given.
    QFile::remove(npy);
    EXPECT_FALSE(await(library.reference(voice)).embedding);
    EXPECT_EQ(await(library.reference(voice)).embeddingFile, npy);
}

TEST_F(Library, ASpokenClipIsStoredAs24kHzMonoAndItsReferenceFollowsItsBytes)
{
    const QString spoken = dir.filePath(u"spoken.wav"_s);
    const QString resampled = dir.filePath(u"resampled.wav"_s);
    tool(u"espeak-ng"_s, {u"-w"_s, spoken, u"The lighthouse keeper counted the ships at dawn."_s});
    // The library is handed samples that are already at 24 kHz, so the speech is resampled first,
    // at whatever rate espeak-ng wrote it.
    tool(u"sox"_s, {spoken, u"-r"_s, u"24000"_s, resampled});
    const voices::DecodedAudio decoded = voices::decodeWav16(fileBytes(resampled));
    ASSERT_EQ(decoded.second, 24000);
    const SavedVoice voice =
        await(library.save(u"Keeper"_s, u"Keeper"_s, voices::VoiceAudio(decoded.first, 24000), 5, u"The ships."_s));
    const QString clip = library.clipFile(voice.id);
    EXPECT_EQ(tool(u"soxi"_s, {u"-r"_s, clip}), u"24000"_s);
    EXPECT_EQ(tool(u"soxi"_s, {u"-c"_s, clip}), u"1"_s);
    EXPECT_EQ(tool(u"soxi"_s, {u"-b"_s, clip}), u"16"_s);
    // The clip holds as many samples as were passed in: nothing is trimmed or padded on saving.
    EXPECT_EQ(tool(u"soxi"_s, {u"-s"_s, clip}), QString::number(decoded.first.size()));

    const voices::VoiceReference reference = await(library.reference(voice));
    // The reference's id is the voice's id, a colon and the first eight hex digits of the SHA-1 of
    // the clip file.
    EXPECT_EQ(reference.id, voice.id + u':' + digest(u"sha1sum"_s, clip).left(8));
    EXPECT_EQ(reference.transcript, u"The ships."_s);
    EXPECT_EQ(reference.clip.size(), decoded.first.size());
    EXPECT_EQ(await(library.sampleWav(voice)), fileBytes(clip));
    EXPECT_EQ(await(library.reference(voice)).id, reference.id); // unchanged while the clip is

    const SavedVoice other = await(library.save(u""_s, u"Other"_s, tone(), 1, u""_s));
    // Swaps the clip behind the library's back, with the record unchanged. The new id shows that
    // the digest is taken from the file as it now is, so something stored under the old id would
    // not be mistaken for the new clip's.
    writeFile(clip, fileBytes(library.clipFile(other.id)));
    const voices::VoiceReference changed = await(library.reference(voice));
    EXPECT_NE(changed.id, reference.id);
    EXPECT_EQ(changed.id, voice.id + u':' + digest(u"sha1sum"_s, clip).left(8));
}

TEST_F(Library, ClipsMissingNotWavOrTooLargeFailWithASentence)
{
    const SavedVoice voice = await(library.save(u""_s, u"Ann"_s, tone(), 1, u""_s));
    const QString clip = library.clipFile(voice.id);
    struct Case
    {
        const char *what;
        std::function<void()> make;
        // A part of the expected message, enough to tell the causes apart.
        const char *says;
    };
    // The cases run in this order on one clip, and a later one overwrites the damage of the one
    // before. The last leaves a clip one byte over the limit, which the check on sampleWav() after
    // the loop uses.
    const QList<Case> cases = {
        {"missing", [&] { QFile::remove(clip); }, "missing from"},
        {"not a WAV", [&] { writeFile(clip, "hello, not audio"); }, "not a WAV file"},
        {"24-bit", // sox writes it in the extensible format
         [&] {
             tool(u"sox"_s, {u"-n"_s, u"-r"_s, u"24000"_s, u"-b"_s, u"24"_s, u"-c"_s, u"1"_s, dir.filePath(u"t.wav"_s),
                             u"synth"_s, u"0.1"_s, u"sine"_s, u"440"_s});
             writeFile(clip, fileBytes(dir.filePath(u"t.wav"_s)));
         },
         "cannot be used: WAV"},
        {"over 16 MiB", [&] { QFile f(clip); f.open(QIODevice::ReadWrite); f.resize(VoiceLibrary::maxFileBytes + 1); },
         "larger than 16 MiB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const QString message = messageOf([&] { await(library.reference(voice)); });
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.says))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(u'.')) << message.toStdString();
    }
    EXPECT_TRUE(messageOf([&] { await(library.sampleWav(voice)); }).contains(u"larger than 16 MiB"_s));
    // An index over the limit is refused before it is read.
    QFile big(index());
    ASSERT_TRUE(big.open(QIODevice::ReadWrite));
    // One byte over the limit, the smallest size that must be refused.
    big.resize(VoiceLibrary::maxFileBytes + 1);
    big.close();
    EXPECT_TRUE(messageOf([&] { await(library.all()); }).contains(index()));
}

TEST_F(Library, TwoSavesStartedAtOnceOnTwoObjectsLandInCallOrder)
{
    VoiceLibrary first(VoiceLibrary::inFolder, folder());
    // Another spelling of the same folder, with "/./" and a slash at the end. The two objects must
    // still take turns on the index, or one save could overwrite the other's record.
    VoiceLibrary second(VoiceLibrary::inFolder, dir.path() + u"/./shelf/"_s);
    // A QCoro task starts running when it is called, so both saves are under way before the first
    // is awaited.
    auto one = first.save(u""_s, u"Zed first"_s, tone(), 1, u""_s);
    auto two = second.save(u""_s, u"Amy second"_s, tone(), 2, u""_s);
    const SavedVoice a = await(std::move(one));
    const SavedVoice b = await(std::move(two));
    EXPECT_NE(a.id, b.id);
    // These objects draw real random ids, so the test can check their form but not their value.
    EXPECT_TRUE(VoiceLibrary::isValidId(a.id) && VoiceLibrary::isValidId(b.id));
    EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u"[.voices[].name]"_s, index()}), u"[\"Zed first\",\"Amy second\"]"_s);
}

TEST_F(Library, FourThreadsSavingThroughTheirOwnObjectsLoseNothing)
{
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([this, t] {
            // The fixture's library is kept out of the threads, since its random source counts
            // with a plain int that is not guarded.
            VoiceLibrary mine(VoiceLibrary::inFolder, folder());
            // waitFor() blocks this thread until the save is done, so a thread has one save in
            // progress at a time and the contention is between the four threads.
            for (int i = 0; i < 50; ++i)
                QCoro::waitFor(mine.save(u""_s, u"t%1 v%2"_s.arg(t).arg(i), tone(240), i, u""_s));
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        // The thread must have ended before it is deleted, and the checks below need the saves to
        // be complete.
        thread->wait();
        delete thread;
    }
    const QList<SavedVoice> voices = await(library.all());
    // Four threads times 50 saves. A lost update, where two saves read the same index and the
    // later one overwrites it, would leave fewer.
    EXPECT_EQ(voices.size(), 200);
    QSet<QString> ids;
    for (const SavedVoice &v : voices)
        ids.insert(v.id);
    EXPECT_EQ(ids.size(), 200);
    const QStringList all = files();
    EXPECT_EQ(all.filter(u".wav"_s).size(), 200);
    // 200 clips and the index make 201.
    EXPECT_EQ(all.size(), 201) << all.join(u' ').toStdString(); // no temporary file is left
}

TEST_F(Library, ADamagedIndexIsSetAsideBeforeTheNextWrite)
{
    const QByteArray record =
        R"({"id":"abcdefghij","name":"Narrator","transcript":"Hi.","createdAt":"2026-01-01T00:00:00Z"})";
    // In both cases the first record is intact, yet the index reads as empty. The copy set aside
    // is then what still holds the Narrator record after the next save.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"truncated", QByteArray(R"({"voices": [)") + record + ", " + record.left(30)},
        {"a bad date", QByteArray(R"({"voices": [)") + record + R"(, {"id":"klmnopqrst","name":"B","transcript":"",
                       "createdAt":"31/12/2025"}]})"},
    };
    // The name carries the clock's time to the second. The fake clock stands still, so the second
    // round meets the same name and gets "-2".
    const QString aside = folder() + u"/voices.json.broken-20260304T050607Z"_s;
    QStringList asides{aside, aside + u"-2"_s};
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        writeFile(index(), cases[i].second);
        const QString before = digest(u"sha256sum"_s, index());
        EXPECT_TRUE(await(library.all()).isEmpty()); // read as empty, and left alone
        EXPECT_EQ(digest(u"sha256sum"_s, index()), before);

        const SavedVoice fresh = await(library.save(u""_s, u"Fresh"_s, tone(), 1, u""_s));
        // The digest matches the damaged file, so it was kept byte for byte.
        EXPECT_EQ(digest(u"sha256sum"_s, asides[i]), before); // the same time, so numbered
        EXPECT_EQ(await(library.all()), QList<SavedVoice>{fresh});
        EXPECT_EQ(tool(u"jq"_s, {u"-c"_s, u"[.voices[].name]"_s, index()}), u"[\"Fresh\"]"_s);
    }
}

TEST_F(Library, IdsThatNameNoFileOfAVoiceNeverReachAFile)
{
    // The library two folders down, a file where "../../x" would point.
    const QString deep = dir.filePath(u"a/b/voices"_s);
    // From a/b/voices, "../../x" leads up to a, so this is the file that an id used unchecked as a
    // file name would reach.
    const QString outside = dir.filePath(u"a/x.wav"_s);
    const QByteArray wav = tone().toWav();
    writeFile(outside, wav);
    // Real clips exist under these two ids as well, so a refusal must come from the id, in
    // capitals or too short, and not from a missing file.
    writeFile(deep + u"/ABCDEFGHIJ.wav"_s, wav);
    writeFile(deep + u"/abc.wav"_s, wav);
    writeFile(deep + u"/voices.json"_s, R"({"voices": [
        {"id":"../../x","name":"Up","transcript":"","createdAt":"2026-01-01T00:00:00Z"},
        {"id":"ABCDEFGHIJ","name":"Caps","transcript":"","createdAt":"2026-01-01T00:00:00Z"},
        {"id":"abc","name":"Short","transcript":"","createdAt":"2026-01-01T00:00:00Z"}]})");
    VoiceLibrary shelf(VoiceLibrary::inFolder, deep);
    VoiceLibrary other(VoiceLibrary::inFolder, folder());
    // The loop walks the list returned by one read, so removing voices inside it does not disturb
    // it.
    for (const SavedVoice &voice : await(shelf.all())) {
        SCOPED_TRACE(voice.id.toStdString());
        for (const auto &call : QList<std::function<void()>>{
                 [&] { await(shelf.reference(voice)); }, [&] { await(shelf.sampleWav(voice)); },
                 [&] { await(other.copyFrom(voice, shelf, u"Copy"_s, [] { return std::nullopt; })); }}) {
            const QString message = messageOf(call);
            EXPECT_TRUE(message.contains(deep)) << message.toStdString();
        }
        EXPECT_FALSE(shelf.embedding(voice.id));
        // The record can still be deleted, which gives a way to get rid of such an entry; the file
        // its id would point to stays where it is, as the last checks show.
        await(shelf.remove(voice.id));
    }
    EXPECT_TRUE(await(shelf.all()).isEmpty());
    // The refused copies left no record in the target library.
    EXPECT_TRUE(await(other.all()).isEmpty());
    EXPECT_EQ(fileBytes(outside), wav);
    EXPECT_EQ(fileBytes(deep + u"/ABCDEFGHIJ.wav"_s), wav);
    EXPECT_EQ(fileBytes(deep + u"/abc.wav"_s), wav);
}

TEST_F(Library, CopyingInTakesClipAndEmbeddingUnderANewId)
{
    VoiceLibrary source(VoiceLibrary::inFolder, dir.filePath(u"source"_s));
    const SavedVoice voice = await(source.save(u"Gruff"_s, u"Ann"_s, tone(), 9, u"Hi."_s, u"zonos"_s));
    // Saving does not produce an embedding here, so the test puts one beside the clip to be
    // copied.
    writeFile(source.embeddingFile(voice.id), voices::encodeNpyF32(QList<float>(192, 0.5f)));
    // Counts how often the reader is asked for: exactly once per copy.
    int asked = 0;
    const SavedVoice copy = await(library.copyFrom(voice, source, u"Ann copy"_s, [&asked] {
        ++asked;
        return std::optional<QString>(u"qwen"_s);
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_NE(copy.id, voice.id);
    EXPECT_EQ(copy.name, u"Ann copy"_s);
    EXPECT_EQ(copy.description, u"Gruff"_s);
    EXPECT_EQ(copy.seed, 9);
    // The reader comes from the callback, not from the source record, which says "zonos";
    // description and seed are carried over.
    EXPECT_EQ(copy.readBy, u"qwen"_s);
    EXPECT_EQ(fileBytes(library.clipFile(copy.id)), fileBytes(source.clipFile(voice.id)));
    EXPECT_EQ(fileBytes(library.embeddingFile(copy.id)), fileBytes(source.embeddingFile(voice.id)));
    EXPECT_EQ(await(library.all()), QList<SavedVoice>{copy});
    EXPECT_EQ(await(source.all()), QList<SavedVoice>{voice}); // the source is untouched
}
