#pragma once

#include "projectrepository.h"
#include "projectsummary.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/state/lifetime.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace tolvi::data {

// A backup that cannot be restored: "Couldn't read this backup: <name>", with
// " (no project.json)" when a project inside it lacks its project file.
class BackupException : public UserError
{
public:
    using UserError::UserError;
};

// One project of a backup that could not be restored; its folder was removed
// again and it has no row.
struct RestoreFailure
{
    QString title;
    QString message;
    bool operator==(const RestoreFailure &) const = default;
};

struct RestoreOutcome
{
    QList<ProjectSummary> restored;   // in the order restored
    QList<RestoreFailure> failed;
};

// Zip backups of one project or of the whole library, the automatic backup
// into a folder, and restore into new project folders.
//
// Backups written to a file stream into it: a project file is read from disk
// only while it is compressed, so memory stays at the zip and Deflate buffers
// whatever the project holds. The byte-returning backups hold the archive
// (not the inflated files); a restore holds the archive and one inflated
// file at a time. Threads: the UI thread (the
// repository's awaits run on the database worker).
class BackupService
{
public:
    static constexpr const char *manifestName = "tolvi-backup.json";
    // Inflated bytes a restore accepts in total; a larger claim is a zip bomb.
    static constexpr qint64 defaultMaxInflatedBytes = qint64(4) << 30;
    // The largest project.json or structure.json a restore reads; every other
    // entry is streamed to its file and never held whole.
    static constexpr qint64 maxJsonEntryBytes = qint64(16) << 20;

    BackupService(ProjectRepository &projects, const Clock &clock = systemClock());

    void setMaxInflatedBytes(qint64 bytes) { m_maxInflated = bytes; }

    // "<safe title> YYYY-MM-DD.tolvi.zip" on today's local date.
    QString fileName(const QString &title) const;

    // Throws UserError when there is no row with that id.
    QCoro::Task<QByteArray> backupProject(QString id);
    QCoro::Task<QByteArray> backupLibrary();
    // The same archives streamed to "<path>.tolvi-tmp", flushed to disk and
    // renamed over `path`, so an earlier file there stays whole until the new
    // one is. Throw UserError: "Couldn't write the backup “<name>”; …" when the
    // file cannot be written, "Couldn't build the backup: …" when a project
    // file cannot be read.
    QCoro::Task<void> backupProjectTo(QString id, QString path);
    QCoro::Task<void> backupLibraryTo(QString path);
    // Synchronous and without the database: `project` is the row to back up.
    void writeProjectBackup(const ProjectSummary &project, const QString &path) const;
    QCoro::Task<QStringList> libraryIds();
    QCoro::Task<void> markSaved(QStringList ids);

    // Backs up every live project changed since its last backup into `folder`
    // (one file per project and day) and returns the absolute paths written.
    // A missing folder writes nothing. Each file is written beside its target
    // and renamed over it, so an interrupted backup leaves the earlier file of
    // that day whole. Titles that give the same file name get " (2)", " (3)".
    QCoro::Task<QStringList> autoBackup(QString folder);

    // Checks every project in the zip before writing any (BackupException
    // when one is unreadable: nothing is written then). A project that still
    // fails while it is written is removed again and listed in `failed`.
    QCoro::Task<RestoreOutcome> restore(QByteArray bytes, QString name);

    // Writes "<path>.tolvi-tmp", flushes it to disk and renames it over
    // `path`: a crash at any point leaves the earlier file whole. Throws
    // UserError naming the file.
    static void writeFileReplacing(const QString &path, const QByteArray &bytes);
    // The same write for a file that is not a backup: `failure` makes the
    // sentence from the file's name and the system's reason.
    using WriteFailure = QString (*)(const QString &name, const QString &cause);
    static void writeFileReplacing(const QString &path, const QByteArray &bytes, WriteFailure failure);

private:
    QCoro::Task<ProjectSummary> projectRow(QString id);
    QCoro::Task<QByteArray> buildArchive(QString kind, QList<ProjectSummary> projects, bool numbered);
    QString freeBackupPath(const QString &folder, const ProjectSummary &project) const;

    ProjectRepository &m_projects;
    const Clock &m_clock;
    qint64 m_maxInflated = defaultMaxInflatedBytes;
    // Checked after each await: the database may answer after this is gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
