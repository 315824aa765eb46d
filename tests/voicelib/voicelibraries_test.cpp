/*
 * Checks how a voice id is resolved across several folders of saved voices: the open project's,
 * then the application's own, then the shelf's. The Libraries tests run on in-memory folders that
 * share one map, so a test sets up its voices by writing to that map. DiskLibraries asks the same
 * questions of real JSON and WAV files under a temporary directory. Whether the built-in voices
 * are present is a process-wide setting, so a test that turns it on has to turn it off again. The
 * last group checks the size texts and the rows describing dictation models.
 */
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/speechengines.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "dictation/base/moonshinemodel.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;

namespace {

// Saved voices by folder, shared by every library object on that folder, as
// on disk.
struct Shelves
{
    // Keys are compared as plain strings and no path is normalised, so a test must spell a folder
    // exactly as the code under test builds it, such as shelfFolder + "/tolvi".
    QMap<QString, QList<SavedVoice>> voices;
    QStringList broken; // folders whose index cannot be read
};

// Keeps no voices of its own, so two objects made for the same folder see each other's changes at
// once.
class FolderLibrary : public VoiceLibraryPort
{
public:
    FolderLibrary(QString folder, Shelves &shelves) : m_folder(std::move(folder)), m_shelves(shelves) {}
    QString folder() const override { return m_folder; }
    // An unknown folder reads as an empty library, because value() returns an empty list and adds
    // no entry. The exception for a broken folder reaches the caller when the task is awaited.
    QCoro::Task<QList<SavedVoice>> all() override
    {
        if (m_shelves.broken.contains(m_folder))
            throw UserError(u"The voice list in “%1” cannot be read."_s.arg(m_folder));
        co_return m_shelves.voices.value(m_folder);
    }
    // Goes through all(), so a broken folder fails here as well instead of looking like a missing
    // voice. An empty id matches nothing, even when the folder holds voices.
    QCoro::Task<std::optional<SavedVoice>> find(std::optional<QString> id) override
    {
        auto listing = all();
        const QList<SavedVoice> voices = co_await listing;
        for (const SavedVoice &v : voices) {
            if (id && v.id == *id)
                co_return v;
        }
        co_return std::nullopt;
    }
    QCoro::Task<voices::VoiceReference> reference(SavedVoice voice) override
    {
        voices::VoiceReference r;
        // The last two parts of the folder go into the id, so a test can tell which library
        // answered: voice "n1" in "/a/b/voices" gives "n1:b/voices".
        r.id = voice.id + u":"_s + m_folder.section(u'/', -2);
        r.transcript = voice.transcript;
        co_return r;
    }
    QCoro::Task<QByteArray> sampleWav(SavedVoice) override { co_return QByteArray(); }
    QCoro::Task<SavedVoice> save(QString description, QString name, voices::VoiceAudio, qint64 seed,
                                 QString transcript, std::optional<QString> readBy) override
    {
        // The number is the count of voices before the append, so the first one saved in an empty
        // folder is "v0".
        SavedVoice v{u"v"_s + QString::number(m_shelves.voices.value(m_folder).size()), name, description, transcript,
                     seed, 0, readBy};
        m_shelves.voices[m_folder].append(v);
        co_return v;
    }
    QCoro::Task<SavedVoice> copyFrom(SavedVoice voice, VoiceLibraryPort &, QString name,
                                     std::function<std::optional<QString>()> readBy) override
    {
        // Description, transcript, seed and time come from the source record; the id, name and
        // reader are replaced. The source library itself is not consulted.
        SavedVoice v = voice;
        v.id = u"c"_s + QString::number(m_shelves.voices.value(m_folder).size());
        v.name = name;
        v.readBy = readBy();
        m_shelves.voices[m_folder].append(v);
        co_return v;
    }
    QCoro::Task<void> remove(QString id) override
    {
        // Drops each record with this id; an id that is not there leaves the list as it was.
        m_shelves.voices[m_folder].removeIf([&id](const SavedVoice &v) { return v.id == id; });
        co_return;
    }
    QCoro::Task<void> rename(QString, QString) override { co_return; }
    QCoro::Task<void> setReadBy(QString, std::optional<QString>) override { co_return; }

private:
    QString m_folder;
    Shelves &m_shelves;
};

// Transcript, seed and time are fixed and there is no reader, so voices made here differ just in
// what a test passes in.
SavedVoice voice(const QString &id, const QString &name, const QString &description = {})
{
    return SavedVoice{id, name, description, u"Hello there."_s, 1, 0, std::nullopt};
}

// Keeps the order of the list, which lets a test check the order in which the libraries were
// searched.
QStringList names(const QList<SavedVoice> &voices)
{
    QStringList n;
    for (const SavedVoice &v : voices)
        n.append(v.name);
    return n;
}

// Members are built from top to bottom and refer to earlier ones, so their order matters: paths
// come from dir, the session needs the repository, and both kinds of library need shelves.
class Libraries : public ::testing::Test
{
protected:
    // The presence check is static and would otherwise outlive the test; one left over by
    // DiskLibraries would also point at a finished loop's state.
    void TearDown() override { BuiltinVoices::setHere(nullptr); }

    // The project is opened before the narrator is written, since the change goes through the
    // session. The narrator id is stored without a check that such a voice exists, which the tests
    // for deleted narrators rely on.
    void openProject(std::optional<QString> narrator)
    {
        project = await(projects.create(u"Novel"_s, format::ProjectType::Novel));
        await(session.open(project));
        await(session.updateMeta([narrator](const format::ProjectMeta &m) { return m.withNarratorVoice(narrator); },
                                 u"Narrator"_s));
    }
    // Meaningful after openProject() has run, because project.path is filled in there.
    QString projectShelf() const { return project.path + u"/voices"_s; }

    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    data::ProjectSession session{projects, {}, clock};
    data::ProjectSummary project;
    Shelves shelves;
    const QString shelfFolder = dir.filePath(u"support/voices"_s);
    FolderLibrary shelf{shelfFolder, shelves};
    // Libraries made by this factory share the fixture's map, so voices a test adds after
    // construction are still found.
    VoiceLibraries libraries{shelf, session,
                             [this](const QString &folder) { return std::make_shared<FolderLibrary>(folder, shelves); }};
};

} // namespace

TEST(BuiltinVoices, IdsNamesReferencesAndPresence)
{
    EXPECT_TRUE(BuiltinVoices::isBuiltin(u"builtin:f2"));
    EXPECT_FALSE(BuiltinVoices::isBuiltin(u"builtin:M2"));
    EXPECT_EQ(BuiltinVoices::nameOf(u"builtin:f2"), u"Ultralight female"_s);
    // An id that is not built in still gets a name, so nameOf() cannot be used to tell the two
    // kinds apart; isBuiltin() does that.
    EXPECT_EQ(BuiltinVoices::nameOf(u"abc123defg"), u"Ultralight male"_s);
    EXPECT_EQ(BuiltinVoices::reference(u"builtin:m2")->id, u"zezuzezo:M2"_s);
    EXPECT_EQ(BuiltinVoices::reference(u"builtin:f2")->id, u"zezuzezo:F2"_s);
    EXPECT_TRUE(BuiltinVoices::reference(u"builtin:f2")->clip.isEmpty());
    // The mapping runs one way: the id inside a reference is not itself accepted as a voice id.
    EXPECT_FALSE(BuiltinVoices::reference(u"zezuzezo:F2"));

    // With no check installed the voices count as absent, and then there is no fallback either.
    EXPECT_FALSE(BuiltinVoices::here());
    EXPECT_FALSE(BuiltinVoices::fallback());
    BuiltinVoices::setHere([] { return true; });
    EXPECT_EQ(BuiltinVoices::fallback(), u"builtin:m2"_s);
    BuiltinVoices::setHere(nullptr);
    EXPECT_FALSE(BuiltinVoices::here());
}

// The application's library is the "tolvi" folder inside the shelf's folder. Without a project
// there is no stored narrator, so the answer is the built-in fallback or nothing.
TEST_F(Libraries, WithoutAProjectTheApplicationLibraryComesBeforeTheShelf)
{
    shelves.voices[shelfFolder] = {voice(u"s1"_s, u"Shelf voice"_s)};
    shelves.voices[shelfFolder + u"/tolvi"_s] = {voice(u"a1"_s, u"App voice"_s)};
    EXPECT_FALSE(libraries.project());
    EXPECT_EQ(libraries.application().folder(), shelfFolder + u"/tolvi"_s);
    EXPECT_EQ(names(await(libraries.all())), (QStringList{u"App voice"_s, u"Shelf voice"_s}));
    EXPECT_FALSE(await(libraries.narrator()));
    EXPECT_FALSE(narratorVoiceIn(session));
    BuiltinVoices::setHere([] { return true; });
    EXPECT_EQ(await(libraries.narrator()), u"builtin:m2"_s);
    EXPECT_EQ(narratorVoiceIn(session), u"builtin:m2"_s);
}

TEST_F(Libraries, TheProjectCopyWinsAndBuiltinIdsAreNeverSearched)
{
    openProject(u"n1"_s);
    shelves.voices[projectShelf()] = {voice(u"n1"_s, u"Narrator"_s, u"a warm old man"_s)};
    // The same id sits in both folders, so the names show which copy was chosen.
    shelves.voices[shelfFolder] = {voice(u"n1"_s, u"Shelf copy"_s), voice(u"s2"_s, u"Other"_s, u"bright"_s)};

    const auto found = await(libraries.find(u"n1"_s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->voice.name, u"Narrator"_s);
    EXPECT_EQ(found->library->folder(), projectShelf());
    EXPECT_EQ(await(libraries.descriptionOf(u"s2"_s)), u"bright"_s);
    EXPECT_EQ(await(libraries.reference(u"n1"_s))->id, u"n1:"_s + project.path.section(u'/', -1) + u"/voices"_s);
    // Listing does not merge copies: "n1" appears twice, once from the project and once from the
    // shelf, although find() stops at the first.
    EXPECT_EQ(names(await(libraries.all())), (QStringList{u"Narrator"_s, u"Shelf copy"_s, u"Other"_s}));

    // A built-in voice has no saved record for find() to return, yet it exists and has a
    // reference.
    EXPECT_FALSE(await(libraries.find(u"builtin:f2"_s)));
    EXPECT_TRUE(await(libraries.exists(u"builtin:f2"_s)));
    EXPECT_EQ(await(libraries.reference(u"builtin:f2"_s))->id, u"zezuzezo:F2"_s);
    EXPECT_FALSE(await(libraries.reference(u"gone"_s)));
    EXPECT_FALSE(await(libraries.find(std::nullopt)));
}

// narratorVoiceIn() returns the stored id as it stands, while narrator() looks the voice up and
// replaces a missing one with the fallback.
TEST_F(Libraries, ADeletedNarratorFallsBackOnlyWhileTheBuiltinVoicesArePresent)
{
    openProject(u"deleted1"_s);
    EXPECT_FALSE(await(libraries.narrator()));
    EXPECT_EQ(narratorVoiceIn(session), u"deleted1"_s); // unchecked
    BuiltinVoices::setHere([] { return true; });
    EXPECT_EQ(await(libraries.narrator()), u"builtin:m2"_s);

    struct Case
    {
        std::optional<QString> id;
        std::optional<QString> voice;
    };
    // Found and built-in ids come back unchanged; a missing or empty id becomes "builtin:m2",
    // because the presence check set above still answers true.
    shelves.voices[shelfFolder + u"/tolvi"_s] = {voice(u"app1"_s, u"Mine"_s)};
    const Case cases[] = {{u"app1"_s, u"app1"_s},
                          {u"builtin:f2"_s, u"builtin:f2"_s},
                          {u"missing"_s, u"builtin:m2"_s},
                          {std::nullopt, u"builtin:m2"_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.value_or(u"none"_s).toStdString());
        EXPECT_EQ(await(libraries.tolvi(c.id)), c.voice);
    }
}

TEST_F(Libraries, AnUnreadableLibraryFailsTheSearch)
{
    // The error has to come through as an error: taken for "not found", it would make a voice that
    // may well exist look deleted.
    shelves.broken.append(shelfFolder + u"/tolvi"_s);
    EXPECT_EQ(test::awaitError<UserError>(libraries.find(u"x"_s)),
              u"The voice list in “%1” cannot be read."_s.arg(shelfFolder + u"/tolvi"_s));
    EXPECT_TRUE(test::awaitError<UserError>(libraries.all()).contains(u"cannot be read"_s));
}

TEST(SpeechEngines, MegabytesAndDictationRows)
{
    struct Size
    {
        qint64 bytes;
        const char *text;
    };
    // Megabytes are millions of bytes, rounded to the nearest: 499,999 gives 0 and 500,000 gives
    // 1. Larger sizes stay in megabytes, so 2,079,448,256 is "2079 MB".
    const Size sizes[] = {{0, "0 MB"},           {499'999, "0 MB"},        {500'000, "1 MB"},
                          {77'748'675, "78 MB"}, {224'067'582, "224 MB"}, {2'079'448'256, "2079 MB"}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.bytes);
        EXPECT_EQ(megabytes(s.bytes), QString::fromLatin1(s.text));
    }

    // The checks below depend on the order of this list: the small model first, the tiny one
    // second.
    const auto &models = dictation::moonshineModels();
    const voices::EngineInfo small = dictationEngine(models[0], true, 224067582);
    EXPECT_EQ(small.id, u"moonshine-small"_s);
    EXPECT_EQ(small.oneLine(), u"Balanced · Moonshine Small"_s);
    EXPECT_EQ(small.state, voices::EngineState::Installed);
    EXPECT_EQ(small.size, 224067582);
    EXPECT_EQ(small.onDisk, 224067582);
    EXPECT_EQ(small.roles, voices::EngineRoles(voices::EngineRole::Dictation));
    EXPECT_EQ(small.model, models[0]);

    const voices::EngineInfo tiny = dictationEngine(models[1], false);
    EXPECT_EQ(tiny.oneLine(), u"Light · fastest · Moonshine Tiny"_s);
    EXPECT_EQ(tiny.state, voices::EngineState::CanDownload);

    // The label is chosen by the model's id. "medium" has a text of its own, while "base" has none
    // here and falls back to the model's label.
    dictation::MoonshineModel medium = models[0];
    medium.id = u"medium"_s;
    medium.label = u"Moonshine Medium"_s;
    EXPECT_EQ(dictationEngine(medium, false).label, u"Heavy · most accurate"_s);
    medium.id = u"base"_s;
    EXPECT_EQ(dictationEngine(medium, false).label, u"Moonshine Medium"_s);
}

namespace {

// The same questions over the libraries on the disk.
class DiskLibraries : public Libraries
{
protected:
    // Replaces the whole index, so a folder holds one voice after a call. The id and name go into
    // the JSON unescaped and must not contain quotes or backslashes. Both files are closed on
    // return, so their bytes can be read back by then.
    QString writeVoice(const QString &folder, const QString &id, const QString &name)
    {
        QDir().mkpath(folder);
        QFile index(folder + u"/voices.json"_s);
        EXPECT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(u"{\"voices\": [{\"id\": \"%1\", \"name\": \"%2\", \"transcript\": \"%2 speaking.\", "
                    "\"createdAt\": \"2026-01-01T00:00:00Z\"}]}"_s.arg(id, name)
                        .toUtf8());
        QFile clip(folder + u'/' + id + u".wav"_s);
        EXPECT_TRUE(clip.open(QIODevice::WriteOnly));
        // 240 samples at 24,000 per second make a clip of 10 ms.
        clip.write(voices::VoiceAudio(QList<float>(240, 0.25f), 24000).toWav());
        return id;
    }

    VoiceLibrary realShelf{dir.filePath(u"support"_s)};
    // No factory is passed, so the project and application folders are opened as real libraries
    // too.
    VoiceLibraries disk{realShelf, session};
};

} // namespace

TEST_F(DiskLibraries, SearchOrderNarratorAndFallbacksOnRealFolders)
{
    const QString shared = u"sharedid01"_s;
    writeVoice(realShelf.folder(), shared, u"Shelf copy"_s);
    writeVoice(realShelf.folder() + u"/tolvi"_s, u"tolvivoice"_s, u"Tolvi copy"_s);
    EXPECT_EQ(disk.project(), nullptr);
    EXPECT_EQ(names(await(disk.all())), (QStringList{u"Tolvi copy"_s, u"Shelf copy"_s}));

    // Presence changes the fallback and nothing else: a saved voice is still found, and
    // "builtin:f2" stays the chosen voice even while the built-in voices are absent.
    for (const bool here : {false, true}) {
        SCOPED_TRACE(here ? "built-in voices present" : "built-in voices absent");
        BuiltinVoices::setHere([here] { return here; });
        const std::optional<QString> fallback = here ? std::optional(u"builtin:m2"_s) : std::nullopt;
        EXPECT_EQ(await(disk.narrator()), fallback); // no project
        EXPECT_EQ(await(disk.tolvi(u"tolvivoice"_s)), u"tolvivoice"_s);
        EXPECT_EQ(await(disk.tolvi(u"gone000000"_s)), fallback);
        EXPECT_EQ(await(disk.tolvi(u"builtin:f2"_s)), u"builtin:f2"_s);
        EXPECT_FALSE(await(disk.find(u"builtin:f2"_s)));
        EXPECT_TRUE(await(disk.exists(u"builtin:f2"_s)));
        EXPECT_EQ(await(disk.reference(u"builtin:f2"_s))->id, u"zezuzezo:F2"_s);
    }

    openProject(shared);
    writeVoice(projectShelf(), shared, u"Project copy"_s);
    const std::optional<VoiceLibraries::Found> found = await(disk.find(shared));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->voice.name, u"Project copy"_s);
    EXPECT_EQ(found->library->folder(), projectShelf());
    EXPECT_EQ(await(disk.reference(shared))->transcript, u"Project copy speaking."_s);
    EXPECT_EQ(names(await(disk.all())), (QStringList{u"Project copy"_s, u"Tolvi copy"_s, u"Shelf copy"_s}));
    EXPECT_EQ(await(disk.narrator()), shared);
    // The record on disk has no description; a voice that is found then gives an empty text, not
    // an empty optional.
    EXPECT_EQ(await(disk.descriptionOf(shared)), u""_s);

    // The narrator's copy deleted from the project and the shelf.
    await(disk.project()->remove(shared));
    // Left on the shelf, this copy would still be found and the narrator would not count as
    // missing.
    await(realShelf.remove(shared));
    for (const bool here : {false, true}) {
        BuiltinVoices::setHere([here] { return here; });
        EXPECT_EQ(await(disk.narrator()), here ? std::optional(u"builtin:m2"_s) : std::nullopt);
        // Falling back does not rewrite the project: the stored narrator keeps its id.
        EXPECT_EQ(narratorVoiceIn(session), shared);
    }

    // An index of the wrong shape fails every search that reaches it.
    QFile broken(projectShelf() + u"/voices.json"_s);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("[]");
    broken.close();
    // This voice lies intact in the application's folder, but the project's folder is searched
    // first and its error ends the search.
    EXPECT_THROW(await(disk.find(u"tolvivoice"_s)), UserError);
    EXPECT_THROW(await(disk.all()), UserError);
}
