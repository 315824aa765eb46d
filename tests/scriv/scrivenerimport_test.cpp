/*
 * Runs whole Scrivener imports, from a package on disk to a project in the library, and checks the
 * outcome in the emitted states, the database and the written files. Each test gets a real
 * database and repository under a temporary home, a service scripted to fail at chosen steps, and
 * a fake file service that answers the dialogs. Most tests drive the cubit: reset, choose a folder
 * or zip, then continue if it stops to ask. Where a test needs the error type or its own progress
 * callback, it calls the service's fromFolder, check and importAsNewProject in that order. Failure
 * settings must be in place before an import starts.
 */
#include "scriv/import/scrivenerimportcubit.h"
#include "scriv/import/scrivenerimportservice.h"

#include "../data/awaiting.h"
#include "../shell/fakefileservice.h"
#include "common/appfolders.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "format/snapshotmanifest.h"
#include "importfixture.h"
#include "packagebuilder.h"
#include "scrivtest.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;
using namespace Qt::StringLiterals;
using tolvi::test::await;

namespace {

// Pads the number with zeros to twelve decimal digits, so uuid(3) ends in 000000000003 and equal
// numbers name the same item in the binder and on disk.
QString uuid(int n) { return u"AAAAAAAA-0000-0000-0000-%1"_s.arg(n, 12, 10, QChar(u'0')); }
// The path is relative to the package root, so tests that touch the file itself put the root and a
// slash in front. The function shares its name with the data namespace; that works because a name
// before :: is looked up only among namespaces, types and templates.
QString data(int n, const QString &file) { return u"Files/Data/"_s + uuid(n) + u'/' + file; }
// Needs TOLVI_SOURCE_DIR in the environment. Without it the path starts at /tests, and opening the
// fixture fails.
QString fixture(const QString &path) { return qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/fixtures/scriv/"_s + path; }

QByteArray readAll(const QString &path)
{
    // A function that returns a value can't use ASSERT, so a file that won't open is recorded as a
    // failure and the caller carries on with empty bytes.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // A failed ASSERT leaves only this function, not the test that called it. The destructor
    // closes the file on return, which flushes the bytes before the caller goes on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Asks the database through the sqlite3 command-line tool, a separate process, so the answer is
// what has been committed and not what the application's own connection holds. The arguments go to
// the tool without a shell; quoting inside the SQL is up to the caller.
QString sqlite(const QString &db, const QString &sql)
{
    QProcess p;
    p.start(u"sqlite3"_s, {db, sql});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The real service with its library calls and its destination scripted to
// fail on cue; every destination it made is kept for the test to read.
class ScriptedService : public ScrivenerImportService
{
public:
    using ScrivenerImportService::ScrivenerImportService;

    // Both this and corruptPath are copied into a destination when it is made, so a change reaches
    // the next import and not one already writing. At 0, the default, imports run to the end.
    int failWrite = 0;
    QString corruptPath;
    // Each flag makes its override throw before the real call is reached, so the step it stands
    // for has changed nothing when the error arrives.
    bool failRegister = false, failResume = false, failGet = false;
    QList<std::shared_ptr<ScriptedDestination>> destinations;

protected:
    std::shared_ptr<format::StorageBackend> destinationAt(const QString &folder) override
    {
        // The list shares ownership with the service, so a test can still compare the
        // destination's record with the disk after the import has let go of it.
        auto d = std::make_shared<ScriptedDestination>(folder);
        d->failWrite = failWrite;
        d->corruptPath = corruptPath;
        destinations.append(d);
        return d;
    }
    QCoro::Task<data::ProjectSummary> registerFolder(QString path) override
    {
        // The throw happens inside a coroutine, so the error is held in the task and reaches the
        // import at its co_await, as a failure of the real call would.
        if (failRegister)
            throw UserError(u"The library could not be written."_s);
        auto registering = ScrivenerImportService::registerFolder(path);
        co_return co_await registering;
    }
    QCoro::Task<void> saveResume(QString id, QString documentId) override
    {
        if (failResume)
            throw UserError(u"The resume point could not be written."_s);
        auto saving = ScrivenerImportService::saveResume(id, documentId);
        co_await saving;
    }
    QCoro::Task<std::optional<data::ProjectSummary>> get(QString id) override
    {
        if (failGet)
            throw UserError(u"The library could not be read."_s);
        auto reading = ScrivenerImportService::get(id);
        co_return co_await reading;
    }
};

// GoogleTest builds a new fixture for each test, so no project or state carries over from one to
// the next. Within a test they do accumulate, which is why tests with several cases reset the
// cubit or count projects across cases.
class ScrivenerImport : public ::testing::Test
{
protected:
    ScrivenerImport()
    {
        // Has to come before dbPath and projectsRoot are called below, so that the folders they
        // ask for lie in this test's temporary home.
        qputenv("TOLVI_HOME", QFile::encodeName(home.path()));
        db = std::make_unique<data::AppDatabase>(dbPath());
        repo = std::make_unique<data::ProjectRepository>(*db, projectsRoot());
        imports = std::make_unique<ScriptedService>(*repo);
        cubit = std::make_unique<ScrivenerImportCubit>(*imports, files);
        // The cubit itself shows only its current state; this list keeps the whole sequence, so
        // tests can check what was passed through on the way. Tests clear it after a reset when
        // they want it to begin with the next choice.
        subscription = cubit->listen([this](const ScrivImportState &s) { states.append(s); });
    }

    QString dbPath() const { return AppFolders::support() + u"/tolvi.sqlite"_s; }
    QString projectsRoot() const { return AppFolders::documents() + u"/Tolvi"_s; }

    // A package with two documents and a picture.
    static void smallPackage(PackageBuilder &b, const QString &extraItems = {})
    {
        // Extra items follow the standard ones at the top level of the binder, outside the Draft.
        // The default package raises no warning that needs an answer, so choosing it imports it in
        // one go.
        b.binder(scrivx(standardItems(binderItem(uuid(1), u"Text"_s, u"One"_s) + binderItem(uuid(2), u"Text"_s, u"Two"_s)
                                      + binderItem(uuid(3), u"Image"_s, u"Pic"_s))
                        + extraItems))
            .file(data(1, u"content.rtf"_s), "{\\rtf1 one fish}")
            .file(data(2, u"content.rtf"_s), "{\\rtf1 two fish\\par red fish}")
            .file(data(3, u"content.png"_s), "png");
    }

    // From idle, the folder when there is one, else the zip.
    void choose(const std::optional<QString> &folder, const std::optional<shell::PickedFile> &zip)
    {
        // The case before usually ended in Done or Failed. The dialog's answer is then scripted
        // before the cubit opens it. With neither a folder nor a zip, the zip picker is answered
        // as cancelled.
        cubit->reset();
        if (folder) {
            files.folders = {folder};
            await(cubit->chooseFolder());
        } else {
            files.picks = {zip};
            await(cubit->chooseZip());
        }
    }

    // Keeps the order in which the states were emitted, so first and last of the result are the
    // start and the end of that phase.
    QList<ScrivImportState> phases(ScrivImportPhase phase) const
    {
        QList<ScrivImportState> out;
        for (const ScrivImportState &s : states)
            if (s.phase == phase)
                out.append(s);
        return out;
    }

    // Opens the imported project as the application does and checks that
    // it holds exactly the import's snapshot and nothing changed outside.
    void opensCleanly(const QString &projectId)
    {
        // A session of its own reads the project back from disk, so nothing the import still holds
        // in memory can hide a gap in the files.
        data::ProjectSession session(*repo);
        const std::optional<data::ProjectSummary> summary = await(repo->get(projectId));
        ASSERT_TRUE(summary);
        const data::OpenProject open = await(session.open(*summary));
        // An empty Draft fails here, so this check suits only packages with at least one item in
        // it.
        EXPECT_FALSE(open.structure.draft().children.isEmpty());
        const QList<format::SnapshotManifest> history = session.folder().snapshots().list();
        // One entry exactly: the import must have taken its snapshot, and opening the project must
        // not have added another.
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history[0].note, u"Imported from Scrivener"_s);
        EXPECT_EQ(history[0].reason, format::SnapshotReason::Import);
        EXPECT_TRUE(session.folder().externalChanges().isEmpty());
    }

    // The files of the last destination, each equal to what the import
    // wrote there.
    void destinationIsWhatWasWritten()
    {
        // Run this before the project is opened, since any file that opening added would upset the
        // comparison.
        ASSERT_FALSE(imports->destinations.isEmpty());
        const auto &d = imports->destinations.last();
        QStringList onDisk;
        // The listing holds folders too, while the destination records only files, so folders are
        // left out. Comparing the whole lists catches a stray file as well as a missing one, and
        // both must come in the same order.
        for (const QString &path : findAll(d->root()))
            if (QFileInfo(d->root() + u'/' + path).isFile())
                onDisk << path;
        EXPECT_EQ(onDisk, QStringList(d->written.keys()));
        for (const QString &path : onDisk)
            EXPECT_EQ(readAll(d->root() + u'/' + path), d->written.value(path)) << path.toStdString();
    }

    // Members are destroyed from the last to the first: the cubit goes before the file service and
    // the import service it refers to, the repository before its database, and the temporary home
    // after them all.
    QTemporaryDir home;
    std::unique_ptr<data::AppDatabase> db;
    std::unique_ptr<data::ProjectRepository> repo;
    std::unique_ptr<ScriptedService> imports;
    tolvi::test::FakeFileService files;
    std::unique_ptr<ScrivenerImportCubit> cubit;
    Subscription subscription;
    QList<ScrivImportState> states;
};

TEST_F(ScrivenerImport, ImportsFixturePackagesAsFoldersAndZips)
{
    // The hand-made Scrivener 3 package as a zip, and unpacked.
    QTemporaryDir unpacked;
    // The result is negative when unzip can't be started or crashes, so a machine without the tool
    // stops here and not at a puzzling import error.
    ASSERT_EQ(QProcess::execute(u"unzip"_s, {u"-q"_s, fixture(u"zips/novel.zip"_s), u"-d"_s, unpacked.path()}), 0);
    // The 2.x binder and the mobile stub in packages of their own.
    PackageBuilder v2(u"Old.scriv"_s);
    // Only the binder file is copied, without any texts. The three documents expected below are
    // therefore counted from the binder.
    v2.file(u"Old.scrivx"_s, readAll(fixture(u"binders/v2.scrivx"_s)));
    PackageBuilder mobile(u"Phone.scriv"_s);
    mobile.file(u"Phone.scrivx"_s, readAll(fixture(u"binders/mobile/Novel.scrivx"_s)))
        .file(u"Mobile/binder.mob"_s, readAll(fixture(u"binders/mobile/Mobile/binder.mob"_s)));

    // Each case sets either the folder or the zip, and choose takes the folder when there is one.
    // The layout is the value expected in the sidecar file.
    const struct
    {
        const char *name;
        std::optional<QString> folder;
        std::optional<shell::PickedFile> zip;
        QString title;
        int documents, folders, draftDocuments;
        QString layout;
    } cases[] = {
        {"Scrivener 3 zip", std::nullopt, shell::PickedFile{u"novel.zip"_s, readAll(fixture(u"zips/novel.zip"_s))},
         u"Novel"_s, 3, 2, 2, u"data"_s},
        {"Scrivener 3 folder", unpacked.path() + u"/Novel.scriv"_s, std::nullopt, u"Novel"_s, 3, 2, 2, u"data"_s},
        {"Scrivener 2 folder", v2.root(), std::nullopt, u"Old"_s, 3, 0, 3, u"docs"_s},
        {"mobile stub", mobile.root(), std::nullopt, u"Phone"_s, 1, 0, 1, u"mobile"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A zip case has no folder of its own, so the unpacked copy is watched in its place. For
        // the folder cases this is the very package being imported, which must come out unchanged.
        const QString packageRoot = c.folder.value_or(unpacked.path());
        const QMap<QString, QString> before = treeState(packageRoot);
        choose(c.folder, c.zip);
        // A package with a worded warning stops to ask; the others are already done by now. Both
        // ways must end in the same result.
        if (cubit->state().phase == ScrivImportPhase::Confirm)
            await(cubit->continueImport());
        const ScrivImportState done = cubit->state();
        ASSERT_EQ(done.phase, ScrivImportPhase::Done) << done.message.value_or(QString()).toStdString() << " "
                                                      << done.warnings.join(u" | "_s).toStdString();
        // The checks below dereference both values, so the test has to stop here if either is
        // missing.
        ASSERT_TRUE(done.projectId && done.report);
        EXPECT_EQ(treeState(packageRoot), before);
        EXPECT_EQ(done.report->projectTitle, c.title);
        EXPECT_EQ(done.report->documents, c.documents);
        EXPECT_EQ(done.report->folders, c.folders);
        EXPECT_EQ(done.report->draftDocuments, c.draftDocuments);

        const QString path = sqlite(dbPath(), u"SELECT path FROM projects WHERE id = '"_s + *done.projectId + u"'"_s);
        // Only the start is compared. The first two cases both import a project titled Novel into
        // the same library, so the second needs a folder name that differs from the first.
        EXPECT_TRUE(path.startsWith(projectsRoot() + u'/' + c.title)) << path.toStdString();
        destinationIsWhatWasWritten();
        opensCleanly(*done.projectId);
        const data::ProjectSummary summary = *await(repo->get(*done.projectId));
        EXPECT_TRUE(summary.lastDocId.has_value());
        const QString sidecar = summary.path + u"/meta/scrivener.json"_s;
        EXPECT_EQ(jq(sidecar, u".source.layout"_s), c.layout);
        EXPECT_EQ(jq(sidecar, u".report.documents"_s), QString::number(c.documents));
        // A folder is recorded by its full cleaned path, a zip only by the file name the picker
        // gave.
        EXPECT_EQ(jq(sidecar, u".source.path"_s), c.folder ? QDir::cleanPath(*c.folder) : u"novel.zip"_s);
    }
    // Four cases give four rows, although two of them hold the same novel: importing again makes a
    // new project and doesn't replace the earlier one.
    EXPECT_EQ(sqlite(dbPath(), u"SELECT count(*) FROM projects"_s), u"4"_s);
}

// The older layout names every binder file project.scrivx; the project is
// named as the writer named its folder or zip, placeholders too.
TEST_F(ScrivenerImport, OlderLayoutIsTitledAsItsFolderOrZip)
{
    PackageBuilder older(u"Moonlit Harbour.scriv"_s);
    // The second argument of scrivx marks the binder as the older version. Its items have plain
    // numbers for IDs, and item 5 finds its text in Files/Docs/5.rtf.
    older.file(u"project.scrivx"_s,
               scrivx(u"<BinderItem ID=\"0\" Type=\"DraftFolder\"><Title>Draft</Title><Children>"
                      u"<BinderItem ID=\"5\" Type=\"Text\"><Title>Opening</Title></BinderItem></Children></BinderItem>"
                      u"<BinderItem ID=\"1\" Type=\"ResearchFolder\"><Title>Research</Title></BinderItem>"
                      u"<BinderItem ID=\"2\" Type=\"TrashFolder\"><Title>Trash</Title></BinderItem>"_s,
                      u"Version=\"1.0\""_s))
        .file(u"Files/Docs/5.rtf"_s, "{\\rtf1\\ansi The tide in <$projecttitle>.}");
    // The folder and the binder file have the same names as above, but the items and data paths
    // are in the newer form. Here the title comes from project.scrivx, so it is "project".
    PackageBuilder current(u"Moonlit Harbour.scriv"_s);
    current.file(u"project.scrivx"_s, scrivx(standardItems(binderItem(uuid(1), u"Text"_s, u"Opening"_s))))
        .file(data(1, u"content.rtf"_s), "{\\rtf1\\ansi The tide in <$projecttitle>.}");

    // A zip with its files at the top has no .scriv folder inside to take a name from, so the name
    // of the zip itself has to serve.
    const struct
    {
        const char *name;
        std::optional<QString> folder;
        std::optional<shell::PickedFile> zip;
        QString title;
    } cases[] = {
        {"older layout folder", older.root(), std::nullopt, u"Moonlit Harbour"_s},
        {"older layout zip", std::nullopt, shell::PickedFile{u"Moonlit Harbour.zip"_s, older.zip()},
         u"Moonlit Harbour"_s},
        {"older layout zip, files at its top", std::nullopt,
         shell::PickedFile{u"Moonlit Harbour.zip"_s, older.zip(true)}, u"Moonlit Harbour"_s},
        {"Scrivener 3 keeps the binder file's name", current.root(), std::nullopt, u"project"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.folder, c.zip);
        const ScrivImportState done = cubit->state();
        // None of these packages may stop to ask: nothing here continues the import, so a case
        // left in Confirm fails.
        ASSERT_EQ(done.phase, ScrivImportPhase::Done) << done.message.value_or(QString()).toStdString();
        EXPECT_EQ(done.report->projectTitle, c.title);
        const data::ProjectSummary summary = *await(repo->get(*done.projectId));
        EXPECT_EQ(summary.title, c.title);
        // The title is checked in the report, the library, the project's own files and the text.
        // With "Moonlit Harbour" the placeholder sentence must read "The tide in Moonlit Harbour."
        const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(summary.path));
        EXPECT_EQ(project.readMeta().title, c.title);
        // On an empty Draft, value(0) gives a default node and doesn't run past the end, so the
        // next line reports the missing document as a plain failure.
        const format::BinderNode opening = project.readStructure().draft().children.value(0);
        ASSERT_TRUE(opening.file);
        EXPECT_EQ(project.readText(*opening.file).plainText(), u"The tide in "_s + c.title + u'.');
    }
}

TEST_F(ScrivenerImport, ChoicesEndInTheStateTheirSourceCalls)
{
    PackageBuilder good;
    smallPackage(good);
    QTemporaryDir holder;
    // Copying puts the package one level down, as Novel.scriv inside the holder, so the choice is
    // a folder that holds a project and not the project itself.
    ASSERT_EQ(QProcess::execute(u"cp"_s, {u"-r"_s, good.root(), holder.path()}), 0);
    QTemporaryDir two;
    QDir(two.path()).mkpath(u"A.scriv"_s);
    // The extension in capitals has to count as well: the message expected below speaks of 2
    // projects.
    QDir(two.path()).mkpath(u"b.SCRIV"_s);
    QTemporaryDir neither;
    PackageBuilder noResearch;
    // The binder has a Draft and a Trash but no Research folder. That is the worded warning which
    // makes the import ask first.
    noResearch.binder(scrivx(binderItem(u"D1"_s, u"DraftFolder"_s, u"Draft"_s,
                                         u"<Children>"_s + binderItem(uuid(1), u"Text"_s, u"One"_s) + u"</Children>"_s)
                             + binderItem(u"T1"_s, u"TrashFolder"_s, u"Trash"_s)));
    PackageBuilder unknownType;
    // The item of type Movie causes a warning that has no wording for the writer, so the import
    // must go through without asking.
    smallPackage(unknownType, binderItem(uuid(9), u"Movie"_s, u"Clip"_s));

    // A case without a message isn't compared word for word, though a failed one must still say
    // something. The warnings must match exactly, except in a blocked case, where it is enough
    // that there are some.
    const struct
    {
        const char *name;
        bool zip;
        std::optional<QString> folder;
        std::optional<shell::PickedFile> picked;
        ScrivImportPhase phase;
        std::optional<QString> sourceName;
        std::optional<QString> message;
        QStringList warnings;
    } cases[] = {
        {"folder dialog cancelled", false, std::nullopt, std::nullopt, ScrivImportPhase::Idle, std::nullopt,
         std::nullopt, {}},
        {"zip dialog cancelled", true, std::nullopt, std::nullopt, ScrivImportPhase::Idle, std::nullopt, std::nullopt, {}},
        {"a text file in the zip picker", true, std::nullopt, shell::PickedFile{u"notes.txt"_s, "hello"},
         ScrivImportPhase::Failed, std::nullopt, u"Choose a .zip file"_s, {}},
        {"a zip that is no zip", true, std::nullopt, shell::PickedFile{u"x.zip"_s, "hello"}, ScrivImportPhase::Failed,
         std::nullopt, std::nullopt, {}},
        {"a folder that is gone", false, holder.path() + u"/gone"_s, std::nullopt, ScrivImportPhase::Failed,
         std::nullopt, u"Tolvi can\u2019t find that folder any more."_s, {}},
        {"two projects", false, two.path(), std::nullopt, ScrivImportPhase::Failed, std::nullopt,
         u"This folder holds 2 Scrivener projects. Choose the one to import."_s, {}},
        {"no project at all", false, neither.path(), std::nullopt, ScrivImportPhase::Blocked,
         QFileInfo(neither.path()).fileName(), std::nullopt, {}},
        {"a folder holding one project", false, holder.path(), std::nullopt, ScrivImportPhase::Done, u"Novel.scriv"_s,
         std::nullopt, {}},
        {"a worded warning", false, noResearch.root(), std::nullopt, ScrivImportPhase::Confirm, u"Novel.scriv"_s,
         std::nullopt, {u"This project has no Research folder; Tolvi makes an empty one."_s}},
        {"only warnings without wording", false, unknownType.root(), std::nullopt, ScrivImportPhase::Done,
         u"Novel.scriv"_s, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cubit->reset();
        states.clear();
        // The fake adds up the titles of the dialogs it was asked for, so the list is emptied to
        // hold this case's single dialog.
        files.folderTitles.clear();
        if (c.zip) {
            files.picks = {c.picked};
            await(cubit->chooseZip());
        } else {
            files.folders = {c.folder};
            await(cubit->chooseFolder());
            EXPECT_EQ(files.folderTitles, (QList<std::optional<QString>>{u"Choose a Scrivener project (.scriv)"_s}));
        }
        const ScrivImportState &s = cubit->state();
        EXPECT_EQ(s.phase, c.phase) << s.message.value_or(QString()).toStdString();
        EXPECT_EQ(s.sourceName, c.sourceName);
        if (c.message) {
            EXPECT_EQ(s.message, c.message);
        }
        if (c.phase == ScrivImportPhase::Failed) {
            EXPECT_TRUE(s.message && !s.message->isEmpty());
        }
        if (c.phase == ScrivImportPhase::Blocked) {
            EXPECT_FALSE(s.warnings.isEmpty());
        } else {
            EXPECT_EQ(s.warnings, c.warnings);
        }
        ASSERT_FALSE(states.isEmpty());
        // Checking comes before the answer of the dialog is known, so it has no source name yet,
        // and even a cancelled dialog passes through it on the way back to Idle.
        EXPECT_EQ(states.first().phase, ScrivImportPhase::Checking);
        EXPECT_EQ(states.first().sourceName, std::nullopt);
        if (c.phase == ScrivImportPhase::Done) {
            // The first importing state comes before any progress.
            const QList<ScrivImportState> importing = phases(ScrivImportPhase::Importing);
            ASSERT_FALSE(importing.isEmpty());
            EXPECT_EQ(importing.first().done, 0);
            EXPECT_GT(importing.first().total, 0);
            // Progress has to run from 0 to the total announced at the start, so a bar drawn from
            // it ends full.
            EXPECT_EQ(importing.last().done, importing.first().total);
            EXPECT_TRUE(s.report->preflightWarnings.isEmpty());
        }
    }

    // Confirmed, the warned project imports; continueImport does nothing in
    // any other phase.
    cubit->reset();
    files.folders = {noResearch.root()};
    await(cubit->chooseFolder());
    ASSERT_EQ(cubit->state().phase, ScrivImportPhase::Confirm);
    states.clear();
    await(cubit->continueImport());
    ASSERT_EQ(cubit->state().phase, ScrivImportPhase::Done);
    EXPECT_EQ(phases(ScrivImportPhase::Importing).first().done, 0);
    EXPECT_EQ(phases(ScrivImportPhase::Importing).first().total, 3);
    EXPECT_EQ(cubit->state().report->preflightWarnings, (QStringList{u"This project has no Research folder; Tolvi makes an empty one."_s}));
    // Taken before the calls that should do nothing, so the count at the end shows that none of
    // them imported a project.
    const qsizetype projects = await(repo->list()).size();
    for (const ScrivImportPhase phase : {ScrivImportPhase::Done, ScrivImportPhase::Idle, ScrivImportPhase::Blocked}) {
        // The loop begins in Done, where the import above left the cubit. Idle is reached by a
        // reset, Blocked by choosing the folder without a project.
        if (phase == ScrivImportPhase::Idle)
            cubit->reset();
        if (phase == ScrivImportPhase::Blocked) {
            files.folders = {neither.path()};
            await(cubit->chooseFolder());
        }
        const ScrivImportState before = cubit->state();
        ASSERT_EQ(before.phase, phase);
        await(cubit->continueImport());
        EXPECT_EQ(cubit->state(), before);
    }
    EXPECT_EQ(await(repo->list()).size(), projects);
}

TEST_F(ScrivenerImport, ResetDuringTheCheckNeverImportsAndDuringTheImportChangesNothing)
{
    PackageBuilder b;
    QString items;
    // Sixty documents make the check long enough to be interrupted, and give the import later in
    // this test progress to report while it still has work left.
    for (int i = 1; i <= 60; ++i) {
        items += binderItem(uuid(i), u"Text"_s, u"T"_s + QString::number(i));
        b.file(data(i, u"content.rtf"_s), "{\\rtf1 words}");
    }
    b.binder(scrivx(standardItems(items)));

    files.folders = {b.root()};
    // The task isn't awaited yet: it runs until it first has to wait, then hands control back here
    // with the check under way. Had it finished at once, the reset below would come too late to
    // test anything.
    auto choosing = cubit->chooseFolder();
    ASSERT_EQ(cubit->state().phase, ScrivImportPhase::Checking) << "the check finished without waiting";
    cubit->reset();
    // The abandoned check still has to run to its end, since only then would a late result
    // overwrite the reset state or start an import. A task can't be copied, so it is moved.
    await(std::move(choosing));
    EXPECT_EQ(cubit->state(), ScrivImportState());
    EXPECT_TRUE(await(repo->list()).isEmpty());
    EXPECT_TRUE(findAll(projectsRoot()).isEmpty());

    bool resetTried = false;
    // The listener runs from within the import's own progress report, so the reset arrives while
    // files are being written. The flag limits it to one attempt and later proves that it
    // happened.
    auto resetter = cubit->listen([&](const ScrivImportState &s) {
        if (s.phase == ScrivImportPhase::Importing && s.done > 0 && !resetTried) {
            resetTried = true;
            cubit->reset();
        }
    });
    states.clear();
    files.folders = {b.root()};
    await(cubit->chooseFolder());
    EXPECT_TRUE(resetTried);
    EXPECT_EQ(cubit->state().phase, ScrivImportPhase::Done);
    // Not one Idle state may have been emitted: the reset is ignored while importing, not applied
    // and then overwritten.
    EXPECT_TRUE(phases(ScrivImportPhase::Idle).isEmpty());
    EXPECT_EQ(await(repo->list()).size(), 1);
}

TEST_F(ScrivenerImport, AFailedImportLeavesNoTraceAndSaysSo)
{
    PackageBuilder b;
    smallPackage(b);
    const QMap<QString, QString> before = treeState(b.root());
    // Gives back a copy of the final state, so a result stays readable after the next reset. It
    // expects the package to import without a question.
    const auto chooseAndImport = [&] {
        cubit->reset();
        files.folders = {b.root()};
        await(cubit->chooseFolder());
        return cubit->state();
    };

    // Every write of the destination in turn, until none is left to fail.
    int n = 1;
    // Each round lets one more write succeed before the failure. If the import makes 12 writes,
    // rounds 1 to 12 fail and round 13 ends in Done.
    for (;; ++n) {
        SCOPED_TRACE(n);
        imports->failWrite = n;
        const ScrivImportState s = chooseAndImport();
        if (s.phase == ScrivImportPhase::Done)
            break;
        ASSERT_EQ(s.phase, ScrivImportPhase::Failed);
        EXPECT_TRUE(s.message->startsWith(u"Tolvi couldn\u2019t read this project, so nothing was imported. (Could not write "_s))
            << s.message->toStdString();
        EXPECT_EQ(s.sourceName, u"Novel.scriv"_s);
        EXPECT_EQ(findAll(projectsRoot()), QStringList());
        // Stops a loop that would otherwise run on if the import failed every time for some other
        // reason.
        ASSERT_LT(n, 200);
    }
    // Shows that at least ten writes were made to fail, so the loop didn't end early with little
    // tested.
    EXPECT_GT(n, 10);
    EXPECT_EQ(treeState(b.root()), before);
    const data::ProjectSummary kept = await(repo->list()).value(0);
    // The round that succeeded left a real project behind. It has to go, or the checks for an
    // empty projects folder below would fail.
    await(repo->discardNew(kept.id));
    imports->failWrite = 0;
    ASSERT_TRUE(findAll(projectsRoot()).isEmpty());

    // Here the write itself goes through, but the bytes read back differ. The import has to
    // compare them and treat the difference as a failure.
    imports->corruptPath = u"project.json"_s;
    EXPECT_EQ(chooseAndImport().message,
              u"Tolvi couldn\u2019t read this project, so nothing was imported. (Write verification failed for "
              u"project.json: read-back bytes differ)"_s);
    imports->corruptPath.clear();
    EXPECT_TRUE(findAll(projectsRoot()).isEmpty());

    // After the confirmation the other sentence is shown.
    PackageBuilder warned;
    warned.binder(scrivx(binderItem(u"D1"_s, u"DraftFolder"_s, u"Draft"_s)));
    // Set before the folder is chosen, yet it strikes only after the confirmation: the check alone
    // reaches Confirm without it. The message therefore has to be the one for a failure during
    // importing.
    imports->failWrite = 4;
    cubit->reset();
    files.folders = {warned.root()};
    await(cubit->chooseFolder());
    ASSERT_EQ(cubit->state().phase, ScrivImportPhase::Confirm);
    await(cubit->continueImport());
    EXPECT_TRUE(cubit->state().message->startsWith(
        u"Something went wrong while importing, so nothing was imported. (Could not write "_s));
    imports->failWrite = 0;
    EXPECT_TRUE(findAll(projectsRoot()).isEmpty());

    // When the library refuses the project, neither its folder nor a row in the table may remain.
    imports->failRegister = true;
    EXPECT_EQ(chooseAndImport().message, u"Tolvi couldn\u2019t read this project, so nothing was imported. (The "
                                         u"library could not be written.)"_s);
    imports->failRegister = false;
    EXPECT_TRUE(findAll(projectsRoot()).isEmpty());
    EXPECT_EQ(sqlite(dbPath(), u"SELECT count(*) FROM projects"_s), u"0"_s);

    // Once the project is in the library the import stands.
    imports->failResume = true;
    ScrivImportState s = chooseAndImport();
    ASSERT_EQ(s.phase, ScrivImportPhase::Done);
    // The library's own choice of first document stands in for the one
    // that could not be stored.
    EXPECT_TRUE(await(repo->get(*s.projectId)).has_value());
    imports->failResume = false;
    imports->failGet = true;
    s = chooseAndImport();
    ASSERT_EQ(s.phase, ScrivImportPhase::Done);
    // Asks the repository directly, because the service's own get is still scripted to fail.
    EXPECT_TRUE(await(repo->get(*s.projectId))->lastDocId.has_value());
    // The two are the runs with failResume and failGet. Every failed attempt left nothing and the
    // one success before them was discarded, so rows and folders both count 2.
    EXPECT_EQ(sqlite(dbPath(), u"SELECT count(*) FROM projects"_s), u"2"_s);
    EXPECT_EQ(QDir(projectsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(treeState(b.root()), before);
}

TEST_F(ScrivenerImport, AFileChangedWhileImportingFailsTheImportAndLeavesNothing)
{
    const QString two = data(2, u"content.rtf"_s);
    const auto changedSentence = u"\u201C"_s + two + u"\u201D changed in the Scrivener project while Tolvi was "
                                 u"importing it. Close the project in Scrivener, let any sync finish, then import "
                                 u"again."_s;
    // Each change lands on disk once the first document has been read and
    // before the second is, as Scrivener saving mid-import would.
    const struct
    {
        const char *name;
        std::function<void(const QString &file)> change;
    } cases[] = {
        {"written again", [](const QString &f) { writeFile(f, "{\\rtf1 two fish, and a third}"); }},
        {"replaced by the same bytes",
         [](const QString &f) {
             // The content stays the same, but a new file takes the old one's place, so comparing
             // bytes or sizes wouldn't notice. The C rename is used because it replaces an
             // existing file, which QFile::rename refuses to do.
             writeFile(f + u".new"_s, readAll(f));
             ASSERT_EQ(::rename(QFile::encodeName(f + u".new"_s).constData(), QFile::encodeName(f).constData()), 0);
         }},
        {"removed", [](const QString &f) { ASSERT_TRUE(QFile::remove(f)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        smallPackage(b);
        // Goes through the service and not the cubit, because the test needs its own progress
        // callback and the error as thrown, before it is turned into a message.
        const ScrivSource source = await(imports->fromFolder(b.root()));
        const ScrivOpenResult opened = await(imports->check(source));
        ASSERT_TRUE(opened.package);
        bool changed = false;
        const auto progress = [&](int done, int) {
            // The step number fits the items of smallPackage, and a package with another binder
            // would need a different one. The flag keeps the change from being made twice.
            if (done == 3 && !changed) {
                changed = true;
                c.change(b.root() + u'/' + two);
            }
        };
        try {
            await(imports->importAsNewProject(source, opened, progress));
            // Reached only if the import succeeds in spite of the change. An error of another type
            // isn't caught here, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "imported";
        } catch (const ScrivFileChangedError &e) {
            EXPECT_EQ(e.message(), changedSentence);
        }
        // Without this, an import that failed before the third step would pass without the file
        // ever having been touched.
        EXPECT_TRUE(changed);
        EXPECT_EQ(findAll(projectsRoot()), QStringList());
        EXPECT_TRUE(await(repo->list()).isEmpty());
    }

    // Changed between the check and the writer's go-ahead: the sheet shows the
    // import's failure sentence around it.
    PackageBuilder warned; // no research folder, which asks first
    warned
        .binder(scrivx(binderItem(u"D1"_s, u"DraftFolder"_s, u"Draft"_s,
                                  u"<Children>"_s + binderItem(uuid(1), u"Text"_s, u"One"_s)
                                      + binderItem(uuid(2), u"Text"_s, u"Two"_s) + u"</Children>"_s)
                       + binderItem(u"T1"_s, u"TrashFolder"_s, u"Trash"_s)))
        .file(data(1, u"content.rtf"_s), "{\\rtf1 one fish}")
        .file(two, "{\\rtf1 two fish}");
    cubit->reset();
    files.folders = {warned.root()};
    await(cubit->chooseFolder());
    ASSERT_EQ(cubit->state().phase, ScrivImportPhase::Confirm);
    // Waiting for the confirmation leaves time for an edit. The import must hold the file against
    // what the check saw, not just take in the new text.
    writeFile(warned.root() + u'/' + two, "{\\rtf1 two fish\\par blue fish}");
    await(cubit->continueImport());
    EXPECT_EQ(cubit->state().message,
              u"Something went wrong while importing, so nothing was imported. ("_s + changedSentence + u')');
    EXPECT_EQ(findAll(projectsRoot()), QStringList());
    EXPECT_TRUE(await(repo->list()).isEmpty());
}

TEST_F(ScrivenerImport, ASettingsFileChangedBeforeTheImportReadsItFailsTheImportAndLeavesNothing)
{
    // The two settings files decide the new project's type; the check saw
    // them, so the import reads them as it reads every item's file.
    const struct
    {
        const char *file;
        const char *bytes;
    } settings[] = {
        {"Settings/templateinfo.xml", "<Template><Title>Screenplay</Title><Category>Scriptwriting</Category></Template>"},
        {"Settings/scriptformat.xml", "<ScriptFormat><Name>Screenplay</Name></ScriptFormat>"},
    };
    const struct
    {
        const char *name;
        std::function<void(const QString &file)> change;
    } changes[] = {
        {"written again", [](const QString &f) { writeFile(f, "<Template><Title>Novel</Title></Template>"); }},
        {"removed", [](const QString &f) { ASSERT_TRUE(QFile::remove(f)); }},
    };
    for (const auto &setting : settings) {
        for (const auto &c : changes) {
            SCOPED_TRACE(std::string(setting.file) + ", " + c.name);
            const QString file = QString::fromLatin1(setting.file);
            PackageBuilder b;
            smallPackage(b);
            b.file(file, setting.bytes);
            const ScrivSource source = await(imports->fromFolder(b.root()));
            const ScrivOpenResult opened = await(imports->check(source));
            ASSERT_TRUE(opened.package);
            // The change falls between the check and the import, so no progress callback is needed
            // to time it, and an empty one is passed.
            c.change(b.root() + u'/' + file);
            try {
                await(imports->importAsNewProject(source, opened, {}));
                ADD_FAILURE() << "imported";
            } catch (const ScrivFileChangedError &e) {
                EXPECT_EQ(e.message(), u"\u201C"_s + file
                                           + u"\u201D changed in the Scrivener project while Tolvi was importing "
                                             u"it. Close the project in Scrivener, let any sync finish, then "
                                             u"import again."_s);
            }
            EXPECT_EQ(findAll(projectsRoot()), QStringList());
            EXPECT_TRUE(await(repo->list()).isEmpty());
        }
    }
}

} // namespace
