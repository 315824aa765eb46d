#pragma once

#include "common/state/cubit.h"
#include "data/projectsummary.h"
#include "format/projecttype.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tolvi::data {
class ProjectRepository;
}

namespace tolvi::shell {

class AppShellCubit;

struct ProjectLibraryState
{
    // Only before the first load has finished.
    bool loading = true;
    // Live projects, most recently opened first.
    QList<data::ProjectSummary> projects;
    // Deleted projects, most recently deleted first.
    QList<data::ProjectSummary> deleted;
    // A one-off notice; the screen shows it when it differs from the one of
    // the state before.
    std::optional<QString> message;

    bool operator==(const ProjectLibraryState &) const = default;
};

// The projects screen's holder over the library. Every change that touches
// the open project goes through the shell holder, so the shell, the root and
// the editor learn of it.
//
// UI thread only; operations are not serialised. A failure of the library or
// of the shell propagates to the caller, and the state keeps its lists.
class ProjectLibraryCubit : public Cubit<ProjectLibraryState>
{
public:
    // Both must outlive the holder.
    ProjectLibraryCubit(data::ProjectRepository &projects, AppShellCubit &shell);

    QCoro::Task<void> load(std::optional<QString> message = std::nullopt);
    QCoro::Task<void> open(QString id);
    QCoro::Task<void> create(QString title, format::ProjectType type);
    QCoro::Task<void> rename(QString id, QString title);
    // Notice: "Made "<copy's title>"".
    QCoro::Task<void> duplicate(QString id);
    // Notice: "Moved to Recently deleted". The open project is replaced by
    // the most recently opened remaining one.
    QCoro::Task<void> deleteProject(QString id);
    // Notice: "Project restored".
    QCoro::Task<void> restoreDeleted(QString id);

    static QString madeNotice(const QString &title);
    static QString deletedNotice();
    static QString restoredNotice();

private:
    bool isOpen(const QString &id) const;

    data::ProjectRepository &m_projects;
    // The first listing of a run takes back what a crash left of an import.
    bool m_importsSwept = false;
    AppShellCubit &m_shell;
};

// How long ago a project was opened, in whole units: "just now" (under a
// minute, or in the future), "N min ago", "N h ago", "yesterday" (24 to 47
// hours), "N days ago" (2 to 13 days), then the date of `then` in local time
// as "3 Mar 2024" (English month names, whatever the locale).
QString openedAgo(const QDateTime &then, const QDateTime &now);

} // namespace tolvi::shell
