#pragma once

#include "common/state/cubit.h"
#include "common/state/subscription.h"
#include "data/openproject.h"
#include "data/projectsummary.h"
#include "format/projectmeta.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {
class ProjectRepository;
class ProjectSession;
} // namespace tolvi::data

namespace tolvi::shell {

// What the application as a whole is doing.
enum class ShellStatus {
    Starting,   // before start() has run
    Onboarding, // onboarding is not finished (a project, if any, still opens)
    NoProject,  // the library holds no project to open
    Ready,      // a project is open
    Failed,     // the last attempt to open a project raised an exception
};

struct AppShellState
{
    ShellStatus status = ShellStatus::Starting;
    // The open project as the session last published it; only in Ready.
    std::optional<data::OpenProject> project;
    // The library row the project was opened with; only in Ready. One shared,
    // immutable object per opening, published again with every change of the
    // open project, so the root can tell the same opening (the same pointer)
    // from a new one with equal values.
    std::shared_ptr<const data::ProjectSummary> summary;
    // Only in Failed; no screen shows it.
    std::optional<QString> error;
    // Only in the Ready state that publishes a new opening: a line the open
    // left for the writer (a snapshot restore it finished after an
    // interruption), shown once.
    std::optional<QString> notice;

    // Equal when the status, the open project's id and revision, the summary
    // (by value), the error and the notice agree.
    bool operator==(const AppShellState &other) const;
};

// The one holder of which project is open and of the shell's status. Every
// way of opening, creating, switching, renaming or losing the open project
// goes through it.
//
// UI thread only. Calls are not serialised: two opens started together both
// run to their end and the later publication wins. A failure to open becomes
// the Failed state; programming errors (std::logic_error) and a failure of
// the before-switch hook propagate to the caller.
class AppShellCubit : public Cubit<AppShellState>
{
public:
    using BeforeSwitch = std::function<QCoro::Task<void>()>;

    // Both must outlive the holder; it follows the session's project changes
    // from here on.
    AppShellCubit(data::ProjectRepository &projects, data::ProjectSession &session);
    ~AppShellCubit() override;

    // Awaited before another project replaces the open one (the editor's
    // flush); set once by the root.
    void setBeforeSwitch(BeforeSwitch hook) { m_beforeSwitch = std::move(hook); }

    QCoro::Task<void> start(bool onboardingDone);
    QCoro::Task<void> openProject(data::ProjectSummary summary);
    // An id the library does not know changes nothing.
    QCoro::Task<void> switchTo(QString id);
    // A failure of the library's create propagates with no state change; a
    // failure to open the new project gives Failed and still returns it.
    QCoro::Task<data::ProjectSummary> createProject(QString title, format::ProjectType type);
    // After the open project went to Recently deleted: opens the most
    // recently opened remaining project, or gives NoProject.
    QCoro::Task<void> afterCurrentDeleted();
    QCoro::Task<void> renameCurrent(QString title);
    QCoro::Task<void> refreshSummary();
    // Stops following the session, then closes the holder.
    void close() override;

    // "Couldn't open "<title>": <reason>"
    static QString openFailure(const QString &title, const QString &reason);

private:
    void onProjectChanged(const std::optional<data::OpenProject> &project);

    data::ProjectRepository &m_projects;
    data::ProjectSession &m_session;
    BeforeSwitch m_beforeSwitch;
    Subscription m_sub;
    // Cleared when the holder goes, so a resumed open touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvi::shell
