// The AI marks store over real projects in a temporary library, opened in real
// sessions: the marks file byte for byte, the project queues, and the file's
// place outside the project's tracked files and backups.

#include "ai/aimarksrepository.h"

#include "data/awaiting.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/backupservice.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/localfsbackend.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <random>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::AiMarks;
using ai::AiMarksRepository;
using tolvi::test::await;

namespace {

// Runs `during` once, inside the next write of the marks file, while the
// operation that writes it still holds its project's queue.
struct Stall
{
    // Runs at most once per assignment, because the backend empties it before calling it. While it
    // is empty, writes go straight through.
    std::function<void()> during;
};

// Lets a test act while a marks operation is under way but its bytes are not yet on disk: the
// callback runs to its end before the real write starts.
class StallingBackend : public format::LocalFsBackend
{
public:
    StallingBackend(QString root, std::shared_ptr<Stall> stall)
        : LocalFsBackend(std::move(root)), m_stall(std::move(stall))
    {
    }
    void write(const QString &path, const QByteArray &bytes) override
    {
        // The exchange clears the callback before calling it, so a marks write that starts inside
        // the callback goes on to the disk instead of calling it again.
        if (path == AiMarksRepository::path && m_stall->during)
            std::exchange(m_stall->during, nullptr)();
        LocalFsBackend::write(path, bytes);
    }

private:
    std::shared_ptr<Stall> m_stall;
};

QSet<QString> ids(std::initializer_list<QString> list)
{
    return QSet<QString>(list);
}

// A program that does not finish in 20 seconds or exits with an error marks the test as failed and
// gives an empty string; the test itself goes on.
QString output(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Gives each test its own library with one open project. The marks file does not exist at the
// start, so a test either plants one with put() or lets the store create it.
class AiMarksStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = await(projects.create(u"Novel"_s, format::ProjectType::Novel));
        await(session.open(project));
        file = project.path + u"/.tolvi/local/ai_marks.json"_s;
    }

    // No value means that the file cannot be opened, which keeps a missing file apart from an
    // empty one.
    std::optional<QByteArray> bytes() const
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }
    QString text() const { return QString::fromUtf8(bytes().value_or("<no file>")); }
    // Makes the folder as well, since a test may plant content before the store has written
    // anything. A failed ASSERT leaves only this helper, not the test that called it.
    void put(const QByteArray &content) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // The file's bytes, hash and modification time, to show that nothing wrote it.
    QString fingerprint() const
    {
        // The hash alone would miss a rewrite with the same bytes; the two times catch that. The
        // file must be readable here, because the optional from bytes() is dereferenced unchecked.
        const QFileInfo info(file);
        if (!info.exists())
            return u"<no file>"_s;
        return QString::fromLatin1(QCryptographicHash::hash(*bytes(), QCryptographicHash::Sha256).toHex()) + u' '
            + QString::number(info.lastModified().toMSecsSinceEpoch()) + u' '
            + QString::number(info.metadataChangeTime().toMSecsSinceEpoch());
    }

    // The order of these members matters. They are built from top to bottom, and the database, the
    // projects, the session and the store each take something declared above them. They are
    // destroyed in reverse, so the folder is deleted last, after everything that works in it.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    std::shared_ptr<Stall> stall = std::make_shared<Stall>();
    // The factory copies the shared pointer, so setting stall->during in a test reaches the
    // backend of the session that SetUp has already opened.
    data::ProjectSession session{projects,
                                 [stall = stall](const QString &path) {
                                     return std::make_shared<StallingBackend>(path, stall);
                                 },
                                 clock};
    AiMarksRepository store{session};
    data::ProjectSummary project;
    QString file;
};

TEST_F(AiMarksStore, WithoutAFileReadsNothingAndOnlyRemoveWrites)
{
    EXPECT_TRUE(await(store.marksFor(u"d1"_s)).isEmpty());
    await(store.prune(u"d1"_s, ids({u"a"_s})));
    EXPECT_TRUE(await(store.take({{u"d1"_s, ids({u"a"_s})}})).isEmpty());
    EXPECT_FALSE(bytes().has_value()) << "prune and take of nothing write nothing";

    // Unlike the prune and the take above, a remove writes even when nothing was stored, and so
    // creates the file with an empty object.
    await(store.remove({{u"d1"_s, ids({u"a"_s})}}));
    EXPECT_EQ(text(), u"{}\n"_s);
}

TEST_F(AiMarksStore, WritesSortedIdsAndDropsEmptiedDocuments)
{
    // Three separate adds, out of order, show that an add merges with the stored ids instead of
    // replacing them.
    for (const QString &id : {u"b"_s, u"a"_s, u"c"_s})
        await(store.add({{u"d1"_s, ids({id})}}));
    EXPECT_EQ(text(), u"{\n  \"d1\": [\n    \"a\",\n    \"b\",\n    \"c\"\n  ]\n}\n"_s);
    EXPECT_EQ(await(store.marksFor(u"d1"_s)), ids({u"a"_s, u"b"_s, u"c"_s}));

    // UTF-16 order: the astral character (a surrogate pair from U+D83D)
    // sorts before U+FFFD, unlike code-point order. Odd document ids are
    // only keys: nothing makes a path of them.
    await(store.add({{u"note:../x/y"_s, ids({u"\uFFFD"_s, u"\U0001F600"_s, u"Z"_s})}}));
    EXPECT_EQ(text(), u"{\n  \"d1\": [\n    \"a\",\n    \"b\",\n    \"c\"\n  ],\n"
                      "  \"note:../x/y\": [\n    \"Z\",\n    \"\U0001F600\",\n    \"\uFFFD\"\n  ]\n}\n"_s);

    // Removing a and b from {a, b, c} leaves c, and the unknown document gets no key. Prune works
    // the other way round, keeping only the ids it is given: of the three stored ones Z stays, and
    // "gone" is not added.
    await(store.remove({{u"d1"_s, ids({u"a"_s, u"b"_s})}, {u"absent"_s, ids({u"a"_s})}}));
    await(store.prune(u"note:../x/y"_s, ids({u"Z"_s, u"gone"_s})));
    EXPECT_EQ(text(), u"{\n  \"d1\": [\n    \"c\"\n  ],\n  \"note:../x/y\": [\n    \"Z\"\n  ]\n}\n"_s);

    await(store.remove({{u"d1"_s, ids({u"c"_s})}}));
    await(store.prune(u"note:../x/y"_s, {}));
    EXPECT_EQ(text(), u"{}\n"_s) << "a document without marks has no key";
}

TEST_F(AiMarksStore, TakeRemovesOnlyWhatWasStored)
{
    // Planted unsorted and on one line, so the text expected after the take also shows that the
    // whole file is rewritten in sorted form, including d2, which was not asked for.
    put("{\"d1\": [\"c\", \"a\", \"b\"], \"d2\": [\"x\"]}");
    // The result is what was both asked for and stored: {a, q} against {a, b, c} gives a. Neither
    // q nor the unknown d3 appears in it.
    const AiMarks taken = await(store.take({{u"d1"_s, ids({u"a"_s, u"q"_s})}, {u"d3"_s, ids({u"x"_s})}}));
    EXPECT_EQ(taken, (AiMarks{{u"d1"_s, ids({u"a"_s})}}));
    EXPECT_EQ(text(), u"{\n  \"d1\": [\n    \"b\",\n    \"c\"\n  ],\n  \"d2\": [\n    \"x\"\n  ]\n}\n"_s);

    const QString before = fingerprint();
    // The fake clock does not set file times, so a real pause is needed as well before the
    // fingerprints are compared.
    clock.advance(std::chrono::seconds(2));
    ::usleep(20000); // a rewrite would show in the modification time
    EXPECT_TRUE(await(store.take({{u"d1"_s, ids({u"q"_s})}, {u"d9"_s, ids({u"b"_s})}})).isEmpty());
    EXPECT_EQ(fingerprint(), before) << "a take of nothing stored writes nothing";
}

TEST_F(AiMarksStore, ClearEmptiesEvenAnUnreadableFileOrDropsOneDocument)
{
    // Valid JSON, but with a string where a list belongs. Clearing everything does not depend on
    // the old content, while clear() with a document id fails on such a file, as a later test
    // shows.
    put("{\"d\": \"x\"}");
    await(store.clear());
    EXPECT_EQ(text(), u"{}\n"_s);

    await(store.add({{u"d1"_s, ids({u"a"_s})}, {u"d2"_s, ids({u"b"_s})}}));
    await(store.clear(u"d1"_s));
    EXPECT_EQ(text(), u"{\n  \"d2\": [\n    \"b\"\n  ]\n}\n"_s);
}

// What cannot be read as JSON only decorated the margin: it reads as no marks
// and the next write replaces it.
TEST_F(AiMarksStore, UnreadableFilesAreNoMarks)
{
    const struct
    {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"not JSON", "{\"d1\": [\"a\""},
        {"bad UTF-8", "{\"d1\": [\"\xff\xfe\"]}"},
        {"nested past the cap", "{\"d1\": " + QByteArray(300, '[') + QByteArray(300, ']') + "}"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.content);
        EXPECT_TRUE(await(store.marksFor(u"d1"_s)).isEmpty());
        // The first case holds a readable "a" under d1 before it breaks off, yet only d2 is in the
        // new file: nothing is salvaged from the old content.
        await(store.add({{u"d2"_s, ids({u"n"_s})}}));
        EXPECT_EQ(text(), u"{\n  \"d2\": [\n    \"n\"\n  ]\n}\n"_s);
    }
}

TEST_F(AiMarksStore, JsonOfAnotherShapeFailsTheOperationAndKeepsTheFile)
{
    const QByteArray cases[] = {
        "{\"d\": \"x\"}",
        "[\"a\"]",
        "{\"d\": [\"a\", 1]}",
        "{\"d\": {\"a\": true}}",
    };
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.toStdString());
        put(content);
        // Issued back to back: the failure must not stop the queue.
        auto adding = store.add({{u"d"_s, ids({u"a"_s})}});
        // Clearing a single document has to keep the others, so it reads the file first and meets
        // the same error as the add.
        auto clearing = store.clear(u"other"_s);
        const QString message = test::awaitError<ParseError>(std::move(adding));
        EXPECT_TRUE(message.contains(u"\u201C.tolvi/local/ai_marks.json\u201D"_s)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(u'.')) << message.toStdString();
        EXPECT_EQ(bytes(), content) << "nothing written";
        EXPECT_THROW(await(std::move(clearing)), ParseError) << "the next operation ran and read the same file";
        EXPECT_THROW(await(store.marksFor(u"d"_s)), ParseError);
    }
}

TEST_F(AiMarksStore, ReadsRepeatsAndLargeFilesWhole)
{
    // Repeated ids count once and are written once.
    put("{\"d\": [\"b\", \"a\", \"b\", \"a\"]}");
    EXPECT_EQ(await(store.marksFor(u"d"_s)), ids({u"a"_s, u"b"_s}));
    await(store.add({{u"d"_s, ids({u"c"_s})}}));
    EXPECT_EQ(text(), u"{\n  \"d\": [\n    \"a\",\n    \"b\",\n    \"c\"\n  ]\n}\n"_s);

    // About 10 MB of ids.
    QByteArray big = "{\"d\": [";
    // Each id is padded to 15 characters, such as fourteen p's and a 0 for the first. With quotes
    // and commas that makes 9,000,008 bytes, just above the size asserted below.
    const int count = 500000;
    for (int i = 0; i < count; ++i)
        big += (i ? ",\"" : "\"") + QByteArray::number(i).rightJustified(15, 'p') + '"';
    big += "]}";
    ASSERT_GT(big.size(), 9'000'000);
    put(big);
    EXPECT_EQ(await(store.marksFor(u"d"_s)).size(), count);
    await(store.add({{u"d"_s, ids({u"new"_s})}}));
    EXPECT_EQ(output(u"jq"_s, {u".d | length"_s, file}), QString::number(count + 1));
    // The buffer is released before the trim, which can only hand freed memory back to the system.
    big.clear();
    big.squeeze();
    // The parsed ids were freed, but the heap stays resident; later tests of
    // this program measure the peak size of a forked child, which inherits it.
    ::malloc_trim(0);
}

TEST_F(AiMarksStore, WithoutAProjectEveryOperationFailsAndEmptyOnesReturn)
{
    session.close();
    // Takes the task by value because awaiting it consumes it. The message is compared whole, so
    // each operation has to fail with the same text.
    const auto fails = [](auto task) {
        EXPECT_EQ(test::awaitError<StateError>(std::move(task)), u"No project open"_s);
    };
    fails(store.marksFor(u"d"_s));
    fails(store.add({{u"d"_s, ids({u"a"_s})}}));
    fails(store.remove({{u"d"_s, ids({u"a"_s})}}));
    fails(store.take({{u"d"_s, ids({u"a"_s})}}));
    fails(store.prune(u"d"_s, {}));
    fails(store.clear());
    // An empty map asks nothing of storage.
    await(store.add({}));
    await(store.remove({}));
    EXPECT_TRUE(await(store.take({})).isEmpty());
    // The count is asked of the class and not of this store; the failed calls above must leave no
    // queue behind.
    EXPECT_EQ(AiMarksRepository::busyProjects(), 0);
}

TEST_F(AiMarksStore, ARefusedWriteReachesTheCallerAndKeepsTheOldFile)
{
    // Creates the folder and a first file, so there is something to lock and an old content that
    // must survive.
    await(store.add({{u"d"_s, ids({u"a"_s})}}));
    const QByteArray before = *bytes();
    const QByteArray folder = QFile::encodeName(QFileInfo(file).path());
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    // Root writes into read-only folders; an immutable folder binds root too.
    int fd = -1;
    int flags = 0;
    if (::geteuid() == 0) {
        fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // The present flags are read first, so that only the immutable bit is added here and only
        // that bit is taken away again later.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) != 0) {
            ::close(fd);
            ::chmod(folder.constData(), 0755);
            // The descriptor and the folder's mode are restored before this point, since a skip
            // returns from the test at once.
            GTEST_SKIP() << "this file system keeps no immutable folders";
        }
    }
    // Both calls are started before either is awaited, so the read is already queued when the add
    // fails.
    auto adding = store.add({{u"d"_s, ids({u"b"_s})}});
    auto reading = store.marksFor(u"d"_s);
    const QString message = test::awaitError<format::StorageError>(std::move(adding));
    // The immutable flag has to go before the chmod, which the system refuses on an immutable
    // folder. Both are undone before the checks below, so the temporary folder can be deleted
    // whatever they find.
    if (fd >= 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        ::close(fd);
    }
    ::chmod(folder.constData(), 0755);
    EXPECT_TRUE(message.contains(u".tolvi/local/ai_marks.json"_s)) << message.toStdString();
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(await(std::move(reading)), ids({u"a"_s})) << "the queue goes on after the failure";
    EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::Files), QStringList{u"ai_marks.json"_s})
        << "no temporary file left";
}

// Each operation of a fixed pseudo-random run, as a call on `store`; takes
// and reads record what they gave.
struct Script
{
    // The first three kinds use only marks, and marksFor uses only docId. Both are filled for each
    // step, so the choice of kind does not change how many numbers are drawn.
    struct Step
    {
        int kind; // 0 add, 1 remove, 2 take, 3 marksFor
        AiMarks marks;
        QString docId;
    };
    QList<Step> steps;

    explicit Script(int n)
    {
        // The fixed seed gives the same steps on each run, so a failure can be repeated.
        std::mt19937 random(7);
        const QStringList docs{u"d1"_s, u"d2"_s, u"note:n"_s};
        for (int i = 0; i < n; ++i) {
            Step step{int(random() % 4), {}, docs[random() % 3]};
            // One or two rounds insert one to three ids each. With only three documents and eight
            // ids to draw from, the steps often touch the same marks, and running them in another
            // order would tend to change the results.
            const int documents = 1 + int(random() % 2);
            for (int d = 0; d < documents; ++d)
                for (int k = 1 + int(random() % 3); k > 0; --k)
                    step.marks[docs[random() % 3]].insert(u"p"_s + QString::number(random() % 8));
            steps.append(step);
        }
    }

    // The calls, each started before the one before it ended.
    std::vector<QCoro::Task<AiMarks>> start(AiMarksRepository &store) const
    {
        std::vector<QCoro::Task<AiMarks>> tasks;
        for (const Step &s : steps)
            tasks.push_back(call(store, s));
        return tasks;
    }
    // The step is taken by value, so the coroutine keeps its own copy while it waits. The store is
    // only referenced and must outlive the task.
    static QCoro::Task<AiMarks> call(AiMarksRepository &store, Step s)
    {
        switch (s.kind) {
        case 0: {
            auto adding = store.add(s.marks);
            co_await adding;
            co_return AiMarks();
        }
        case 1: {
            auto removing = store.remove(s.marks);
            co_await removing;
            co_return AiMarks();
        }
        case 2: {
            auto taking = store.take(s.marks);
            co_return co_await taking;
        }
        // The document id stays as a key even when its set is empty, so a read that finds nothing
        // differs from the empty map an add or a remove gives.
        default: {
            auto reading = store.marksFor(s.docId);
            const QSet<QString> found = co_await reading;
            AiMarks result;
            result.insert(s.docId, found);
            co_return result;
        }
        }
    }
};

TEST_F(AiMarksStore, CallsIssuedBackToBackRunInCallOrder)
{
    const Script script(200);
    const AiMarks first{{u"d1"_s, ids({u"held"_s})}};

    // One by one.
    QList<AiMarks> expected;
    // This run awaits each call before making the next, which gives the results and the final
    // bytes that the queued run must match.
    await(store.add(first));
    for (const Script::Step &s : script.steps)
        expected.append(await(Script::call(store, s)));
    const QByteArray sequential = bytes().value_or("<none>");
    // The second run has to start from the same state as the first, without a marks file.
    ASSERT_TRUE(QFile::remove(file));

    // All 200 issued while the first write still holds the queue; the caller
    // changes its own map afterwards, which the queued add must not see.
    std::vector<QCoro::Task<AiMarks>> tasks;
    // These tasks are created inside the callback but awaited after it has returned, so they need
    // a place outside it.
    std::optional<QCoro::Task<void>> lateAdd;
    std::optional<QCoro::Task<QSet<QString>>> readBack;
    std::optional<QCoro::Task<void>> lateRemove;
    // Runs inside the write of the add awaited further down. The steps are therefore queued behind
    // that add, just as they follow it in the first run.
    stall->during = [&] {
        tasks = script.start(store);
        AiMarks mine{{u"fresh"_s, ids({u"late"_s})}};
        // The read sits between this add and the remove, so it must see "late" alone, without
        // "changed". The remove then takes the document away again, which lets the final bytes
        // equal those of the first run.
        lateAdd.emplace(store.add(mine));
        readBack.emplace(store.marksFor(u"fresh"_s));
        mine[u"fresh"_s].insert(u"changed"_s);
        lateRemove.emplace(store.remove({{u"fresh"_s, ids({u"late"_s})}}));
        EXPECT_FALSE(tasks.back().isReady()) << "the calls wait behind the held write";
    };
    await(store.add(first));
    // An empty callback proves that the write was reached; otherwise no tasks would have been
    // made.
    ASSERT_FALSE(stall->during);
    QList<AiMarks> results;
    for (auto &task : tasks)
        results.append(await(std::move(task)));
    await(std::move(*lateAdd));
    await(std::move(*lateRemove));

    EXPECT_EQ(results, expected);
    EXPECT_EQ(await(std::move(*readBack)), ids({u"late"_s})) << "an add followed at once by a read";
    EXPECT_EQ(bytes().value_or("<none>"), sequential);
    EXPECT_EQ(AiMarksRepository::busyProjects(), 0) << "the queue table empties itself";
}

TEST_F(AiMarksStore, TwoProjectsDoNotWaitForEachOther)
{
    const data::ProjectSummary other = await(projects.create(u"Other"_s, format::ProjectType::Novel));
    // Has no backend factory of its own, so this session's writes do not pass through the stall.
    data::ProjectSession otherSession{projects, {}, clock};
    await(otherSession.open(other));
    AiMarksRepository otherStore{otherSession};

    bool otherDone = false;
    bool sameWaited = false;
    std::optional<QCoro::Task<QSet<QString>>> same;
    stall->during = [&] {
        auto adding = otherStore.add({{u"d"_s, ids({u"b"_s})}});
        auto reading = otherStore.marksFor(u"d"_s);
        // Queued behind the stalled add of the same project. It must later give {a}, which shows
        // that it ran after that write and not before.
        same.emplace(store.marksFor(u"d"_s));
        // The first project's write cannot go on until this callback returns. If the two projects
        // shared a queue, these calls would never be ready and the wait would end after its limit.
        otherDone = test::waitUntil([&] { return adding.isReady() && reading.isReady(); }, 2000);
        // Has to be noted here: once the callback returns, the write completes and the read may
        // become ready.
        sameWaited = !same->isReady();
        if (otherDone) {
            EXPECT_EQ(await(std::move(reading)), ids({u"b"_s}));
        }
    };
    await(store.add({{u"d"_s, ids({u"a"_s})}}));
    EXPECT_TRUE(otherDone) << "the other project's calls ended while this project's write was under way";
    EXPECT_TRUE(sameWaited) << "a call of the stalled project waits for its write";
    EXPECT_EQ(await(std::move(*same)), ids({u"a"_s}));
    EXPECT_EQ(output(u"jq"_s, {u"-c"_s, u"."_s, other.path + u"/.tolvi/local/ai_marks.json"_s}), u"{\"d\":[\"b\"]}"_s);
}

TEST_F(AiMarksStore, TheFileIsNoneOfTheFoldersTrackedFiles)
{
    await(store.add({{u"d"_s, ids({u"a"_s, u"b"_s})}}));
    // Leaves b in place, so the file has been written twice and still holds a mark when the checks
    // below look for it.
    await(store.take({{u"d"_s, ids({u"a"_s})}}));
    ASSERT_TRUE(bytes().has_value());

    const QString record = project.path + u"/.tolvi/local/"_s + session.folder().deviceId() + u"/written.json"_s;
    const QString tracked = output(u"jq"_s, {u"-c"_s, u"[.. | strings | select(test(\"ai_marks\"))] | length"_s, record});
    EXPECT_EQ(tracked, u"0"_s);
    EXPECT_NE(output(u"jq"_s, {u"-r"_s, u"tostring"_s, record}).indexOf(u"project.json"_s), -1) << "the record is read";
    EXPECT_TRUE(session.folder().externalChanges().isEmpty());

    data::BackupService backups{projects, clock};
    const QString zip = dir.filePath(u"novel.zip"_s);
    await(backups.backupProjectTo(project.id, zip));
    const QStringList names = output(u"unzip"_s, {u"-Z1"_s, zip}).split(u'\n');
    // Finding project.json shows that the list of names is real; an empty list would pass the
    // check for ai_marks as well.
    EXPECT_TRUE(std::any_of(names.cbegin(), names.cend(), [](const QString &n) { return n.endsWith(u"project.json"_s); }))
        << names.join(u' ').toStdString();
    EXPECT_FALSE(std::any_of(names.cbegin(), names.cend(), [](const QString &n) { return n.contains(u"ai_marks"_s); }))
        << names.join(u' ').toStdString();
}

} // namespace
