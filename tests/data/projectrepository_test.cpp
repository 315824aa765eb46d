/*
 * Checks the project library against a real database and real folders in a temporary directory. A
 * test calls an operation, waits for its task, and then compares the places that must agree: the
 * returned summary, the row read back through get() or list(), and the files on disk. Time comes
 * from a fake clock that the tests advance, so stamps and names made from it can be worked out
 * exactly. Two table tests cover the folder name and backup rules without a database, and the last
 * test destroys repositories in the middle of their work.
 */
#include "data/projectrepository.h"

#include "awaiting.h"
#include "printers.h"

#include "common/fakeclock.h"
#include "format/localfsbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::awaitError;
using tolvi::test::ending;

namespace {

// Every file below `root` with its bytes, by relative path.
QMap<QString, QByteArray> contentsOf(const QString &root)
{
    // Maps compare by key and value, so two equal results mean the same relative paths with the
    // same bytes, wherever the two roots lie. That lets a test compare a project before and after
    // its folder moved.
    QMap<QString, QByteArray> out;
    const format::LocalFsBackend fs(root);
    for (const QString &path : fs.list())
        out.insert(path, fs.read(path).value_or(QByteArray()));
    return out;
}

// The database file and the projects folder both lie in dir, so dir is declared first and
// destroyed last. The repository is given the same path that projectsRoot() returns, and the tests
// build their expected paths from that.
class ProjectRepositoryTest : public ::testing::Test
{
protected:
    QString projectsRoot() const { return dir.filePath(QStringLiteral("Projects")); }

    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
};

} // namespace

TEST(ProjectRepositorySafeFolderName, CleansTitles)
{
    struct Case
    {
        const char *name;
        QString title;
        QString folder;
    };
    // A forbidden character turns into a space, runs of white space shrink to one, and the ends
    // are trimmed: "Act: One" becomes "Act  One" and then "Act One". The limit is 60 UTF-16 units.
    // With 59 x and " yz" the cut leaves a space at the end, which is trimmed, so 59 remain. An
    // emoji after 59 x takes units 60 and 61; keeping half of it would leave a broken string, so
    // both halves go.
    const Case cases[] = {
        {"forbidden between words", QStringLiteral("  Act: One/Two  "), QStringLiteral("Act One Two")},
        {"every forbidden character", QStringLiteral("a\\b/c:d*e?f\"g<h>i|j"), QStringLiteral("a b c d e f g h i j")},
        {"controls and white space runs", QStringLiteral("a\t\n\x01 \u3000b"), QStringLiteral("a b")},
        {"only forbidden", QStringLiteral(" :/?* "), QStringLiteral("Untitled")},
        {"empty", QString(), QStringLiteral("Untitled")},
        {"61 characters", QString(61, u'x'), QString(60, u'x')},
        {"cut before a space trims again", QString(59, u'x') + QStringLiteral(" yz"), QString(59, u'x')},
        {"cut inside a surrogate pair", QString(59, u'x') + QStringLiteral("\U0001F600"), QString(59, u'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectRepository::safeFolderName(c.title), c.folder);
    }
}

TEST_F(ProjectRepositoryTest, CreatesProjectsInFreeFoldersAndKeepsTheirTitles)
{
    const ProjectSummary a = await(repo.create(QStringLiteral("A"), format::ProjectType::Novel));
    const ProjectSummary b = await(repo.create(QStringLiteral("A"), format::ProjectType::Screenplay));
    EXPECT_EQ(a.path, projectsRoot() + QStringLiteral("/A.tolvi"));
    // The number goes into the folder name alone. Both titles stay "A", so a title does not
    // identify a project; the id does.
    EXPECT_EQ(b.path, projectsRoot() + QStringLiteral("/A (2).tolvi"));
    EXPECT_EQ(a.title, QStringLiteral("A"));
    EXPECT_EQ(b.title, QStringLiteral("A"));
    EXPECT_EQ(b.type, format::ProjectType::Screenplay);
    EXPECT_NE(a.id, b.id);

    const ProjectSummary slashed = await(repo.create(QStringLiteral("Act/1"), format::ProjectType::Novel));
    EXPECT_EQ(slashed.path, projectsRoot() + QStringLiteral("/Act 1.tolvi"));
    EXPECT_EQ(slashed.title, QStringLiteral("Act/1"));
    // readMeta() reads the project folder itself, so this compares the file on disk with the row
    // and shows that the slash was lost in the folder name alone.
    const format::ProjectMeta meta = repo.folderAt(slashed.path).readMeta();
    EXPECT_EQ(meta.title, QStringLiteral("Act/1"));
    EXPECT_EQ(meta.id, slashed.id);

    // The row points at the first document, whose file exists, and the
    // stamps are "now" in whole seconds.
    ASSERT_TRUE(a.lastDocId);
    EXPECT_TRUE(QFileInfo::exists(a.path + QStringLiteral("/text/") + *a.lastDocId + QStringLiteral(".md")));
    // The clock counts microseconds, hence the division to milliseconds. The row holds whole
    // seconds, so this equality needs a start time that falls on a whole second.
    EXPECT_EQ(a.createdAt, QDateTime::fromMSecsSinceEpoch(FakeClock::defaultWallMicros / 1000));
    EXPECT_EQ(a.lastOpenedAt, a.createdAt);
    EXPECT_FALSE(a.cursor);
    EXPECT_EQ(a.inputMode, InputMode::Typed);
    EXPECT_TRUE(a.backedUp());
}

TEST_F(ProjectRepositoryTest, OverlappingCreationsNeverShareAFolder)
{
    // Both tasks start before either finishes its database work.
    QCoro::Task<ProjectSummary> first = repo.create(QStringLiteral("Same"), format::ProjectType::Novel);
    // A QCoro task runs at once until it first has to wait, so the first call has already gone
    // that far when this one starts. The folder must be claimed by then, or both would pick
    // "Same.tolvi".
    QCoro::Task<ProjectSummary> second = repo.create(QStringLiteral("Same"), format::ProjectType::Novel);
    const ProjectSummary a = await(std::move(first));
    const ProjectSummary b = await(std::move(second));
    EXPECT_NE(a.path, b.path);
    EXPECT_EQ(await(repo.list()).size(), 2);

    // A plain file of the free name is skipped as well.
    QFile blocker(projectsRoot() + QStringLiteral("/Other.tolvi"));
    // Opening for writing is what creates the file. A check for directories alone would miss it
    // and hand out a name that cannot be made into a folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The call makes the directory and does not just propose a name, so the next caller finds it
    // taken. It adds no row, which is why the list below still has two.
    EXPECT_EQ(repo.newProjectFolder(QStringLiteral("Other")), projectsRoot() + QStringLiteral("/Other (2).tolvi"));
    EXPECT_TRUE(QFileInfo(projectsRoot() + QStringLiteral("/Other (2).tolvi")).isDir());
    EXPECT_EQ(await(repo.list()).size(), 2);
}

TEST_F(ProjectRepositoryTest, ListsNewestFirstWithSameSecondRowsInAFixedPlace)
{
    // An empty library has no last project, and that is an empty result, not an error.
    EXPECT_FALSE(await(repo.lastOpened()));
    const ProjectSummary a = await(repo.create(QStringLiteral("A"), format::ProjectType::Novel));
    const ProjectSummary b = await(repo.create(QStringLiteral("B"), format::ProjectType::Novel));
    clock.advance(std::chrono::seconds(5));
    const ProjectSummary c = await(repo.create(QStringLiteral("C"), format::ProjectType::Novel));
    clock.advance(std::chrono::seconds(5));
    // Creation counts as opening, so the opened times are now 10 s for A, 5 s for C and 0 s for B,
    // counted from the start. Newest first gives A, C, B; without this call C would lead.
    await(repo.markOpened(a.id));

    QStringList titles;
    for (const ProjectSummary &s : await(repo.list()))
        titles << s.title;
    EXPECT_EQ(titles, (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("B")}));
    EXPECT_EQ(await(repo.lastOpened())->id, a.id);
    (void)b;
    (void)c;
}

TEST_F(ProjectRepositoryTest, DeletesIntoTheDeletedFolderAndRestoresWhole)
{
    const ProjectSummary p = await(repo.create(QStringLiteral("Story"), format::ProjectType::ShortStory));
    // History and device state travel with the folder too.
    repo.folderAt(p.path).snapshots().create(format::SnapshotReason::Manual, QStringLiteral("Before"));
    const QMap<QString, QByteArray> before = contentsOf(p.path);

    // The odd 234 ms tell two precisions apart: the name of the deleted folder carries the full
    // milliseconds, while deletedAt in the row is cut to whole seconds.
    clock.advance(std::chrono::milliseconds(1234));
    await(repo.deleteProject(p.id));
    const qint64 ms = clock.wallMicros() / 1000;
    const QString target = projectsRoot() + QStringLiteral("/.deleted/Story.tolvi-") + QString::number(ms);
    EXPECT_FALSE(QFileInfo::exists(p.path));
    // Equal contents at the new place show that the folder was moved whole, with the snapshot made
    // above, and not rebuilt from its documents.
    EXPECT_EQ(contentsOf(target), before);

    EXPECT_TRUE(await(repo.list()).isEmpty());
    const auto deleted = await(repo.listDeleted());
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0].path, target);
    // get() still finds a deleted project, although list() leaves it out. Restoring depends on
    // that row, since it records where the folder went.
    const ProjectSummary gone = *await(repo.get(p.id));
    EXPECT_EQ(gone.deletedAt, QDateTime::fromSecsSinceEpoch(ms / 1000));

    // A folder of its name appeared meanwhile: the project comes back beside it.
    ASSERT_TRUE(QDir().mkpath(p.path));
    // The old path is now occupied by an empty folder. Restoring must not merge into it or replace
    // it, so it takes the next free name, just as creation does, and the row has to follow to that
    // path.
    await(repo.restoreDeleted(p.id));
    const ProjectSummary back = *await(repo.get(p.id));
    EXPECT_EQ(back.path, projectsRoot() + QStringLiteral("/Story (2).tolvi"));
    EXPECT_FALSE(back.deletedAt);
    EXPECT_EQ(contentsOf(back.path), before);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(await(repo.list()).size(), 1);
    EXPECT_TRUE(await(repo.listDeleted()).isEmpty());

    // A live project has nothing to restore and stays where it is.
    EXPECT_TRUE(awaitError<UserError>(repo.restoreDeleted(p.id)).contains(QStringLiteral("nothing to restore")));
    EXPECT_EQ(await(repo.get(p.id))->path, back.path);
}

TEST_F(ProjectRepositoryTest, OperationsOnAnUnknownIdTouchNothing)
{
    const ProjectSummary p = await(repo.create(QStringLiteral("Kept"), format::ProjectType::Novel));
    // Taken over the whole projects folder and not just over one project, so a stray file left by
    // a failed operation would show up too.
    const QMap<QString, QByteArray> before = contentsOf(projectsRoot());
    const QString missing = QStringLiteral("000000000000");
    EXPECT_TRUE(awaitError<UserError>(repo.rename(missing, QStringLiteral("X"))).contains(missing));
    EXPECT_TRUE(awaitError<UserError>(repo.duplicate(missing)).contains(missing));
    EXPECT_TRUE(awaitError<UserError>(repo.deleteProject(missing)).contains(missing));
    EXPECT_TRUE(awaitError<UserError>(repo.restoreDeleted(missing)).contains(missing));
    EXPECT_EQ(contentsOf(projectsRoot()), before);
    // contentsOf() sees files and would miss an empty directory. Listing hidden entries as well
    // shows that the failed deletion did not even leave a .deleted folder behind.
    EXPECT_EQ(QDir(projectsRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Kept.tolvi")});
    // Stamps of an id without a row update nothing.
    await(repo.markChanged(missing));
    EXPECT_EQ(await(repo.list()), QList<ProjectSummary>{*await(repo.get(p.id))});
}

TEST_F(ProjectRepositoryTest, StampsAndResumeTouchOnlyTheirColumns)
{
    const ProjectSummary p = await(repo.create(QStringLiteral("A"), format::ProjectType::Novel));
    await(repo.markChanged(p.id));
    EXPECT_FALSE(await(repo.get(p.id))->backedUp());
    // A backup within the same second as the change counts.
    clock.advance(std::chrono::milliseconds(300));
    await(repo.markBackedUp(p.id));
    EXPECT_TRUE(await(repo.get(p.id))->backedUp());
    clock.advance(std::chrono::seconds(2));
    // The backup stands in the starting second and this change two seconds later, so the project
    // needs a backup again.
    await(repo.markChanged(p.id));
    EXPECT_FALSE(await(repo.get(p.id))->backedUp());

    await(repo.saveResume(p.id, QStringLiteral("doc1"),
                          {CursorPosition{QStringLiteral("para01"), 7}, 120.5, InputMode::Dictated}));
    // No resume values are passed here, so cursor, scroll and input mode must keep what the call
    // before stored while the document changes.
    await(repo.saveResume(p.id, QStringLiteral("note:n1")));
    ProjectSummary s = *await(repo.get(p.id));
    EXPECT_EQ(s.lastDocId, QStringLiteral("note:n1"));
    EXPECT_EQ(s.cursor, (CursorPosition{QStringLiteral("para01"), 7}));
    EXPECT_EQ(s.scroll, 120.5);
    EXPECT_EQ(s.inputMode, InputMode::Dictated);

    ProjectRepository::Resume modeOnly;
    modeOnly.inputMode = InputMode::Typed;
    // The two kinds of missing value differ. An absent document clears lastDocId, whereas an
    // absent field of Resume leaves its column alone, so the cursor survives this call and the
    // document does not.
    await(repo.saveResume(p.id, std::nullopt, modeOnly));
    s = *await(repo.get(p.id));
    EXPECT_FALSE(s.lastDocId);
    EXPECT_EQ(s.inputMode, InputMode::Typed);
    EXPECT_EQ(s.cursor, (CursorPosition{QStringLiteral("para01"), 7}));
}

TEST(ProjectSummaryBackedUp, FollowsChangeAndBackupTimes)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1000);
    struct Case
    {
        const char *name;
        std::optional<QDateTime> change, backup;
        bool backedUp;
    };
    // Without a change there is nothing to back up, whatever the other stamp says. After a change
    // at 1000 s, a backup at 999 s is too old, while one at 1000 s or 1001 s counts. Equality has
    // to count because the stored stamps are whole seconds.
    const Case cases[] = {
        {"never changed, never backed up", std::nullopt, std::nullopt, true},
        {"never changed, backed up", std::nullopt, t, true},
        {"changed, never backed up", t, std::nullopt, false},
        {"backup before change", t, t.addSecs(-1), false},
        {"backup in the same second", t, t, true},
        {"backup after change", t, t.addSecs(1), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProjectSummary s;
        s.lastChangeAt = c.change;
        s.lastBackupAt = c.backup;
        EXPECT_EQ(s.backedUp(), c.backedUp);
    }
}

TEST_F(ProjectRepositoryTest, RenameSnapshotsThenRewritesTheTitleOnly)
{
    const ProjectSummary p = await(repo.create(QStringLiteral("Old"), format::ProjectType::Novel));
    const format::ProjectMeta before = repo.folderAt(p.path).readMeta();
    clock.advance(std::chrono::seconds(3));
    await(repo.rename(p.id, QStringLiteral("New: name")));

    const format::ProjectFolder folder = repo.folderAt(p.path);
    // Comparing with the old values plus the new title proves that the id, the creation time and
    // the rest of the meta data came through the rewrite unchanged.
    EXPECT_EQ(folder.readMeta(), before.withTitle(QStringLiteral("New: name")));
    const auto snapshots = folder.snapshots().list();
    // Creation leaves no snapshot, so the single one found here must come from the rename.
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots[0].reason, format::SnapshotReason::Structure);
    EXPECT_EQ(snapshots[0].note, QStringLiteral("Rename project"));
    // The rename has to record the file it wrote. Otherwise its own write would look like a change
    // made from outside.
    EXPECT_TRUE(folder.externalChanges().isEmpty());

    const ProjectSummary s = *await(repo.get(p.id));
    EXPECT_EQ(s.title, QStringLiteral("New: name"));
    EXPECT_EQ(s.path, p.path);   // the folder keeps its name
    EXPECT_EQ(s.lastChangeAt, QDateTime::fromSecsSinceEpoch(clock.wallMicros() / 1'000'000));
}

TEST_F(ProjectRepositoryTest, DuplicatesWithoutHistoryAndAFreshRecord)
{
    const ProjectSummary p = await(repo.create(QStringLiteral("Book"), format::ProjectType::Novel));
    const format::ProjectFolder source = repo.folderAt(p.path);
    // The size is passed along, so the array takes exactly these four bytes and does not look for
    // a terminator. A file that is not text shows that duplication copies bytes as they are.
    source.backend().write(QStringLiteral("audio/ch1.opus"), QByteArray("\x4f\x67\x67\x53", 4));
    // Gives the source some history. Without it, the empty snapshot list of the copy would prove
    // nothing.
    source.snapshots().create(format::SnapshotReason::Manual);
    clock.advance(std::chrono::seconds(2));
    // Brings the source to second 2, counted from its creation. The copy is stamped one
    // millisecond earlier and lands in second 1. Had the source stayed at 0, the copy would be
    // listed before it.
    await(repo.markOpened(p.id));

    const ProjectSummary copy = await(repo.duplicate(p.id));
    EXPECT_EQ(copy.title, QStringLiteral("Book (copy)"));
    EXPECT_EQ(copy.path, projectsRoot() + QStringLiteral("/Book (copy).tolvi"));
    // The documents keep their ids in the copy, so the same last document is valid there. The
    // project id is the one that has to be new, since two rows cannot share it.
    EXPECT_EQ(copy.lastDocId, p.lastDocId);
    EXPECT_NE(copy.id, p.id);
    EXPECT_EQ(copy.id.size(), 12);

    const format::ProjectFolder folder = repo.folderAt(copy.path);
    const format::ProjectMeta meta = folder.readMeta();
    EXPECT_EQ(meta.id, copy.id);
    EXPECT_EQ(meta.title, copy.title);
    // The project file keeps full microseconds, unlike the row with its whole seconds, so nothing
    // is rounded here.
    EXPECT_EQ(meta.createdAt, clock.wallMicros());
    EXPECT_EQ(meta.labels, source.readMeta().labels);
    EXPECT_TRUE(folder.snapshots().list().isEmpty());
    EXPECT_TRUE(folder.externalChanges().isEmpty());
    // No external changes are reported above although a record exists, so the copy's files agree
    // with a record of its own.
    EXPECT_FALSE(folder.writtenRecord().isEmpty());
    const QMap<QString, QByteArray> files = contentsOf(copy.path);
    EXPECT_EQ(files.value(QStringLiteral("audio/ch1.opus")), QByteArray("\x4f\x67\x67\x53", 4));
    // An empty snapshot list could still hide leftover data, so the file paths are checked as
    // well, including the objects folder.
    for (auto it = files.begin(); it != files.end(); ++it)
        EXPECT_FALSE(it.key().startsWith(u".tolvi/snapshots") || it.key().startsWith(u".tolvi/objects")) << it.key().toStdString();

    // One millisecond before now lands in the second before: the copy lists
    // right after the project it came from.
    const auto list = await(repo.list());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].id, copy.id);
    // Copying a copy adds the suffix once more; it is not counted up to a number.
    EXPECT_EQ(await(repo.duplicate(copy.id)).title, QStringLiteral("Book (copy) (copy)"));
}

TEST_F(ProjectRepositoryTest, FoldersWithoutProjectJsonFailAndTheLibraryGoesOn)
{
    const ProjectSummary good = await(repo.create(QStringLiteral("Good"), format::ProjectType::Novel));
    const ProjectSummary broken = await(repo.create(QStringLiteral("Broken"), format::ProjectType::Novel));
    // Damages the folder behind the repository's back. Its row stays, so the library now lists a
    // project that cannot be read.
    ASSERT_TRUE(QFile::remove(broken.path + QStringLiteral("/project.json")));

    EXPECT_TRUE(awaitError<UserError>(repo.duplicate(broken.id)).contains(QStringLiteral("Missing project.json")));
    // The half-made copy is gone and has no row.
    EXPECT_FALSE(QFileInfo::exists(projectsRoot() + QStringLiteral("/Broken (copy).tolvi")));
    // The two rows are the good project and the broken one: a failed copy neither adds a row nor
    // removes its source.
    EXPECT_EQ(await(repo.list()).size(), 2);

    EXPECT_TRUE(awaitError<UserError>(repo.registerFolder(broken.path)).contains(QStringLiteral("Missing project.json")));
    const QString empty = repo.newProjectFolder(QStringLiteral("Empty"));
    EXPECT_TRUE(awaitError<UserError>(repo.registerFolder(empty)).contains(QStringLiteral("Missing project.json")));

    clock.advance(std::chrono::seconds(1));
    // Both projects were created in the same second. Opening the good one a second later makes it
    // clearly the newest, so lastOpened() has one right answer.
    await(repo.markOpened(good.id));
    EXPECT_EQ(await(repo.lastOpened())->id, good.id);
    EXPECT_EQ(await(repo.duplicate(good.id)).title, QStringLiteral("Good (copy)"));
}

TEST_F(ProjectRepositoryTest, RegisterAdoptsAFolderAndRevivesItsRow)
{
    // A project made outside the library, as a restore or an import would.
    const QString outside = dir.filePath(QStringLiteral("Elsewhere/Imported.tolvi"));
    const auto created = format::ProjectFolder::create(std::make_shared<format::LocalFsBackend>(outside),
                                                       QStringLiteral("Imported"), format::ProjectType::StagePlay);
    // Moves the repository's clock on after the folder was made. The creation time must come from
    // the project file, while the opening time must be the moment of registration.
    clock.advance(std::chrono::seconds(10));

    const ProjectSummary s = await(repo.registerFolder(outside));
    EXPECT_EQ(s.id, created.meta.id);
    EXPECT_EQ(s.title, QStringLiteral("Imported"));
    EXPECT_EQ(s.type, format::ProjectType::StagePlay);
    EXPECT_EQ(s.path, outside);
    EXPECT_EQ(s.lastDocId, created.firstDocumentId);
    EXPECT_EQ(s.createdAt, QDateTime::fromSecsSinceEpoch(created.meta.createdAt / 1'000'000));
    EXPECT_EQ(s.lastOpenedAt, QDateTime::fromSecsSinceEpoch(clock.wallMicros() / 1'000'000));

    // Deleted, then the same project registered from a new place: one row,
    // live again at that path.
    await(repo.deleteProject(s.id));
    const QString moved = dir.filePath(QStringLiteral("Moved.tolvi"));
    // After the deletion the row points to the place below .deleted, so the path has to be asked
    // for again; s.path no longer exists. The id inside the moved folder is what ties it to the
    // old row.
    ASSERT_TRUE(QDir().rename(await(repo.get(s.id))->path, moved));
    const ProjectSummary again = await(repo.registerFolder(moved));
    EXPECT_EQ(again.path, moved);
    EXPECT_FALSE(again.deletedAt);
    EXPECT_EQ(await(repo.list()).size(), 1);
    EXPECT_TRUE(await(repo.listDeleted()).isEmpty());
}

TEST_F(ProjectRepositoryTest, AFailedFolderMoveLeavesTheRowAsItWas)
{
    const ProjectSummary p = await(repo.create(QStringLiteral("Moved away"), format::ProjectType::Novel));
    // With the folder gone, the move on disk must fail. The row may then not be marked as deleted,
    // or it would name a place where nothing lies. Comparing whole summaries catches a change in
    // any field.
    ASSERT_TRUE(QDir(p.path).removeRecursively());
    EXPECT_TRUE(awaitError<UserError>(repo.deleteProject(p.id)).contains(QStringLiteral("Could not move")));
    EXPECT_EQ(*await(repo.get(p.id)), p);

    const ProjectSummary q = await(repo.create(QStringLiteral("Gone"), format::ProjectType::Novel));
    await(repo.deleteProject(q.id));
    const ProjectSummary deleted = *await(repo.get(q.id));
    // The same from the other side: a restore that cannot move the folder must leave the project
    // deleted, with its old path below .deleted.
    ASSERT_TRUE(QDir(deleted.path).removeRecursively());
    EXPECT_TRUE(awaitError<UserError>(repo.restoreDeleted(q.id)).contains(QStringLiteral("Could not move")));
    EXPECT_EQ(*await(repo.get(q.id)), deleted);
}


// The repository goes after the operation took `steps` database steps (the
// database answers in order, so each round trip of the repository that stays
// lets it take one more); whatever it still waited for is answered after.
TEST_F(ProjectRepositoryTest, ARepositoryDestroyedAtAnyDatabaseStepEndsItsWorkQuietly)
{
    const ProjectSummary kept = await(repo.create(QStringLiteral("Kept"), format::ProjectType::Novel));
    using Operation = std::function<QCoro::Task<void>(ProjectRepository &, int)>;
    // The operations return different results, and ending() brings them to one task type so that
    // they fit one table. The rename takes the step number into its title, so each round asks for
    // a new one, from "Kept 0" to "Kept 3".
    const std::vector<std::pair<const char *, Operation>> operations = {
        {"create", [](ProjectRepository &r, int) { return ending(r.create(QStringLiteral("New"), format::ProjectType::Novel)); }},
        {"registerFolder", [&](ProjectRepository &r, int) { return ending(r.registerFolder(kept.path)); }},
        {"rename", [&](ProjectRepository &r, int n) { return ending(r.rename(kept.id, QStringLiteral("Kept %1").arg(n))); }},
        {"duplicate", [&](ProjectRepository &r, int) { return ending(r.duplicate(kept.id)); }},
    };
    for (const auto &[name, operation] : operations) {
        for (int steps = 0; steps < 4; ++steps) {
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(steps) + " steps");
            // A second repository over the same database and folder. The fixture's own one
            // outlives it and keeps making round trips after it is gone.
            auto doomed = std::make_unique<ProjectRepository>(db, projectsRoot(), clock);
            QCoro::Task<void> running = operation(*doomed, steps);
            for (int i = 0; i < steps; ++i)
                await(repo.get(kept.id));
            // The operation may be suspended at this point. When its database answer arrives
            // later, it must end without touching the destroyed repository.
            doomed.reset();
            // The limit of ten round trips turns a task that never ends into a failed check
            // instead of a test that hangs.
            for (int i = 0; i < 10 && !running.isReady(); ++i)
                await(repo.get(kept.id));
            EXPECT_TRUE(running.isReady());
        }
    }
    // The database still answers and the kept project still has its row after all the broken-off
    // operations.
    EXPECT_TRUE(await(repo.get(kept.id)));
}
