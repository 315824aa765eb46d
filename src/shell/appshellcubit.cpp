/*
 * Turns project openings and session changes into the states the shell shows. Starting, switching,
 * creating and falling back after a deletion lead to openProject, which runs the before-switch
 * hook, has the session open the project and publishes Ready or Failed. Later changes of the open
 * project arrive through the session subscription and are published again with the same summary
 * pointer. The cubit can be destroyed during an await, so a weak reference to m_alive, taken
 * beforehand, tells a resumed coroutine whether to stop.
 */
#include "appshellcubit.h"

#include "common/errors.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"

#include <stdexcept>

namespace tolvi::shell {

namespace {

AppShellState withStatus(ShellStatus status)
{
    AppShellState s;
    s.status = status;
    return s;
}

AppShellState readyState(data::OpenProject project, std::shared_ptr<const data::ProjectSummary> summary)
{
    AppShellState s;
    s.status = ShellStatus::Ready;
    s.project = std::move(project);
    s.summary = std::move(summary);
    return s;
}

AppShellState failedState(QString error)
{
    AppShellState s;
    s.status = ShellStatus::Failed;
    s.error = std::move(error);
    return s;
}

QString reasonOf(const std::exception &e)
{
    // A UserError carries a sentence written for display; for other exceptions what() is decoded
    // as UTF-8.
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

QString renameNote() { return QStringLiteral("Rename project"); }

} // namespace

bool AppShellState::operator==(const AppShellState &other) const
{
    if (status != other.status || error != other.error || notice != other.notice
        || project.has_value() != other.project.has_value())
        return false;
    // Both sides hold a project or neither does by now, so dereferencing the other one is valid.
    if (project && (project->id() != other.project->id() || project->revision != other.project->revision))
        return false;
    if (bool(summary) != bool(other.summary))
        return false;
    // The pointer test spares the comparison by value for two states of the same opening; two
    // missing summaries count as equal.
    return !summary || summary == other.summary || *summary == *other.summary;
}

QString AppShellCubit::openFailure(const QString &title, const QString &reason)
{
    return QStringLiteral("Couldn't open \"") + title + QStringLiteral("\": ") + reason;
}

AppShellCubit::AppShellCubit(data::ProjectRepository &projects, data::ProjectSession &session)
    : Cubit<AppShellState>(AppShellState{}), m_projects(projects), m_session(session)
{
    m_sub = m_session.projectChanges().listen(
        [this](const std::optional<data::OpenProject> &project) { onProjectChanged(project); });
}

AppShellCubit::~AppShellCubit()
{
    *m_alive = false;
}

void AppShellCubit::onProjectChanged(const std::optional<data::OpenProject> &project)
{
    // Outside Ready there is no summary to pair the project with, and openProject publishes Ready
    // itself. A session without a project publishes nothing here; afterCurrentDeleted decides what
    // follows a close.
    if (!project || state().status != ShellStatus::Ready)
        return;
    // The new state has no notice, so the line left by an opening goes with the first change of
    // the project.
    emitState(readyState(*project, state().summary));
}

QCoro::Task<void> AppShellCubit::start(bool onboardingDone)
{
    const std::weak_ptr<bool> alive = m_alive;
    if (!onboardingDone)
        emitState(withStatus(ShellStatus::Onboarding));
    auto last = m_projects.lastOpened();
    const std::optional<data::ProjectSummary> summary = co_await last;
    if (alive.expired())
        co_return;
    if (!summary) {
        // With an empty library, start(true) gives NoProject, while start(false) stays in the
        // Onboarding state published above.
        if (onboardingDone)
            emitState(withStatus(ShellStatus::NoProject));
        co_return;
    }
    auto opening = openProject(*summary);
    co_await opening;
}

QCoro::Task<void> AppShellCubit::openProject(data::ProjectSummary summary)
{
    const std::weak_ptr<bool> alive = m_alive;
    const Emitter<AppShellState> publish = emitter();
    const std::optional<data::OpenProject> &current = m_session.current();
    // Opening the project that is already current skips the hook, as does opening one when none is
    // current.
    if (current && current->id() != summary.id && m_beforeSwitch) {
        // Its failure propagates: the open does not happen.
        auto hook = m_beforeSwitch();
        co_await hook;
        if (alive.expired())
            co_return;
    }
    // The title and the shared summary are copied before the summary is moved into the session's
    // open; the title is needed for the failure sentence.
    const QString title = summary.title;
    auto shared = std::make_shared<const data::ProjectSummary>(summary);
    // The outcome is only recorded inside the try and published after it, so an exception raised
    // while publishing is not taken for a failed open.
    std::optional<QString> failure;
    std::optional<data::OpenProject> opened;
    try {
        auto opening = m_session.open(std::move(summary));
        opened = co_await opening;
    } catch (const std::logic_error &) {
        // This handler has to come before the one for std::exception, its base class, or a
        // programming error would end as a Failed state.
        throw;
    } catch (const std::exception &e) {
        failure = openFailure(title, reasonOf(e));
    }
    if (failure) {
        publish(failedState(*failure));
    } else {
        AppShellState ready = readyState(std::move(*opened), std::move(shared));
        ready.notice = m_session.openNotice();
        publish(std::move(ready));
    }
}

QCoro::Task<void> AppShellCubit::switchTo(QString id)
{
    const std::weak_ptr<bool> alive = m_alive;
    auto lookup = m_projects.get(std::move(id));
    const std::optional<data::ProjectSummary> summary = co_await lookup;
    if (!summary || alive.expired())
        co_return;
    auto opening = openProject(*summary);
    co_await opening;
}

QCoro::Task<data::ProjectSummary> AppShellCubit::createProject(QString title, format::ProjectType type)
{
    const std::weak_ptr<bool> alive = m_alive;
    auto creating = m_projects.create(std::move(title), type);
    const data::ProjectSummary summary = co_await creating;
    // The project exists in the library by now, so its summary is returned even when the cubit is
    // gone; only the opening is skipped.
    if (!alive.expired()) {
        auto opening = openProject(summary);
        co_await opening;
    }
    co_return summary;
}

QCoro::Task<void> AppShellCubit::afterCurrentDeleted()
{
    const std::weak_ptr<bool> alive = m_alive;
    // The close comes before the lookup because openProject runs the before-switch hook for a
    // project that is still current, and this one has been deleted.
    m_session.close();
    auto last = m_projects.lastOpened();
    const std::optional<data::ProjectSummary> summary = co_await last;
    if (alive.expired())
        co_return;
    if (!summary) {
        emitState(withStatus(ShellStatus::NoProject));
        co_return;
    }
    auto opening = openProject(*summary);
    co_await opening;
}

QCoro::Task<void> AppShellCubit::renameCurrent(QString title)
{
    // No state is emitted here: a project change published by the session reaches the state
    // through onProjectChanged, which keeps the summary of the opening.
    auto updating = m_session.updateMeta(
        [title](const format::ProjectMeta &meta) { return meta.withTitle(title); }, renameNote());
    co_await updating;
}

QCoro::Task<void> AppShellCubit::refreshSummary()
{
    auto refreshing = m_session.refreshSummary();
    co_await refreshing;
}

void AppShellCubit::close()
{
    // Cancelled first, so that no session change can emit into a closed cubit.
    m_sub.cancel();
    Cubit<AppShellState>::close();
}

} // namespace tolvi::shell
