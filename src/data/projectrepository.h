#pragma once

#include "appdatabase.h"
#include "projectsummary.h"

#include "common/clock.h"
#include "common/state/lifetime.h"
#include "format/projectfolder.h"
#include "format/projecttype.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace tolvi::data {

// The library of projects: the rows of the projects table and the project
// folders under one projects root. The library is the table, never a scan of
// the root; a row may point to a folder anywhere on disk.
//
// Threads: use it from the thread that made the AppDatabase (the UI thread).
// Database statements run on the database worker and are awaited; folder work
// (creating, copying, renaming, reading and writing project files) is
// synchronous on the caller's thread, between awaits.
//
// Taking a free folder claims it on the disk at once (an exclusive mkdir, or a
// rename that never replaces), so two operations that take a folder for the
// same title can never end in the same one, whether they overlap here or run
// in another process.
//
// Errors: UserError sentences (a project id without a row, a folder that
// cannot be created or moved); the project folder's own errors
// (ParseError "Missing project.json", StorageError) and DatabaseError pass
// through unchanged.
class ProjectRepository
{
public:
    // `root` is the absolute projects folder. The clock gives every stamp
    // ("now", local time in the database).
    ProjectRepository(AppDatabase &database, QString root, const Clock &clock = systemClock());

    const QString &root() const { return m_root; }

    // The row with that id, deleted or not.
    QCoro::Task<std::optional<ProjectSummary>> get(QString id);
    // Live rows, last opened first; rows opened within the same second list
    // newest row first.
    QCoro::Task<QList<ProjectSummary>> list();
    // Deleted rows, most recently deleted first (ties newest row first).
    QCoro::Task<QList<ProjectSummary>> listDeleted();
    QCoro::Task<std::optional<ProjectSummary>> lastOpened();

    // A new project in a free folder for `title`; the row keeps the title as
    // given. A failure removes the folder it was making.
    QCoro::Task<ProjectSummary> create(QString title, format::ProjectType type);
    // Adopts a folder that already holds a project (`register` in the
    // library's own words). A row of the same id is brought back to life at
    // this path.
    QCoro::Task<ProjectSummary> registerFolder(QString path);
    // Creates an empty free folder for `title` and returns its absolute path;
    // no row.
    QString newProjectFolder(const QString &title) const;
    // Moves the folder `from` (under the projects root) to the first free
    // name for `title`, as newProjectFolder would have claimed it, without
    // ever replacing what is there, and returns the new absolute path.
    // Throws UserError when it cannot be moved.
    QString moveToFreeFolder(const QString &from, const QString &title) const;
    QCoro::Task<void> rename(QString id, QString title);
    // A copy titled "<title> (copy)" without snapshots or per-device state.
    // A failure part-way removes the copy's folder and leaves no row.
    QCoro::Task<ProjectSummary> duplicate(QString id);
    // Moves the folder to "<root>/.deleted/<folder name>-<ms>"; the row stays.
    QCoro::Task<void> deleteProject(QString id);
    // Takes back a project that was just made for work that then failed (an
    // import): its row and its folder go, with no copy under ".deleted",
    // since the writer never saw it. Nothing happens when there is no row.
    QCoro::Task<void> discardNew(QString id);
    // Moves a deleted project's folder back into a free folder for its title.
    QCoro::Task<void> restoreDeleted(QString id);

    QCoro::Task<void> markOpened(QString id);
    QCoro::Task<void> markChanged(QString id);
    // The statement markChanged runs, for a save that commits it with its own.
    db::Step markChangedStep(const QString &id) const;
    QCoro::Task<void> markBackedUp(QString id);

    // The columns to write besides the document id; absent ones stay.
    struct Resume
    {
        std::optional<CursorPosition> cursor;
        std::optional<double> scroll;
        std::optional<InputMode> inputMode;
    };
    // `lastDocId` none clears the stored document.
    QCoro::Task<void> saveResume(QString id, std::optional<QString> lastDocId, Resume resume = {});
    // The statement saveResume runs, for a save that commits it with its own.
    db::Step saveResumeStep(const QString &id, const std::optional<QString> &lastDocId, const Resume &resume) const;

    // A folder-safe form of a title: forbidden characters become spaces, white
    // space runs one space, trimmed, at most 60 UTF-16 code units, "Untitled"
    // when nothing is left.
    static QString safeFolderName(QStringView title);
    // Claims "<root>/<safe>.tolvi", else "<safe> (2).tolvi", " (3)" and so on:
    // the first name at which nothing exists is created (with missing parents
    // of the root) and returned.
    QString takeFreeFolder(const QString &title) const;

    // A handle on the folder at `path` on the local disk with this clock.
    format::ProjectFolder folderAt(const QString &path) const;

private:
    QCoro::Task<ProjectSummary> require(QString id);
    QCoro::Task<QList<ProjectSummary>> query(QString where, QString orderBy, std::optional<int> limit);
    QCoro::Task<void> stamp(QString id, QString column);
    QCoro::Task<void> updateRow(QString id, db::ValueSet values);
    QDateTime now() const;

    AppDatabase &m_db;
    QString m_root;
    const Clock &m_clock;
    // The database may answer after the repository is gone (at quit): the
    // call then ends there, with an empty summary where one is owed.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
