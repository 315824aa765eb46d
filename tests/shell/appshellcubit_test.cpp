/*
 * Drives the cubit that decides what the shell shows, using an SQLite file and project folders in
 * a temporary directory and a clock moved by hand. A listener turns each published state into one
 * line of text, so tests can check the sequence of publications as well as the final state. A
 * ready state pairs the open project, which follows the session, with a summary row set at
 * opening. The two can change at different moments, which explains the mixed lines some tests
 * expect. Opening times matter too, because startup and deletion choose the project opened last.
 */
#include "shell/appshellcubit.h"

#include "../data/awaiting.h"
#include "../data/printers.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::shell;
using tolvi::test::await;

namespace {

// Prints the project's title and the row's title separately, so a state caught between two
// projects shows up as "ready B (row A)". A Ready state must hold a project, since it is
// dereferenced here; a missing row prints as "none".
QString describe(const AppShellState &s)
{
    switch (s.status) {
    case ShellStatus::Starting:
        return QStringLiteral("starting");
    case ShellStatus::Onboarding:
        return QStringLiteral("onboarding");
    case ShellStatus::NoProject:
        return QStringLiteral("noProject");
    case ShellStatus::Ready:
        return QStringLiteral("ready %1 (row %2)").arg(s.project->meta.title, s.summary ? s.summary->title : QStringLiteral("none"));
    case ShellStatus::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Suspends through the event loop for 5 ms, so the flush that uses it can't finish at once. If the
// cubit didn't wait, "flush ends" would come too late in the log.
QCoro::Task<void> shortPause()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
}

class AppShellCubitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Listens from before the test body, so the log holds what each call publishes. Creating
        // projects through the repository adds no line to it.
        sub = cubit.listen([this](const AppShellState &s) { log << describe(s); });
    }

    // A project that was opened once, a second after the one before it.
    ProjectSummary made(const QString &title)
    {
        const ProjectSummary p = await(repo.create(title, format::ProjectType::Novel));
        // Gives each project its own opening time, which decides the one opened last.
        clock.advance(std::chrono::seconds(2));
        await(repo.markOpened(p.id));
        // Reads the row again because p was returned before markOpened ran.
        return *await(repo.get(p.id));
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void truncateMeta(const ProjectSummary &p)
    {
        QFile f(p.path + QStringLiteral("/project.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text breaks off inside a string, so it can't be parsed as JSON.
        f.write("{\"title\": \"Win");
    }

    // The order of these members matters: each is built from ones above it. Destruction runs the
    // other way, so sub goes before the log its callback writes to and before the cubit it listens
    // to.
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{repo, {}, clock};
    AppShellCubit cubit{repo, session};
    QStringList log;
    Subscription sub;
};

} // namespace

TEST_F(AppShellCubitTest, StartsFromTheLibraryAndTheOnboardingFlag)
{
    struct Case
    {
        const char *name;
        QStringList projects; // made in this order, so the last is the last opened
        bool onboardingDone;
        QStringList states;
    };
    const Case cases[] = {
        {"fresh install stays in onboarding", {}, false, {QStringLiteral("onboarding")}},
        {"onboarding still opens the project",
         {QStringLiteral("A")},
         false,
         {QStringLiteral("onboarding"), QStringLiteral("ready A (row A)")}},
        {"empty library", {}, true, {QStringLiteral("noProject")}},
        {"the last opened of two", {QStringLiteral("A"), QStringLiteral("B")}, true, {QStringLiteral("ready B (row B)")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own library, session and cubit; with shared ones, projects from one
        // case would be found by the next. Only the clock comes from the fixture.
        QTemporaryDir d;
        AppDatabase database{d.filePath(QStringLiteral("tolvi.sqlite"))};
        ProjectRepository projects{database, d.filePath(QStringLiteral("Projects")), clock};
        ProjectSession s{projects, {}, clock};
        AppShellCubit shell{projects, s};
        QStringList seen;
        const auto listening = shell.listen([&](const AppShellState &st) { seen << describe(st); });
        for (const QString &title : c.projects) {
            const ProjectSummary p = await(projects.create(title, format::ProjectType::Novel));
            clock.advance(std::chrono::seconds(2));
            await(projects.markOpened(p.id));
        }
        // The starting state is there to read but isn't sent to a new listener, so the expected
        // lists don't contain "starting".
        EXPECT_EQ(shell.state().status, ShellStatus::Starting);
        await(shell.start(c.onboardingDone));
        EXPECT_EQ(seen, c.states);
        // The shell is Ready exactly when the session has a project and the state has a row; the
        // three must agree in each case.
        const bool ready = shell.state().status == ShellStatus::Ready;
        EXPECT_EQ(ready, s.current().has_value());
        EXPECT_EQ(ready, shell.state().summary != nullptr);
    }
}

TEST_F(AppShellCubitTest, AwaitsTheFlushOnceWhenAnotherProjectOpens)
{
    const ProjectSummary a = made(QStringLiteral("A"));
    const ProjectSummary b = made(QStringLiteral("B"));
    int flushes = 0;
    // The hook logs both sides of a real pause, which proves that the switch waits for its end and
    // not just for its start. The captures live in the lambda object, so that object must outlive
    // the suspended coroutine.
    cubit.setBeforeSwitch([this, &flushes]() -> QCoro::Task<void> {
        ++flushes;
        log << QStringLiteral("flush begins");
        auto waiting = shortPause();
        co_await waiting;
        log << QStringLiteral("flush ends");
    });

    await(cubit.openProject(a));
    EXPECT_EQ(flushes, 0) << "nothing was open";
    // Switching to the open project still publishes a second "ready A" line, but skips the flush,
    // as no other project takes its place.
    await(cubit.switchTo(a.id));
    EXPECT_EQ(flushes, 0) << "the same project";
    await(cubit.switchTo(b.id));
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("ready A (row A)"),
                                // Re-opened: a new row object, no flush.
                                QStringLiteral("ready A (row A)"), QStringLiteral("flush begins"),
                                QStringLiteral("flush ends"),
                                // The session publishes the new project first; the
                                // shell then pairs it with its own row.
                                QStringLiteral("ready B (row A)"), QStringLiteral("ready B (row B)")}));

    log.clear();
    // An unknown id must be noticed before the flush: nothing is published and the count stays at
    // 1.
    await(cubit.switchTo(QStringLiteral("no-such-id")));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(flushes, 1);
}

TEST_F(AppShellCubitTest, AFailingFlushStopsTheSwitch)
{
    const ProjectSummary a = made(QStringLiteral("A"));
    const ProjectSummary b = made(QStringLiteral("B"));
    await(cubit.openProject(a));
    cubit.setBeforeSwitch([]() -> QCoro::Task<void> {
        throw UserError(QStringLiteral("The disk is full."));
        // Makes the lambda a coroutine although it is never reached. Without it the exception
        // would leave the call itself instead of travelling in the task to whoever awaits it.
        co_return;
    });
    log.clear();
    // The flush runs before anything changes, so its exception reaches the caller while the
    // session and the shell both still hold A.
    EXPECT_THROW(await(cubit.switchTo(b.id)), UserError);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(session.current()->id(), a.id);
    EXPECT_EQ(cubit.state().project->id(), a.id);
}

TEST_F(AppShellCubitTest, AFailedOpenNamesTheProjectAndShowsNone)
{
    const ProjectSummary a = made(QStringLiteral("A"));
    const ProjectSummary winter = made(QStringLiteral("Winter Road"));
    await(cubit.openProject(a));
    truncateMeta(winter);
    log.clear();

    // Unlike a failing flush, a failed open doesn't throw: it becomes a Failed state with an error
    // text and neither project nor row.
    await(cubit.openProject(winter));
    EXPECT_EQ(log, QStringList{QStringLiteral("failed")});
    const AppShellState &s = cubit.state();
    ASSERT_TRUE(s.error.has_value());
    EXPECT_TRUE(s.error->startsWith(QStringLiteral("Couldn't open \"Winter Road\": "))) << s.error->toStdString();
    EXPECT_GT(s.error->size(), QStringLiteral("Couldn't open \"Winter Road\": ").size()) << "the reason follows";
    EXPECT_FALSE(s.project.has_value());
    EXPECT_EQ(s.summary, nullptr);
    EXPECT_EQ(session.current()->id(), a.id) << "the session keeps the project it had";

    // The session's changes of that older project do not bring it back.
    await(session.refreshSummary());
    EXPECT_EQ(log, QStringList{QStringLiteral("failed")});
    // Opening it again does.
    await(cubit.openProject(a));
    EXPECT_EQ(cubit.state().status, ShellStatus::Ready);
}

TEST_F(AppShellCubitTest, RenameKeepsTheRowItWasOpenedWith)
{
    const ProjectSummary a = made(QStringLiteral("Winter Road"));
    await(cubit.openProject(a));
    // Comparing shared pointers compares addresses, so the checks below ask for the very same
    // object, not an equal one. Holding this reference also keeps the address from being reused.
    const std::shared_ptr<const ProjectSummary> row = cubit.state().summary;
    const int revision = cubit.state().project->revision;
    log.clear();

    await(cubit.renameCurrent(QStringLiteral("Summer Road")));
    ASSERT_FALSE(log.isEmpty());
    // Only the last line is fixed, so a rename may publish more than once on its way. The row
    // keeps the old title while the project has the new one.
    EXPECT_EQ(log.last(), QStringLiteral("ready Summer Road (row Winter Road)"));
    EXPECT_GT(cubit.state().project->revision, revision);
    EXPECT_EQ(cubit.state().summary, row) << "the same row object, so the root sees no new opening";
    EXPECT_EQ(await(repo.get(a.id))->title, QStringLiteral("Summer Road"));

    log.clear();
    await(cubit.refreshSummary());
    EXPECT_EQ(log.size(), 1) << "a refreshed row raises the revision";
    EXPECT_EQ(cubit.state().summary, row);
}

// A restore that a crash cut short is finished by the next open, which says
// so in one line on the state of that opening only.
TEST_F(AppShellCubitTest, TheOpeningThatFinishesACutShortRestoreCarriesItsLine)
{
    const ProjectSummary a = made(QStringLiteral("Winter Road"));
    const format::ProjectFolder folder = repo.folderAt(a.path);
    // Relies on a new novel having a last document; its id gives the path of the text that the
    // restore should bring back.
    const QString text = QStringLiteral("text/") + *a.lastDocId + QStringLiteral(".md");
    const QByteArray before = *folder.backend().read(text);
    const format::SnapshotManifest target = folder.snapshots().create(format::SnapshotReason::Manual);
    folder.backend().write(text, "Words written after the snapshot.\n");
    // Marks the later edit as known, so the opening finds no outside change to take a snapshot of
    // and the count below can stay the same.
    folder.acknowledgeExternalChanges();
    // Leaves the note of an unfinished restore, naming the snapshot to return to. The path depends
    // on the device id, so it has to be asked of the folder.
    folder.backend().write(format::ProjectFolder::restoreNotePath(folder.deviceId()),
                           "{\"snapshot\": \"" + target.id.toUtf8() + "\"}");
    // Counted after the manual snapshot was made, so that one is included.
    const qsizetype snapshots = folder.snapshots().list().size();

    await(cubit.openProject(a));
    EXPECT_EQ(cubit.state().notice,
              QStringLiteral("A snapshot restore was interrupted; Tolvi finished it, so your project is as the "
                             "snapshot has it."));
    EXPECT_EQ(folder.backend().read(text), before);
    EXPECT_EQ(folder.snapshots().list().size(), snapshots) << "no snapshot of changes outside Tolvi";

    await(cubit.renameCurrent(QStringLiteral("Summer Road")));
    EXPECT_EQ(cubit.state().notice, std::nullopt) << "a later publication of the same opening";
    // Fetches the row again because a still has the title from before the rename.
    await(cubit.openProject(*await(repo.get(a.id))));
    EXPECT_EQ(cubit.state().notice, std::nullopt) << "nothing left to finish";
}

TEST_F(AppShellCubitTest, DeletingTheOpenProjectOpensTheLastOpenedOther)
{
    const ProjectSummary a = made(QStringLiteral("A"));
    const ProjectSummary b = made(QStringLiteral("B"));
    const ProjectSummary c = made(QStringLiteral("C"));
    await(cubit.openProject(a));
    log.clear();

    // The project is deleted in the repository first; the cubit is told afterwards and picks from
    // what is left. C was made last, so it is the last opened.
    await(repo.deleteProject(a.id));
    await(cubit.afterCurrentDeleted());
    // While the shell still shows the deleted project the session publishes
    // the new one first.
    EXPECT_EQ(log, (QStringList{QStringLiteral("ready C (row A)"), QStringLiteral("ready C (row C)")}));

    for (const ProjectSummary &p : {b, c})
        await(repo.deleteProject(p.id));
    // With no project left, the session must be emptied as well, or it would go on holding a
    // deleted one.
    await(cubit.afterCurrentDeleted());
    EXPECT_EQ(cubit.state().status, ShellStatus::NoProject);
    EXPECT_FALSE(session.current().has_value());
}

TEST_F(AppShellCubitTest, CreatingOpensTheNewProjectAndReturnsIt)
{
    await(cubit.start(true));
    const ProjectSummary made = await(cubit.createProject(QStringLiteral("Tide"), format::ProjectType::Screenplay));
    EXPECT_EQ(made.title, QStringLiteral("Tide"));
    // Starting from no project there is no older row to pair with, so the opening appears as a
    // single line, unlike a switch between two projects.
    EXPECT_EQ(log, (QStringList{QStringLiteral("noProject"), QStringLiteral("ready Tide (row Tide)")}));
    EXPECT_EQ(cubit.state().summary->id, made.id);

    // After close the session's changes reach nobody.
    cubit.close();
    log.clear();
    await(session.refreshSummary());
    EXPECT_TRUE(log.isEmpty());
}

TEST(AppShellState, EqualityFollowsIdRevisionRowAndError)
{
    OpenProject p;
    p.summary.id = QStringLiteral("a");
    p.revision = 3;
    AppShellState one;
    one.status = ShellStatus::Ready;
    one.project = p;
    ProjectSummary row;
    row.id = QStringLiteral("a");
    one.summary = std::make_shared<const ProjectSummary>(row);

    AppShellState same = one;
    // The title differs but the revision doesn't, and the states are still equal. A change to the
    // project therefore has to raise its revision to be seen by this comparison.
    same.project->meta.title = QStringLiteral("other text, same revision");
    // A separate object with the same contents counts as equal here: rows are compared by value,
    // not by address.
    same.summary = std::make_shared<const ProjectSummary>(row);
    EXPECT_EQ(one, same);

    AppShellState later = one;
    later.project->revision = 4;
    EXPECT_NE(one, later);
    AppShellState otherRow = one;
    ProjectSummary changed = row;
    changed.title = QStringLiteral("B");
    otherRow.summary = std::make_shared<const ProjectSummary>(changed);
    EXPECT_NE(one, otherRow);
    AppShellState failedA;
    failedA.status = ShellStatus::Failed;
    failedA.error = QStringLiteral("x");
    AppShellState failedB = failedA;
    failedB.error = QStringLiteral("y");
    EXPECT_NE(failedA, failedB);
    AppShellState told = one;
    told.notice = QStringLiteral("a line");
    EXPECT_NE(one, told);
}
