/*
 * Runs the library database against real SQLite files in a temporary directory and checks its
 * schema, the files it refuses, value conversion, transactions and errors. Statements give results
 * that are awaited: await hands back the value, and awaitError hands back the message of the
 * expected error. Rows go in through companions turned into value sets and come back through
 * fromRow. Where the file itself matters, the sqlite3 tool or a checksum looks at it independently
 * of the class under test. Tests that examine or reuse the file's bytes close the database first
 * by ending its scope.
 */
#include "data/appdatabase.h"
#include "data/rows.h"

#include "awaiting.h"
#include "printers.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// Runs one command in the sqlite3 shell and returns its output with the closing newline, so
// expected values need a "\n" too. The checks are EXPECT because googletest's ASSERT macros cannot
// be used in a function that returns a value.
QString sqlite3(const QString &file, const QString &command)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, command});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Hex digest of the whole file; comparing it before and after shows whether a single byte was
// changed.
QByteArray sha256(const QString &file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// A local time on one fixed day. Milliseconds default to 0, so such a value survives storage in
// whole seconds unchanged.
QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2025, 3, 7), QTime(h, m, s, ms));
}

// Fills every projects column that is NOT NULL without a default, so the result can be inserted as
// it stands. Tests change single members from there.
ProjectsCompanion project(const QString &id)
{
    ProjectsCompanion c;
    c.id = id;
    c.title = QStringLiteral("Book");
    c.type = QStringLiteral("novel");
    c.path = QStringLiteral("/p/Book.tolvi");
    c.createdAt = at(9, 0, 0);
    c.lastOpenedAt = at(10, 0, 0);
    // An empty optional is a value in its own right and stands for NULL; a member that is not set
    // at all is absent and leaves the column to its default.
    c.lastDocId = std::optional<QString>();
    return c;
}

// googletest builds a new fixture for each test, so each starts with an empty directory. A
// database declared in a test body is destroyed before dir, which means the file is closed before
// the directory is deleted.
class AppDatabaseTest : public ::testing::Test
{
protected:
    QString file() const { return dir.filePath(QStringLiteral("tolvi.sqlite")); }
    QTemporaryDir dir;
};

// The statements exactly as the schema must stand in every library file.
const char *const expectedSchema =
    R"(CREATE TABLE IF NOT EXISTS "projects" ("id" TEXT NOT NULL, "title" TEXT NOT NULL, "type" TEXT NOT NULL, )"
    R"("path" TEXT NOT NULL, "last_doc_id" TEXT NULL, "last_cursor_para" TEXT NULL, "last_cursor_offset" INTEGER NOT )"
    R"(NULL DEFAULT 0, "last_scroll" REAL NOT NULL DEFAULT 0.0, "last_input_mode" TEXT NOT NULL DEFAULT 'typed', )"
    R"("created_at" INTEGER NOT NULL, "last_opened_at" INTEGER NOT NULL, "last_backup_at" INTEGER NULL, )"
    R"("last_change_at" INTEGER NULL, "deleted_at" INTEGER NULL, PRIMARY KEY ("id"));)"
    "\n"
    R"(CREATE TABLE IF NOT EXISTS "journal_entries" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
    R"("project_id" TEXT NOT NULL, "doc_path" TEXT NOT NULL, "content" TEXT NOT NULL, "created_at" INTEGER NOT )"
    R"(NULL, "flushed" INTEGER NOT NULL DEFAULT 0 CHECK ("flushed" IN (0, 1)));)"
    "\n"
    "CREATE TABLE sqlite_sequence(name,seq);\n"
    R"(CREATE TABLE IF NOT EXISTS "writing_days" ("project_id" TEXT NOT NULL, "day" TEXT NOT NULL, "words_added" )"
    R"(INTEGER NOT NULL DEFAULT 0, PRIMARY KEY ("project_id", "day"));)"
    "\n"
    R"(CREATE TABLE IF NOT EXISTS "name_terms" ("project_id" TEXT NOT NULL, "term" TEXT NOT NULL, "source" TEXT )"
    R"(NOT NULL, "enabled" INTEGER NOT NULL DEFAULT 1 CHECK ("enabled" IN (0, 1)), PRIMARY KEY ("project_id", )"
    R"("term"));)"
    "\n"
    R"(CREATE TABLE IF NOT EXISTS "changesets" ("id" TEXT NOT NULL, "project_id" TEXT NOT NULL, "source" TEXT NOT )"
    R"(NULL, "request" TEXT NOT NULL, "scope" TEXT NOT NULL, "status" TEXT NOT NULL, "snapshot_id" TEXT NULL, )"
    R"("items_json" TEXT NOT NULL, "created_at" INTEGER NOT NULL, PRIMARY KEY ("id"));)"
    "\n";

} // namespace

TEST_F(AppDatabaseTest, CreatesTheSchemaOnceAndStampsVersionOne)
{
    {
        // The inner scope closes this database, so that the one opened further down meets a
        // finished file and must recognise its own schema.
        AppDatabase db(file());
        await(db::insert(db.connection(), AppDatabase::projects(), project(QStringLiteral("a1")).toValueSet()));
    }
    // The text is compared byte for byte, so the order of the tables and even the spacing count.
    // SQLite adds sqlite_sequence by itself with the first AUTOINCREMENT table, which is why it
    // follows journal_entries.
    EXPECT_EQ(sqlite3(file(), QStringLiteral(".schema")), QString::fromUtf8(expectedSchema));
    EXPECT_EQ(sqlite3(file(), QStringLiteral("PRAGMA user_version;")), QStringLiteral("1\n"));

    // Reopening creates nothing and keeps the row.
    AppDatabase again(file());
    const auto rs = await(db::select(again.connection(), AppDatabase::projects(), {}));
    ASSERT_EQ(rs.rows.size(), 1);
    EXPECT_EQ(sqlite3(file(), QStringLiteral(".schema")), QString::fromUtf8(expectedSchema));
}

TEST_F(AppDatabaseTest, RefusesAnotherSchemaVersionAndLeavesTheFileAlone)
{
    // The shell creates the file here, with a foreign table and version 2, before the class ever
    // sees it.
    sqlite3(file(), QStringLiteral("CREATE TABLE t(x); INSERT INTO t VALUES (1); PRAGMA user_version = 2;"));
    const QByteArray before = sha256(file());
    {
        AppDatabase db(file());
        // The refusal surfaces as the error of the first statement, even one as harmless as SELECT
        // 1. The message must give both the reason and the file.
        const QString message = awaitError<db::DatabaseError>(db.customStatement(QStringLiteral("SELECT 1;")));
        EXPECT_TRUE(message.contains(QStringLiteral("no schema upgrade is provided"))) << message.toStdString();
        EXPECT_TRUE(message.contains(file())) << message.toStdString();
        // Every later statement fails with the same sentence.
        EXPECT_EQ(awaitError<db::DatabaseError>(
                      db::select(db.connection(), AppDatabase::projects(), {})),
                  message);
    }
    // Equal digests mean that neither tables nor a new version stamp were written. The check comes
    // after the scope, so closing the database is covered as well.
    EXPECT_EQ(sha256(file()), before);
}

TEST_F(AppDatabaseTest, RefusesFilesThatAreNotReadableDatabases)
{
    // A real library with enough rows to span several pages, cut in half.
    {
        AppDatabase db(file());
        // The recursive query counts from 1 to 200. Each title is 100 random bytes in hex, thus
        // 200 characters, so the titles alone take 40,000 bytes and half the file still holds
        // several pages.
        await(db.customStatement(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
            "INSERT INTO projects (id, title, type, path, created_at, last_opened_at) "
            "SELECT 'p' || i, hex(randomblob(100)), 'novel', '/p', 0, 0 FROM n;")));
    }
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read after the database is closed, so the bytes are those of a file at rest.
    const QByteArray whole = f.readAll();
    f.close();

    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // The three fail at different depths. The text has no SQLite header. The truncated file has a
    // good header but lacks pages that it counts. The last one is exactly the 100-byte header,
    // without the rest of the first page.
    const Case cases[] = {
        {"plain text", QByteArray("Dear diary, this is not a database at all.\n").repeated(40)},
        {"truncated", whole.left(whole.size() / 2)},
        {"header only", whole.left(100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, named after it, so no case sees the leftovers of another.
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".sqlite"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        {
            AppDatabase db(path);
            const QString message = awaitError<db::DatabaseError>(
                db::select(db.connection(), AppDatabase::projects(), {}));
            EXPECT_TRUE(message.contains(path)) << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("not a SQLite database or is damaged"))) << message.toStdString();
        }
        // Even a damaged file must stay as it was, since its bytes may be all that is left to
        // recover from.
        EXPECT_EQ(sha256(path), QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha256).toHex());
    }
}

TEST_F(AppDatabaseTest, StoresDateTimesInWholeSecondsAndReadsThemBackLocal)
{
    AppDatabase db(file());
    auto c = project(QStringLiteral("a1"));
    c.lastOpenedAt = at(12, 0, 0, 750);
    // A time before 1970 shows the direction of rounding: -1500 ms is -1.5 s and must be stored as
    // -2, the second below. Cutting the fraction off would give -1.
    c.lastBackupAt = std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC));
    await(db::insert(db.connection(), AppDatabase::projects(), c.toValueSet()));

    EXPECT_EQ(sqlite3(file(), QStringLiteral("SELECT last_backup_at FROM projects;")), QStringLiteral("-2\n"));
    const auto rs = await(db::select(db.connection(), AppDatabase::projects(), {}));
    const Project p = Project::fromRow(rs, 0);
    // The 750 ms given above are gone after the round trip.
    EXPECT_EQ(p.lastOpenedAt, at(12, 0, 0));
    EXPECT_EQ(p.lastOpenedAt.timeSpec(), Qt::LocalTime);
    // QDateTime compares moments, so the UTC value that went in and the local one that comes out
    // can be equal; what differs is the lost half second.
    EXPECT_EQ(p.lastBackupAt, QDateTime::fromMSecsSinceEpoch(-2000));
    // Absent members took their defaults.
    EXPECT_EQ(p.lastInputMode, QStringLiteral("typed"));
    EXPECT_EQ(p.lastCursorOffset, 0);
    EXPECT_FALSE(p.lastDocId);
    EXPECT_FALSE(p.deletedAt);
}

TEST_F(AppDatabaseTest, InsertOrUpdateKeepsOneRowPerKey)
{
    AppDatabase db(file());
    NameTermsCompanion term;
    term.projectId = QStringLiteral("a1");
    term.term = QStringLiteral("Ada");
    term.source = QStringLiteral("manual");
    term.enabled = true;
    await(db::insertOrUpdate(db.connection(), AppDatabase::nameTerms(), term.toValueSet()));
    // The same key (a1, Ada) a second time must replace the row instead of failing or adding
    // another.
    await(db::insertOrUpdate(db.connection(), AppDatabase::nameTerms(), term.toValueSet()));
    auto rs = await(db::select(db.connection(), AppDatabase::nameTerms(), {}));
    ASSERT_EQ(rs.rows.size(), 1);
    EXPECT_EQ(NameTerm::fromRow(rs, 0), (NameTerm{QStringLiteral("a1"), QStringLiteral("Ada"), QStringLiteral("manual"), true}));

    ChangesetsCompanion cs;
    cs.id = QStringLiteral("c1");
    cs.projectId = QStringLiteral("a1");
    cs.source = QStringLiteral("ai");
    cs.request = QStringLiteral("tighten");
    cs.scope = QStringLiteral("chapter");
    cs.status = QStringLiteral("applied");
    cs.snapshotId = std::optional<QString>(QStringLiteral("s1"));
    cs.itemsJson = QStringLiteral("[]");
    cs.createdAt = at(9, 0, 0);
    await(db::insertOrUpdate(db.connection(), AppDatabase::changesets(), cs.toValueSet()));
    cs.status = QStringLiteral("undone");
    // The stored row has s1 here. Writing an empty optional must overwrite it with NULL, not leave
    // the old value standing.
    cs.snapshotId = std::optional<QString>();
    await(db::insertOrUpdate(db.connection(), AppDatabase::changesets(), cs.toValueSet()));
    rs = await(db::select(db.connection(), AppDatabase::changesets(), {}));
    ASSERT_EQ(rs.rows.size(), 1);
    const Changeset row = Changeset::fromRow(rs, 0);
    EXPECT_EQ(row.status, QStringLiteral("undone"));
    EXPECT_FALSE(row.snapshotId);

    // A plain insert of an existing key is the engine's error.
    EXPECT_FALSE(awaitError<db::DatabaseError>(
                     db::insert(db.connection(), AppDatabase::changesets(), cs.toValueSet()))
                     .isEmpty());
}

TEST_F(AppDatabaseTest, JournalIdsNeverComeBackAfterDeletes)
{
    AppDatabase db(file());
    JournalEntriesCompanion e;
    e.projectId = QStringLiteral("a1");
    e.docPath = QStringLiteral("text/x.md");
    e.content = QStringLiteral("Hello\n");
    e.createdAt = at(9, 0, 0);
    const qint64 first = await(db::insert(db.connection(), AppDatabase::journalEntries(), e.toValueSet()));
    const qint64 second = await(db::insert(db.connection(), AppDatabase::journalEntries(), e.toValueSet()));
    // With no condition every row is deleted. A plain integer key would then start again at 1;
    // AUTOINCREMENT remembers the highest id given out, so the third id must exceed the second.
    await(db::remove(db.connection(), AppDatabase::journalEntries(), {}, {}));
    const qint64 third = await(db::insert(db.connection(), AppDatabase::journalEntries(), e.toValueSet()));
    EXPECT_LT(first, second);
    EXPECT_GT(third, second);
    const auto rs = await(db::select(db.connection(), AppDatabase::journalEntries(), {}));
    ASSERT_EQ(rs.rows.size(), 1);
    // The companion left flushed unset, so the column's default of 0 is read as false.
    EXPECT_FALSE(JournalEntry::fromRow(rs, 0).flushed);
}

TEST_F(AppDatabaseTest, WritingDayStatementAddsToTheDay)
{
    AppDatabase db(file());
    // The parameters are project, day and words, in that order. The first run creates the row with
    // 30, the second meets the same key and adds 12, giving 42 in one row.
    const QString sql = AppDatabase::addWritingDaySql.toString();
    await(db.customStatement(sql, {QStringLiteral("a1"), QStringLiteral("2025-03-07"), 30}));
    await(db.customStatement(sql, {QStringLiteral("a1"), QStringLiteral("2025-03-07"), 12}));
    const auto rs = await(db::select(db.connection(), AppDatabase::writingDays(), {}));
    ASSERT_EQ(rs.rows.size(), 1);
    EXPECT_EQ(WritingDay::fromRow(rs, 0), (WritingDay{QStringLiteral("a1"), QStringLiteral("2025-03-07"), 42}));
}

// A save's statements commit together: a failure in the last one keeps none
// of the earlier ones, and the connection takes the next batch.
TEST_F(AppDatabaseTest, StepsRunTogetherKeepAllOrNone)
{
    AppDatabase db(file());
    const QString sql = AppDatabase::addWritingDaySql.toString();
    // A valid step that writes one row; the tests below put it first so that there is something to
    // undo when a later step fails.
    const db::Step day{sql, {QStringLiteral("a1"), QStringLiteral("2025-03-07"), 30}};
    const auto days = [&] { return await(db::select(db.connection(), AppDatabase::writingDays(), {})).rows.size(); };

    EXPECT_TRUE(awaitError<db::DatabaseError>(db.connection().executeTogether(
                    {day, db::Step{QStringLiteral("INSERT INTO no_such_table VALUES (1)"), {}}}))
                    .contains(QStringLiteral("no_such_table")));
    // The first step had succeeded by itself, so an empty table shows that it was rolled back with
    // the failing one.
    EXPECT_EQ(days(), 0);

    // One result comes back per step, in order. The SELECT already sees the 30 words added just
    // before it in the same batch.
    const QList<db::ResultSet> results = await(db.connection().executeTogether(
        {day, db::Step{QStringLiteral("SELECT words_added FROM writing_days"), {}}}));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].changes, 1);
    EXPECT_EQ(results[1].rows, (QList<QVariantList>{{qint64(30)}}));
    // No transaction is left open behind the batch: BEGIN would fail inside one.
    await(db.customStatement(QStringLiteral("BEGIN;")));
    await(db.customStatement(QStringLiteral("COMMIT;")));
    EXPECT_EQ(days(), 1);
}

// The thread that started a commit learns, without running its event loop,
// that the commit has ended and whether it was kept: a refused one must wake
// it too, or a save would stand still until the wait's limit.
TEST_F(AppDatabaseTest, ALandingTellsTheStartingThreadWhetherItsCommitWasKept)
{
    AppDatabase db(file());
    const db::Step day{AppDatabase::addWritingDaySql.toString(), {QStringLiteral("a1"), QStringLiteral("2025-03-07"), 30}};
    struct Case
    {
        const char *name;
        QList<db::Step> steps;
        bool kept;
    };
    const Case cases[] = {
        {"kept", {day}, true},
        {"refused", {day, db::Step{QStringLiteral("INSERT INTO no_such_table VALUES (1)"), {}}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting hands back two things: a landing to block on and the result to await. The
        // landing says whether the commit was kept, the result carries the values or the error.
        db::Connection::Started started = db.connection().startTogether(c.steps);
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(started.landing->wait(std::chrono::minutes(2)), c.kept);
        // The wait may last two minutes, so an end within one minute shows that the commit woke
        // the thread and not the time limit.
        EXPECT_LT(waited.elapsed(), 60'000);
        if (c.kept)
            EXPECT_EQ(await(std::move(started.result)).size(), 1);
        else
            EXPECT_FALSE(awaitError<db::DatabaseError>(std::move(started.result)).isEmpty());
    }
    EXPECT_EQ(await(db::select(db.connection(), AppDatabase::writingDays(), {})).rows.size(), 1);
}

TEST_F(AppDatabaseTest, ChecksValueSetsBeforeAnySqlRuns)
{
    AppDatabase db(file());
    auto c = project(QStringLiteral("a1"));
    // Resetting makes the member absent. The column is NOT NULL and has no default, so an insert
    // cannot do without it.
    c.lastOpenedAt.reset();
    c.lastChangeAt = std::optional<QDateTime>();   // NULL is fine where allowed
    try {
        await(db::insert(db.connection(), AppDatabase::projects(), c.toValueSet()));
        ADD_FAILURE() << "insert went ahead";
    } catch (const db::InvalidDataError &e) {
        // The list must hold exactly this one entry, so the NULL in lastChangeAt went through. The
        // failure carries the member's name, lastOpenedAt, not the column's, last_opened_at.
        EXPECT_EQ(e.failures(), (QList<db::IntegrityFailure>{
                                    {QStringLiteral("lastOpenedAt"), QStringLiteral("This value was required, but isn't present")}}));
    }

    // On update, absent members are fine but a present none is not.
    db::ValueSet bad;
    bad.set(QStringLiteral("title"), QVariant()).set(QStringLiteral("last_doc_id"), QVariant());
    // The last argument is true for an insert and false for an update, where missing columns
    // simply keep their values. Both entries are NULL, but last_doc_id allows that, so title alone
    // is reported.
    EXPECT_EQ(db::validateIntegrity(AppDatabase::projects(), bad, false),
              (QList<db::IntegrityFailure>{{QStringLiteral("title"), db::notNullableMessage.toString()}}));
    // For writing_days an empty insert gives no failures, although project_id and day are NOT NULL
    // without a default. An empty list is therefore no promise that the engine will take the row.
    EXPECT_TRUE(db::validateIntegrity(AppDatabase::writingDays(), {}, true).isEmpty());

    // Still no row: the refused insert did not reach the table.
    const auto rs = await(db::select(db.connection(), AppDatabase::projects(), {}));
    EXPECT_TRUE(rs.rows.isEmpty());
}

TEST_F(AppDatabaseTest, TruthColumnsAdmitOnlyZeroAndOne)
{
    AppDatabase db(file());
    // The set is filled by column name, past the companion, because that is how a 2 can get into a
    // column meant for true and false. The table's CHECK then has to stop it.
    db::ValueSet vs;
    vs.set(QStringLiteral("project_id"), QStringLiteral("a1"))
        .set(QStringLiteral("term"), QStringLiteral("Ada"))
        .set(QStringLiteral("source"), QStringLiteral("manual"))
        .set(QStringLiteral("enabled"), 2);
    EXPECT_TRUE(awaitError<db::DatabaseError>(db::insert(db.connection(), AppDatabase::nameTerms(), vs))
                    .contains(QStringLiteral("CHECK")));
}

// The worker's error travels back through the await of each statement
// builder, past the statement text it made on the way.
TEST_F(AppDatabaseTest, EngineErrorsFromEveryStatementReachTheCallerAndTheConnectionGoesOn)
{
    AppDatabase db(file());
    // Unquoted: SQLite reads an unknown double-quoted name as a string.
    const QString unknown = QStringLiteral("no_such_column = ?");
    // One value for the one question mark in the condition, shared by the select, the update and
    // the remove.
    const QVariantList params{1};
    db::Select select;
    select.where = unknown;
    select.params = params;
    db::ValueSet values;
    values.set(QStringLiteral("title"), QStringLiteral("Other"));
    const QList<QString> messages{
        awaitError<db::DatabaseError>(db::select(db.connection(), AppDatabase::projects(), select)),
        awaitError<db::DatabaseError>(db::update(db.connection(), AppDatabase::projects(), values, unknown, params)),
        awaitError<db::DatabaseError>(db::remove(db.connection(), AppDatabase::projects(), unknown, params)),
        awaitError<db::DatabaseError>(db.customStatement(QStringLiteral("SELECT * FROM no_such_table"))),
    };
    // The shared start of no_such_column and no_such_table, so one test fits all four messages.
    for (const QString &message : messages)
        EXPECT_TRUE(message.contains(QStringLiteral("no_such_")));

    // After four errors in a row the same connection must still write and read.
    await(db::insert(db.connection(), AppDatabase::projects(), project(QStringLiteral("a1")).toValueSet()));
    EXPECT_EQ(await(db::select(db.connection(), AppDatabase::projects(), {})).rows.size(), 1);
}

TEST(AppDatabaseRows, PrintForDiagnostics)
{
    const NameTerm t{QStringLiteral("a1"), QStringLiteral("Ada"), QStringLiteral("manual"), false};
    EXPECT_EQ(t.toString(), QStringLiteral("NameTerm(projectId: a1, term: Ada, source: manual, enabled: false)"));
    NameTermsCompanion c;
    c.term = QStringLiteral("Ada");
    // A companion prints unset members as absent and set ones with their value, so the two can be
    // told apart in a log. It also lists a rowid, which the row type does not print.
    EXPECT_EQ(c.toString(), QStringLiteral("NameTermsCompanion(projectId: Value.absent(), term: Value(Ada), "
                                           "source: Value.absent(), enabled: Value.absent(), rowid: Value.absent())"));
}

TEST_F(AppDatabaseTest, ReadsAliasedRowsAndRefusesNullsWhereNoneAreAllowed)
{
    AppDatabase db(file());
    await(db::insert(db.connection(), AppDatabase::projects(), project(QStringLiteral("a1")).toValueSet()));
    // The alias given here must be the one handed to fromRow, which uses it to find the columns
    // again.
    const QString columns = AppDatabase::projects().selectList(QStringLiteral("p"));
    auto rs = await(db.customStatement(QStringLiteral("SELECT %1 FROM projects AS p;").arg(columns)));
    const Project row = Project::fromRow(rs, 0, QStringLiteral("p"));
    EXPECT_EQ(row.id, QStringLiteral("a1"));
    EXPECT_EQ(row.createdAt, at(9, 0, 0));
    const json::Object map = row.toJson();
    // JSON carries milliseconds since the epoch, while the table stores whole seconds.
    EXPECT_EQ(map.value(u"createdAt").toInt(), at(9, 0, 0).toMSecsSinceEpoch());
    EXPECT_TRUE(map.value(u"lastDocId").isNull());
    EXPECT_EQ(map.value(u"lastScroll"), json::Value(0.0));

    // An outer join with no match gives NULL in every column.
    rs = await(db.customStatement(QStringLiteral("SELECT %1 FROM (SELECT 1) LEFT JOIN projects AS p ON 0;").arg(columns)));
    try {
        // The join yields one row in which every column is NULL. Reading it must throw at the
        // required id and name that column, instead of returning a project with an empty id.
        Project::fromRow(rs, 0, QStringLiteral("p"));
        ADD_FAILURE() << "a NULL id was read";
    } catch (const db::DatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("“id”"))) << e.message().toStdString();
    }
}
