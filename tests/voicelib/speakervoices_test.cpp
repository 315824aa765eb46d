/*
 * These tests check what SpeakerVoices leaves behind when a voice is given to a character, the
 * narrator, the application or a shelf entry, or taken away again. They run over SpeakerWorld's
 * real stores in a temporary folder, so they can compare files on disk, the stored assignment and
 * the snapshot notes. The path under test is the same in most of them: use() puts a copy of the
 * source into the speaker's library, stores the new id with its reader and removes the copy it
 * replaces. Built-in voices have no clip to copy, so there the id alone is stored or the request
 * is refused.
 */
#include "voicelib/speakervoices.h"

#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "shell/settingscubit.h"
#include "speakerworld.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;

namespace {

// A flat signal of 2400 samples at 24 kHz, a tenth of a second. Different levels give different
// clip bytes, which keeps the voices distinct on disk.
voices::VoiceAudio tone(float level)
{
    return voices::VoiceAudio(QList<float>(2400, level), 24000);
}

// The description is built from the name, so a test can see that both reached the library and
// weren't swapped.
NewSource take(const QString &name, float level = 0.2f)
{
    return NewSource{name, u"Described as "_s + name, u"A line."_s, tone(level), 11};
}

// Every file below a folder with the SHA-256 of its bytes.
QMap<QString, QByteArray> hashes(const QString &folder)
{
    QMap<QString, QByteArray> out;
    // Hidden files are included, so a leftover with a leading dot counts as a change too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            out.insert(it.filePath(), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return out;
}

// Reads a JSON file through the jq program, which must be on the path, and so sees what is on disk
// rather than what the application holds in memory. Strings keep their JSON quotes in the result,
// and a key that is null or absent gives null. A failed call marks the test as failed, even inside
// a polling wait.
QString jq(const QString &filter, const QString &file)
{
    QProcess p;
    p.start(u"jq"_s, {u"-c"_s, filter, file});
    if (!p.waitForFinished() || p.exitCode() != 0) {
        ADD_FAILURE() << "jq failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class Speakers : public ::testing::Test, public fixtures::SpeakerWorld
{
protected:
    void SetUp() override
    {
        openNovel();
    }
    // The hook is static and would otherwise carry over into the next test.
    void TearDown() override { BuiltinVoices::setHere(nullptr); }

    // A SavedSource needs the library that holds the voice beside the voice itself. Asking the
    // speakers for it gives the same kind of handle the application would use.
    std::shared_ptr<VoiceLibraryPort> shelfPtr() { return speakers.libraryOf(ShelfVoice{}); }
    // Null once the session is closed, so projectVoices() needs an open project.
    std::shared_ptr<VoiceLibraryPort> projectLibrary() { return speakers.libraryOf(NarratorVoice{}); }
    QList<SavedVoice> projectVoices() { return await(projectLibrary()->all()); }
    // Reads the codex again on each call, so a test sees what was stored and not an earlier copy.
    // For an unknown id it records a failure and returns an empty entry, which lets the remaining
    // checks run.
    format::CodexEntry entry(const QString &id)
    {
        for (const format::CodexEntry &e : await(plan.codex())) {
            if (e.id == id)
                return e;
        }
        ADD_FAILURE() << "no entry " << id.toStdString();
        return {};
    }
    // A snapshot without a note gives an empty string, so the length of the list is the number of
    // snapshots.
    QStringList notes() const
    {
        QStringList n;
        for (const format::SnapshotManifest &m : session.folder().snapshots().list())
            n.append(m.note.value_or(QString()));
        return n;
    }
    QString clipOf(const QString &folder, const QString &id) const { return folder + u'/' + id + u".wav"_s; }
};

} // namespace

TEST_F(Speakers, AShelfVoiceForACharacterIsCopiedAndTheOldCopyGoes)
{
    const SavedVoice first = await(shelf.save(u""_s, u"First"_s, tone(0.1f), 1, u""_s));
    const SavedVoice gruff = await(shelf.save(u"Gruff"_s, u"Gruff"_s, tone(0.3f), 2, u"Hi."_s));
    // Ada first gets another voice, so that the next call has an old copy to replace.
    const std::optional<QString> old = await(speakers.use(CharacterVoice{ada}, SavedSource{first, shelfPtr()}));
    ASSERT_TRUE(old);
    const QString projectFolder = project.path + u"/voices"_s;
    ASSERT_TRUE(QFile::exists(clipOf(projectFolder, *old)));

    // The given name is wrong on purpose: a saved voice for a character keeps its own name, and
    // just the reader is taken from the call.
    const std::optional<QString> id =
        await(speakers.use(CharacterVoice{ada}, SavedSource{gruff, shelfPtr()}, u"ignored"_s, u"zonos"_s));
    ASSERT_TRUE(id);
    // The copy has an id of its own, so deleting it later can't touch the shelf's voice.
    EXPECT_NE(*id, gruff.id);
    const QList<SavedVoice> voices = projectVoices();
    ASSERT_EQ(voices.size(), 1);
    EXPECT_EQ(voices[0].id, *id);
    EXPECT_EQ(voices[0].name, u"Gruff"_s); // its own name, not the given one
    EXPECT_EQ(voices[0].readBy, std::nullopt); // the reader belongs to the assignment
    EXPECT_EQ(entry(ada).voice, *id);
    EXPECT_EQ(entry(ada).voiceEngine, u"zonos"_s);
    EXPECT_FALSE(QFile::exists(clipOf(projectFolder, *old)));
    EXPECT_TRUE(notes().contains(u"Edit Ada"_s));
    EXPECT_EQ(await(shelf.all()).size(), 2); // the shelf keeps its voices
    EXPECT_EQ(await(speakers.of(CharacterVoice{ada})), (VoiceAssignment{u"zonos"_s, *id}));

    // The current voice again: nothing is copied, the new reader is stored.
    const QMap<QString, QByteArray> library = hashes(projectFolder);
    // The source is now the copy in the project's own library. Its id comes back unchanged, and
    // equal hashes show that the clip was neither rewritten nor deleted as an old copy.
    EXPECT_EQ(await(speakers.use(CharacterVoice{ada}, SavedSource{voices[0], projectLibrary()}, std::nullopt,
                                 u"qwen"_s)),
              *id);
    EXPECT_EQ(hashes(projectFolder), library);
    EXPECT_EQ(entry(ada).voiceEngine, u"qwen"_s);
}

TEST_F(Speakers, ANewTakeForTheNarratorAndClearingIt)
{
    const QStringList before = notes();
    const std::optional<QString> id = await(speakers.use(NarratorVoice{}, take(u"Warm"_s), u"ignored"_s, u"zonos"_s));
    ASSERT_TRUE(id);
    ASSERT_EQ(projectVoices().size(), 1);
    EXPECT_EQ(projectVoices()[0].name, u"Warm"_s);
    EXPECT_EQ(projectVoices()[0].description, u"Described as Warm"_s);
    EXPECT_EQ(session.current()->meta.narratorVoice, *id);
    EXPECT_EQ(session.current()->meta.narratorEngine, u"zonos"_s);
    const QStringList after = notes();
    // Voice and reader are stored in one change, so there is one new snapshot and not two.
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.count(u"Narrator\u2019s voice"_s), 1);

    // Clearing removes the assignment, its reader and the copied clip, since nothing else in the
    // project uses that copy.
    await(speakers.clear(NarratorVoice{}));
    EXPECT_EQ(session.current()->meta.narratorVoice, std::nullopt);
    EXPECT_EQ(session.current()->meta.narratorEngine, std::nullopt);
    EXPECT_TRUE(projectVoices().isEmpty());
    EXPECT_FALSE(QFile::exists(clipOf(project.path + u"/voices"_s, *id)));
}

TEST_F(Speakers, ABuiltinVoiceForTolviDeletesItsOldCopy)
{
    const SavedVoice mine = await(shelf.save(u""_s, u"Mine"_s, tone(0.1f), 1, u""_s));
    const std::optional<QString> copy = await(speakers.use(TolviVoice{}, SavedSource{mine, shelfPtr()}));
    ASSERT_TRUE(copy);
    // The application's own library lies in a folder below the shelf's.
    const QString application = shelf.folder() + u"/tolvi"_s;
    EXPECT_TRUE(QFile::exists(clipOf(application, *copy)));
    EXPECT_EQ(settings.state().appVoiceId, *copy);

    // A reader is passed along with a built-in voice, but none is stored: the checks below expect
    // null in the file and an empty reader in the assignment.
    EXPECT_EQ(await(speakers.use(TolviVoice{}, BuiltinSource{u"builtin:m2"_s}, std::nullopt, u"zonos"_s)),
              u"builtin:m2"_s);
    const QString prefs = support + u"/preferences.json"_s;
    // The preferences may reach the file after use() has returned, so the test polls for the voice
    // before it reads the engine.
    ASSERT_TRUE(test::waitUntil([&] { return jq(u".appVoice"_s, prefs) == u"\"builtin:m2\""_s; }));
    EXPECT_EQ(jq(u".appVoiceEngine"_s, prefs), u"null"_s);
    EXPECT_FALSE(QFile::exists(clipOf(application, *copy)));
    EXPECT_TRUE(await(libraries.application().all()).isEmpty());
    EXPECT_EQ(await(speakers.of(TolviVoice{})), (VoiceAssignment{std::nullopt, u"builtin:m2"_s}));
}

TEST_F(Speakers, ShelfEntries)
{
    const SavedVoice grandpa = await(shelf.save(u"Old"_s, u"Grandpa"_s, tone(0.1f), 1, u""_s));
    // Covers the whole support folder, preferences as well as shelf, so equal hashes mean that
    // nothing at all was written.
    const QMap<QString, QByteArray> before = hashes(support);

    // A built-in voice for a shelf entry changes nothing.
    EXPECT_EQ(await(speakers.use(ShelfVoice{grandpa.id}, BuiltinSource{u"builtin:m2"_s})), std::nullopt);
    await(speakers.clear(ShelfVoice{grandpa.id}));
    EXPECT_EQ(hashes(support), before);

    // A new take for Grandpa without a new name keeps the name.
    const std::optional<QString> id =
        await(speakers.use(ShelfVoice{grandpa.id}, take(u"Warm"_s), std::nullopt, u"zonos"_s));
    ASSERT_TRUE(id);
    const QList<SavedVoice> voices = await(shelf.all());
    ASSERT_EQ(voices.size(), 1);
    EXPECT_EQ(voices[0].id, *id);
    EXPECT_EQ(voices[0].name, u"Grandpa"_s);
    EXPECT_EQ(voices[0].readBy, u"zonos"_s);
    EXPECT_FALSE(QFile::exists(shelf.clipFile(grandpa.id)));
    EXPECT_EQ(await(speakers.of(ShelfVoice{*id})), (VoiceAssignment{u"zonos"_s, *id}));
    EXPECT_EQ(await(speakers.nameOf(ShelfVoice{*id})), u"Grandpa"_s);

    // Keeping the entry's own voice renames it and sets its reader.
    EXPECT_EQ(await(speakers.use(ShelfVoice{*id}, SavedSource{voices[0], shelfPtr()}, u"Granddad"_s, std::nullopt)),
              *id);
    EXPECT_EQ(await(shelf.find(*id))->name, u"Granddad"_s);
    EXPECT_EQ(await(shelf.find(*id))->readBy, std::nullopt);
    EXPECT_EQ(await(shelf.all()).size(), 1);

    // A voice the shelf no longer holds.
    EXPECT_EQ(await(speakers.of(ShelfVoice{grandpa.id})), VoiceAssignment());
    EXPECT_EQ(await(speakers.nameOf(ShelfVoice{grandpa.id})), std::nullopt);
    EXPECT_EQ(await(speakers.nameOf(ShelfVoice{})), std::nullopt);
}

TEST_F(Speakers, SavingToTheShelfLeavesTheAssignmentAlone)
{
    const std::optional<QString> id = await(speakers.use(CharacterVoice{ada}, take(u"Ada's"_s)));
    ASSERT_TRUE(id);
    // The whole project folder is hashed, not just its voices, so a new snapshot or a touched
    // codex entry would show as well.
    const QMap<QString, QByteArray> project = hashes(this->project.path);
    const std::optional<SavedVoice> saved =
        await(speakers.saveToShelf(SavedSource{projectVoices()[0], projectLibrary()}, u"Ada on the shelf"_s,
                                   u"zonos"_s));
    ASSERT_TRUE(saved);
    EXPECT_EQ(hashes(this->project.path), project);
    EXPECT_EQ(entry(ada).voice, *id);
    // Compares complete records, so what saveToShelf() returns must match what a fresh read of the
    // shelf gives, reader included.
    EXPECT_EQ(await(shelf.all()), QList<SavedVoice>{*saved});
    EXPECT_EQ(saved->name, u"Ada on the shelf"_s);
    EXPECT_EQ(saved->readBy, u"zonos"_s);
    EXPECT_EQ(await(speakers.saveToShelf(BuiltinSource{u"builtin:f2"_s}, u"No"_s)), std::nullopt);
    const std::optional<SavedVoice> fresh = await(speakers.saveToShelf(take(u"Fresh"_s), u"Fresh one"_s));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->name, u"Fresh one"_s);
    EXPECT_EQ(await(shelf.all()).size(), 2);
}

TEST_F(Speakers, NamesAndAssignmentsWithAndWithoutAProject)
{
    EXPECT_EQ(await(speakers.nameOf(TolviVoice{})), u"Tolvi"_s);
    EXPECT_EQ(await(speakers.nameOf(NarratorVoice{})), u"the narrator"_s);
    EXPECT_EQ(await(speakers.nameOf(CharacterVoice{ada})), u"Ada"_s);
    EXPECT_EQ(await(speakers.nameOf(CharacterVoice{u"gone"_s})), std::nullopt);
    EXPECT_EQ(await(speakers.of(CharacterVoice{u"gone"_s})), VoiceAssignment());

    // From here on there is no project. The calls must give empty results instead of failing.
    session.close();
    EXPECT_EQ(speakers.libraryOf(NarratorVoice{}), nullptr);
    EXPECT_EQ(speakers.libraryOf(CharacterVoice{ada}), nullptr);
    EXPECT_EQ(await(speakers.of(NarratorVoice{})), VoiceAssignment());
    EXPECT_EQ(await(speakers.use(NarratorVoice{}, take(u"Warm"_s))), std::nullopt);
    await(speakers.clear(CharacterVoice{ada}));
    // No voices folder exists, so the refused take wasn't written before the missing project was
    // noticed.
    EXPECT_FALSE(QFileInfo::exists(project.path + u"/voices"_s));
}

TEST_F(Speakers, AGoneCharacterFailsWithThePlansSentenceAndKeepsTheCopy)
{
    const SavedVoice gruff = await(shelf.save(u""_s, u"Gruff"_s, tone(0.3f), 2, u""_s));
    QString message;
    try {
        // The clip is copied before the plan is asked to store the assignment. The plan then
        // refuses the unknown entry, and the copy made by then stays in the project.
        await(speakers.use(CharacterVoice{u"gone"_s}, SavedSource{gruff, shelfPtr()}));
    } catch (const UserError &e) {
        message = e.message();
    }
    QString planSays;
    try {
        // An edit that changes nothing, made to get the plan's own sentence. The test so follows
        // its wording without repeating it.
        await(plan.updateCodexEntry(u"gone"_s, [](const format::CodexEntry &e) { return e; }));
    } catch (const UserError &e) {
        planSays = e.message();
    }
    // Shows that use() did throw. Without this check two empty messages would count as equal.
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(message, planSays);
    ASSERT_EQ(projectVoices().size(), 1);
    EXPECT_EQ(projectVoices()[0].name, u"Gruff"_s);
}

TEST_F(Speakers, TheProjectsOwnVoicesAreNotChangesMadeOutside)
{
    const SavedVoice gruff = await(shelf.save(u""_s, u"Gruff"_s, tone(0.3f), 2, u""_s));
    ASSERT_TRUE(await(speakers.use(CharacterVoice{ada}, SavedSource{gruff, shelfPtr()})));
    ASSERT_TRUE(await(speakers.use(CharacterVoice{ada}, take(u"Second"_s)))); // a write and a deletion
    const auto outside = [this] {
        return notes().filter(u"changed outside Tolvi"_s);
    };
    // Opening the project again compares its files with what the session knows. The clip written
    // and the clip deleted above must both be known as the application's own doing.
    await(session.open(project));
    EXPECT_EQ(outside(), QStringList());

    // A clip copied in by hand is still reported.
    QProcess::execute(u"cp"_s, {shelf.clipFile(gruff.id), project.path + u"/voices/byhand.wav"_s});
    await(session.open(project));
    EXPECT_EQ(outside(), QStringList{u"1 files changed outside Tolvi"_s});
}
