/*
 * Drives the Manage screen through the running application: a test starts it with given
 * preferences, makes or restores a project, clicks rows by their object names and reads the result
 * back. Results are checked on two sides, in the widgets and notices the writer sees and in the
 * files on disk, read with outside tools such as jq, unzip and sqlite3. File pickers, save windows
 * and folder choosers take their answers from queues on the fake file service, so an answer must
 * be queued before the click that needs it. Much of the work finishes after the click, hence the
 * many polling waits.
 */
#include "screenfixture.h"

#include "app/application.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "format/projectfolder.h"
#include "shell/appversion.h"
#include "shell/settingscubit.h"
#include "shell/ui/managescreen.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolviswitch.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

#include <unistd.h>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// The marker text keeps a file that cannot be opened apart from an empty one. Two reads of a
// missing file still compare equal, so a before-and-after check needs the file to exist.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

class ManageScreenTest : public ScreenTest
{
public:
    // The version load is waited for here, before a test starts the application, so the About row
    // can be compared with a fixed text.
    void SetUp() override
    {
        QCoreApplication::setApplicationVersion(app::buildVersion());
        QCoro::waitFor(shell::AppVersion::load());
    }

    // A failed ASSERT in a void helper leaves only the helper; the calling test runs on with its
    // next line.
    void showManage()
    {
        router().go(u"/manage"_s);
        ASSERT_TRUE(waitFor(u"manage.screen"_s));
    }
    shell::SettingsCubit &settings() { return root->providers().get<shell::SettingsCubit>(); }
    data::ProjectSession &session() { return *services->session; }
    data::PlanRepository &plan() { return root->providers().get<data::PlanRepository>(); }
    // Reads through the optional project, so a project must be open when this is called.
    QString projectJson() { return shell().state().project->summary.path + u"/project.json"_s; }
    QString prefsJson() { return home.support() + u"/preferences.json"_s; }

    // The keys of the shown rows under `container`, in their order.
    QStringList rowsIn(const QString &container)
    {
        // A container that does not appear in time gives an empty list, not a failure. Rows that
        // exist but are hidden, or sit inside something hidden, are left out.
        QStringList keys;
        if (QWidget *c = waitFor(container))
            for (shell::ListRow *r : c->findChildren<shell::ListRow *>())
                if (r->isVisible())
                    keys << r->objectName();
        return keys;
    }
    shell::ListRow *row(const QString &key) { return waitFor<shell::ListRow>(key); }
    QString subtitle(const QString &key)
    {
        // The placeholder makes a missing row show up in the failure text and cannot be mistaken
        // for an empty subtitle.
        shell::ListRow *r = row(key);
        return r ? r->subtitle() : u"(no row)"_s;
    }
    QString stripText()
    {
        auto *strip = waitFor<shell::BackupStrip>(u"manage.backupState"_s);
        return strip ? strip->text() : u"(no strip)"_s;
    }
    // Looks once without waiting, so a caller expecting a change has to poll it. A missing dot and
    // a hidden dot count the same.
    bool dotShown()
    {
        QWidget *dot = find(u"shell.manageDot"_s);
        return dot && dot->isVisible();
    }
    // Called between actions so that the next snackText() cannot pick up the notice of the one
    // before.
    void hideSnacks()
    {
        snacks().hideAll();
        settleEvents();
    }
    // The dialog or sheet of that key goes away.
    bool gone(const QString &key)
    {
        // Also true at once for a widget that has not appeared yet. Wait for a dialog to open
        // before asking whether it has gone, or the check proves nothing.
        return waitUntil([&] {
            QWidget *w = find(key);
            return !w || !w->isVisible();
        });
    }
    shell::PromptDialog *prompt() { return waitFor<shell::PromptDialog>(u"prompt"_s); }
    // Types into the open prompt and confirms it.
    void answer(const QString &text)
    {
        shell::PromptDialog *p = prompt();
        ASSERT_TRUE(p);
        p->field()->setText(text);
        // A click on a disabled button would do nothing and only show up later as a prompt that
        // stays open, so the button is checked first.
        ASSERT_TRUE(p->confirmButton()->isEnabled());
        QTest::mouseClick(p->confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(gone(u"prompt"_s));
    }
    // The notes of the open project's snapshots, newest first.
    QStringList snapshotNotes()
    {
        QStringList notes;
        // A snapshot without a note gives an empty string, so the size of this list is the number
        // of snapshots.
        for (const format::SnapshotManifest &m : session().folder().snapshots().list())
            notes << m.note.value_or(QString());
        return notes;
    }
};

// ------------------------------------------------------------ the rows

TEST_F(ManageScreenTest, TheCardsRowsFollowVoiceAndAi)
{
    start();
    made(u"Winter Road"_s);
    showManage();
    // These rows stay whatever the settings are. Voice adds its two rows after them, and AI adds
    // its two after those, so the last case also fixes the order of the two groups.
    const QStringList base{u"manage.snapshots"_s, u"manage.author"_s, u"manage.sheet.character"_s,
                           u"manage.sheet.place"_s, u"manage.export"_s, u"manage.import"_s};
    struct Case
    {
        bool voice;
        ai::AiMode ai;
        QStringList card;
        QStringList all;
    };
    const QList<Case> cases{
        {false, ai::AiMode::Off, base, {u"manage.settings"_s, u"manage.backup"_s, u"manage.about"_s}},
        {true, ai::AiMode::Off, base + QStringList{u"manage.pronunciations"_s, u"manage.names"_s},
         {u"manage.settings"_s, u"manage.backup"_s, u"manage.help"_s, u"manage.about"_s}},
        {false, ai::AiMode::Editing, base + QStringList{u"manage.style"_s, u"manage.clearMarks"_s},
         {u"manage.settings"_s, u"manage.backup"_s, u"manage.about"_s}},
        {true, ai::AiMode::Full,
         base + QStringList{u"manage.pronunciations"_s, u"manage.names"_s, u"manage.style"_s, u"manage.clearMarks"_s},
         {u"manage.settings"_s, u"manage.backup"_s, u"manage.help"_s, u"manage.about"_s}},
    };
    for (const Case &c : cases) {
        // The screen stays open through all the cases, so its rows must follow each change of
        // setting live, both appearing and going away. Only the card is polled; by the time it
        // matches, the rows for the whole app must match too.
        settings().setVoice(c.voice);
        settings().setAiMode(c.ai);
        EXPECT_TRUE(waitUntil([&] { return rowsIn(u"manage.projectCard"_s) == c.card; }))
            << c.voice << int(c.ai) << rowsIn(u"manage.projectCard"_s).join(u' ').toStdString();
        EXPECT_EQ(rowsIn(u"manage.appRows"_s), c.all) << c.voice << int(c.ai);
    }
    EXPECT_EQ(subtitle(u"manage.about"_s), u"Tolvi 1.0.6+12");
    EXPECT_EQ(row(u"manage.snapshots"_s)->title(), u"Snapshots");
    EXPECT_EQ(subtitle(u"manage.author"_s), u"Your name, for the title page and the audiobook");
    auto *title = waitFor<shell::ElidedLabel>(u"manage.projectTitle"_s);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), u"Winter Road");
    EXPECT_EQ(qobject_cast<QLabel *>(find(u"manage.projectType"_s))->text(), u"Novel · on this device");
    // The empty block and the project card stand in for each other, so the block must not exist
    // while a project is open.
    EXPECT_FALSE(find(u"manage.noProject"_s));

    // The app bar's routes and the card's Switch.
    click(u"manage.switch"_s);
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/projects"; }));
    // The list's load ends before the screen goes.
    ASSERT_TRUE(waitFor(u"projects.list"_s));
    router().go(u"/manage"_s);
    row(u"manage.settings"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/settings"; }));
    router().go(u"/manage"_s);
    row(u"manage.snapshots"_s)->click();
    EXPECT_TRUE(waitUntil([&] { return router().path() == u"/history"; }));
}

TEST_F(ManageScreenTest, WithNoProjectOpenTheEmptyBlockStandsInForTheCard)
{
    // The block is waited for first and only then is the card looked up, without a wait: once the
    // block is there the card must already be gone.
    const auto noProjectShown = [&] {
        QWidget *block = waitFor(u"manage.noProject"_s);
        return block && !find(u"manage.projectCard"_s) && waitFor(u"manage.newProject"_s)
               && waitFor(u"manage.restoreBackup"_s) && waitFor(u"manage.scrivener"_s);
    };
    start();
    showManage();
    EXPECT_TRUE(noProjectShown()) << "an empty library";
    EXPECT_EQ(qobject_cast<QLabel *>(find(u"manage.noProject.text"_s))->text(), u"No projects.");
    EXPECT_EQ(rowsIn(u"manage.appRows"_s),
              (QStringList{u"manage.settings"_s, u"manage.backup"_s, u"manage.about"_s}));

    // The root registers the Scrivener import: it asks for the source first.
    click(u"manage.scrivener"_s);
    ASSERT_TRUE(waitFor(u"scriv.source"_s));
    // Leaves the import at its first question, so the library is still empty for the restore that
    // follows.
    QTest::keyClick(find(u"scriv.source"_s), Qt::Key_Escape);
    EXPECT_TRUE(gone(u"scriv.source"_s));

    // A restore opens the first project restored and goes to Write.
    files->picks.push_back(shell::PickedFile{u"A.tolvi.zip"_s, backupOf(u"A"_s)});
    click(u"manage.restoreBackup"_s);
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    ASSERT_TRUE(shell().state().project);
    EXPECT_EQ(shell().state().project->meta.title, u"A");

    // After a failed open.
    const data::ProjectSummary a = shell().state().project->summary;
    made(u"B"_s);
    // With B open, A's folder can be taken away behind the program's back. Its entry is still
    // known by id, so the switch is tried and fails on the missing folder.
    ASSERT_TRUE(QDir(a.path).removeRecursively());
    QCoro::waitFor(shell().switchTo(a.id));
    ASSERT_EQ(shell().state().status, shell::ShellStatus::Failed);
    showManage();
    EXPECT_TRUE(waitUntil(noProjectShown)) << "after a failed open";

    // New project from the block goes to Write.
    click(u"manage.newProject"_s);
    auto *title = waitFor<shell::SafeTextField>(u"newProject.title"_s);
    ASSERT_TRUE(title);
    title->setText(u"Fresh"_s);
    click(u"newProject.create"_s);
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    EXPECT_EQ(shell().state().project->meta.title, u"Fresh");
}

TEST_F(ManageScreenTest, WhileOnboardingTheEmptyBlockShows)
{
    // The preferences are given as JSON, so the application comes up in the onboarding state
    // without any clicks.
    start("{\"onboardingDone\": false}");
    ASSERT_EQ(shell().state().status, shell::ShellStatus::Onboarding);
    showManage();
    EXPECT_TRUE(waitFor(u"manage.noProject"_s));
    EXPECT_FALSE(find(u"manage.projectCard"_s));
}

// ------------------------------------------------------------ backing up

TEST_F(ManageScreenTest, TheBackupStripReadsTheSummaryAndBackUpStreamsTheZip)
{
    start();
    const data::ProjectSummary p = made(u"Winter Road"_s);
    showManage();
    // A project with no change recorded counts as backed up, even though no backup has been made.
    EXPECT_EQ(stripText(), u"Backed up since your last change") << "never changed";
    EXPECT_FALSE(dotShown());

    // The change is recorded in the repository; the shell keeps its own summary, which has to be
    // refreshed before the strip and the dot can show it.
    QCoro::waitFor(repo().markChanged(p.id));
    QCoro::waitFor(shell().refreshSummary());
    EXPECT_TRUE(waitUntil([&] { return stripText() == u"Not backed up yet"; })) << stripText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return dotShown(); }));
    EXPECT_FALSE(waitFor<shell::BackupStrip>(u"manage.backupState"_s)->backedUp());

    QTemporaryDir out;
    const QString target = out.filePath(u"mine.zip"_s);
    files->savePaths.push_back(target);
    click(u"manage.backUp"_s);
    // The notice and the save window both use this suggested name. The zip itself goes to
    // mine.zip, the path the fake window returns, so the notice does not follow the chosen name.
    const QString suggested = data::BackupService(repo()).fileName(u"Winter Road"_s);
    EXPECT_EQ(snackText(), u"Backed up to "_s + suggested);
    ASSERT_EQ(files->savePathsAskedFor, QStringList{suggested});
    EXPECT_TRUE(waitUntil([&] { return stripText() == u"Backed up since your last change"; }));
    EXPECT_TRUE(waitUntil([&] { return !dotShown(); }));
    // unzip -tq tests the archive's contents, and -Z1 lists the entry names one per line, in
    // archive order. That is what lets the first entry be checked.
    run(u"unzip"_s, {u"-tq"_s, target});
    const QStringList listing = run(u"unzip"_s, {u"-Z1"_s, target}).split(u'\n');
    ASSERT_FALSE(listing.isEmpty());
    EXPECT_EQ(listing.first(), u"tolvi-backup.json");
    EXPECT_TRUE(listing.contains(u"project/project.json"_s)) << listing.join(u' ').toStdString();
    hideSnacks();

    // Backed up, then changed: the stamps have whole seconds.
    QTest::qWait(1100);
    QCoro::waitFor(repo().markChanged(p.id));
    QCoro::waitFor(shell().refreshSummary());
    EXPECT_TRUE(waitUntil([&] { return stripText() == u"Changes since your last backup"; }));

    // A cancelled save window leaves the strip as it was.
    files->savePaths.push_back(std::nullopt);
    click(u"manage.backUp"_s);
    EXPECT_EQ(snackText(), u"Not backed up: the save was cancelled.");
    EXPECT_EQ(stripText(), u"Changes since your last backup");
    hideSnacks();

    // A folder that cannot be written to: the earlier file there stays whole.
    const QString locked = out.filePath(u"locked"_s);
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString earlier = locked + u"/Winter Road.tolvi.zip"_s;
    writeFile(earlier, "the earlier backup");
    // Without write permission no new file can be made in the folder, while the earlier backup in
    // it can still be read for the check below.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Permissions do not bind root: a folder in the way of the temporary file
    // fails the write the same way.
    if (::geteuid() == 0) {
        // The folder takes the name of the temporary file and has a folder inside it, so it can be
        // neither opened as a file nor replaced by one.
        ASSERT_TRUE(QDir().mkpath(earlier + u".tolvi-tmp/in-the-way"_s));
    }
    files->savePaths.push_back(earlier);
    click(u"manage.backUp"_s);
    EXPECT_EQ(snackText(),
              u"Couldn't open the save window. Your project is safe: try Back up again, or set up Automatic backup.");
    EXPECT_EQ(readAll(earlier), "the earlier backup");
    EXPECT_EQ(stripText(), u"Changes since your last backup");
    // Gives the write permission back so that the temporary directory can delete its contents when
    // the test ends.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(ManageScreenTest, TheBackupSheetRestoresAndSetsTheAutomaticBackup)
{
    start();
    showManage();
    click(u"manage.backup"_s);
    ASSERT_TRUE(waitFor(u"backup.sheet"_s));
    EXPECT_FALSE(find(u"backup.project"_s)) << "only with a project open";
    EXPECT_TRUE(waitFor(u"backup.library"_s));
    EXPECT_EQ(subtitle(u"backup.auto"_s), u"Off. Saves a zip to a folder when you leave the app.");
    QTest::keyClick(find(u"backup.sheet"_s), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"backup.sheet"_s));

    // A zip of two projects, A opened last.
    QByteArray zip;
    {
        // A second library with its own database, folder and clock. It ends with this block and
        // only the zip's bytes go on, so the restore cannot lean on anything already on disk.
        QTemporaryDir dir;
        FakeClock clock;
        data::AppDatabase db(dir.filePath(u"tolvi.sqlite"_s));
        data::ProjectRepository projects(db, dir.filePath(u"Projects"_s), clock);
        const data::ProjectSummary b = QCoro::waitFor(projects.create(u"B"_s, format::ProjectType::Novel));
        // Moves the fake clock on so that the two projects do not share a time stamp.
        clock.advance(std::chrono::seconds(5));
        const data::ProjectSummary a = QCoro::waitFor(projects.create(u"A"_s, format::ProjectType::Novel));
        QCoro::waitFor(projects.markOpened(a.id));
        zip = QCoro::waitFor(data::BackupService(projects, clock).backupLibrary());
    }
    files->picks.push_back(shell::PickedFile{u"library.zip"_s, zip});
    click(u"manage.backup"_s);
    click(u"backup.restore"_s);
    // A was made second but is named first, because it was opened last. The first project restored
    // is the one that gets opened, hence the title A below.
    EXPECT_EQ(snackText(), u"Restored \"A\", \"B\"");
    ASSERT_TRUE(waitUntil([&] { return shell().state().project.has_value(); }));
    EXPECT_EQ(shell().state().project->meta.title, u"A");
    EXPECT_TRUE(gone(u"backup.sheet"_s));
    hideSnacks();

    // With a project open the sheet offers it first.
    click(u"manage.backup"_s);
    ASSERT_TRUE(waitFor(u"backup.project"_s));
    EXPECT_EQ(row(u"backup.project"_s)->title(), u"Back up \"A\"");
    EXPECT_EQ(subtitle(u"backup.project"_s), u"A zip with its history, saved where you choose");
    EXPECT_EQ(rowsIn(u"backup.sheet"_s), (QStringList{u"backup.project"_s, u"backup.library"_s, u"backup.restore"_s,
                                                     u"backup.auto"_s}));

    // A cancelled chooser leaves it off; the sheet closes both times.
    files->folders.push_back(std::nullopt);
    click(u"backup.auto.switch"_s);
    EXPECT_TRUE(gone(u"backup.sheet"_s));
    // jq prints null for a missing key as well as for a stored null, so either form of "not set"
    // passes.
    EXPECT_EQ(jq(u".autoBackupFolder"_s, prefsJson()), u"null");
    EXPECT_EQ(files->folderTitles.last(), u"Choose a folder for automatic backups");

    QTemporaryDir folder;
    files->folders.push_back(folder.path());
    click(u"manage.backup"_s);
    click(u"backup.auto.switch"_s);
    EXPECT_TRUE(gone(u"backup.sheet"_s));
    EXPECT_EQ(jq(u".autoBackupFolder"_s, prefsJson()), folder.path());

    click(u"manage.backup"_s);
    ASSERT_TRUE(waitFor(u"backup.auto.switch"_s));
    EXPECT_TRUE(find<shell::TolviSwitch>(u"backup.auto.switch"_s)->isChecked());
    EXPECT_EQ(subtitle(u"backup.auto"_s), folder.path());
    // Turning the switch off needs no folder, so none is queued for this click.
    click(u"backup.auto.switch"_s);
    EXPECT_TRUE(gone(u"backup.sheet"_s));
    EXPECT_EQ(jq(u".autoBackupFolder"_s, prefsJson()), u"null");
}

TEST_F(ManageScreenTest, LongTextsAreCutAndAVanishedBackupFolderStaysSet)
{
    start();
    const QString longTitle = QString(500, u'W');
    made(longTitle);
    showManage();
    auto *title = waitFor<shell::ElidedLabel>(u"manage.projectTitle"_s);
    ASSERT_TRUE(title);
    // The label's text() is what is drawn, already cut to fit, while fullText() keeps the whole
    // title. The width check makes sure that the cut was enough.
    EXPECT_TRUE(title->text().endsWith(u'…')) << title->text().size();
    EXPECT_EQ(title->fullText(), longTitle);
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    EXPECT_LE(find(u"manage.projectCard"_s)->width(), find(u"manage.list"_s)->width());

    // A folder path of 4,000 characters, since removed outside.
    QTemporaryDir base;
    // Only the string grows, by 22 characters a turn, so it ends with 4,000 to 4,021 characters.
    // The long folder is not created on disk.
    QString path = base.path();
    while (path.size() < 4000)
        path += u"/folder-of-a-long-path"_s;
    settings().setAutoBackupFolder(path);
    click(u"manage.backup"_s);
    auto *entry = row(u"backup.project"_s);
    ASSERT_TRUE(entry);
    auto *entryTitle = find<QLabel>(u"backup.project.title"_s);
    EXPECT_TRUE(entryTitle->text().endsWith(u"…"_s)) << entryTitle->text().size();
    EXPECT_LE(entry->width(), find(u"backup.sheet"_s)->width());
    auto *folderLine = find<QLabel>(u"backup.auto.subtitle"_s);
    // The title must end in the ellipsis, but for the path it may stand anywhere, so the cut can
    // leave the end of the path readable.
    EXPECT_TRUE(folderLine->text().contains(u'…'));
    EXPECT_LE(folderLine->fontMetrics().horizontalAdvance(folderLine->text()), folderLine->width());
    // The row still reports the uncut path although its label shows a shortened one.
    EXPECT_EQ(subtitle(u"backup.auto"_s), path);
    EXPECT_TRUE(find<shell::TolviSwitch>(u"backup.auto.switch"_s)->isChecked());
    QTest::keyClick(find(u"backup.sheet"_s), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"backup.sheet"_s));

    // From here on this variable hides the helper gone() of the fixture, so the helper cannot be
    // called in the rest of this test.
    QTemporaryDir gone;
    const QString removed = gone.path();
    gone.remove();
    settings().setAutoBackupFolder(removed);
    click(u"manage.backup"_s);
    EXPECT_TRUE(waitUntil([&] { return subtitle(u"backup.auto"_s) == removed; }));
    EXPECT_TRUE(find<shell::TolviSwitch>(u"backup.auto.switch"_s)->isChecked());
    // A backup into the missing folder gives an empty result and must not create the folder again.
    // The setting stays on all the same.
    EXPECT_TRUE(QCoro::waitFor(data::BackupService(repo()).autoBackup(removed)).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(removed));
}

// ------------------------------------------------------------ importing

TEST_F(ManageScreenTest, TheImportSheetImportsIntoTheProjectOrAsANewOne)
{
    start();
    const data::ProjectSummary novel = made(u"Winter Road"_s);
    showManage();
    QStringList opened;
    // The root registers the editor's entry; the test listens in its place.
    root->providers().get<shell::EditorOpenEntry>().open = [&opened](const QString &id) { opened << id; };

    click(u"manage.import"_s);
    ASSERT_TRUE(waitFor(u"import.sheet"_s));
    const QString draft = shell().state().project->structure.draft().title;
    EXPECT_EQ(subtitle(u"import.current"_s), u"A new folder at the end of "_s + (draft.isEmpty() ? u"Draft"_s : draft));
    EXPECT_EQ(subtitle(u"import.scrivener"_s), u"As a new project. Import a copy; your Scrivener project isn’t changed.");
    QTest::keyClick(find(u"import.sheet"_s), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"import.sheet"_s));
    EXPECT_TRUE(files->pickedWith.isEmpty()) << "a dismissed sheet does nothing";

    // The draft's own title, or "Draft" when it has none.
    for (const QString &name : {u"Manuscript"_s, QString()}) {
        QCoro::waitFor(session().mutateStructure(
            [name](const format::Structure &s) {
                // The structure is not edited in place: its roots are copied, the draft root among
                // them is renamed, and a new structure is built from the list.
                QList<format::BinderNode> roots = s.roots();
                for (format::BinderNode &r : roots)
                    if (r.kind == format::NodeKind::DraftRoot)
                        r.title = name;
                return format::Structure(roots);
            },
            format::SnapshotReason::Manual, u"Rename the draft"_s));
        click(u"manage.import"_s);
        EXPECT_TRUE(waitUntil([&] {
            return subtitle(u"import.current"_s) == u"A new folder at the end of "_s + (name.isEmpty() ? u"Draft"_s : name);
        })) << subtitle(u"import.current"_s).toStdString();
        QTest::keyClick(find(u"import.sheet"_s), Qt::Key_Escape);
        ASSERT_TRUE(gone(u"import.sheet"_s));
    }

    // Each top-level heading starts a document of its own, which makes three. Only the first is
    // opened, so the listener must have been called once.
    files->picks.push_back(shell::PickedFile{u"three.md"_s, "# One\n\nFirst.\n\n# Two\n\nSecond.\n\n# Three\n\nThird.\n"});
    click(u"manage.import"_s);
    click(u"import.current"_s);
    EXPECT_EQ(snackText(), u"Imported 3 documents from three.md");
    ASSERT_EQ(opened.size(), 1);
    const std::optional<format::BinderNode> first = shell().state().project->structure.find(opened.first());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, u"One");
    EXPECT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    hideSnacks();

    // Nothing in the file: its sentence, and the project as it was.
    const QString structureFile = novel.path + u"/structure.json"_s;
    // The bytes are compared, so even a rewrite with the same meaning but another layout would
    // count as a change.
    const QByteArray before = readAll(structureFile);
    files->picks.push_back(shell::PickedFile{u"empty.md"_s, QByteArray()});
    showManage();
    click(u"manage.import"_s);
    click(u"import.current"_s);
    EXPECT_EQ(snackText(), u"Nothing to import in this file");
    EXPECT_EQ(readAll(structureFile), before);
    // A failed import must not open anything either, so the count stays at the one from before.
    EXPECT_EQ(opened.size(), 1);
    hideSnacks();

    files->picks.push_back(shell::PickedFile{u"Story.md"_s, "# Opening\n\nOnce.\n"});
    click(u"manage.import"_s);
    click(u"import.new"_s);
    // A project is already open, so waiting for any project would pass at once. The id has to
    // differ from the old one.
    ASSERT_TRUE(waitUntil([&] { return shell().state().project && shell().state().project->id() != novel.id; }));
    const QString madeTitle = shell().state().project->meta.title;
    EXPECT_EQ(snackText(), u"Made \""_s + madeTitle + u"\" from Story.md"_s);
    EXPECT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
}

// ------------------------------------------------------------ project settings

TEST_F(ManageScreenTest, TheAuthorIsTrimmedAndACancelChangesNothing)
{
    start();
    made(u"Winter Road"_s);
    showManage();
    click(u"manage.author"_s);
    shell::PromptDialog *p = prompt();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->titleLabel()->text(), u"Author");
    EXPECT_EQ(p->confirmButton()->text(), u"Save");
    // U+3000 is the wide space of East Asian text. It counts as blank too, so the trimmed author
    // is empty and Save stays disabled.
    p->field()->setText(u"  \u3000 "_s);
    EXPECT_FALSE(p->confirmButton()->isEnabled()) << "blanks only cannot be confirmed";
    QTest::mouseClick(p->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(gone(u"prompt"_s));
    const QByteArray before = readAll(projectJson());
    // The count to compare with after the first real change, which must add exactly one snapshot.
    const QStringList notesBefore = snapshotNotes();
    EXPECT_EQ(readAll(projectJson()), before);

    click(u"manage.author"_s);
    answer(u"  Ann Writer  "_s);
    EXPECT_TRUE(waitUntil([&] { return jq(u".author"_s, projectJson()) == u"Ann Writer"; }));
    EXPECT_TRUE(waitUntil([&] { return subtitle(u"manage.author"_s) == u"Ann Writer"; }));
    EXPECT_EQ(snapshotNotes().size(), notesBefore.size() + 1);
    EXPECT_EQ(snapshotNotes().first(), u"Author");

    // The prompt starts with the author; Escape cancels.
    click(u"manage.author"_s);
    ASSERT_TRUE(prompt());
    EXPECT_EQ(prompt()->field()->text(), u"Ann Writer");
    QTest::keyClick(prompt(), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"prompt"_s));
    EXPECT_EQ(jq(u".author"_s, projectJson()), u"Ann Writer");
}

TEST_F(ManageScreenTest, SheetsStoreTheirHeadingsByTheLineRule)
{
    start();
    made(u"Winter Road"_s);
    showManage();
    // Snapshots that exist before the first change are counted here, so the check at the end looks
    // only at what the two sheets added.
    const int snapshotsBefore = int(snapshotNotes().size());

    click(u"manage.sheet.character"_s);
    shell::PromptDialog *p = prompt();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->titleLabel()->text(), u"Character sheet");
    answer(u"Role: \n Goal \n\nVoice::"_s);
    EXPECT_TRUE(waitUntil([&] {
        // The -c option prints the array on one line, so it can be compared as plain text.
        return run(u"jq"_s, {u"-c"_s, u".sheets.character"_s, projectJson()}) == u"[\"Role\",\"Goal\",\"Voice:\"]";
    }));
    EXPECT_TRUE(waitUntil([&] {
        return subtitle(u"manage.sheet.character"_s) == u"New characters start with: Role, Goal, Voice:";
    })) << subtitle(u"manage.sheet.character"_s).toStdString();
    EXPECT_EQ(snapshotNotes().first(), u"Character sheet");

    click(u"manage.sheet.place"_s);
    ASSERT_TRUE(prompt());
    EXPECT_EQ(prompt()->titleLabel()->text(), u"Place sheet");
    // An empty answer is allowed here, unlike in the author prompt: answer() also asserts that the
    // confirm button is enabled. It stores an empty list.
    answer(QString());
    EXPECT_TRUE(waitUntil([&] { return run(u"jq"_s, {u"-c"_s, u".sheets.place"_s, projectJson()}) == u"[]"; }));
    EXPECT_TRUE(waitUntil([&] { return subtitle(u"manage.sheet.place"_s) == u"New places start empty"; }));
    EXPECT_EQ(snapshotNotes().first(), u"Place sheet");
    EXPECT_EQ(snapshotNotes().size(), snapshotsBefore + 2) << "one snapshot per change";

    // The prompt starts with the headings, one per line.
    click(u"manage.sheet.character"_s);
    ASSERT_TRUE(prompt());
    // The stored headings come back as they were stored. The colons and blanks that were taken off
    // when saving are not put back.
    EXPECT_EQ(prompt()->field()->text(), u"Role\nGoal\nVoice:");
    QTest::keyClick(prompt(), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"prompt"_s));
}

TEST_F(ManageScreenTest, TheStyleReferenceIsHeldByOneNoteAtMost)
{
    // The style row is only on the card while AI is on, so the mode is set in the preferences.
    start(R"({"onboardingDone": true, "aiMode": "editing"})");
    made(u"Winter Road"_s);
    showManage();

    // No notes: only "Open Plan", which goes to the Plan tab.
    click(u"manage.style"_s);
    QWidget *empty = waitFor(u"project.style.empty"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(qobject_cast<QLabel *>(empty)->text(),
              u"Write a note in Plan with a passage in the voice you want, then pick it here.");
    EXPECT_FALSE(find(u"project.style.none"_s));
    click(u"project.style.openPlan"_s);
    EXPECT_TRUE(waitUntil([&] { return router().path() == u"/plan"; }));
    EXPECT_TRUE(gone(u"project.style.sheet"_s));

    const QString a = QCoro::waitFor(plan().createNote(u"A"_s));
    const QString b = QCoro::waitFor(plan().createNote(u"B"_s));
    // A holds the reference to begin with, so picking B has to take it away from A as well as set
    // it on B.
    QCoro::waitFor(plan().setStyleReference(a, true));
    // Writes the notes in one line with a star after each holder, so "A B*" shows both that B has
    // it and that A has lost it.
    const auto flags = [&] {
        QStringList held;
        for (const format::PlanNoteRef &n : QCoro::waitFor(plan().notes()))
            held << n.title + (n.styleReference ? u"*"_s : QString());
        return held.join(u' ');
    };
    const QString index = shell().state().project->summary.path + u"/"_s + format::ProjectFolder::notesIndexPath.toString();

    showManage();
    click(u"manage.style"_s);
    ASSERT_TRUE(waitFor(u"project.style."_s + b));
    EXPECT_TRUE(find<QAbstractButton>(u"project.style."_s + a)->isChecked());
    EXPECT_FALSE(find<QAbstractButton>(u"project.style.none"_s)->isChecked());
    click(u"project.style."_s + b);
    EXPECT_EQ(snackText(), u"Style reference: B.");
    EXPECT_EQ(flags(), u"A B*");
    hideSnacks();

    // The note that holds it: nothing written, the notice still shown.
    const QByteArray before = readAll(index);
    click(u"manage.style"_s);
    click(u"project.style."_s + b);
    EXPECT_EQ(snackText(), u"Style reference: B.");
    EXPECT_EQ(readAll(index), before);
    hideSnacks();

    // Escape changes nothing; None clears every note.
    click(u"manage.style"_s);
    ASSERT_TRUE(waitFor(u"project.style.sheet"_s));
    QTest::keyClick(find(u"project.style.sheet"_s), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"project.style.sheet"_s));
    EXPECT_EQ(readAll(index), before);
    click(u"manage.style"_s);
    click(u"project.style.none"_s);
    EXPECT_EQ(snackText(), u"No style reference.");
    EXPECT_EQ(flags(), u"A B");
}

TEST_F(ManageScreenTest, ClearingAiMarksSendsTheEditorsRequest)
{
    start(R"({"onboardingDone": true, "aiMode": "full"})");
    made(u"Winter Road"_s);
    showManage();

    // The root registers the editor's request; the test listens in its place.
    QList<bool> sent;
    // The flag tells the two buttons apart: false for the open document only, true for the whole
    // project.
    root->providers().get<shell::AiMarksClearEntry>().clear = [&sent](bool all) { sent << all; };
    click(u"manage.clearMarks"_s);
    ASSERT_TRUE(waitFor(u"project.clearMarks.dialog"_s));
    EXPECT_FALSE(find(u"project.clearMarks.doc"_s)) << "no document open";
    EXPECT_TRUE(waitFor(u"project.clearMarks.project"_s));
    QTest::keyClick(find(u"project.clearMarks.dialog"_s), Qt::Key_Escape);
    ASSERT_TRUE(gone(u"project.clearMarks.dialog"_s));
    // Lets queued events run first, so that a request sent late would already be in the list when
    // it is checked.
    settleEvents();
    EXPECT_TRUE(sent.isEmpty()) << "Escape does nothing";

    // Only an id is reported and no such document is made; that is enough for the dialog to offer
    // the document button.
    root->providers().get<shell::OpenDocumentEntry>().current = [] { return std::optional<QString>(u"doc1"_s); };
    click(u"manage.clearMarks"_s);
    click(u"project.clearMarks.doc"_s);
    EXPECT_EQ(snackText(), u"AI marks cleared here.");
    hideSnacks();
    click(u"manage.clearMarks"_s);
    click(u"project.clearMarks.project"_s);
    EXPECT_EQ(snackText(), u"AI marks cleared in this project.");
    // One request per confirmed click, in click order. The Escape before them has added nothing.
    EXPECT_EQ(sent, (QList<bool>{false, true}));
    hideSnacks();
    click(u"manage.clearMarks"_s);
    click(u"project.clearMarks.cancel"_s);
    ASSERT_TRUE(gone(u"project.clearMarks.dialog"_s));
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(ManageScreenTest, TheNamesSheetRemovesOnlyTheWritersOwnNames)
{
    start(R"({"onboardingDone": true, "voiceOn": true})");
    const data::ProjectSummary p = made(u"Winter Road"_s);
    QCoro::waitFor(plan().createCodexEntry(u"character"_s, u"Mira"_s));
    showManage();
    // Reads the table directly, one line per row as term:source. It does not filter by source, so
    // a row of any kind for this project would show up, and the later result shows that Mira is
    // not stored here.
    const auto manualRows = [&] {
        return run(u"sqlite3"_s, {home.support() + u"/tolvi.sqlite"_s,
                                  u"SELECT term || ':' || source FROM name_terms WHERE project_id = '"_s + p.id + u"'"_s});
    };

    click(u"manage.names"_s);
    ASSERT_TRUE(waitFor(u"names.chip.Mira"_s));
    EXPECT_FALSE(find(u"names.remove.Mira"_s)) << "a codex name cannot be removed here";

    // Remembers the remove button of the previous round. In the first round it is null and any
    // button will do; in the second the button must be a new one, which shows that the sheet was
    // rebuilt. A QPointer turns null when its widget is deleted, so a new button at a reused
    // address is not taken for the old one.
    QPointer<QWidget> cross;
    for (int i = 0; i < 2; ++i) {
        click(u"names.add"_s);
        ASSERT_TRUE(prompt());
        EXPECT_EQ(prompt()->titleLabel()->text(), u"Add a name");
        // The blanks around the name must be trimmed, since the button is looked up as Zed and the
        // row is stored as Zed.
        answer(u" Zed "_s);
        // The sheet shows the names of a fresh load.
        ASSERT_TRUE(waitUntil([&] {
            QWidget *now = waitFor(u"names.remove.Zed"_s, 100);
            return now && now != cross.data();
        }));
        cross = find(u"names.remove.Zed"_s);
    }
    EXPECT_EQ(manualRows(), u"Zed:manual") << "a name added twice is one row";
    EXPECT_TRUE(waitFor(u"names.chip.Mira"_s));

    click(u"names.remove.Zed"_s);
    EXPECT_TRUE(waitUntil([&] { return !find(u"names.chip.Zed"_s); }));
    // The row is gone from the database too, not just the chip from the sheet.
    EXPECT_EQ(manualRows(), QString());
    QTest::keyClick(find(u"names.sheet"_s), Qt::Key_Escape);
    EXPECT_TRUE(gone(u"names.sheet"_s));

    // The root registers the pronunciations list; this project has none yet.
    click(u"manage.pronunciations"_s);
    auto *line = waitFor<QLabel>(u"pron.help"_s);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->text().startsWith(u"Words read aloud wrongly, and how to say them"_s));
    EXPECT_FALSE(find(u"pron.notYet"_s));
    QTest::keyClick(find(u"pron.sheet"_s), Qt::Key_Escape);
    EXPECT_TRUE(gone(u"pron.sheet"_s));

    // The root registers the export sheet and the cheat sheet.
    click(u"manage.export"_s);
    ASSERT_TRUE(waitFor(u"export.sheet"_s));
    QTest::keyClick(find(u"export.sheet"_s), Qt::Key_Escape);
    EXPECT_TRUE(gone(u"export.sheet"_s));
    click(u"manage.help"_s);
    ASSERT_TRUE(waitFor(u"cheatSheet.write"_s));
    // The cheat sheet must open by itself, with no notice shown alongside it.
    EXPECT_FALSE(snacks().current());
    QTest::keyClick(find(u"cheatSheet"_s), Qt::Key_Escape);
    EXPECT_TRUE(gone(u"cheatSheet"_s));
}

// The run ends with the names still loading: the window goes first, then
// the database, whose close answers the load after its sheet has gone.
TEST_F(ManageScreenTest, ARunEndedWhileTheNamesLoadIsSafe)
{
    start(R"({"onboardingDone": true, "voiceOn": true})");
    made(u"Winter Road"_s);
    showManage();
    // The body ends as soon as the sheet is there, and what is being tested is the teardown that
    // follows. Waiting for a name to appear first would let the load finish and defeat the test.
    click(u"manage.names"_s);
    // Found at once the load is still waiting; a loaded machine may need the
    // wait, in which the load can end, and the test then tells nothing.
    ASSERT_TRUE(find(u"names.sheet"_s) || waitFor(u"names.sheet"_s));
}

TEST_F(ManageScreenTest, AFailedActionSaysWhyAndTheProgramGoesOn)
{
    start();
    const data::ProjectSummary p = made(u"Winter Road"_s);
    showManage();
    // A folder where project.json should be: the session cannot write it.
    ASSERT_TRUE(QFile::remove(p.path + u"/project.json"_s));
    // The file had to be removed first, because a folder cannot be made where a file stands. The
    // inner folder keeps it from being empty, so it cannot simply be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(p.path + u"/project.json/in-the-way"_s));
    click(u"manage.author"_s);
    answer(u"Ann"_s);
    // The wording depends on what failed, so only the presence of a sentence is checked.
    const QString sentence = snackText();
    EXPECT_FALSE(sentence.isEmpty());
    EXPECT_TRUE(QFileInfo(p.path + u"/project.json"_s).isDir());
    // The screen still answers.
    hideSnacks();
    // An action that does not need the author to be saved must still work after the failure.
    click(u"manage.export"_s);
    EXPECT_TRUE(waitFor(u"export.sheet"_s));
}

} // namespace
