/*
 * Describes the tables of the application database and hands them to the connection as one schema.
 * The same TableInfo objects that callers get from the accessors also produce the CREATE
 * statements, so names and columns are written down once. Four tables carry a project_id that
 * matches projects.id by value only: no column declares a REFERENCES constraint, so removing a
 * project does not by itself remove its rows elsewhere.
 */
#include "appdatabase.h"

#include "common/appfolders.h"

namespace tolvi::data {

namespace {

using db::Column;
using db::ColumnKind;

// `name` is the SQL column and `field` its camel-case counterpart. `def` is raw SQL, so a text
// default brings its own quotes, as in "'typed'", while a number stands bare.
Column col(const char *name, const char *field, ColumnKind kind, bool nullable, const char *def = "",
           const char *constraint = "")
{
    Column c;
    c.name = QString::fromLatin1(name);
    c.field = QString::fromLatin1(field);
    c.kind = kind;
    c.nullable = nullable;
    c.defaultSql = QString::fromLatin1(def);
    c.constraint = QString::fromLatin1(constraint);
    return c;
}

// The version is a constant apart from the tables: changing a column changes the SQL made here but
// not the number, so the two have to be changed together.
db::Schema schema()
{
    db::Schema s;
    s.version = AppDatabase::schemaVersion;
    for (const db::TableInfo *t : AppDatabase::allSchemaEntities())
        s.createStatements << t->createStatement();
    return s;
}

} // namespace

AppDatabase::AppDatabase(QString path)
    : m_connection(std::move(path), schema())
{
}

std::unique_ptr<AppDatabase> AppDatabase::openDefault()
{
    return std::make_unique<AppDatabase>(AppFolders::support() + u'/' + fileName.toString());
}

// The function-local static is built once, at the first call, and lives until the program ends.
// allSchemaEntities() hands out its address on the strength of that, as it does for the other
// tables.
const db::TableInfo &AppDatabase::projects()
{
    static const db::TableInfo t{
        QStringLiteral("projects"),
        {
            col("id", "id", ColumnKind::Text, false),
            col("title", "title", ColumnKind::Text, false),
            col("type", "type", ColumnKind::Text, false),
            col("path", "path", ColumnKind::Text, false),
            col("last_doc_id", "lastDocId", ColumnKind::Text, true),
            col("last_cursor_para", "lastCursorPara", ColumnKind::Text, true),
            col("last_cursor_offset", "lastCursorOffset", ColumnKind::Integer, false, "0"),
            col("last_scroll", "lastScroll", ColumnKind::Real, false, "0.0"),
            col("last_input_mode", "lastInputMode", ColumnKind::Text, false, "'typed'"),
            col("created_at", "createdAt", ColumnKind::DateTime, false),
            col("last_opened_at", "lastOpenedAt", ColumnKind::DateTime, false),
            col("last_backup_at", "lastBackupAt", ColumnKind::DateTime, true),
            col("last_change_at", "lastChangeAt", ColumnKind::DateTime, true),
            col("deleted_at", "deletedAt", ColumnKind::DateTime, true),
        },
        {QStringLiteral("id")},
    };
    return t;
}

const db::TableInfo &AppDatabase::journalEntries()
{
    static const db::TableInfo t = [] {
        // SQLite takes AUTOINCREMENT only within the column's own PRIMARY KEY clause, so the key
        // is declared here and the table's key list stays empty. Ids of deleted entries are not
        // used again.
        Column id = col("id", "id", ColumnKind::Integer, false, "", "PRIMARY KEY AUTOINCREMENT");
        id.autoId = true;
        return db::TableInfo{
            QStringLiteral("journal_entries"),
            {
                id,
                col("project_id", "projectId", ColumnKind::Text, false),
                col("doc_path", "docPath", ColumnKind::Text, false),
                col("content", "content", ColumnKind::Text, false),
                col("created_at", "createdAt", ColumnKind::DateTime, false),
                col("flushed", "flushed", ColumnKind::Truth, false, "0", "CHECK (\"flushed\" IN (0, 1))"),
            },
            {},
        };
    }();
    return t;
}

// The key over project and day is what ON CONFLICT(project_id, day) in addWritingDaySql needs;
// without a matching unique key SQLite rejects that statement. With it, adding 30 to a day that
// holds 120 leaves one row with 150.
const db::TableInfo &AppDatabase::writingDays()
{
    static const db::TableInfo t{
        QStringLiteral("writing_days"),
        {
            col("project_id", "projectId", ColumnKind::Text, false),
            col("day", "day", ColumnKind::Text, false),
            col("words_added", "wordsAdded", ColumnKind::Integer, false, "0"),
        },
        {QStringLiteral("project_id"), QStringLiteral("day")},
        false,
    };
    return t;
}

// The source is not part of the key, so a project holds a term once, wherever it came from, while
// another project can have the same term with its own enabled flag.
const db::TableInfo &AppDatabase::nameTerms()
{
    static const db::TableInfo t{
        QStringLiteral("name_terms"),
        {
            col("project_id", "projectId", ColumnKind::Text, false),
            col("term", "term", ColumnKind::Text, false),
            col("source", "source", ColumnKind::Text, false),
            col("enabled", "enabled", ColumnKind::Truth, false, "1", "CHECK (\"enabled\" IN (0, 1))"),
        },
        {QStringLiteral("project_id"), QStringLiteral("term")},
    };
    return t;
}

const db::TableInfo &AppDatabase::changesets()
{
    static const db::TableInfo t{
        QStringLiteral("changesets"),
        {
            col("id", "id", ColumnKind::Text, false),
            col("project_id", "projectId", ColumnKind::Text, false),
            col("source", "source", ColumnKind::Text, false),
            col("request", "request", ColumnKind::Text, false),
            col("scope", "scope", ColumnKind::Text, false),
            col("status", "status", ColumnKind::Text, false),
            col("snapshot_id", "snapshotId", ColumnKind::Text, true),
            col("items_json", "itemsJson", ColumnKind::Text, false),
            col("created_at", "createdAt", ColumnKind::DateTime, false),
        },
        {QStringLiteral("id")},
    };
    return t;
}

// schema() creates just the tables listed here, so a new accessor has to be added to this list as
// well.
QList<const db::TableInfo *> AppDatabase::allSchemaEntities()
{
    return {&projects(), &journalEntries(), &writingDays(), &nameTerms(), &changesets()};
}

// The arguments are taken by value so that they live in the coroutine frame; references could
// dangle once the caller moves on while the statement is still pending.
QCoro::Task<db::ResultSet> AppDatabase::customStatement(QString sql, QVariantList params)
{
    auto awaited = m_connection.execute(std::move(sql), std::move(params));
    co_return co_await std::move(awaited);
}

} // namespace tolvi::data
