/*
 * Exercises a project session against a database and project folders in a temporary directory,
 * with time set by a fake clock. The fixture creates a project, and a test opens it through the
 * session, edits it and compares three places: the state the session holds, the files and
 * snapshots in the folder, and the project's row in the library. A listener attached before the
 * open collects what is published, so the length of that list shows which steps told listeners.
 * Two plain tests cover the revision of copied values and broadcast delivery. The last test
 * destroys sessions in the middle of their work.
 */
#include "data/projectsession.h"

#include "awaiting.h"
#include "printers.h"

#include "common/fakeclock.h"
#include "format/deterministicjson.h"
#include "format/structure.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::awaitError;
using tolvi::test::ending;

namespace {

// Changes a file behind the session's back. A failed open ends this helper alone, because ASSERT
// returns from the function it stands in; the calling test runs on. The file is closed when f goes
// out of scope, so the bytes are on disk before the next statement of the caller.
void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Renames the draft root: an edit every binder accepts.
format::Structure retitleDraft(const format::Structure &s)
{
    // updateNode returns a new structure and leaves s as it was. The title "Pages" is also what a
    // test below searches for in raw file bytes, so both must change together.
    return s.updateNode(s.draft().id, [](const format::BinderNode &n) { return n.withTitle(QStringLiteral("Pages")); });
}

// Member order matters here: dir comes first because db and repo take paths inside it, and session
// needs repo and clock. Destruction runs backwards, so the subscription goes before the list its
// listener writes to, and the directory goes last.
class ProjectSessionTest : public ::testing::Test
{
protected:
    // Creates the project but does not open it. The listener is attached before any open, so
    // published starts empty and an open is its first entry.
    void SetUp() override
    {
        project = await(repo.create(QStringLiteral("Novel"), format::ProjectType::Novel));
        subscription = session.projectChanges().listen([this](const std::optional<OpenProject> &p) {
            published << p;
        });
    }

    // Reads the folder through the repository and not through the session, so the count reflects
    // what is on disk.
    int snapshotCount() const { return int(repo.folderAt(project.path).snapshots().list().size()); }

    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{repo, {}, clock};
    ProjectSummary project;
    QList<std::optional<OpenProject>> published;
    Subscription subscription;
};

} // namespace

TEST_F(ProjectSessionTest, OpenKeepsOutsideEditsInOneSnapshotOnce)
{
    const QString text = project.path + QStringLiteral("/text/") + *project.lastDocId + QStringLiteral(".md");
    overwrite(text, "Written on the other laptop.\n");
    // The space after the last newline leaves the JSON valid. This file and the text above are the
    // two that the snapshot's note counts.
    overwrite(project.path + QStringLiteral("/plan/notes.json"), "{\n  \"notes\": []\n}\n ");
    // Puts the open 30 seconds after the creation, so the stamp checked below can be told from one
    // taken when the project was created.
    clock.advance(std::chrono::seconds(30));

    const OpenProject opened = await(session.open(project));
    const auto snapshots = repo.folderAt(project.path).snapshots().list();
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots[0].reason, format::SnapshotReason::ExternalChange);
    EXPECT_EQ(snapshots[0].note, QStringLiteral("2 files changed outside Tolvi"));
    EXPECT_TRUE(session.folder().externalChanges().isEmpty());

    // The summary is the one passed in; the row has the new stamp.
    EXPECT_EQ(opened.summary, project);
    EXPECT_EQ(opened.revision, 0);
    EXPECT_EQ(opened.meta, repo.folderAt(project.path).readMeta());
    EXPECT_EQ(session.current(), opened);
    // The row holds whole seconds. The integer division drops the rest, so 30,500,000 microseconds
    // would give 30.
    EXPECT_EQ(await(repo.get(project.id))->lastOpenedAt, QDateTime::fromSecsSinceEpoch(clock.wallMicros() / 1'000'000));
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published[0], opened);

    // The first open acknowledged the outside edits, so the second finds nothing changed and the
    // count stays at 1.
    await(session.open(project));
    EXPECT_EQ(snapshotCount(), 1);
}

TEST_F(ProjectSessionTest, AFailedOpenLeavesTheOpenProjectOpen)
{
    const OpenProject opened = await(session.open(project));
    // A new project is made in each round, so exactly one of the two files is gone when the open
    // is tried.
    for (const QString &file : {QStringLiteral("project.json"), QStringLiteral("structure.json")}) {
        SCOPED_TRACE(file.toStdString());
        const ProjectSummary broken = await(repo.create(QStringLiteral("Broken"), format::ProjectType::Novel));
        ASSERT_TRUE(QFile::remove(broken.path + u'/' + file));
        EXPECT_TRUE(awaitError<UserError>(session.open(broken)).contains(QStringLiteral("Missing ") + file));
        EXPECT_EQ(session.current(), opened);
        // Compares file contents to show that the session's folder is still the first project's,
        // and not the broken one's.
        EXPECT_EQ(session.folder().backend().read(QStringLiteral("project.json")),
                  repo.folderAt(project.path).backend().read(QStringLiteral("project.json")));
        // The one entry comes from the successful open; a failed open must not publish, not even
        // an empty state.
        EXPECT_EQ(published.size(), 1);
    }
}

TEST_F(ProjectSessionTest, WithoutAProjectEditsFailAndRereadsDoNothing)
{
    // The two edits report the error through their task, so it arrives on awaiting. folder() below
    // is a plain call and throws at once.
    EXPECT_EQ(awaitError<StateError>(session.mutateStructure(retitleDraft, format::SnapshotReason::Structure)),
              QStringLiteral("No project open"));
    EXPECT_EQ(awaitError<StateError>(session.updateMeta([](const format::ProjectMeta &m) { return m; }, {})),
              QStringLiteral("No project open"));
    EXPECT_THROW(session.folder(), StateError);
    int plan = 0;
    const Subscription s = session.planChanges().listen([&] { ++plan; });
    // Both tasks must finish without an error even though there is nothing to reread, and neither
    // may signal the project or the plan.
    await(session.reload());
    await(session.refreshSummary());
    EXPECT_TRUE(published.isEmpty());
    EXPECT_EQ(plan, 0);
}

TEST_F(ProjectSessionTest, MutateStructureSnapshotsWritesAndPublishes)
{
    await(session.open(project));
    // Separates the time of the edit from the time of the open, so lastChangeAt below has to come
    // from the edit.
    clock.advance(std::chrono::seconds(5));
    const format::Structure next = await(session.mutateStructure(retitleDraft, format::SnapshotReason::Move,
                                                                 QStringLiteral("Rename the draft")));
    EXPECT_EQ(next.draft().title, QStringLiteral("Pages"));
    const auto snapshots = repo.folderAt(project.path).snapshots().list();
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots[0].reason, format::SnapshotReason::Move);
    EXPECT_EQ(snapshots[0].note, QStringLiteral("Rename the draft"));
    // The snapshot holds the binder from before the edit.
    const auto before = repo.folderAt(project.path).snapshots().fileAt(snapshots[0], QStringLiteral("structure.json"));
    ASSERT_TRUE(before);
    // A raw byte search is enough, as the new title appears nowhere in the binder before the edit.
    EXPECT_FALSE(before->contains("Pages"));

    EXPECT_EQ(repo.folderAt(project.path).readStructure(), next);
    EXPECT_EQ(session.current()->structure, next);
    // The open gave revision 0 and one edit makes it 1. Likewise published holds two entries, one
    // for the open and one for the edit.
    EXPECT_EQ(session.current()->revision, 1);
    EXPECT_EQ(published.size(), 2);
    EXPECT_EQ(await(repo.get(project.id))->lastChangeAt, QDateTime::fromSecsSinceEpoch(clock.wallMicros() / 1'000'000));

    // Without a snapshot.
    await(session.mutateStructure(
        [](const format::Structure &s) {
            return s.updateNode(s.draft().id, [](const format::BinderNode &n) { return n.withTitle(QStringLiteral("Draft")); });
        },
        format::SnapshotReason::Structure, std::nullopt, false));
    // Still the one snapshot of the first edit: the last argument, false, turned the snapshot off,
    // while the file was written as usual.
    EXPECT_EQ(snapshotCount(), 1);
    EXPECT_EQ(repo.folderAt(project.path).readStructure().draft().title, QStringLiteral("Draft"));

    // A failing edit writes nothing and publishes nothing.
    const QByteArray onDisk = *session.folder().backend().read(QStringLiteral("structure.json"));
    // The edit function throws on an id that is not in the binder. It has to run before the
    // snapshot and the write, or the checks below would find a changed file or a second snapshot.
    EXPECT_THROW(await(session.mutateStructure(
                     [](const format::Structure &s) { return s.indent(QStringLiteral("nosuchid")); },
                     format::SnapshotReason::Structure)),
                 std::exception);
    EXPECT_EQ(*session.folder().backend().read(QStringLiteral("structure.json")), onDisk);
    EXPECT_EQ(snapshotCount(), 1);
    // One open and two successful edits make three; the failed edit adds none.
    EXPECT_EQ(published.size(), 3);
}

TEST_F(ProjectSessionTest, UpdateMetaWithANewTitleRenamesInTheLibrary)
{
    await(session.open(project));
    // Title and author change in one call, but the new title also goes through the library's
    // rename. That is why this single edit leaves two snapshots.
    const format::ProjectMeta meta = await(session.updateMeta(
        [](const format::ProjectMeta &m) { return m.withTitle(QStringLiteral("Better title")).withAuthor(QStringLiteral("Ada")); },
        QStringLiteral("Project settings")));
    EXPECT_EQ(meta.title, QStringLiteral("Better title"));

    const auto snapshots = repo.folderAt(project.path).snapshots().list();   // newest first
    // The caller's snapshot is taken first and the rename's second. As the list runs from newest
    // to oldest, "Rename project" is at index 0 and "Project settings" at index 1.
    ASSERT_EQ(snapshots.size(), 2);
    EXPECT_EQ(snapshots[1].note, QStringLiteral("Project settings"));
    EXPECT_EQ(snapshots[0].note, QStringLiteral("Rename project"));
    EXPECT_EQ(snapshots[0].reason, format::SnapshotReason::Structure);
    EXPECT_EQ(snapshots[1].reason, format::SnapshotReason::Structure);

    EXPECT_EQ(repo.folderAt(project.path).readMeta(), meta);
    // The title lives in the project's files, in the library row and in the session's summary. A
    // rename has to bring the three into line.
    EXPECT_EQ(await(repo.get(project.id))->title, QStringLiteral("Better title"));
    EXPECT_EQ(session.current()->summary.title, QStringLiteral("Better title"));
    EXPECT_EQ(session.current()->meta, meta);
    EXPECT_TRUE(session.current()->summary.lastChangeAt);

    // The same title takes one snapshot only.
    await(session.updateMeta([](const format::ProjectMeta &m) { return m.withAuthor(std::nullopt); },
                             QStringLiteral("Author")));
    // Two snapshots from the first call and one from this one; with the title unchanged there is
    // no rename to add a fourth.
    EXPECT_EQ(snapshotCount(), 3);
}

TEST_F(ProjectSessionTest, ReloadRereadsAcknowledgesAndSignalsThePlan)
{
    await(session.open(project));
    // Both listeners write to one list, so it records the order between the two signals and not
    // just that they came.
    QStringList order;
    const Subscription a = session.projectChanges().listen([&](const auto &) { order << QStringLiteral("project"); });
    const Subscription b = session.planChanges().listen([&] { order << QStringLiteral("plan"); });

    format::ProjectMeta edited = session.current()->meta.withTitle(QStringLiteral("Edited by the applier"));
    // Writing straight to the backend skips the session's own edit path, so the file counts as
    // changed from outside. The assertion after it makes sure of this, as the reload would
    // otherwise have nothing to acknowledge.
    session.folder().backend().write(QStringLiteral("project.json"),
                                     format::encodeDeterministicJson(edited.toJson()).toUtf8());
    ASSERT_FALSE(session.folder().externalChanges().isEmpty());
    await(session.reload());
    EXPECT_EQ(session.current()->meta.title, QStringLiteral("Edited by the applier"));
    // The summary stays equal to the one given to open, so a title read from project.json by a
    // reload reaches meta but not the summary.
    EXPECT_EQ(session.current()->summary, project);
    EXPECT_EQ(session.current()->revision, 1);
    EXPECT_TRUE(session.folder().externalChanges().isEmpty());
    // The project goes out before the plan signal, so when plan listeners run, project listeners
    // have already received the reread state.
    EXPECT_EQ(order, (QStringList{QStringLiteral("project"), QStringLiteral("plan")}));
    // Unlike an open, a reload accepts the outside change without taking a snapshot of it.
    EXPECT_EQ(snapshotCount(), 0);
}

TEST_F(ProjectSessionTest, RefreshSummaryAndCloseAndLateListeners)
{
    await(session.open(project));
    QList<std::optional<OpenProject>> late;
    const Subscription s = session.projectChanges().listen([&](const auto &p) { late << p; });
    EXPECT_TRUE(late.isEmpty());   // no replay of the open

    // These two calls change the library row and publish nothing through the session. The refresh
    // then brings both changes in at once, hence a single entry in late.
    await(repo.markChanged(project.id));
    await(repo.markBackedUp(project.id));
    await(session.refreshSummary());
    EXPECT_TRUE(session.current()->summary.lastBackupAt);
    EXPECT_TRUE(session.current()->summary.backedUp());
    ASSERT_EQ(late.size(), 1);

    QStringList requests;
    const Subscription c = session.changesetsApplied().listen([&](const QString &r) { requests << r; });
    session.changesetApplied(QStringLiteral("Tighten chapter 2"));
    EXPECT_EQ(requests, QStringList{QStringLiteral("Tighten chapter 2")});

    // Closing publishes an empty optional, so listeners must expect a state with no project. After
    // it folder() throws, as it did before any open.
    session.close();
    EXPECT_FALSE(session.current());
    EXPECT_EQ(late.last(), std::nullopt);
    EXPECT_THROW(session.folder(), StateError);
}

// copyWith raises the revision by one even when no field is given: 0 becomes 1, then 2. Two copies
// with the same content therefore compare as different.
TEST(OpenProject, EveryCopyIsANewValue)
{
    const OpenProject p;
    const OpenProject one = p.copyWith();
    const OpenProject two = one.copyWith();
    EXPECT_EQ(one.revision, 1);
    EXPECT_EQ(two.revision, 2);
    EXPECT_NE(one, two);
}

TEST(Broadcast, DeliversToListenersSubscribedWhenSent)
{
    Broadcast<int> stream;
    QList<int> got;
    // Declared before the first listener, which captures it by reference, and filled in after that
    // listener is attached.
    Subscription second;
    Subscription first = stream.listen([&](int v) {
        got << v;
        second.cancel();   // cancelled before its turn: not delivered
    });
    second = stream.listen([&](int v) { got << -v; });
    // The first listener adds 1 and cancels the second while the send is still under way, so -1
    // must not follow. Listeners are therefore called in the order they subscribed, and a
    // cancelled one is skipped.
    stream.send(1);
    EXPECT_EQ(got, QList<int>{1});
    first.cancel();
    stream.send(2);
    EXPECT_EQ(got, QList<int>{1});
    EXPECT_EQ(stream.listenerCount(), 0);
}


// The database answers in order, so each round trip of ours lets the
// operation take exactly one more database step before the session goes.
TEST_F(ProjectSessionTest, ASessionDestroyedAtAnyDatabaseStepEndsItsEditQuietly)
{
    using Operation = std::function<QCoro::Task<void>(ProjectSession &)>;
    // The operations return different results; ending gives them one task type so that one loop
    // can drive them.
    const std::vector<std::pair<const char *, Operation>> operations = {
        {"open", [this](ProjectSession &s) { return ending(s.open(project)); }},
        {"refreshSummary", [](ProjectSession &s) { return ending(s.refreshSummary()); }},
        {"mutateStructure",
         [](ProjectSession &s) { return ending(s.mutateStructure(retitleDraft, format::SnapshotReason::Structure)); }},
        {"updateMeta", [](ProjectSession &s) {
             // Appending to the present title makes it differ whatever earlier rounds left behind,
             // so the rename is part of the operation in each round.
             return ending(s.updateMeta(
                 [](const format::ProjectMeta &m) { return m.withTitle(m.title + QStringLiteral(" again")); },
                 QStringLiteral("Project settings")));
         }},
    };
    for (const auto &[name, operation] : operations) {
        // Four operations with 0 to 3 steps give 16 rounds, each with its own session, since the
        // round destroys it.
        for (int steps = 0; steps < 4; ++steps) {
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(steps) + " steps");
            auto doomed = std::make_unique<ProjectSession>(repo, ProjectSession::BackendFactory{}, clock);
            await(doomed->open(project));
            int sent = 0;
            // Attached after the open, so sent counts what the operation publishes. This
            // subscription outlives the session it listens to, and its own destruction later must
            // cope with that.
            const Subscription counting = doomed->projectChanges().listen([&](const auto &) { ++sent; });
            // A QCoro task starts at once and runs to its first wait, so the operation has already
            // begun when the steps are counted.
            QCoro::Task<void> running = operation(*doomed);
            for (int i = 0; i < steps; ++i)
                await(repo.get(project.id));
            // Taken just before the session goes, because an operation that got far enough may
            // rightly have published by then. What counts is that nothing is added afterwards.
            const int sentBefore = sent;
            doomed.reset();
            // Whatever the operation still waited for is answered in turn.
            for (int i = 0; i < 10 && !running.isReady(); ++i)
                await(repo.get(project.id));
            // The wait above gives up after 10 round trips, so an operation that hangs shows as a
            // failure here and does not block the run.
            EXPECT_TRUE(running.isReady());
            EXPECT_EQ(sent, sentBefore);
        }
    }
}
