#pragma once

#include "appdatabase.h"
#include "changeset.h"
#include "projectrepository.h"
#include "projectsession.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/state/lifetime.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tolvi::data {

// An item that could not be applied. The message is
// "Could not apply \"<title>\": <reason>", the reason one lower-case clause
// such as "the text changed since the search", "the paragraph is gone" or, for
// a text or insert item whose path is not the file its document id lives in,
// "the file does not belong to that document".
class ChangesetApplyException : public UserError
{
public:
    ChangesetApplyException(ChangesetItemPtr item, QString reason);
    const ChangesetItemPtr &item() const { return m_item; }
    const QString &reason() const { return m_reason; }

private:
    ChangesetItemPtr m_item;
    QString m_reason;
};

struct AppliedChangeset
{
    QString changesetId;
    QStringList writtenPaths;                    // written or deleted, in staging's order
    int appliedCount = 0;
    QMap<QString, QSet<QString>> aiWritten;      // document id -> paragraph ids; no empty sets
    QMap<QString, QSet<QString>> aiTaken;        // no supported item takes marks away: empty
    QStringList codexProblems;                   // codex files passed over as unreadable, one sentence each
};

// Applies the accepted items of a changeset to the open project as one unit:
// every item is staged in memory against the files as they are now, then one
// snapshot is taken and the changed files are written with verified writes; a
// failed write puts the changed files back from that snapshot. The applied
// changeset is stored in the changesets table with the digests of what it
// wrote, so it can be undone while nobody has changed those files since.
//
// Holds no state between calls; UI thread. Every call fails with StateError
// "No project open" when no project is open.
class ChangesetApplier
{
public:
    ChangesetApplier(AppDatabase &db, ProjectSession &session, ProjectRepository &projects,
                     const Clock &clock = systemClock());

    // Throws ChangesetApplyException for an item that cannot be staged (then
    // nothing is written or stored) or a write that failed (the files are
    // restored and no row is stored). A failure storing the row reaches the
    // caller unchanged, with the files as written.
    QCoro::Task<AppliedChangeset> apply(Changeset changeset, QSet<QString> acceptedIds);
    // True exactly when the stored changeset of the open project is applied
    // and every file it wrote still has the digest it left (a deleted file is
    // still absent). A stored document that does not parse or lacks "after"
    // gives false.
    QCoro::Task<bool> canUndo(QString changesetId);
    QCoro::Task<bool> undo(QString changesetId);

    // Text and codex changes (phase 0) stage before status changes (phase 1);
    // within a phase the given order holds.
    static QList<ChangesetItemPtr> applyOrder(const QList<ChangesetItemPtr> &items);
    static int phase(const ChangesetItem &item);

private:
    struct StoredRow;
    QCoro::Task<std::optional<StoredRow>> undoableRow(QString changesetId);

    AppDatabase &m_db;
    ProjectSession &m_session;
    ProjectRepository &m_projects;
    const Clock &m_clock;
    // Checked after each await: the database may answer after this is gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
