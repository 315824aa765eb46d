/*
 * Drives the review of one changeset: items are accepted or rejected in the state, apply() hands
 * the accepted ones to the applier, and undo() asks the applier to take that result back. Both run
 * as coroutines in a fixed order: flush the editor, call the applier, run the owner's callback,
 * then _reload() and publish. Each wait may outlast the cubit, so both hold a weak pointer to
 * m_alive and an emitter, and check them before touching members or publishing. The _publish
 * helpers map each outcome to a state through copyWith().
 */
#include "contents/changesetreviewcubit.h"

#include "common/errors.h"

#include <QSet>

namespace tolvi::contents {

using data::AppliedChangeset;
using data::ChangeLocation;
using data::ChangesetItemPtr;

namespace {

// Two absent results are equal, an absent and a present one are not; only when both are present
// are the fields compared, so the dereferences below the check hold.
bool sameApplied(const std::optional<AppliedChangeset> &a, const std::optional<AppliedChangeset> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->changesetId == b->changesetId && a->writtenPaths == b->writtenPaths
        && a->appliedCount == b->appliedCount && a->aiWritten == b->aiWritten && a->aiTaken == b->aiTaken
        && a->codexProblems == b->codexProblems;
}

// Lists each id once, in the order it first appears: items a, b, a give [a, b]. toggle() relies on
// this, since it removes a single occurrence and a repeated id would stay accepted.
QStringList allIds(const data::Changeset &changeset)
{
    QStringList ids;
    for (const ChangesetItemPtr &item : changeset.items)
        if (!ids.contains(item->id))
            ids << item->id;
    return ids;
}

// An incomplete changeset starts with nothing accepted.
ChangesetReviewState firstState(const data::Changeset &changeset, const data::DescribeContext &context)
{
    ChangesetReviewState state;
    state.changeset = changeset;
    state.describeContext = context;
    if (!changeset.incomplete)
        state.accepted = allIds(changeset);
    return state;
}

const QString nothingChanged = QStringLiteral(" Nothing was changed.");

// Prefers the message of a UserError; for other exceptions it falls back to what(), read as UTF-8.
QString sentenceOf(const std::exception &error)
{
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return user->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// An argument left out keeps the field. The error comes as a function and the applied result as a
// nested optional, so that either can be set to none, which a plain optional could not tell from
// "unchanged".
ChangesetReviewState ChangesetReviewState::copyWith(std::optional<QStringList> newAccepted,
                                                    std::optional<ReviewStatus> newStatus,
                                                    std::optional<std::function<std::optional<QString>()>> newError,
                                                    std::optional<std::optional<AppliedChangeset>> newApplied,
                                                    std::optional<bool> newCanUndo) const
{
    ChangesetReviewState next = *this;
    if (newAccepted)
        next.accepted = std::move(*newAccepted);
    if (newStatus)
        next.status = *newStatus;
    if (newError)
        next.error = (*newError)();
    if (newApplied)
        next.applied = std::move(*newApplied);
    if (newCanUndo)
        next.canUndo = *newCanUndo;
    return next;
}

// Goes over the items once per location, which gives the fixed order of groups. Items Codex c1,
// Manuscript m1, Codex c2 come out as Manuscript [m1], then Codex [c1, c2].
QList<std::pair<ChangeLocation, QList<ChangesetItemPtr>>> ChangesetReviewState::groups() const
{
    QList<std::pair<ChangeLocation, QList<ChangesetItemPtr>>> out;
    for (ChangeLocation location :
         {ChangeLocation::Manuscript, ChangeLocation::Notes, ChangeLocation::MindMap, ChangeLocation::Codex}) {
        QList<ChangesetItemPtr> items;
        for (const ChangesetItemPtr &item : changeset.items)
            if (item->location == location)
                items << item;
        if (!items.isEmpty())
            out.append({location, items});
    }
    return out;
}

bool ChangesetReviewState::operator==(const ChangesetReviewState &other) const
{
    return changeset == other.changeset && accepted == other.accepted && status == other.status
        && error == other.error && sameApplied(applied, other.applied) && canUndo == other.canUndo;
}

// The applier and the editor are held by reference and must outlive the cubit. Without a describe
// context the state gets a default one.
ChangesetReviewCubit::ChangesetReviewCubit(data::ChangesetApplier &applier, data::Changeset changeset,
                                           std::function<void()> reload, editor::EditorDocumentPort &editor,
                                           AppliedCallback onApplied,
                                           std::optional<data::DescribeContext> describeContext,
                                           AppliedCallback onUndone)
    : Cubit(firstState(changeset, describeContext.value_or(data::DescribeContext{}))),
      m_applier(applier), m_reload(std::move(reload)), m_editor(editor), m_onApplied(std::move(onApplied)),
      m_onUndone(std::move(onUndone))
{
}

// Toggling an accepted id twice moves it to the end: [a, b] becomes [b], then [b, a].
void ChangesetReviewCubit::toggle(const QString &itemId)
{
    QStringList accepted = state().accepted;
    if (!accepted.removeOne(itemId))
        accepted.append(itemId);
    emitState(state().copyWith(accepted));
}

void ChangesetReviewCubit::acceptAll()
{
    emitState(state().copyWith(allIds(state().changeset)));
}

void ChangesetReviewCubit::rejectAll()
{
    emitState(state().copyWith(QStringList()));
}

// The states are built here, outside the coroutines: GCC 12 mishandles
// braced lists inside a coroutine body.
void ChangesetReviewCubit::_publishApplying()
{
    emitState(state().copyWith({}, ReviewStatus::Applying, [] { return std::optional<QString>(); }));
}

void ChangesetReviewCubit::_publishFailed(const QString &sentence)
{
    emitState(state().copyWith({}, ReviewStatus::Failed, [sentence] { return std::optional(sentence); }));
}

// The result is wrapped in both optionals explicitly, so it reads as a new value for the field.
// Undo is offered even when an error is given, because the applier has already returned by then.
void ChangesetReviewCubit::_publishApplied(const AppliedChangeset &result, const std::optional<QString> &error)
{
    emitState(state().copyWith({}, ReviewStatus::Applied, [error] { return error; },
                               std::optional<std::optional<AppliedChangeset>>(result), true));
}

// Status and applied result stay as they were; only the sentence is set and undo withdrawn.
void ChangesetReviewCubit::_publishRefusedUndo()
{
    emitState(state().copyWith({}, {}, [] { return std::optional(changedSince.toString()); }, {}, false));
}

void ChangesetReviewCubit::_publishUndone()
{
    emitState(state().copyWith({}, ReviewStatus::Undone, {}, {}, false));
}

// Runs the owner's reload first and asks for the open document only afterwards, so the editor
// reloads whatever is open at that point. No member is used after the wait, so the cubit may go
// away during it.
QCoro::Task<void> ChangesetReviewCubit::_reload()
{
    if (m_reload)
        m_reload();
    if (const std::optional<QString> open = m_editor.openDocId()) {
        auto reopening = m_editor.reload(*open);
        co_await std::move(reopening);
    }
}

QCoro::Task<void> ChangesetReviewCubit::apply()
{
    if (state().accepted.isEmpty())
        co_return;
    // Expires when the cubit is destroyed, after which not even state() may be called. The emitter
    // answers the other question, whether a cubit that still exists has been closed.
    const std::weak_ptr<int> alive = m_alive;
    const Emitter<ChangesetReviewState> publish = emitter();
    _publishApplying();
    // Copied before the first wait, so a toggle made while the editor flushes does not change what
    // is applied.
    const data::Changeset changeset = state().changeset;
    const QStringList accepted = state().accepted;
    std::optional<AppliedChangeset> result;
    try {
        auto flushing = m_editor.flush();
        co_await std::move(flushing);
        if (alive.expired())
            co_return;
        // The accepted list becomes a set here, so the order of selection does not reach the
        // applier.
        auto applying = m_applier.apply(changeset, QSet<QString>(accepted.cbegin(), accepted.cend()));
        result = co_await std::move(applying);
        if (alive.expired())
            co_return;
        if (m_onApplied) {
            auto callback = m_onApplied(*result);
            co_await std::move(callback);
        }
        if (alive.expired())
            co_return;
        auto reloading = _reload();
        co_await std::move(reloading);
    } catch (const data::ChangesetApplyException &error) {
        if (!alive.expired() && !publish.isClosed())
            _publishFailed(error.message() + nothingChanged);
        co_return;
    } catch (const std::exception &error) {
        // A review that went meanwhile ends quietly: nobody is left to tell.
        if (alive.expired())
            co_return;
        if (!publish.isClosed()) {
            // A filled result means the applier returned and a later step failed; an empty one
            // means the flush or the applier itself failed.
            if (result)
                _publishApplied(*result, sentenceOf(error));
            else
                _publishFailed(sentenceOf(error));
        }
        throw;
    }
    if (alive.expired() || publish.isClosed())
        co_return;
    _publishApplied(*result, std::nullopt);
}

// Errors are not caught here: one thrown by the flush, the applier, the callback or the reload
// reaches the caller, and the state keeps its last published value.
QCoro::Task<bool> ChangesetReviewCubit::undo()
{
    // A copy, since the callback below still needs the result after two waits, when the state may
    // have moved on.
    const std::optional<AppliedChangeset> applied = state().applied;
    if (!applied)
        co_return false;
    const std::weak_ptr<int> alive = m_alive;
    const Emitter<ChangesetReviewState> publish = emitter();
    auto flushing = m_editor.flush();
    co_await std::move(flushing);
    if (alive.expired())
        co_return false;
    auto undoing = m_applier.undo(applied->changesetId);
    const bool restored = co_await std::move(undoing);
    // With the cubit gone, m_onUndone and the editor can't be reached, so the callback and reload
    // are skipped and only the applier's answer is returned.
    if (alive.expired())
        co_return restored;
    if (!restored) {
        if (!publish.isClosed())
            _publishRefusedUndo();
        co_return false;
    }
    if (m_onUndone) {
        auto callback = m_onUndone(*applied);
        co_await std::move(callback);
        if (alive.expired())
            co_return true;
    }
    auto reloading = _reload();
    co_await std::move(reloading);
    if (!alive.expired() && !publish.isClosed())
        _publishUndone();
    co_return true;
}

} // namespace tolvi::contents
