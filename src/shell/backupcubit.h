#pragma once

#include "fileservice.h"

#include "common/state/cubit.h"
#include "data/backupservice.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::shell {

enum class BackupStatus { Idle, Working, Done, Failed };

struct BackupState
{
    BackupStatus status = BackupStatus::Idle;
    std::optional<QString> message;
    QList<data::ProjectSummary> restored;
    bool operator==(const BackupState &) const = default;
};

// Backs up one project or the library through the save dialog and restores a
// picked backup. A backup streams to the chosen file (beside it, then renamed
// over it), so memory stays small whatever the projects hold and a file
// already at that path stays whole until the new one is. UI thread only;
// operations are not serialised (the screens start one per tap).
class BackupCubit : public Cubit<BackupState>
{
public:
    using Flush = std::function<QCoro::Task<void>()>;

    // Both services must outlive the holder.
    BackupCubit(data::BackupService &backups, FileService &files);

    // Awaited before a backup is built, so the open document is on disk.
    void setFlush(Flush flush) { m_flush = std::move(flush); }

    QCoro::Task<void> backupProject(QString id, QString title);
    QCoro::Task<void> backupLibrary();
    // The projects added; empty when nothing was picked or nothing restored.
    QCoro::Task<QList<data::ProjectSummary>> restore();

private:
    QCoro::Task<void> save(QString fileName, std::function<QCoro::Task<void>(QString path)> write,
                           std::function<QCoro::Task<QStringList>()> coveredIds);

    data::BackupService &m_backups;
    FileService &m_files;
    Flush m_flush;
};

} // namespace tolvi::shell
