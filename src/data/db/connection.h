#pragma once

#include "common/errors.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <memory>

namespace tolvi {
class Worker;
}

namespace tolvi::data::db {

// A statement failed in the database, or the database file could not be
// opened. The message is a complete sentence naming the file where it matters.
class DatabaseError : public UserError
{
public:
    // `code` is SQLite's extended result code, 0 when SQLite gave none.
    explicit DatabaseError(QString message, int code = 0);

    int code() const { return m_code; }
    // The disk of the database file has no space left.
    bool isDiskFull() const;

private:
    int m_code = 0;
};

// One statement with its positional "?" arguments.
struct Step
{
    QString sql;
    QVariantList params;
};

// The tables a new file gets and the version it is stamped with.
struct Schema
{
    int version = 1;
    QStringList createStatements;   // run in order on a new file
};

// What a statement gave back. Values are QString (TEXT), qint64 (INTEGER),
// double (REAL), QByteArray (BLOB) or a null QVariant (NULL).
struct ResultSet
{
    QStringList columns;
    QList<QVariantList> rows;
    qint64 changes = 0;   // rows written by an INSERT, UPDATE or DELETE
};

// One SQLite file, owned by a database worker thread: the connection is opened
// there at the first statement and used only there, and statements run one at
// a time in the order they were issued. Every call is asynchronous and
// resumes on the thread that made the Connection (the UI thread); a failure
// throws DatabaseError.
//
// Opening: "PRAGMA user_version" 0 is a new file, which gets the schema's
// tables and then its version; the schema's own version needs nothing; any
// other version, a file that is not SQLite, or one that fails SQLite's quick
// check, refuses the file without writing to it, and every statement then
// fails with that sentence.
//
// Parameters are bound, never spliced into the text: QString, integers, bool
// (as 0 or 1), double, QByteArray and a null QVariant.
class Connection
{
public:
    Connection(QString path, Schema schema);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    const QString &path() const { return m_path; }

    QCoro::Task<ResultSet> execute(QString sql, QVariantList params = {});
    // Runs the steps in order in one transaction, so that they cost one
    // commit (each commit syncs the file several times); when one fails,
    // none of them is kept. The results are in the steps' order.
    QCoro::Task<QList<ResultSet>> executeTogether(QList<Step> steps);

    struct Landings;
    // Tells the thread that started a commit, without its event loop, when
    // the commit has ended: work that must follow the commit (a file that
    // may replace its older copy only once the commit holds the text) waits
    // here while it does its own part meanwhile.
    class Landing
    {
    public:
        Landing(std::shared_ptr<Landings> landings, qint64 key);
        ~Landing();
        Landing(const Landing &) = delete;
        Landing &operator=(const Landing &) = delete;
        // Blocks until the commit has ended (at most `limit`); true when it
        // was kept. The task's result stays the word on the outcome.
        bool wait(std::chrono::milliseconds limit) const;

    private:
        std::shared_ptr<Landings> m_landings;
        qint64 m_key;
    };
    struct Started
    {
        QCoro::Task<QList<ResultSet>> result;
        std::unique_ptr<Landing> landing;
    };
    // executeTogether(), started at once, with its Landing.
    Started startTogether(QList<Step> steps);

private:
    QCoro::Task<QList<ResultSet>> together(QList<Step> steps, qint64 landingKey);

    QString m_path;
    std::shared_ptr<Landings> m_landings;
    std::unique_ptr<Worker> m_worker;
};

} // namespace tolvi::data::db
