#pragma once

#include "appdatabase.h"
#include "projectrepository.h"
#include "projectsession.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/state/lifetime.h"
#include "format/codexentry.h"
#include "format/documenttext.h"
#include "format/projectfolder.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::data {

enum class DocKind { Binder, Note, Codex };

// What load() gives: the stored text and, when the journal holds newer
// unsaved text that differs from it, that text to offer back to the writer.
struct LoadedDocument
{
    QString title;
    format::DocumentText text;
    std::optional<format::DocumentText> recovery;

    bool operator==(const LoadedDocument &) const = default;
};

// The id names no document of the open project: a binder id not in the tree
// or of a node without a file, a plan note not in the index, a codex entry
// without a file. The message is "Document " + id + " not found".
// What save() gives back.
struct SavedDocument
{
    // The text as it was stored (a script document in the form its
    // ".fountain" file keeps), for a caller that holds the text to take.
    format::DocumentText text;
    // Words added today to the open project, as the save's commit left them.
    int wordsToday = 0;
};

// What the editor's save adds to the commit that save() makes before it
// writes the file.
struct SaveAlongside
{
    // Statements committed with the save's own (such as the resume position).
    QList<db::Step> steps;
    // Called once that commit holds the text, before the new file replaces
    // the old one (after, when the write failed first).
    std::function<void()> committed;
};

class DocumentNotFound : public UserError
{
public:
    explicit DocumentNotFound(const QString &id);
    const QString &id() const { return m_id; }

private:
    QString m_id;
};

// Reads and writes the text of one document of the open project by its id (a
// binder node id, "note:<id>" or "codex:<id>"), keeps the crash-recovery
// journal of unsaved text in journal_entries and counts the words added per
// day in writing_days.
//
// Threads: the UI thread; statements run on the database worker, folder work
// is synchronous. The set of documents that had their session snapshot and
// the last word count seen per id live only in memory for the whole run.
// Every task throws StateError "No project open" when no project is open,
// DocumentNotFound for an id that names nothing, and passes on errors of the
// folder, the snapshot store and the database unchanged.
class DocumentRepository
{
public:
    DocumentRepository(AppDatabase &db, ProjectSession &session, ProjectRepository &projects,
                       const Clock &clock = systemClock());

    // True when the id contains no ":".
    static bool isBinderId(QStringView id);

    QCoro::Task<LoadedDocument> load(QString id);
    // Keeps `text` as the one unflushed journal row of the document's path.
    QCoro::Task<void> journal(QString id, format::DocumentText text);
    // One commit holds the text as the journal row (unless the newest row
    // holds it already), the library's stamp, the day's words and what
    // `alongside` adds; it runs while the verified write prepares the new
    // file, which replaces the old one only once the commit has ended; then
    // the rows are marked flushed. A crash or a failed write thus leaves the
    // text to recover, and a retried save does not count the day's words
    // again. When that commit fails the file is still written, and the save
    // then fails with the commit's error.
    QCoro::Task<SavedDocument> saveWith(QString id, format::DocumentText text, SaveAlongside alongside);
    // saveWith() with nothing alongside; gives the text as stored.
    QCoro::Task<format::DocumentText> save(QString id, format::DocumentText text);
    QCoro::Task<void> discardJournal(QString id);
    void endSession(const QString &id);
    void endAllSessions();
    // Words added today (local date) to the open project; 0 without a project.
    QCoro::Task<int> wordsToday();

    // The local date of `wallMicros` as "YYYY-MM-DD", the key of writing_days.
    static QString dayOf(qint64 wallMicros);

private:
    struct Handle
    {
        QString title;
        QString path;
        DocKind kind;
    };

    Handle resolve(const QString &id) const;
    QString projectId() const;
    format::DocumentText readText(const Handle &handle) const;
    // Keeps another device's version of a binder document beside it.
    QCoro::Task<void> saveOtherVersion(QString id, Handle handle);
    // The statements that make `content` the one unflushed row of the path.
    QList<db::Step> journalSteps(const QString &project, const QString &path, const QString &content) const;
    static QString journalKey(const QString &project, const QString &path);
    // Keeps what a write of the document under `key` put in its file.
    std::function<void(const QByteArray &, const QString &)> remembering(const QString &key);
    // The verified write of the document's file (a codex entry's body inside
    // its entry), `encoded` being the text as the file keeps it.
    static format::DocumentText writeFile(const format::ProjectFolder &folder, const Handle &handle,
                                          const std::optional<format::CodexEntry> &entry,
                                          const format::DocumentText &text, const QString &encoded,
                                          const format::WriteHooks &hooks);

    AppDatabase &m_db;
    ProjectSession &m_session;
    ProjectRepository &m_projects;
    const Clock &m_clock;
    QSet<QString> m_snapshotted;
    QHash<QString, int> m_lastSeenWords;
    // The content of the newest unflushed row this run committed, per
    // project and path: a save of that very text needs no row of its own.
    QHash<QString, QString> m_journalled;
    // Per project and path, the last commit issued that changes its rows:
    // only that one's outcome tells what the newest row holds.
    QHash<QString, quint64> m_journalTickets;
    // The bytes and hash of the file this repository wrote last (per project
    // and path, as journalKey), so that the next save of it can tell a
    // change made elsewhere without hashing the file again.
    struct Written
    {
        QString key;
        QByteArray bytes;
        QString hash;
    };
    std::optional<Written> m_lastWritten;
    // Checked after each await: the database may answer after this is gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
