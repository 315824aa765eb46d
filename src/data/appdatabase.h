#pragma once

#include "db/connection.h"
#include "db/table.h"

#include <QString>

#include <memory>

namespace tolvi::data {

// The application database "tolvi.sqlite": what belongs to this machine
// rather than to a project folder (the project library, the recovery journal,
// words per day, added names, applied changesets). One object for the whole
// run; the repositories share it.
//
// Every statement is asynchronous: it runs on the database worker thread (which
// owns the SQLite connection) and the awaiting coroutine resumes on the thread
// that made the AppDatabase. The file is opened, and created when new, at the
// first statement; a file of another schema version, or one that is not a
// readable SQLite database, is left untouched and every statement fails with
// one DatabaseError sentence that names it.
class AppDatabase
{
public:
    static constexpr int schemaVersion = 1;
    static constexpr QStringView fileName = u"tolvi.sqlite";

    // `path` is the database file; its folder must exist.
    explicit AppDatabase(QString path);
    // The file "tolvi.sqlite" in the application-support folder.
    static std::unique_ptr<AppDatabase> openDefault();

    db::Connection &connection() { return m_connection; }
    const QString &path() const { return m_connection.path(); }

    static const db::TableInfo &projects();
    static const db::TableInfo &journalEntries();
    static const db::TableInfo &writingDays();
    static const db::TableInfo &nameTerms();
    static const db::TableInfo &changesets();
    // In creation order.
    static QList<const db::TableInfo *> allSchemaEntities();

    // Runs one statement with positional "?" arguments.
    QCoro::Task<db::ResultSet> customStatement(QString sql, QVariantList params = {});

    // The only statement that writes writing_days: adds `words` to the day's
    // row, creating it when missing.
    static constexpr QStringView addWritingDaySql =
        u"INSERT INTO writing_days (project_id, day, words_added) VALUES (?, ?, ?) ON CONFLICT(project_id, day) "
        u"DO UPDATE SET words_added = words_added + excluded.words_added";

private:
    db::Connection m_connection;
};

} // namespace tolvi::data
