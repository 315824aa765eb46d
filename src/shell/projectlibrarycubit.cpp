/*
 * Keeps the lists behind the projects screen and runs the actions on them. A changing action does
 * its work in the repository or the shell and then calls load(), which reads both lists again and
 * publishes them with an optional notice; open() leaves the lists alone. Since the holder can go
 * during a wait, an action checks after it that the holder is still alive before touching a member
 * again.
 */
#include "projectlibrarycubit.h"

#include "appshellcubit.h"

#include "data/projectrepository.h"
#include "data/unfinishedimports.h"

using namespace Qt::StringLiterals;

namespace tolvi::shell {

ProjectLibraryCubit::ProjectLibraryCubit(data::ProjectRepository &projects, AppShellCubit &shell)
    : Cubit<ProjectLibraryState>(ProjectLibraryState{})
    , m_projects(projects)
    , m_shell(shell)
{
}

QString ProjectLibraryCubit::madeNotice(const QString &title)
{
    return u"Made \""_s + title + u'"';
}

QString ProjectLibraryCubit::deletedNotice()
{
    return u"Moved to Recently deleted"_s;
}

QString ProjectLibraryCubit::restoredNotice()
{
    return u"Project restored"_s;
}

bool ProjectLibraryCubit::isOpen(const QString &id) const
{
    const AppShellState &s = m_shell.state();
    return s.project && s.project->id() == id;
}

QCoro::Task<void> ProjectLibraryCubit::load(std::optional<QString> message)
{
    // The holder can go while a listing is on its way (a screen left early,
    // the window closing); what resumes then touches nothing of it.
    const Emitter<ProjectLibraryState> publish = emitter();
    if (!m_importsSwept) {
        // Set before the wait, so a second load() started meanwhile does not sweep again; it also
        // stays set when the sweep throws.
        m_importsSwept = true;
        auto sweeping = data::removeUnfinishedImports(m_projects);
        co_await sweeping;
        if (publish.isClosed())
            co_return;
    }
    auto listing = m_projects.list();
    QList<data::ProjectSummary> projects = co_await listing;
    if (publish.isClosed())
        co_return;
    auto listingDeleted = m_projects.listDeleted();
    QList<data::ProjectSummary> deleted = co_await listingDeleted;
    // Built from scratch once both listings are in: a failed listing leaves the old state whole,
    // and a load without a message clears the last notice.
    ProjectLibraryState next;
    next.loading = false;
    next.projects = std::move(projects);
    next.deleted = std::move(deleted);
    next.message = std::move(message);
    publish(std::move(next));
}

QCoro::Task<void> ProjectLibraryCubit::open(QString id)
{
    auto switching = m_shell.switchTo(id);
    co_await switching;
}

QCoro::Task<void> ProjectLibraryCubit::create(QString title, format::ProjectType type)
{
    const Lifetime::Alive alive = this->alive();
    auto creating = m_shell.createProject(title, type);
    co_await creating;
    if (!alive)
        co_return;
    auto loading = load();
    co_await loading;
}

QCoro::Task<void> ProjectLibraryCubit::rename(QString id, QString title)
{
    const Lifetime::Alive alive = this->alive();
    if (isOpen(id)) {
        auto renaming = m_shell.renameCurrent(title);
        co_await renaming;
        if (!alive)
            co_return;
    } else {
        auto renaming = m_projects.rename(id, title);
        co_await renaming;
        if (!alive)
            co_return;
    }
    auto loading = load();
    co_await loading;
}

QCoro::Task<void> ProjectLibraryCubit::duplicate(QString id)
{
    const Lifetime::Alive alive = this->alive();
    auto duplicating = m_projects.duplicate(id);
    const data::ProjectSummary copy = co_await duplicating;
    if (!alive)
        co_return;
    // Uses the title the repository gave the copy, not that of the original.
    auto loading = load(madeNotice(copy.title));
    co_await loading;
}

QCoro::Task<void> ProjectLibraryCubit::deleteProject(QString id)
{
    const Lifetime::Alive alive = this->alive();
    // Asked before the delete, since the shell's state can change while that is awaited. The shell
    // replaces the project only after the delete has succeeded, and the lists are read last, so
    // they show the library after both changes.
    const bool wasOpen = isOpen(id);
    auto deleting = m_projects.deleteProject(id);
    co_await deleting;
    if (!alive)
        co_return;
    if (wasOpen) {
        auto replacing = m_shell.afterCurrentDeleted();
        co_await replacing;
        if (!alive)
            co_return;
    }
    auto loading = load(deletedNotice());
    co_await loading;
}

QCoro::Task<void> ProjectLibraryCubit::restoreDeleted(QString id)
{
    const Lifetime::Alive alive = this->alive();
    auto restoring = m_projects.restoreDeleted(id);
    co_await restoring;
    if (!alive)
        co_return;
    auto loading = load(restoredNotice());
    co_await loading;
}

// Counts elapsed time, not calendar days: 90 s gives 90 / 60 = 1 min, 7199 s gives 1 h, 172799 s
// is 1 whole day and reads as yesterday, and from 14 days on the date is shown. A `then` in the
// future gives negative seconds, which the first test catches.
QString openedAgo(const QDateTime &then, const QDateTime &now)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return u"just now"_s;
    if (seconds < 3600)
        return QString::number(seconds / 60) + u" min ago"_s;
    if (seconds < 86400)
        return QString::number(seconds / 3600) + u" h ago"_s;
    const qint64 days = seconds / 86400;
    if (days == 1)
        return u"yesterday"_s;
    if (days < 14)
        return QString::number(days) + u" days ago"_s;
    const QDate date = then.toLocalTime().date();
    return QString::number(date.day()) + u' ' + QLatin1StringView(months[date.month() - 1]) + u' '
        + QString::number(date.year());
}

} // namespace tolvi::shell
