#include "connection.h"

#include "common/text/utf8.h"
#include "common/worker/worker.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace tolvi::data::db {

struct Connection::Landings
{
    std::mutex mutex;
    std::condition_variable ended;
    // Per commit waited for: whether it has ended, and whether it was kept.
    std::map<qint64, std::optional<bool>> commits;
    qint64 next = 0;

    qint64 add()
    {
        std::lock_guard lock(mutex);
        commits.emplace(++next, std::nullopt);
        return next;
    }
    void end(qint64 key, bool kept)
    {
        {
            std::lock_guard lock(mutex);
            const auto it = commits.find(key);
            if (it == commits.end())
                return;
            it->second = kept;
        }
        ended.notify_all();
    }
};

namespace {

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// QStringLiteral inside a coroutine body trips GCC 12 ("array used as
// initializer"), so coroutines build their texts through this.
QString lit(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

QString sqliteText(sqlite3 *db)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The cause of a failed write as the file system gave it: with the
// write-ahead log the files are open already, so a full or read-only disk
// shows as an I/O error whose system error tells which.
int causeOf(sqlite3 *db, int rc)
{
    if ((rc & 0xff) != SQLITE_IOERR)
        return rc & 0xff;
    switch (sqlite3_system_errno(db)) {
    case ENOSPC:
    case EDQUOT:
        return SQLITE_FULL;
    case EROFS:
    case EACCES:
    case EPERM:
        return SQLITE_READONLY;
    default:
        return SQLITE_IOERR;
    }
}

// A failed step as the writer can act on it: the causes a writer meets (a
// full or read-only disk, another program holding the file) are named with
// what to do, and SQLite's own text (or the system's) follows.
DatabaseError failure(const QString &databaseFile, int rc, int cause, const QString &causeText)
{
    const QString file = shown(databaseFile);
    const QString folder = shown(QFileInfo(file).absolutePath());
    QString sentence;
    switch (cause) {
    case SQLITE_FULL:
        sentence = QStringLiteral("The application database \u201c%1\u201d could not be written because the disk is "
                                  "full; free some space and try again (%2).")
                       .arg(file, causeText);
        break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        sentence = QStringLiteral("The application database \u201c%1\u201d could not be written because it or its "
                                  "folder \u201c%2\u201d is read-only or missing; make sure both are there and "
                                  "writable, and try again (%3).")
                       .arg(file, folder, causeText);
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        sentence = QStringLiteral("The application database \u201c%1\u201d is locked by another program; close that "
                                  "program and try again (%2).")
                       .arg(file, causeText);
        break;
    case SQLITE_IOERR:
        sentence = QStringLiteral("The application database \u201c%1\u201d could not be read or written because the "
                                  "disk reported an error; check the disk and try again (%2).")
                       .arg(file, causeText);
        break;
    default:
        sentence = QStringLiteral("The database statement failed (%1).").arg(causeText);
        break;
    }
    return DatabaseError(sentence, rc);
}

DatabaseError stepFailure(sqlite3 *db, int rc)
{
    const char *name = sqlite3_db_filename(db, "main");
    const int cause = causeOf(db, rc);
    // A full disk behind an I/O error carries the full disk's code, which
    // callers ask for (isDiskFull).
    return failure(QString::fromUtf8(name ? name : ""), cause == SQLITE_FULL ? SQLITE_FULL : rc, cause,
                   sqliteText(db));
}

// The handler's failures cross the worker as a reply of this shape, so that
// the result code reaches the caller with the sentence.
const QString failedKey = QStringLiteral("failed");
const QString codeKey = QStringLiteral("code");
// A commit's number among the Landings, 0 for none; a plain number, so the
// job stays a plain message.
const QString landingKey = QStringLiteral("landing");

// The reply's failure, thrown on the caller's thread; nothing when it is none.
void rethrowFailure(const QVariant &result)
{
    if (result.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = result.toMap();
    if (map.contains(failedKey))
        throw DatabaseError(map.value(failedKey).toString(), map.value(codeKey).toInt());
}

class Statement
{
public:
    Statement(sqlite3 *db, const QString &sql) : m_db(db)
    {
        const QByteArray utf8 = text::encodeUtf8(sql);
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, &tail) != SQLITE_OK)
            throw DatabaseError(QStringLiteral("The database could not run a statement (%1).").arg(sqliteText(db)));
        if (tail && *tail && QByteArray(tail).trimmed().size() > 0) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
            // One statement per call keeps a bound value from ever becoming
            // a second statement's text.
            throw DatabaseError(QStringLiteral("The database runs one statement at a time."));
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool writes() const { return !sqlite3_stmt_readonly(m_stmt); }

    void bind(const QVariantList &params)
    {
        if (params.size() != sqlite3_bind_parameter_count(m_stmt))
            throw DatabaseError(QStringLiteral("The database statement expected %1 values but was given %2.")
                                    .arg(sqlite3_bind_parameter_count(m_stmt))
                                    .arg(params.size()));
        for (int i = 0; i < params.size(); ++i) {
            const QVariant &v = params[i];
            const int at = i + 1;
            int rc = SQLITE_OK;
            if (v.isNull()) {
                rc = sqlite3_bind_null(m_stmt, at);
            } else {
                switch (v.typeId()) {
                case QMetaType::QString: {
                    const QByteArray utf8 = text::encodeUtf8(v.toString());
                    rc = sqlite3_bind_text(m_stmt, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                    break;
                }
                case QMetaType::Bool:
                    rc = sqlite3_bind_int64(m_stmt, at, v.toBool() ? 1 : 0);
                    break;
                case QMetaType::Int:
                case QMetaType::LongLong:
                case QMetaType::UInt:
                case QMetaType::Long:
                    rc = sqlite3_bind_int64(m_stmt, at, v.toLongLong());
                    break;
                case QMetaType::Double:
                case QMetaType::Float:
                    rc = sqlite3_bind_double(m_stmt, at, v.toDouble());
                    break;
                case QMetaType::QByteArray: {
                    const QByteArray b = v.toByteArray();
                    rc = sqlite3_bind_blob(m_stmt, at, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                    break;
                }
                default:
                    Q_ASSERT_X(false, "Statement::bind", "unsupported value type");
                    throw DatabaseError(QStringLiteral("The database cannot store a value of type %1.")
                                            .arg(QString::fromLatin1(v.typeName())));
                }
            }
            if (rc != SQLITE_OK)
                throw DatabaseError(QStringLiteral("The database could not take a value (%1).").arg(sqliteText(m_db)));
        }
    }

    ResultSet run()
    {
        ResultSet out;
        const int n = sqlite3_column_count(m_stmt);
        for (int c = 0; c < n; ++c)
            out.columns << QString::fromUtf8(sqlite3_column_name(m_stmt, c));
        for (;;) {
            const int rc = sqlite3_step(m_stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                throw stepFailure(m_db, rc);
            QVariantList row;
            row.reserve(n);
            for (int c = 0; c < n; ++c) {
                switch (sqlite3_column_type(m_stmt, c)) {
                case SQLITE_INTEGER:
                    row << QVariant(qint64(sqlite3_column_int64(m_stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    row << QVariant(sqlite3_column_double(m_stmt, c));
                    break;
                case SQLITE_TEXT: {
                    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
                    row << QVariant(QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, c)));
                    break;
                }
                case SQLITE_BLOB: {
                    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, c));
                    row << QVariant(QByteArray(p, sqlite3_column_bytes(m_stmt, c)));
                    break;
                }
                default:
                    row << QVariant();
                }
            }
            out.rows << row;
        }
        out.changes = sqlite3_changes64(m_db);
        return out;
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// Lives on the database worker thread with the connection it owns.
class DatabaseHandler : public WorkerHandler
{
public:
    DatabaseHandler(QString path, Schema schema, std::shared_ptr<Connection::Landings> landings)
        : m_path(std::move(path)), m_schema(std::move(schema)), m_landings(std::move(landings))
    {
    }
    ~DatabaseHandler() override { sqlite3_close_v2(m_db); }

    QVariant handle(const WorkerJob &job) override
    {
        // Told on every way out, kept or not, so that no waiter is left.
        struct Told
        {
            Connection::Landings *landings;
            qint64 key;
            bool kept = false;
            ~Told()
            {
                if (key != 0)
                    landings->end(key, kept);
            }
        } told{m_landings.get(), job.arguments.value(landingKey).toLongLong()};
        try {
            QVariant result = handleOne(job);
            told.kept = true;
            return result;
        } catch (const DatabaseError &error) {
            return QVariantMap{{failedKey, error.message()}, {codeKey, error.code()}};
        }
    }

private:
    QVariant handleOne(const WorkerJob &job)
    {
        ensureOpen();
        if (job.operation != u"together")
            return runOne(job.arguments);
        const QVariantList steps = job.arguments.value(QStringLiteral("steps")).toList();
        checkWritable();
        Statement(m_db, QStringLiteral("BEGIN IMMEDIATE;")).run();
        QVariantList results;
        try {
            for (const QVariant &step : steps)
                results << runOne(step.toMap(), true);
            Statement(m_db, QStringLiteral("COMMIT;")).run();
        } catch (...) {
            // SQLite may already have rolled back on its own (a full disk,
            // an I/O error); then there is no transaction left to end.
            if (!sqlite3_get_autocommit(m_db))
                sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
            throw;
        }
        return results;
    }

    [[noreturn]] void refuse(QString sentence)
    {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_refusal = std::move(sentence);
        throw DatabaseError(*m_refusal);
    }

    QString damaged(const QString &cause) const
    {
        return QStringLiteral("The application database “%1” is not a SQLite database or is damaged, so it was not "
                              "opened and was left unchanged; move it aside and start Tolvi again to begin a new "
                              "library (%2).")
            .arg(shown(m_path), cause);
    }

    qint64 single(const QString &sql)
    {
        Statement st(m_db, sql);
        const ResultSet rs = st.run();
        return rs.rows.isEmpty() || rs.rows[0].isEmpty() ? 0 : rs.rows[0][0].toLongLong();
    }

    void ensureOpen()
    {
        if (m_refusal)
            throw DatabaseError(*m_refusal);
        if (m_db)
            return;
        const bool existed = QFileInfo(m_path).size() > 0;
        const QByteArray file = QFile::encodeName(m_path);
        if (sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            const QString cause = sqliteText(m_db);
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            // Not remembered: a locked or unreachable file may open next time.
            throw DatabaseError(QStringLiteral("Could not open the application database “%1”; check that its folder "
                                               "exists and can be written (%2).")
                                    .arg(shown(m_path), cause));
        }
        sqlite3_extended_result_codes(m_db, 1);
        qint64 version = 0;
        try {
            version = single(QStringLiteral("PRAGMA user_version;"));
            if (existed) {
                // A truncated file can still show a valid header; the quick
                // check reads every page before anything is written.
                Statement st(m_db, QStringLiteral("PRAGMA quick_check;"));
                const ResultSet rs = st.run();
                const QString verdict = rs.rows.isEmpty() ? QString() : rs.rows[0].value(0).toString();
                if (verdict != u"ok")
                    refuse(damaged(verdict));
            }
        } catch (const DatabaseError &) {
            if (m_refusal)
                throw;
            refuse(damaged(sqliteText(m_db)));
        }
        if (version == 0) {
            for (const QString &sql : m_schema.createStatements)
                Statement(m_db, sql).run();
            Statement(m_db, QStringLiteral("PRAGMA user_version = %1;").arg(m_schema.version)).run();
        } else if (version != m_schema.version) {
            refuse(QStringLiteral("The application database “%1” has schema version %2, and no schema upgrade is "
                                  "provided for it (this version of Tolvi reads version %3), so it was not opened "
                                  "and was left unchanged; use the version of Tolvi that made it, or move it aside "
                                  "to begin a new library.")
                       .arg(shown(m_path))
                       .arg(version)
                       .arg(m_schema.version));
        }
        preferWriteAheadLog();
    }

    // A commit then appends to the write-ahead log and syncs it once, where
    // a rollback journal made, synced and removed a file of its own twice
    // per commit. Asked after the version check, which must leave a file of
    // another version unchanged; a file system that cannot share the log's
    // index (or a folder that is read-only now) keeps the rollback journal.
    void preferWriteAheadLog()
    {
        // Debian's SQLite overwrites every deleted page with zeros, which
        // doubles the writes of a journal row (its text in the clear in the
        // project's file as well) when the save that made it removes it; the
        // pages of a removed row go back to the free list and are taken by
        // the next row instead.
        sqlite3_exec(m_db, "PRAGMA secure_delete = FAST;", nullptr, nullptr, nullptr);
        try {
            Statement st(m_db, QStringLiteral("PRAGMA journal_mode = WAL;"));
            const ResultSet rs = st.run();
            m_writeAheadLog = !rs.rows.isEmpty() && rs.rows[0].value(0).toString() == u"wal";
        } catch (const DatabaseError &) {
            m_writeAheadLog = false;
        }
    }

    // With the log and its index open, writes would go on in a support
    // folder that has become read-only, where the rollback journal could not
    // be made; the library would then fail at the next start instead. A
    // write is refused as before, while the writer's text is still open.
    void checkWritable() const
    {
        if (!m_writeAheadLog)
            return;
        const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
        if (::access(folder.constData(), W_OK) == 0)
            return;
        const int error = errno;
        throw failure(m_path, SQLITE_READONLY, SQLITE_READONLY, QString::fromLocal8Bit(std::strerror(error)));
    }

    QVariantMap runOne(const QVariantMap &arguments, bool checked = false)
    {
        Statement st(m_db, arguments.value(QStringLiteral("sql")).toString());
        if (!checked && st.writes())
            checkWritable();
        st.bind(arguments.value(QStringLiteral("params")).toList());
        const ResultSet rs = st.run();
        QVariantList rows;
        rows.reserve(rs.rows.size());
        for (const QVariantList &r : rs.rows)
            rows << QVariant(r);
        return QVariantMap{{QStringLiteral("columns"), rs.columns},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("changes"), rs.changes}};
    }

    QString m_path;
    Schema m_schema;
    std::shared_ptr<Connection::Landings> m_landings;
    sqlite3 *m_db = nullptr;
    bool m_writeAheadLog = false;
    std::optional<QString> m_refusal;
};

ResultSet resultOf(const QVariantMap &m)
{
    ResultSet rs;
    rs.columns = m.value(lit("columns")).toStringList();
    const QVariantList rows = m.value(lit("rows")).toList();
    rs.rows.reserve(rows.size());
    for (const QVariant &r : rows)
        rs.rows << r.toList();
    rs.changes = m.value(lit("changes")).toLongLong();
    return rs;
}

} // namespace

DatabaseError::DatabaseError(QString message, int code)
    : UserError(std::move(message))
    , m_code(code)
{
}

bool DatabaseError::isDiskFull() const
{
    return (m_code & 0xff) == SQLITE_FULL;
}

Connection::Connection(QString path, Schema schema)
    : m_path(std::move(path)), m_landings(std::make_shared<Landings>())
{
    QString p = m_path;
    m_worker = std::make_unique<Worker>(QStringLiteral("the database worker"), [p, schema, landings = m_landings] {
        return std::make_unique<DatabaseHandler>(p, schema, landings);
    });
}

Connection::Landing::Landing(std::shared_ptr<Landings> landings, qint64 key)
    : m_landings(std::move(landings)), m_key(key)
{
}

Connection::Landing::~Landing()
{
    std::lock_guard lock(m_landings->mutex);
    m_landings->commits.erase(m_key);
}

bool Connection::Landing::wait(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_landings->mutex);
    const auto &commit = m_landings->commits[m_key];
    m_landings->ended.wait_for(lock, limit, [&] { return commit.has_value(); });
    return commit.value_or(false);
}

Connection::Started Connection::startTogether(QList<Step> steps)
{
    const qint64 key = m_landings->add();
    auto landing = std::make_unique<Landing>(m_landings, key);
    return Started{together(std::move(steps), key), std::move(landing)};
}

Connection::~Connection() = default;

QCoro::Task<ResultSet> Connection::execute(QString sql, QVariantList params)
{
    QVariantMap arguments;
    arguments.insert(lit("sql"), sql);
    arguments.insert(lit("params"), params);
    auto replyTask = m_worker->request(lit("exec"), arguments);
    const WorkerReply reply = co_await std::move(replyTask);
    if (!reply.ok)
        throw DatabaseError(reply.error);
    rethrowFailure(reply.result);
    co_return resultOf(reply.result.toMap());
}

QCoro::Task<QList<ResultSet>> Connection::executeTogether(QList<Step> steps)
{
    return together(std::move(steps), 0);
}

QCoro::Task<QList<ResultSet>> Connection::together(QList<Step> steps, qint64 landingKey)
{
    QVariantList list;
    list.reserve(steps.size());
    for (const Step &step : steps)
        list << QVariant(QVariantMap{{lit("sql"), step.sql}, {lit("params"), step.params}});
    QVariantMap arguments;
    arguments.insert(lit("steps"), list);
    if (landingKey != 0)
        arguments.insert(lit("landing"), landingKey);
    auto replyTask = m_worker->request(lit("together"), arguments);
    const WorkerReply reply = co_await std::move(replyTask);
    if (!reply.ok)
        throw DatabaseError(reply.error);
    rethrowFailure(reply.result);
    QList<ResultSet> results;
    const QVariantList replies = reply.result.toList();
    results.reserve(replies.size());
    for (const QVariant &one : replies)
        results << resultOf(one.toMap());
    co_return results;
}

} // namespace tolvi::data::db
