#pragma once

#include "appdatabase.h"
#include "projectrepository.h"
#include "projectsession.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/state/lifetime.h"
#include "format/documenttext.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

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
    // Verified write of the file; the journal rows are marked flushed only
    // after it succeeded, so a failed save leaves the text to recover.
    // Gives the text as it was stored (a script document in the form its
    // ".fountain" file keeps), for a caller that holds the text to take.
    // `alongside` (such as the resume position) is committed with the save's
    // own statements, after the file was written.
    QCoro::Task<format::DocumentText> save(QString id, format::DocumentText text, QList<db::Step> alongside = {});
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

    AppDatabase &m_db;
    ProjectSession &m_session;
    ProjectRepository &m_projects;
    const Clock &m_clock;
    QSet<QString> m_snapshotted;
    QHash<QString, int> m_lastSeenWords;
    // Checked after each await: the database may answer after this is gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
