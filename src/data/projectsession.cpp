/*
 * Keeps one project open as a folder handle plus an in-memory value, and replaces that value whole
 * when files or the library row change. Opening checks and reads the folder before it touches a
 * member, then stamps the library row and announces the project. An edit waits for its turn,
 * derives the new value from the current one, takes a snapshot, writes the file, updates the
 * library and publishes if the same project is still open. After each co_await the liveness token
 * is tested before a member is used, since the session may have been destroyed meanwhile.
 */
#include "projectsession.h"

#include "format/localfsbackend.h"

#include <QDebug>

namespace tolvi::data {

namespace {

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// QStringLiteral inside a coroutine body trips GCC 12 ("array used as
// initializer"), so coroutines build their texts through this.
QString lit(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

StateError noProject()
{
    return StateError(ProjectSession::noProjectOpen.toString());
}

} // namespace

ProjectSession::ProjectSession(ProjectRepository &projects, BackendFactory backends, const Clock &clock)
    : m_projects(projects), m_backends(std::move(backends)), m_clock(clock)
{
    // Calling an empty std::function throws, so the default goes in here and makeFolder() can call
    // m_backends unchecked.
    if (!m_backends)
        m_backends = [](const QString &path) { return std::make_shared<format::LocalFsBackend>(path); };
}

format::ProjectFolder ProjectSession::makeFolder(const QString &path) const
{
    // The lambda holds the clock's address rather than `this`: folder handles are copied out of
    // the session, so their time source must depend on the clock's lifetime, not the session's.
    const Clock *clock = &m_clock;
    return format::ProjectFolder(m_backends(path), {}, [clock] { return clock->wallMicros(); });
}

const format::ProjectFolder &ProjectSession::folder() const
{
    // The returned reference points into m_folder, which open() assigns over and close() empties;
    // the coroutines here copy the folder before they suspend.
    if (!m_folder)
        throw noProject();
    return *m_folder;
}

const data::OpenProject &ProjectSession::requireCurrent() const
{
    // Testing m_folder too lets callers dereference it right after this returns.
    if (!m_current || !m_folder)
        throw noProject();
    return *m_current;
}

void ProjectSession::publish(const QString &id, data::OpenProject next)
{
    if (!m_current || m_current->id() != id)
        return;
    m_current = std::move(next);
    m_projectChanges.send(m_current);
}

QCoro::Task<data::OpenProject> ProjectSession::open(ProjectSummary summary)
{
    // A local handle is used until both reads succeed, so an exception up to there leaves the
    // members on the previous project.
    const format::ProjectFolder folder = makeFolder(summary.path);
    // File times are the disk's, so the open is dated by the real clock.
    // One pass over the files serves the check, the snapshot and the
    // acknowledgement.
    const format::ProjectFolder::OpenCheck check = folder.checkOnOpen(systemClock().wallMicros());
    if (check.restoreFinished)
        qInfo().noquote() << *check.restoreFinished;
    if (!check.changed.isEmpty()) {
        // Snapshot first, acknowledgement second: if the snapshot throws, the changes stay
        // unacknowledged. Three changed files give the note "3 files changed outside Tolvi".
        folder.snapshots().create(format::SnapshotReason::ExternalChange,
                                  QString::number(check.changed.size()) + lit(" files changed outside Tolvi"),
                                  check.current);
        folder.acknowledgeExternalChanges(check.current);
    }
    format::ProjectMeta meta = folder.readMeta();
    format::Structure structure = folder.readStructure();

    m_folder = folder;
    m_openNotice = check.restoreFinished;
    m_current = data::OpenProject{summary, std::move(meta), std::move(structure), 0};
    // A copy, since another open() or a close() may replace m_current during the await.
    const data::OpenProject opened = *m_current;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto awaited = m_projects.markOpened(summary.id);
    co_await std::move(awaited);
    if (!alive)
        co_return opened;
    m_projectChanges.send(std::optional<data::OpenProject>(opened));
    co_return opened;
}

QCoro::Task<void> ProjectSession::reload()
{
    if (!m_current || !m_folder)
        co_return;
    const format::ProjectFolder folder = *m_folder;
    // Both files are read before m_current is replaced, so a failed read keeps the old value.
    // Nothing is awaited here, so m_current needs no second check.
    format::ProjectMeta meta = folder.readMeta();
    format::Structure structure = folder.readStructure();
    folder.acknowledgeExternalChanges();
    m_current = m_current->copyWith(std::nullopt, std::move(meta), std::move(structure));
    m_projectChanges.send(m_current);
    m_planChanges.send();
}

QCoro::Task<void> ProjectSession::refreshSummary()
{
    if (!m_current)
        co_return;
    const QString id = m_current->id();
    const Lifetime::Alive alive = m_lifetime.alive();
    auto rowTask = m_projects.get(id);
    std::optional<ProjectSummary> row = co_await std::move(rowTask);
    if (!alive)
        co_return;
    // The project may have been closed or switched during the query, or the row may be missing;
    // then nothing is published.
    if (row && m_current && m_current->id() == id)
        publish(id, m_current->copyWith(std::move(*row)));
}

QCoro::Task<format::Structure> ProjectSession::mutateStructure(
    std::function<format::Structure(const format::Structure &)> change, format::SnapshotReason reason,
    std::optional<QString> note, bool snapshot)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto waiting = m_edits.take();
    // The turn is a local of the coroutine and so is held past the publish; released sooner, the
    // next edit could start from the old structure.
    const Turns::Turn turn = co_await waiting;
    if (!alive)
        co_return format::Structure();
    // Read after the wait, so it includes what earlier edits published. It is a copy because
    // m_current may change during the next await.
    const data::OpenProject before = requireCurrent();
    const format::ProjectFolder folder = *m_folder;
    // The change runs first, so its exception leaves no snapshot behind; the snapshot precedes the
    // write so that it holds the old structure.
    format::Structure next = change(before.structure);
    if (snapshot)
        folder.snapshots().create(reason, note);
    folder.writeStructure(next);
    auto awaited = m_projects.markChanged(before.id());
    co_await std::move(awaited);
    // The structure is written by now: the caller still learns what it is.
    if (!alive)
        co_return next;
    // publish() makes the same test, but copyWith already needs an m_current. If project a was
    // edited and b is open by now, a's file stays written and b's value is untouched.
    if (m_current && m_current->id() == before.id())
        publish(before.id(), m_current->copyWith(std::nullopt, std::nullopt, next));
    co_return next;
}

QCoro::Task<format::ProjectMeta> ProjectSession::updateMeta(
    std::function<format::ProjectMeta(const format::ProjectMeta &)> change, QString note)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto waiting = m_edits.take();
    const Turns::Turn turn = co_await waiting;
    if (!alive)
        co_return format::ProjectMeta();
    const data::OpenProject before = requireCurrent();
    const format::ProjectFolder folder = *m_folder;
    format::ProjectMeta next = change(before.meta);
    folder.snapshots().create(format::SnapshotReason::Structure, note);
    folder.writeMeta(next);
    if (next.title != before.meta.title) {
        auto awaited = m_projects.rename(before.id(), next.title);
        co_await std::move(awaited);
        if (!alive)
            co_return next;
    }
    auto awaited2 = m_projects.markChanged(before.id());
    co_await std::move(awaited2);
    if (!alive)
        co_return next;
    // Fetched after the rename and the change stamp, so the published summary reflects both.
    auto rowTask = m_projects.get(before.id());
    std::optional<ProjectSummary> row = co_await std::move(rowTask);
    if (!alive)
        co_return next;
    if (m_current && m_current->id() == before.id())
        publish(before.id(), m_current->copyWith(row, next));
    co_return next;
}

void ProjectSession::close()
{
    m_folder.reset();
    // An edit still awaiting the database finds m_current empty and skips its publish.
    // m_openNotice is kept.
    m_current.reset();
    m_projectChanges.send(std::optional<data::OpenProject>());
}

std::optional<exporting::ProjectSessionPort::OpenProject> ProjectSession::openProject() const
{
    if (!m_current)
        return std::nullopt;
    return exporting::ProjectSessionPort::OpenProject{m_current->meta, m_current->structure};
}

format::DocumentText ProjectSession::readText(const QString &path) const { return folder().readText(path); }

} // namespace tolvi::data
