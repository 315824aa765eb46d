// The open document's holder on a small disk of its own (a tmpfs mounted in
// a mount namespace of this process): a full disk, a read-only folder and a
// kill while the disk is full, with the real database and project folder.

#include "../editorblocfixture.h"

#include "editor/ui/writescreen.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Mounting needs a mount namespace of the process's own, entered before any
// thread starts (unshare refuses a process with threads), so it is done while
// statics are made. Without root a user namespace maps this user to its root.
struct PrivateMounts
{
    bool ok = false;
    std::string why;
};

// Sends the text in a single write, because an id map in /proc can be written only once; a short
// count is reported as failure.
bool writeFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

PrivateMounts enterPrivateMounts()
{
    // Read before unshare: in a new user namespace without a map yet, both calls would give the
    // overflow id instead of the user's own.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0)
        return {false, std::string("unshare: ") + std::strerror(errno)};
    // The kernel fixes the order: a process without privileges may write gid_map only after
    // setgroups is denied. A map such as "0 1000 1" makes id 1000 outside appear as 0 inside, for
    // a range of one id.
    if (uid != 0
        && !(writeFile("/proc/self/setgroups", "deny") && writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
             && writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return {false, std::string("the user namespace's id maps: ") + std::strerror(errno)};
    // Nothing mounted here reaches the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return {false, std::string("making the mounts private: ") + std::strerror(errno)};
    return {true, {}};
}

// A refusal is kept as a value, so other tests in this program can still run and the fixture can
// say why it skips.
const PrivateMounts privateMounts = enterPrivateMounts();

QString supportFile(const QString &root)
{
    // SQLite creates a missing database file but not its folder.
    QDir().mkpath(root + u"/support"_s);
    return root + u"/support/tolvi.sqlite"_s;
}

// The support folder (database) and the projects folder on one disk, as a
// fresh TOLVI_HOME has them.
struct SmallDisk
{
    explicit SmallDisk(const QString &root) : root(root) {}
    // Members are built in this order and use the ones above: dbFile needs root and makes the
    // folder, db opens dbFile, and the repositories take db, the session and the clock. Moving one
    // up would hand it something not yet built.
    QString root;
    FakeClock clock;
    QString dbFile = supportFile(root);
    data::AppDatabase db{dbFile};
    data::ProjectRepository projects{db, root + u"/Documents"_s, clock};
    data::ProjectSession session{projects, {}, clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
};

class SmallDiskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping ends SetUp here but TearDown still runs, hence its checks for a missing bloc
        // and a mount that was not made.
        if (!privateMounts.ok)
            GTEST_SKIP() << "This test needs a small disk of its own, which it mounts in a mount namespace of its "
                            "own; this machine refused that ("
                         << privateMounts.why << ").";
        ASSERT_TRUE(mounted.isValid());
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mounted.path()).constData(), "tmpfs", 0, "size=8m"), 0)
            << std::strerror(errno);
        isMounted = true;
        // Only after the mount: this creates the support folder and database, which would
        // otherwise land in the folder beneath and be hidden by the tmpfs.
        disk = std::make_unique<SmallDisk>(mounted.path());
        project = await(disk->projects.create(u"Full"_s, format::ProjectType::Novel));
        await(disk->session.open(project));
        docId = *project.lastDocId;
        docPath = project.path + u"/text/"_s + docId + u".md"_s;
        bloc = std::make_unique<EditorBloc>(aiMarks, disk->binder, disk->documents, disk->plan, disk->session,
                                            disk->projects, disk->clock);
    }
    void TearDown() override
    {
        // The editor is closed while its repositories still exist, then bloc goes before the disk
        // it was built on, and the unmount comes last. MNT_DETACH takes the mount away even if
        // something still has a file open there.
        if (bloc)
            await(bloc->closeEditor());
        bloc.reset();
        disk.reset();
        if (isMounted)
            ::umount2(QFile::encodeName(mounted.path()).constData(), MNT_DETACH);
    }

    // Writes a filler file until the disk refuses with ENOSPC.
    void fill()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(4096, 'x');
        // A short write counts as progress; the loop goes on until a write reports an error, which
        // must be ENOSPC and not some other trouble.
        int error = 0;
        while (error == 0)
            if (::write(fd, chunk.constData(), size_t(chunk.size())) < 0)
                error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC) << std::strerror(error);
    }
    void freeSpace() { ASSERT_EQ(::unlink(QFile::encodeName(filler()).constData()), 0); }
    QString filler() const { return mounted.filePath(u"filler"_s); }

    void open(const QString &id)
    {
        // Taken before the request, so that a Ready state from an earlier opening cannot end the
        // wait.
        const int revision = bloc->state().docRevision;
        bloc->add(request(id));
        waitFor([&] {
            const EditorState &s = bloc->state();
            return s.docRevision != revision && s.docId == id && s.status == EditorStatus::Ready;
        }, 1000);
        ASSERT_EQ(bloc->state().status, EditorStatus::Ready);
    }
    void advance(std::chrono::milliseconds by)
    {
        disk->clock.advance(by);
        idle();
    }
    void idle()
    {
        // Lets pending work run, then gives a save in progress up to 200 more rounds. It returns
        // even if the save is still going, so callers check the state themselves.
        settle(120);
        for (int i = 0; i < 200 && bloc->state().saveStatus == SaveStatus::Saving; ++i)
            settle(10);
    }
    QString shownText() const
    {
        return plain(bloc->state().recovery ? *bloc->state().recovery : *bloc->current());
    }

    QTemporaryDir mounted;
    bool isMounted = false;
    std::unique_ptr<SmallDisk> disk;
    doubles::FakeAiMarks aiMarks;
    std::unique_ptr<EditorBloc> bloc;
    data::ProjectSummary project;
    QString docId;
    QString docPath;
};

} // namespace

TEST_F(SmallDiskTest, AFullDiskIsToldAsItIsAndTheTextIsSavedWhenSpaceReturnsWithoutAKey)
{
    open(docId);
    bloc->state().ops->insertText(u"Before the disk filled."_s);
    await(bloc->flushNow());
    ASSERT_EQ(bloc->state().saveStatus, SaveStatus::Saved);

    fill();
    bloc->state().ops->insertText(u" Typed on a full disk."_s);
    advance(400ms); // the journal's pause: its write fails
    ASSERT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Failed; }));
    const auto told = [&] { return saveFailedText(bloc->state().saveFailure); };
    ASSERT_TRUE(bloc->state().saveFailure);
    EXPECT_TRUE(bloc->state().saveFailure->diskFull);
    // The journal is a table in the database on the same full disk, so the message must not claim
    // that it holds the text.
    EXPECT_FALSE(bloc->state().saveFailure->journalHolds);
    EXPECT_TRUE(told().startsWith(u"Couldn't save: the disk is full. Tolvi keeps your text open here; free some "
                                  "space and it saves by itself. The application database"_s))
        << told().toStdString();
    EXPECT_TRUE(told().contains(u"because the disk is full"_s)) << told().toStdString();
    EXPECT_FALSE(told().contains(u"recovery journal"_s));

    advance(1300ms); // the autosave: the file cannot be written either
    idle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Failed);
    EXPECT_TRUE(bloc->state().saveFailure->diskFull) << told().toStdString();
    EXPECT_FALSE(told().contains(u"recovery journal"_s));
    EXPECT_FALSE(fileText(docPath).contains(u"full disk"_s));

    freeSpace();
    advance(EditorBloc::retryEvery + 100ms); // no key pressed
    EXPECT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Saved; }))
        << told().toStdString();
    EXPECT_FALSE(bloc->state().saveFailure);
    EXPECT_TRUE(fileText(docPath).contains(u"Before the disk filled. Typed on a full disk."_s));
    EXPECT_EQ(sqlite3(disk->dbFile, u"SELECT count(*) FROM journal_entries WHERE flushed = 0;"_s), u"0"_s);
}

TEST_F(SmallDiskTest, AReadOnlySupportFolderIsReportedAndRetried)
{
    open(docId);
    bloc->state().ops->insertText(u"Kept."_s);
    await(bloc->flushNow());
    const QByteArray support = QFile::encodeName(mounted.filePath(u"support"_s));
    // Only a mount can be made read-only this way, so the folder is first bound onto itself. The
    // flag needs a second call, because the first bind ignores MS_RDONLY. The projects folder
    // beside it stays writable.
    ASSERT_EQ(::mount(support.constData(), support.constData(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, support.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    bloc->state().ops->insertText(u" Typed while read-only."_s);
    advance(400ms);
    ASSERT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Failed; }));
    const QString told = saveFailedText(bloc->state().saveFailure);
    EXPECT_FALSE(bloc->state().saveFailure->diskFull);
    EXPECT_FALSE(bloc->state().saveFailure->journalHolds);
    EXPECT_TRUE(told.contains(u"is read-only or missing; make sure both are there and writable"_s)) << told.toStdString();
    EXPECT_FALSE(told.contains(u"recovery journal"_s));

    // Removing the bind mount uncovers the same folder, still writable.
    ASSERT_EQ(::umount2(support.constData(), 0), 0) << std::strerror(errno);
    advance(EditorBloc::retryEvery + 100ms);
    EXPECT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Saved; }))
        << saveFailedText(bloc->state().saveFailure).toStdString();
    EXPECT_TRUE(fileText(docPath).contains(u"Kept. Typed while read-only."_s));
}

// Run only as the child of the kill test below: types, saves, waits for the
// disk to be filled, types again until the failure is reported, and waits to
// be killed.
TEST(SmallDiskTypist, TypesUntilTheDiskIsFullAndIsKilled)
{
    // The parent joins the database file, the projects folder, the project id and the document id
    // with newlines. Without the variable the split gives one empty string, so an ordinary run
    // skips.
    const QStringList args = qEnvironmentVariable("TOLVI_FULL_TYPIST").split(u'\n');
    if (args.size() < 4)
        GTEST_SKIP() << "run by the kill test on a full disk";
    FakeClock clock;
    ChildRepositories child{args, clock};
    ASSERT_TRUE(child.openProject(args.at(2)));
    EditorBloc bloc(child.aiMarks, child.binder, child.documents, child.plan, child.session, child.projects, clock);
    bloc.add(request(args.at(3)));
    waitFor([&] { return bloc.state().status == EditorStatus::Ready; }, 1000);
    ASSERT_EQ(bloc.state().status, EditorStatus::Ready);
    bloc.state().ops->insertText(u"Saved before."_s);
    await(bloc.flushNow());
    // This part gets only as far as the journal: 400 ms passes the journal's pause but not the
    // autosave's.
    bloc.state().ops->insertText(u" Journalled before."_s);
    clock.advance(400ms);
    // The entry must be in the database before "ready" is printed, since the parent then fills the
    // disk.
    waitFor([&] { return sqlite3(args.at(0), u"SELECT count(*) FROM journal_entries WHERE flushed = 0;"_s) == u"1"_s; });
    std::puts("ready");
    // Output to a pipe is buffered, so without the flush the parent would wait for a word still
    // held here.
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) // the disk is full now
        return;
    bloc.state().ops->insertText(u" Typed while full."_s);
    clock.advance(400ms);
    waitFor([&] { return bloc.state().saveStatus == SaveStatus::Failed; }, 1000);
    // Both answers contain "failed", so the parent stops waiting in either case and then looks for
    // "not failed".
    std::puts(bloc.state().saveStatus == SaveStatus::Failed ? "failed" : "not failed");
    std::fflush(stdout);
    waitFor([] { return false; }, 1'000'000);
}

// A kill while the disk is full loses what was typed since it filled: the
// journal could take none of it. Everything before is offered back once
// there is room again.
TEST_F(SmallDiskTest, AKillWhileFullLosesOnlyWhatTheJournalCouldNotHold)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TOLVI_FULL_TYPIST"_s,
               QStringList{disk->dbFile, mounted.filePath(u"Documents"_s), project.id, docId}.join(u'\n'));
    child.setProcessEnvironment(env);
    // The child runs the same program, so its statics enter a mount namespace of its own. That
    // starts as a copy of this one, with the tmpfs already mounted, so both processes see the same
    // disk.
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=SmallDiskTypist.TypesUntilTheDiskIsFullAndIsKilled"_s});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    // Collects output until the word shows up or the child has ended; out is kept between calls
    // because a word may arrive in pieces.
    const auto until = [&](const char *word) {
        while (!out.contains(word) && child.state() == QProcess::Running) {
            child.waitForReadyRead(30000);
            out += child.readAllStandardOutput();
        }
        return out.contains(word);
    };
    ASSERT_TRUE(until("ready")) << out.constData();
    fill();
    child.write("go\n");
    ASSERT_TRUE(until("failed")) << out.constData();
    EXPECT_FALSE(out.contains("not failed")) << out.constData();
    // The kill gives the child no chance to save or close, and waiting for its end keeps it from
    // still writing when the document is opened here.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));

    freeSpace();
    open(docId);
    ASSERT_TRUE(bloc->state().recovery);
    // " Typed while full." is gone, while the journalled part comes back although it was not
    // flushed to the file.
    EXPECT_EQ(shownText(), u"Saved before. Journalled before."_s);
    EXPECT_TRUE(fileText(docPath).contains(u"Saved before."_s));
}
