/*
 * Drives the project list of the whole running program through its widgets, then checks the
 * outcome in up to three places: the text on screen, the shell's state, and the project.json files
 * on disk as jq reads them. A screen test calls start(), makes its projects, and then opens the
 * list with showProjects(). Since made() also opens what it creates, the project made last is the
 * open one, and the tests on renaming, deleting and restoring depend on that order. Widgets are
 * found by object name, with the project's id at the end for anything that belongs to one row.
 */
#include "screenfixture.h"

#include "shell/appshellcubit.h"
#include "shell/projectlibrarycubit.h"
#include "shell/ui/projectsscreen.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/safetextfield.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// The helpers need start() to have run, because the window, the services and the root they reach
// are null until then.
class ProjectsScreenTest : public ScreenTest
{
public:
    // Pushes "/projects" and waits for its list.
    void showProjects()
    {
        router().push(u"/projects"_s);
        ASSERT_TRUE(waitFor(u"projects.screen"_s));
        // The list is looked up again at each poll, so one that is built late is still found. A
        // failed assertion here leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return find(u"projects.list"_s) && find(u"projects.list"_s)->isVisible(); }));
    }
    // Gives null when no visible row turns up within the default wait of four seconds.
    shell::ProjectRow *row(const QString &id) { return waitFor<shell::ProjectRow>(u"project."_s + id); }
    QString subtitle(const QString &id)
    {
        // A missing row turns into readable text, so the caller's comparison fails with a message
        // instead of following a null pointer.
        shell::ProjectRow *r = row(id);
        return r ? r->subtitle() : u"(no row)"_s;
    }
    // Picks an entry of a row's menu.
    void menu(const QString &id, const char *entry)
    {
        // The click opens the menu, and the entry is then found by name: "rename" for id X is the
        // action "project.rename.X".
        click(u"project.menu."_s + id);
        QAction *action = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            action = window->findChild<QAction *>(u"project."_s + QLatin1StringView(entry) + u'.' + id);
            return action != nullptr;
        }));
        // The action is triggered directly, with no mouse click on the popup. That does not close
        // the popup, so the menu is closed by hand afterwards.
        action->trigger();
        if (auto *m = qobject_cast<QMenu *>(action->parent()))
            m->close();
    }
    shell::PromptDialog *prompt() { return waitFor<shell::PromptDialog>(u"prompt"_s); }
    void hideSnacks()
    {
        // snackText() returns at once when a bar is already showing, so an old bar has to go
        // before the next notice can be read.
        snacks().hideAll();
        settleEvents();
    }
    // The title the library row holds now.
    QString storedTitle(const QString &id)
    {
        // Asks the repository and not the screen, and runs the event loop until the answer is
        // there.
        const auto row = QCoro::waitFor(repo().get(id));
        return row ? row->title : u"(none)"_s;
    }
};

TEST_F(ProjectsScreenTest, TheSheetCreatesATrimmedTitleAndGoesToWrite)
{
    start();
    showProjects();
    QWidget *empty = waitFor(u"projects.empty"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(qobject_cast<QLabel *>(empty)->text(), u"No projects. Start a new one, or restore a backup.");

    // Escape while typing gives nothing.
    click(u"projects.new"_s);
    // Waits for the sheet to put the focus in the title field by itself before any key is sent.
    auto *title = waitFor<shell::SafeTextField>(u"newProject.title"_s);
    ASSERT_TRUE(title);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == title->editor(); }));
    typeText(title->editor(), u"Draft"_s);
    QTest::keyClick(title->editor(), Qt::Key_Escape);
    // find() also returns hidden widgets, so this holds only once the field has left the window's
    // tree, not when it is merely out of sight.
    ASSERT_TRUE(waitUntil([&] { return !find(u"newProject.title"_s); }));
    EXPECT_TRUE(projectFiles().isEmpty());
    EXPECT_EQ(router().path(), u"/projects");

    click(u"projects.new"_s);
    // The first sheet is gone, and the old pointer with it, so the field of the new sheet has to
    // be fetched again.
    title = waitFor<shell::SafeTextField>(u"newProject.title"_s);
    ASSERT_TRUE(title);
    auto *create = find<QPushButton>(u"newProject.create"_s);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == title->editor(); }));
    // The five types in their order, Novel chosen.
    QStringList types;
    // The wire names serve only to find the buttons. A star is added to a checked one, so the
    // joined string compares the labels and the choice together, and a second checked type would
    // show up as a second star.
    for (const char *wire : {"novel", "short_story", "nonfiction", "screenplay", "stage_play"}) {
        auto *radio = find<QAbstractButton>(u"newProject.type."_s + QLatin1StringView(wire));
        ASSERT_TRUE(radio) << wire;
        types << radio->text() + (radio->isChecked() ? u" *"_s : QString());
    }
    EXPECT_EQ(types.join(u", "_s), u"Novel *, Short story, Non-fiction, Screenplay, Stage play");
    // Blanks only: the button stays off and Enter does nothing.
    EXPECT_FALSE(create->isEnabled());
    // U+3000 is the ideographic space, so the check for blanks has to know more than the ASCII
    // ones.
    typeText(title->editor(), u" \u3000\t"_s);
    EXPECT_FALSE(create->isEnabled());
    QTest::keyClick(title->editor(), Qt::Key_Return);
    // There is no change to wait for when nothing should happen, so pending events are run first
    // to give a wrongly accepted Enter the time to show.
    settleEvents();
    ASSERT_TRUE(find(u"newProject.title"_s));
    EXPECT_TRUE(projectFiles().isEmpty());

    // Clears the blanks typed above, so that "  Winter Road " is the whole input and its outer
    // spaces are the only ones to trim.
    title->setText(QString());
    typeText(title->editor(), u"  Winter Road "_s);
    ASSERT_TRUE(create->isEnabled());
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    const QStringList made = projectFiles();
    // Exactly one file also proves that neither the Escape nor the Enter on blanks left a project
    // behind.
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(jq(u".title"_s, made[0]), u"Winter Road");
    EXPECT_EQ(jq(u".type"_s, made[0]), u"novel");
    ASSERT_TRUE(shell().state().project);
    EXPECT_EQ(shell().state().project->meta.title, u"Winter Road");
}

TEST_F(ProjectsScreenTest, RowsSayTheTypeWhenOpenedAndWhetherBackedUp)
{
    start();
    // The order matters: the novel is made second and takes over as the open project, which leaves
    // the play as "opened just now". The untitled one goes through the repository, which adds it
    // without opening it in the shell.
    const data::ProjectSummary play = made(u"Act One"_s, format::ProjectType::StagePlay);
    const data::ProjectSummary novel = made(u"Winter Road"_s);
    const data::ProjectSummary blank = QCoro::waitFor(repo().create(QString(), format::ProjectType::ShortStory));
    showProjects();
    EXPECT_EQ(subtitle(novel.id), u"Novel · open now · backed up");
    EXPECT_EQ(subtitle(play.id), u"Stage play · opened just now · backed up");
    // An empty title has no first letter to show, so its badge is a question mark.
    EXPECT_EQ(row(blank.id)->badge(), u"?");
    EXPECT_EQ(row(novel.id)->badge(), u"W");

    // The change is marked in the repository, behind the screen's back, so the library is loaded
    // again before the row's text is compared. Only the last part of the subtitle may differ.
    QCoro::waitFor(repo().markChanged(novel.id));
    auto &library = root->providers().get<shell::ProjectLibraryCubit>();
    QCoro::waitFor(library.load());
    EXPECT_EQ(subtitle(novel.id), u"Novel · open now · not backed up");
}

// Needs no window or services, since badgeOf() works on the title alone.
TEST(ProjectRowBadge, HoldsTheFirstGraphemeClusterInUpperCase)
{
    struct Case
    {
        const char *name;
        QString title;
        QString badge;
    };
    // Taking the first QChar would fail several of these. The family is three emoji of two UTF-16
    // units each with two joiners between them, eight units in one cluster, and the flag is two
    // regional indicators, four units. Upper-casing can also lengthen the badge, as one sharp s
    // becomes "SS".
    const Case cases[] = {
        {"empty", QString(), u"?"_s},
        {"a letter", u"winter"_s, u"W"_s},
        {"a combining mark stays", u"e\u0301mile"_s, u"E\u0301"_s},
        {"sharp s upper-cases to two letters", u"\u00DFig"_s, u"SS"_s},
        {"an emoji family is one cluster", u"\U0001F469\u200D\U0001F469\u200D\U0001F467 home"_s,
         u"\U0001F469\u200D\U0001F469\u200D\U0001F467"_s},
        {"right to left", u"\u05E9\u05DC\u05D5\u05DD"_s, u"\u05E9"_s},
        {"a flag", u"\U0001F1EE\U0001F1F9aly"_s, u"\U0001F1EE\U0001F1F9"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::ProjectRow::badgeOf(c.title), c.badge);
    }
}

TEST_F(ProjectsScreenTest, RenameGoesThroughTheShellOnlyForTheOpenProject)
{
    start();
    // Made first and so no longer open once the next project is made; its rename must leave the
    // shell's project alone.
    const data::ProjectSummary other = made(u"Old Notes"_s);
    const data::ProjectSummary open = made(u"Winter Road"_s);
    showProjects();

    // Cancelled: nothing changes.
    menu(other.id, "rename");
    shell::PromptDialog *dialog = prompt();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->field()->text(), u"Old Notes");
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    // The old dialog must be gone before the menu is used again, or prompt() could hand back the
    // cancelled one.
    ASSERT_TRUE(waitUntil([&] { return !find(u"prompt"_s); }));
    EXPECT_EQ(storedTitle(other.id), u"Old Notes");

    menu(other.id, "rename");
    dialog = prompt();
    ASSERT_TRUE(dialog);
    dialog->field()->setText(u"  Notes "_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // The click returns before the rename is finished, so the stored title is polled until the
    // trimmed "Notes" appears.
    ASSERT_TRUE(waitUntil([&] { return storedTitle(other.id) == u"Notes"; }));
    EXPECT_EQ(shell().state().project->meta.title, u"Winter Road");
    EXPECT_EQ(jq(u".title"_s, other.path + u"/project.json"_s), u"Notes");

    menu(open.id, "rename");
    dialog = prompt();
    ASSERT_TRUE(dialog);
    dialog->field()->setText(u"Summer Road"_s);
    QTest::keyClick(dialog->field()->editor(), Qt::Key_Return);
    // The open project is also held in the shell's state, so the new title has to arrive there as
    // well as in the library. The file is read right after this without a further wait, so it must
    // be written by the time the state changes.
    ASSERT_TRUE(waitUntil([&] { return shell().state().project->meta.title == u"Summer Road"; }));
    EXPECT_EQ(jq(u".title"_s, open.path + u"/project.json"_s), u"Summer Road");
    ASSERT_TRUE(waitUntil([&] { return row(open.id) && row(open.id)->project().title == u"Summer Road"; }));
}

TEST_F(ProjectsScreenTest, DuplicateDeleteAndRestoreTellWhatHappened)
{
    start();
    const data::ProjectSummary older = made(u"Old Notes"_s);
    const data::ProjectSummary open = made(u"Winter Road"_s);
    showProjects();

    menu(open.id, "duplicate");
    EXPECT_EQ(snackText(), u"Made \"Winter Road (copy)\"");
    hideSnacks();
    // Two projects made above plus the copy.
    EXPECT_EQ(projectFiles().size(), 3);

    // Cancelling the dialog changes nothing.
    menu(open.id, "delete");
    auto *dialog = waitFor(u"project.delete.dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QLabel *>() && dialog->findChild<QLabel *>()->text() == u"Delete \"Winter Road\"?");
    click(u"project.delete.cancel"_s);
    ASSERT_TRUE(waitUntil([&] { return !find(u"project.delete.dialog"_s); }));
    EXPECT_TRUE(QFileInfo::exists(open.path));
    EXPECT_EQ(shell().state().project->id(), open.id);

    // The open project goes to Recently deleted; the last opened other opens.
    menu(open.id, "delete");
    click(u"project.delete.confirm"_s);
    EXPECT_EQ(snackText(), u"Moved to Recently deleted");
    ASSERT_TRUE(waitUntil([&] { return find(u"deleted."_s + open.id) != nullptr; }));
    EXPECT_FALSE(QFileInfo::exists(open.path));
    // projectFiles() counts live and deleted projects alike, so this search is limited to the
    // .deleted folder to show that the project was moved there and not erased.
    const QStringList deletedFiles = run(u"find"_s, {repo().root() + u"/.deleted"_s, u"-name"_s, u"project.json"_s})
                                         .split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(deletedFiles.size(), 1);
    EXPECT_EQ(jq(u".title"_s, deletedFiles[0]), u"Winter Road");
    ASSERT_TRUE(shell().state().project);
    // Both the older project and the copy would pass here; the check is only that some other
    // project is open.
    EXPECT_NE(shell().state().project->id(), open.id);
    EXPECT_TRUE(waitFor(u"projects.deletedHeading"_s));

    // A second delete right after says nothing new: its notice is the same.
    hideSnacks();
    menu(older.id, "delete");
    click(u"project.delete.confirm"_s);
    // Waits for the second deleted row first, so that finding no bar below means none was shown,
    // not that the delete was still running.
    ASSERT_TRUE(waitUntil([&] { return find(u"deleted."_s + older.id) != nullptr; }));
    settleEvents();
    EXPECT_EQ(snacks().current(), nullptr);

    click(u"deleted.restore."_s + open.id);
    EXPECT_EQ(snackText(), u"Project restored");
    ASSERT_TRUE(waitUntil([&] { return row(open.id) != nullptr; }));
    // The path is asked for again instead of reusing open.path, so the test does not depend on the
    // folder the restored project gets.
    EXPECT_EQ(jq(u".title"_s, QCoro::waitFor(repo().get(open.id))->path + u"/project.json"_s), u"Winter Road");
}

TEST_F(ProjectsScreenTest, RestoringABackupAddsItsProjectsAndOpensNone)
{
    start();
    // The backup comes from a separate temporary library, so project "A" is unknown to this one
    // until it is restored.
    const QByteArray zip = backupOf(u"A"_s);
    const data::ProjectSummary open = made(u"Winter Road"_s);
    showProjects();

    // The scripted file service answers the dialog from this queue, so the file has to be in it
    // before the click.
    files->picks.push_back(shell::PickedFile{u"A 2026-12-27.tolvi.zip"_s, zip});
    click(u"projects.restore"_s);
    EXPECT_EQ(snackText(), u"Restored \"A\"");
    EXPECT_EQ(QCoro::waitFor(repo().list()).size(), 2);
    EXPECT_EQ(shell().state().project->id(), open.id);
    hideSnacks();

    // Not a backup: the backup holder's notice, and nothing added.
    files->picks.push_back(shell::PickedFile{u"notes.zip"_s, QByteArray("PK\x03\x04 not really a zip")});
    click(u"projects.restore"_s);
    const QString notice = snackText();
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_FALSE(notice.startsWith(u"Restored"_s)) << notice.toStdString();
    EXPECT_EQ(QCoro::waitFor(repo().list()).size(), 2);
}

TEST_F(ProjectsScreenTest, AwkwardTitlesCreateAndListNormally)
{
    start();
    auto &library = root->providers().get<shell::ProjectLibraryCubit>();
    // A very long title, right-to-left text, a character outside the 16-bit range, and characters
    // that file systems commonly refuse in names.
    const QString titles[] = {QString(1000, u'w'), u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"_s,
                              u"\U0001F30A"_s, u"a/b:c*d?\"e<f>g|h\\"_s};
    for (const QString &t : titles)
        QCoro::waitFor(library.create(t, format::ProjectType::Novel));
    showProjects();
    const QList<data::ProjectSummary> listed = QCoro::waitFor(repo().list());
    ASSERT_EQ(listed.size(), 4);
    for (const data::ProjectSummary &p : listed) {
        // Keeps the title of 1000 letters from flooding the failure message.
        SCOPED_TRACE(p.title.left(20).toStdString());
        EXPECT_EQ(jq(u".title"_s, p.path + u"/project.json"_s), p.title);
        shell::ProjectRow *r = row(p.id);
        ASSERT_TRUE(r);
        // One line, and the menu still inside the row.
        EXPECT_LE(r->height(), 96);
        EXPECT_TRUE(r->rect().contains(r->menuButton()->geometry()));
        // Maps the row's right edge into window coordinates, so the long title may not push the
        // row past the window.
        EXPECT_LE(r->mapTo(window.get(), QPoint(r->width(), 0)).x(), window->width());
    }
    EXPECT_EQ(projectFiles().size(), 4);
}

TEST_F(ProjectsScreenTest, AFolderRemovedOutsideFailsInTheShellAndStillGoesToWrite)
{
    start();
    // Made first, so that the click below has to open a project that is not already loaded.
    const data::ProjectSummary gone = made(u"Gone"_s);
    made(u"Winter Road"_s);
    showProjects();
    // Removed only after the list is on screen, so the row is still there to click.
    ASSERT_TRUE(QDir(gone.path).removeRecursively());
    click(u"project."_s + gone.id);
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    // Read without waiting, so the failure must already be in the state when the route changes.
    EXPECT_EQ(shell().state().status, shell::ShellStatus::Failed);
}

TEST_F(ProjectsScreenTest, AFailedActionShowsItsSentenceAndKeepsTheList)
{
    start();
    const data::ProjectSummary gone = made(u"Gone"_s);
    made(u"Winter Road"_s);
    showProjects();
    auto &library = root->providers().get<shell::ProjectLibraryCubit>();
    // A copy taken before the action, to show that a failed duplicate leaves the published list
    // exactly as it was.
    const shell::ProjectLibraryState before = library.state();
    ASSERT_TRUE(QDir(gone.path).removeRecursively());
    menu(gone.id, "duplicate");
    const QString sentence = snackText();
    EXPECT_FALSE(sentence.isEmpty());
    // The object name tells a failure notice from an ordinary one without fixing its wording.
    EXPECT_EQ(snacks().current()->objectName(), u"action.failed");
    EXPECT_EQ(library.state(), before);
    EXPECT_TRUE(row(gone.id));
}

} // namespace
