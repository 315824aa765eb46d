/*
 * Keeps a published list of plan notes and codex entries in step with the open project. Edits
 * share one path: the repository writes, load() reads everything again and publishes, and then the
 * edit completes. Signals from the session start the same load in the background. The cubit may be
 * destroyed while a coroutine waits, so each edit takes an alive token before its first wait and
 * tests it before touching members again.
 */
#include "plannotescubit.h"

#include "background_p.h"

#include "common/errors.h"
#include "data/formaterror.h"

#include <utility>

namespace tolvi::plan {

namespace {

// Made out here: GCC 12 cannot compile QStringLiteral inside a coroutine body.
QString unreadable(const QString &message) { return QStringLiteral("A plan file is unreadable: ") + message; }

// A default state says it is loading, so finished loads start from this one; load() also fills it
// in as its successful result.
PlanNotesState emptyState(std::optional<QString> error = std::nullopt)
{
    PlanNotesState s;
    s.loading = false;
    s.error = std::move(error);
    return s;
}

} // namespace

// Kinds are compared exactly, case included; a kind with no entries gives an empty list.
QList<format::CodexEntry> PlanNotesState::codexOf(const QString &kind) const
{
    QList<format::CodexEntry> out;
    for (const format::CodexEntry &e : codex)
        if (e.kind == kind)
            out.append(e);
    return out;
}

PlanNotesCubit::PlanNotesCubit(data::PlanRepository &repository, data::ProjectSession &session)
    : Cubit(PlanNotesState{}), m_repository(repository), m_session(session)
{
    m_projectSubscription = m_session.projectChanges().listen([this](const std::optional<data::OpenProject> &project) {
        const std::optional<QString> id = project ? std::optional<QString>(project->id()) : std::nullopt;
        if (id != m_loadedProjectId)
            loadInBackground();
    });
    m_planSubscription = m_session.planChanges().listen([this] { loadInBackground(); });
}

PlanNotesCubit::~PlanNotesCubit()
{
    // The listeners hold a raw this, so they are cut off before the members go.
    m_projectSubscription.cancel();
    m_planSubscription.cancel();
}

void PlanNotesCubit::loadInBackground()
{
    auto task = load();
    swallow(std::move(task));
}

QCoro::Task<void> PlanNotesCubit::load()
{
    // The token and the emitter are taken while the cubit surely exists, because after a wait a
    // member may be touched only once alive has been tested.
    const Lifetime::Alive alive = this->alive();
    const Emitter<PlanNotesState> publish = emitter();
    if (!m_session.current()) {
        publish(emptyState());
        co_return;
    }
    // Set before the first wait, so a project signal with the same id that arrives during the
    // reads does not start another load.
    m_loadedProjectId = m_session.current()->id();
    std::optional<QString> formatError;
    PlanNotesState next = emptyState();
    // Only the two types caught below become an error state. Other exceptions leave through the
    // task with nothing published.
    try {
        auto reading = m_repository.notes();
        next.notes = co_await std::move(reading);
        // The codex read goes through a member, so it must not start once the cubit is gone.
        if (!alive)
            co_return;
        auto readingCodex = m_repository.codex();
        next.codex = co_await std::move(readingCodex);
    } catch (const ParseError &e) {
        formatError = e.message();
    } catch (const data::FormatError &e) {
        formatError = e.message();
    }
    // Tested here as well, because a failed read jumps past the test inside the try block, and the
    // cubit may have been closed without being destroyed.
    if (!alive || publish.isClosed())
        co_return;
    // If the notes were read and the codex then failed, the notes are dropped too: the error state
    // carries empty lists.
    if (formatError)
        publish(emptyState(unreadable(*formatError)));
    else
        publish(std::move(next));
}

QCoro::Task<QString> PlanNotesCubit::createNote(QString title)
{
    const Lifetime::Alive alive = this->alive();
    auto creating = m_repository.createNote(std::move(title));
    const QString id = co_await std::move(creating);
    // The write has finished by now, so its id is still returned; only the reload, which needs the
    // cubit, is skipped.
    if (!alive)
        co_return id;
    auto loading = load();
    co_await std::move(loading);
    co_return id;
}

QCoro::Task<void> PlanNotesCubit::renameNote(QString id, QString title)
{
    const Lifetime::Alive alive = this->alive();
    auto renaming = m_repository.renameNote(std::move(id), std::move(title));
    co_await std::move(renaming);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> PlanNotesCubit::moveNote(QString id, int offset)
{
    const Lifetime::Alive alive = this->alive();
    auto moving = m_repository.moveNote(std::move(id), offset);
    co_await std::move(moving);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> PlanNotesCubit::deleteNote(QString id)
{
    const Lifetime::Alive alive = this->alive();
    auto deleting = m_repository.deleteNote(std::move(id));
    co_await std::move(deleting);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> PlanNotesCubit::setStyleReference(QString id, bool styleReference)
{
    const Lifetime::Alive alive = this->alive();
    auto setting = m_repository.setStyleReference(std::move(id), styleReference);
    co_await std::move(setting);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<QString> PlanNotesCubit::createCodexEntry(QString kind, QString name)
{
    const Lifetime::Alive alive = this->alive();
    auto creating = m_repository.createCodexEntry(std::move(kind), std::move(name));
    const QString id = co_await std::move(creating);
    if (!alive)
        co_return id;
    auto loading = load();
    co_await std::move(loading);
    co_return id;
}

QCoro::Task<void> PlanNotesCubit::renameCodexEntry(QString id, QString name)
{
    const Lifetime::Alive alive = this->alive();
    // The change is passed as a function on the entry the repository supplies, not as a whole
    // entry built from the published state, which may be behind. The name is captured by value, so
    // the function does not depend on this frame.
    auto updating = m_repository.updateCodexEntry(
        std::move(id), [name](const format::CodexEntry &e) { return e.withName(name); });
    co_await std::move(updating);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> PlanNotesCubit::deleteCodexEntry(QString id)
{
    const Lifetime::Alive alive = this->alive();
    auto deleting = m_repository.deleteCodexEntry(std::move(id));
    co_await std::move(deleting);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> PlanNotesCubit::setCodexColor(QString id, quint32 argb)
{
    const Lifetime::Alive alive = this->alive();
    auto updating = m_repository.updateCodexEntry(
        std::move(id), [argb](const format::CodexEntry &e) { return e.withColor(argb); });
    co_await std::move(updating);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

QCoro::Task<void> PlanNotesCubit::spreadCharacterColors()
{
    const Lifetime::Alive alive = this->alive();
    auto spreading = m_repository.spreadCharacterColors();
    co_await std::move(spreading);
    if (!alive)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

// The signals are cut before the base closes, so none starts a load on a closed cubit. A load
// already waiting finds publish closed and ends without publishing.
void PlanNotesCubit::close()
{
    m_projectSubscription.cancel();
    m_planSubscription.cancel();
    Cubit::close();
}

} // namespace tolvi::plan
