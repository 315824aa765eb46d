/*
 * Turns binder events into changes of the project tree and publishes the state that the tree view
 * is drawn from. handle() makes an event wait for its turn and dispatch() picks the handler; one
 * that changes the tree awaits the repository or the session, then usually emits a state built on
 * _fresh(), which reads the session's current tree. Once BinderStarted has subscribed, project
 * changes come back as BinderProjectChanged events, and _apply() fits expansion and selection to
 * the new tree. m_remembered holds a single earlier tree for undo, so it must be set before the
 * change it covers is awaited.
 */
#include "contents/binderbloc.h"

#include <QHash>

#include <algorithm>
#include <climits>

namespace tolvi::contents {

using format::FlatNode;
using format::NodeKind;
using format::Structure;

namespace {

QString text(QStringView s) { return s.toString(); }

QSet<QString> allIds(const Structure &structure)
{
    QSet<QString> ids;
    for (const FlatNode &row : structure.flatten())
        ids.insert(row.node.id);
    return ids;
}

// The expansion a newly opened project starts with: the draft root and the folders directly under
// it. A folder inside one of those folders stays closed, and so do the other roots.
QSet<QString> defaultExpanded(const Structure &structure)
{
    QSet<QString> ids;
    for (const format::BinderNode &root : structure.roots()) {
        if (root.kind != NodeKind::DraftRoot)
            continue;
        ids.insert(root.id);
        for (const format::BinderNode &child : root.children)
            if (child.kind == NodeKind::Folder)
                ids.insert(child.id);
        // Only the first draft root counts; without one the set stays empty and the tree starts
        // fully closed.
        break;
    }
    return ids;
}

// Appends rows in preorder, going below a node only when its id is in expanded. With A open, its
// child B closed and C under B, the rows are A at depth 0 and B at depth 1. C gives no row even if
// its own id is in expanded; that id simply takes effect once B opens.
void walk(const QList<format::BinderNode> &nodes, int depth, const std::optional<QString> &parentId,
          const QSet<QString> &expanded, QList<FlatNode> &rows)
{
    for (qsizetype k = 0; k < nodes.size(); ++k) {
        const format::BinderNode &node = nodes[k];
        // k is the position among the siblings, not the row number; top-level nodes carry no
        // parent id.
        rows.append(FlatNode{node, depth, parentId, int(k)});
        if (expanded.contains(node.id))
            walk(node.children, depth + 1, node.id, expanded, rows);
    }
}

} // namespace

// An argument left as {} keeps its field. The nested optionals and the callables exist so that a
// field can also be set to nothing: an outer value holding nullopt clears structure or meta, and a
// callable returning nullopt clears message, lastCreatedId or focusFolderId.
BinderState BinderState::copyWith(std::optional<std::optional<format::Structure>> newStructure,
                                  std::optional<std::optional<format::ProjectMeta>> newMeta,
                                  std::optional<QSet<QString>> newExpanded, std::optional<bool> newMoveMode,
                                  std::optional<QStringList> newSelected, Clear<BinderMessage> newMessage,
                                  Clear<QString> newLastCreatedId, Clear<QString> newFocusFolderId) const
{
    BinderState next = *this;
    if (newStructure)
        next.structure = std::move(*newStructure);
    if (newMeta)
        next.meta = std::move(*newMeta);
    if (newExpanded)
        next.expanded = std::move(*newExpanded);
    if (newMoveMode)
        next.moveMode = *newMoveMode;
    if (newSelected)
        next.selected = std::move(*newSelected);
    if (newMessage)
        next.message = (*newMessage)();
    if (newLastCreatedId)
        next.lastCreatedId = (*newLastCreatedId)();
    if (newFocusFolderId)
        next.focusFolderId = (*newFocusFolderId)();
    return next;
}

// Derived from structure and expanded on each call, so there is no row list to keep in step;
// without a structure it is empty.
QList<FlatNode> BinderState::visibleRows() const
{
    QList<FlatNode> rows;
    if (structure)
        walk(structure->roots(), 0, std::nullopt, expanded, rows);
    return rows;
}

// True as soon as one selected node has room to move among its siblings; the others may be stuck.
// Ids missing from the tree and top-level nodes are passed over, so an empty selection gives
// false.
bool canMoveVertically(const Structure &structure, const QStringList &selected, bool up)
{
    const QList<FlatNode> rows = structure.flatten();
    for (const QString &id : selected) {
        const auto row = std::find_if(rows.cbegin(), rows.cend(), [&](const FlatNode &r) { return r.node.id == id; });
        if (row == rows.cend() || !row->parentId)
            continue;
        const std::optional<format::BinderNode> parent = structure.find(*row->parentId);
        if (!parent)
            continue;
        const auto &siblings = parent->children;
        const auto at = std::find_if(siblings.cbegin(), siblings.cend(),
                                     [&](const format::BinderNode &n) { return n.id == id; });
        if (at == siblings.cend())
            continue;
        const qsizetype index = at - siblings.cbegin();
        // With three siblings, index 0 can only go down (0 < 2), index 2 only up, and index 1 both
        // ways. An only child can do neither.
        if (up ? index > 0 : index < siblings.size() - 1)
            return true;
    }
    return false;
}

BinderBloc::BinderBloc(editor::EditorDocumentPort &editor, data::BinderRepository &binder,
                       data::ProjectSession &session)
    : Bloc(BinderState{}), m_editor(editor), m_binder(binder), m_session(session)
{
    // Each handler only queues its event: handle() takes the events one turn
    // at a time, so a handler awaiting the repository holds back the next.
    const auto queue = [this](auto tag) {
        using Ev = typename decltype(tag)::type;
        // Wrapping the event in BinderEvent gives it the variant index that dispatch() switches
        // on. The tag carries just the type, so no event has to be constructed for registration.
        on<Ev>([this](const Ev &event) { return handle(BinderEvent(event)); });
    };
    queue(std::type_identity<BinderStarted>{});
    queue(std::type_identity<BinderProjectChanged>{});
    queue(std::type_identity<BinderToggleExpanded>{});
    queue(std::type_identity<BinderRevealRequested>{});
    queue(std::type_identity<BinderMoveModeEntered>{});
    queue(std::type_identity<BinderMoveModeExited>{});
    queue(std::type_identity<BinderSelectionToggled>{});
    queue(std::type_identity<BinderMoveRequested>{});
    queue(std::type_identity<BinderMoveToRequested>{});
    queue(std::type_identity<BinderReorderRequested>{});
    queue(std::type_identity<BinderTrashRequested>{});
    queue(std::type_identity<BinderPutBackRequested>{});
    queue(std::type_identity<BinderEmptyTrashRequested>{});
    queue(std::type_identity<BinderMergeRequested>{});
    queue(std::type_identity<BinderNewDocumentRequested>{});
    queue(std::type_identity<BinderNewFolderRequested>{});
    queue(std::type_identity<BinderFolderFocused>{});
    queue(std::type_identity<BinderNodeUpdated>{});
    queue(std::type_identity<BinderUndoRequested>{});
    queue(std::type_identity<BinderCreatedConsumed>{});
}

BinderBloc::~BinderBloc() = default;

// The subscription goes first because its listener calls add() on this bloc, which must not happen
// once the base is closed. The reset lets a second call skip the cancel.
void BinderBloc::close()
{
    if (m_projectSubscription)
        m_projectSubscription->cancel();
    m_projectSubscription.reset();
    Bloc::close();
}

// Queues for a turn like an event does, so it completes after the handlers that took their turns
// earlier. The turn is held only until the end of this scope.
QCoro::Task<void> BinderBloc::idle()
{
    auto waiting = m_turns.take();
    const Turns::Turn turn = co_await waiting;
}

// An installed errorReporter replaces the base handling; it does not run in addition to it.
void BinderBloc::onError(const std::exception &error)
{
    if (errorReporter)
        errorReporter(error);
    else
        Bloc::onError(error);
}

// The event is taken by value because the coroutine outlives the call, and dispatch() refers to
// this copy until it finishes.
QCoro::Task<void> BinderBloc::handle(BinderEvent event)
{
    // Copied into the coroutine frame so that it can be asked after the bloc is gone. The order of
    // the test below matters: isClosed() touches this, so expired() has to be checked first. The
    // handlers repeat the pattern after an await whenever they still need the bloc.
    const std::weak_ptr<int> alive = m_alive;
    // The turn is taken before the first suspension, so the order of the handle() calls decides
    // the order of the turns.
    auto waiting = m_turns.take();
    const Turns::Turn turn = co_await waiting;
    if (alive.expired() || isClosed())
        co_return;
    auto running = dispatch(event);
    co_await std::move(running);
}

QCoro::Task<void> BinderBloc::dispatch(const BinderEvent &event)
{
    // The guard: a refused tree change becomes the sentence on the current
    // state; the session applied the tree function before any snapshot or
    // write, so nothing changed on disk.
    const std::weak_ptr<int> alive = m_alive;
    // Only StructureException ends here. Any other exception leaves through handle() and its task.
    try {
        // The case numbers are positions in the BinderEvent variant, so adding or moving an
        // alternative shifts those behind it. A case using std::get would then throw
        // std::bad_variant_access, but one that takes no event, such as 5 or 12, would silently
        // run for the wrong event.
        switch (event.index()) {
        case 0: {
            auto t = _onStarted();
            co_await std::move(t);
            break;
        }
        case 1:
            _onProjectChanged(std::get<BinderProjectChanged>(event));
            break;
        case 2:
            _onToggleExpanded(std::get<BinderToggleExpanded>(event));
            break;
        case 3:
            _onReveal(std::get<BinderRevealRequested>(event));
            break;
        case 4:
            _onMoveModeEntered(std::get<BinderMoveModeEntered>(event));
            break;
        case 5:
            _onMoveModeExited();
            break;
        case 6:
            _onSelectionToggled(std::get<BinderSelectionToggled>(event));
            break;
        case 7: {
            auto t = _onMove(std::get<BinderMoveRequested>(event));
            co_await std::move(t);
            break;
        }
        case 8: {
            auto t = _onMoveTo(std::get<BinderMoveToRequested>(event));
            co_await std::move(t);
            break;
        }
        case 9: {
            auto t = _onReorder(std::get<BinderReorderRequested>(event));
            co_await std::move(t);
            break;
        }
        case 10: {
            auto t = _onTrash(std::get<BinderTrashRequested>(event));
            co_await std::move(t);
            break;
        }
        case 11: {
            auto t = _onPutBack(std::get<BinderPutBackRequested>(event));
            co_await std::move(t);
            break;
        }
        case 12: {
            auto t = _onEmptyTrash();
            co_await std::move(t);
            break;
        }
        case 13: {
            auto t = _onMerge();
            co_await std::move(t);
            break;
        }
        case 14: {
            auto t = _onNewDocument(std::get<BinderNewDocumentRequested>(event));
            co_await std::move(t);
            break;
        }
        case 15: {
            auto t = _onNewFolder(std::get<BinderNewFolderRequested>(event));
            co_await std::move(t);
            break;
        }
        case 16:
            _onFolderFocused(std::get<BinderFolderFocused>(event));
            break;
        case 17: {
            auto t = _onNodeUpdated(std::get<BinderNodeUpdated>(event));
            co_await std::move(t);
            break;
        }
        case 18: {
            auto t = _onUndo();
            co_await std::move(t);
            break;
        }
        case 19:
            _onCreatedConsumed();
            break;
        default:
            Q_ASSERT_X(false, "BinderBloc", "an event without a handler");
        }
    } catch (const format::StructureException &error) {
        // The exception may arrive after an await, when the bloc is already gone or closed.
        if (!alive.expired() && !isClosed())
            _refused(error);
    }
}

// Builds on state() instead of _fresh(): a refusal changes the message and leaves the tree,
// selection and move mode as shown.
void BinderBloc::_refused(const format::StructureException &error)
{
    const BinderMessage message = _msg(error.message());
    emitState(state().copyWith({}, {}, {}, {}, {}, [message] { return std::optional(message); }));
}

// The current state with the session's tree and meta put in. After a repository call the session
// can already hold the new tree while the matching BinderProjectChanged still waits for its turn;
// reading the session lets a handler publish its message together with the tree it is about. With
// no project open the state is returned unchanged.
BinderState BinderBloc::_fresh() const
{
    const std::optional<data::OpenProject> &project = m_session.current();
    if (!project)
        return state();
    return state().copyWith(std::optional<std::optional<Structure>>(project->structure), std::optional<std::optional<format::ProjectMeta>>(project->meta));
}

// Each message takes the next number, so two with the same text in a row still differ and the
// second counts as a change.
BinderMessage BinderBloc::_msg(const QString &text, bool undoable)
{
    return BinderMessage{text, undoable, ++m_messageCount};
}

// Keeps one step only: a later call overwrites the tree saved before. With no project open it
// saves nothing.
void BinderBloc::_remember()
{
    const std::optional<data::OpenProject> &project = m_session.current();
    m_remembered = project ? std::optional(project->structure) : std::nullopt;
}

// Sorts by position in the flattened tree. With rows A, B, C and the selection [C, X, A], where X
// is unknown, the result is [A, C, X].
QStringList BinderBloc::_inBinderOrder(const QStringList &ids) const
{
    const std::optional<data::OpenProject> &project = m_session.current();
    if (!project)
        return ids;
    QHash<QString, int> position;
    const QList<FlatNode> rows = project->structure.flatten();
    for (qsizetype k = 0; k < rows.size(); ++k)
        position.insert(rows[k].node.id, int(k));
    QStringList sorted = ids;
    // Ids not in the tree go last, in selection order; the repository refuses
    // or skips them.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QString &a, const QString &b) {
        // A missing id gets INT_MAX, so unknown ids compare equal and the stable sort keeps their
        // order.
        return position.value(a, INT_MAX) < position.value(b, INT_MAX);
    });
    return sorted;
}

// Fits the state to the given project: picks the expansion, drops ids that have left the tree and
// emits once. No project resets the state to its defaults, including expansion and selection.
void BinderBloc::_apply(const std::optional<data::OpenProject> &project, bool fresh)
{
    if (!project) {
        // Nothing to undo into: the tree remembered belongs to a project
        // that is no longer open.
        m_remembered.reset();
        emitState(BinderState{});
        return;
    }
    const BinderState &now = state();
    // Compared by project id, so a changed title or tree is still the same project; a state
    // without meta counts as new.
    const bool isNew = !now.meta || now.meta->id != project->meta.id;
    if (isNew)
        m_remembered.reset();
    // An empty set may mean that the user closed everything, so the defaults return only for a new
    // project or when fresh is true. Otherwise the present expansion carries over.
    QSet<QString> expanded = (isNew || (fresh && now.expanded.isEmpty())) ? defaultExpanded(project->structure)
                                                                          : now.expanded;
    // With {a, b} expanded and b gone from the tree, {a} remains. Selection is pruned in the same
    // way, so later commands do not name nodes that no longer exist.
    const QSet<QString> ids = allIds(project->structure);
    for (auto it = expanded.begin(); it != expanded.end();) {
        if (ids.contains(*it))
            ++it;
        else
            it = expanded.erase(it);
    }
    QStringList selected = now.selected;
    selected.removeIf([&](const QString &id) { return !ids.contains(id); });
    // Move mode survives changes to the same project but ends when another one opens.
    emitState(now.copyWith(std::optional<std::optional<Structure>>(project->structure), std::optional<std::optional<format::ProjectMeta>>(project->meta),
                           expanded, isNew ? false : now.moveMode, selected));
}

QCoro::Task<void> BinderBloc::_onStarted()
{
    // Subscribes once, so a repeated BinderStarted only applies the project again. The listener
    // adds an event and leaves the state alone, which makes the change wait behind the handler now
    // running.
    if (!m_projectSubscription) {
        m_projectSubscription = m_session.projectChanges().listen(
            [this](const std::optional<data::OpenProject> &project) { add(BinderProjectChanged{project}); });
    }
    // Shows a project that is already open without waiting for its next change.
    _apply(m_session.current(), true);
    co_return;
}

void BinderBloc::_onProjectChanged(const BinderProjectChanged &event)
{
    _apply(event.project);
}

void BinderBloc::_onToggleExpanded(const BinderToggleExpanded &event)
{
    BinderState next = _fresh();
    // remove() returns false when the id was not in the set, and that is the case that opens the
    // node.
    if (!next.expanded.remove(event.id))
        next.expanded.insert(event.id);
    emitState(next);
}

// Opens the ancestors of a node so that its row becomes visible. An id not in the shown tree is
// ignored, and folders already open stay open.
void BinderBloc::_onReveal(const BinderRevealRequested &event)
{
    const BinderState &now = state();
    if (!now.structure || !now.structure->find(event.id))
        return;
    QSet<QString> expanded = now.expanded;
    for (const QString &id : now.structure->ancestorsOf(event.id))
        expanded.insert(id);
    emitState(_fresh().copyWith({}, {}, expanded));
}

// Starts a new selection with just this node, dropping whatever was selected before.
void BinderBloc::_onMoveModeEntered(const BinderMoveModeEntered &event)
{
    emitState(_fresh().copyWith({}, {}, {}, true, QStringList{event.id}));
}

void BinderBloc::_onMoveModeExited()
{
    emitState(_fresh().copyWith({}, {}, {}, false, QStringList{}));
}

void BinderBloc::_onSelectionToggled(const BinderSelectionToggled &event)
{
    // New ids go to the end, so the list is in the order of selecting. _onMove() sorts it into
    // binder order, while move-to, trash and merge pass it on as it is.
    QStringList selected = state().selected;
    if (!selected.removeOne(event.id))
        selected.append(event.id);
    emitState(_fresh().copyWith({}, {}, {}, {}, selected));
}

// Moves the selected nodes one by one, each as its own awaited repository call. The tree is
// remembered once before the loop, so one undo takes back the whole group. A refusal leaves the
// loop: nodes already moved stay moved and the rest are not tried.
QCoro::Task<void> BinderBloc::_onMove(BinderMoveRequested event)
{
    const std::weak_ptr<int> alive = m_alive;
    (void)m_session.folder(); // "No project open" before anything is remembered
    QStringList ids = _inBinderOrder(state().selected);
    _remember();
    // The node nearest the goal must go first. Moving B and C up in A B C D gives B A C D, then B
    // C A D; with C first, B would step back over it and nothing would change. Going down needs
    // the reverse order for the same reason.
    if (event.direction == MoveDirection::Down)
        std::reverse(ids.begin(), ids.end());
    for (const QString &id : ids) {
        switch (event.direction) {
        case MoveDirection::Up: {
            auto t = m_binder.moveUp(id);
            co_await std::move(t);
            break;
        }
        case MoveDirection::Down: {
            auto t = m_binder.moveDown(id);
            co_await std::move(t);
            break;
        }
        case MoveDirection::Indent: {
            auto t = m_binder.indent(id);
            co_await std::move(t);
            break;
        }
        case MoveDirection::Outdent: {
            auto t = m_binder.outdent(id);
            co_await std::move(t);
            break;
        }
        }
        if (alive.expired() || isClosed())
            co_return;
        // The new parent may be closed, which would hide the node just indented, so it is opened.
        // It is read from the session after the move, since only then is it the parent.
        if (event.direction == MoveDirection::Indent) {
            const std::optional<data::OpenProject> &project = m_session.current();
            const std::optional<QString> parent = project ? project->structure.parentOf(id) : std::nullopt;
            if (parent) {
                BinderState next = _fresh();
                next.expanded.insert(*parent);
                emitState(next);
            }
        }
    }
}

// Moves the selection into the target and opens the target so the moved nodes show. Selection and
// move mode stay as they are.
QCoro::Task<void> BinderBloc::_onMoveTo(BinderMoveToRequested event)
{
    const std::weak_ptr<int> alive = m_alive;
    _remember();
    auto t = m_binder.moveMany(state().selected, event.targetId);
    co_await std::move(t);
    if (alive.expired() || isClosed())
        co_return;
    const std::optional<data::OpenProject> &project = m_session.current();
    // Looked up after the move; if the target or the project is gone, the message ends without a
    // title.
    const std::optional<format::BinderNode> target = project ? project->structure.find(event.targetId) : std::nullopt;
    const BinderMessage message = _msg(text(u"Moved to ") + (target ? target->title : QString()), true);
    BinderState next = _fresh();
    next.expanded.insert(event.targetId);
    next.message = message;
    emitState(next);
}

// Emits nothing itself: the new order reaches the state through a project change or a later
// _fresh(). Nothing touches the bloc after the await, so no alive check is needed.
QCoro::Task<void> BinderBloc::_onReorder(BinderReorderRequested event)
{
    _remember();
    auto t = m_binder.reorder(event.id, event.index);
    co_await std::move(t);
}

QCoro::Task<void> BinderBloc::_onTrash(BinderTrashRequested event)
{
    const std::weak_ptr<int> alive = m_alive;
    // Ids given in the event win over the selection, even when that list is empty.
    const QStringList ids = event.ids.value_or(state().selected);
    // Returns before _remember(), so a request with nothing to trash does not overwrite the tree
    // kept for undo.
    if (ids.isEmpty())
        co_return;
    _remember();
    auto t = m_binder.trash(ids);
    co_await std::move(t);
    if (alive.expired() || isClosed())
        co_return;
    // Counts the ids asked for: one gives "Moved to Trash", three give "Moved 3 items to Trash".
    const BinderMessage message = _msg(
        ids.size() == 1 ? text(u"Moved to Trash") : text(u"Moved %1 items to Trash").arg(ids.size()), true);
    BinderState next = _fresh();
    next.selected.clear();
    next.moveMode = false;
    next.message = message;
    emitState(next);
}

QCoro::Task<void> BinderBloc::_onPutBack(BinderPutBackRequested event)
{
    const std::weak_ptr<int> alive = m_alive;
    auto t = m_binder.putBack(event.id);
    co_await std::move(t);
    if (alive.expired() || isClosed())
        co_return;
    BinderState next = _fresh();
    next.message = _msg(text(u"Put back"));
    emitState(next);
}

QCoro::Task<void> BinderBloc::_onEmptyTrash()
{
    const std::weak_ptr<int> alive = m_alive;
    auto t = m_binder.emptyTrash();
    co_await std::move(t);
    if (alive.expired() || isClosed())
        co_return;
    // The remembered tree can still contain the nodes just removed, so it must not be offered for
    // undo. This runs after the await, so a refused request keeps it.
    m_remembered.reset();
    BinderState next = _fresh();
    next.message = _msg(text(u"Trash emptied. A snapshot keeps a copy."));
    emitState(next);
}

// The editor is flushed first so that the merge works on its latest text, and reloaded afterwards
// so that it does not go on with the text from before. The bloc can vanish during any of the three
// awaits, hence a check after each.
QCoro::Task<void> BinderBloc::_onMerge()
{
    const std::weak_ptr<int> alive = m_alive;
    auto flushing = m_editor.flush();
    co_await std::move(flushing);
    if (alive.expired() || isClosed())
        co_return;
    auto merging = m_binder.merge(state().selected);
    const QString merged = co_await std::move(merging);
    if (alive.expired() || isClosed())
        co_return;
    // With no document open in the editor there is nothing to reload.
    if (m_editor.openDocId()) {
        auto reloading = m_editor.reload(merged);
        co_await std::move(reloading);
        if (alive.expired() || isClosed())
            co_return;
    }
    BinderState next = _fresh();
    next.moveMode = false;
    // The selected nodes have been merged, so their ids are no longer a useful selection.
    next.selected.clear();
    next.message = _msg(text(u"Merged"));
    emitState(next);
}

QCoro::Task<void> BinderBloc::_onNewDocument(BinderNewDocumentRequested event)
{
    const std::weak_ptr<int> alive = m_alive;
    auto creating = m_binder.createDocument(event.afterId, event.parentId, event.title);
    const QString id = co_await std::move(creating);
    if (alive.expired() || isClosed())
        co_return;
    const std::optional<data::OpenProject> &project = m_session.current();
    // Asks the tree where the document ended up instead of trusting event.parentId, then opens
    // that parent so the new row is visible.
    const std::optional<QString> parent = project ? project->structure.parentOf(id) : std::nullopt;
    BinderState next = _fresh();
    if (parent)
        next.expanded.insert(*parent);
    // Stays in the state, copied from one to the next, until BinderCreatedConsumed clears it.
    next.lastCreatedId = id;
    emitState(next);
}

QCoro::Task<void> BinderBloc::_onNewFolder(BinderNewFolderRequested event)
{
    const std::weak_ptr<int> alive = m_alive;
    auto creating = m_binder.createFolderWithScene(event.parentId, event.title);
    const std::pair<QString, QString> made = co_await std::move(creating);
    if (alive.expired() || isClosed())
        co_return;
    BinderState next = _fresh();
    // made holds the folder id first and the scene id second. The folder is opened and focused,
    // while the scene is what lastCreatedId reports.
    next.expanded.insert(made.first);
    next.focusFolderId = made.first;
    next.lastCreatedId = made.second;
    emitState(next);
}

void BinderBloc::_onFolderFocused(const BinderFolderFocused &event)
{
    const std::optional<QString> folder = event.folderId;
    // An event without a folder id clears the focus, because the callable then returns nullopt.
    emitState(state().copyWith({}, {}, {}, {}, {}, {}, {}, [folder] { return folder; }));
}

// Like _onReorder(), leaves publishing the changed node to the project change and uses nothing of
// the bloc after the await.
QCoro::Task<void> BinderBloc::_onNodeUpdated(BinderNodeUpdated event)
{
    auto t = m_binder.update(event.id, event.update);
    co_await std::move(t);
}

QCoro::Task<void> BinderBloc::_onUndo()
{
    if (!m_remembered)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    // Emptied before the await, so the tree is used at most once: a second undo finds nothing, and
    // a refused one is not kept for another try.
    const Structure tree = *std::exchange(m_remembered, std::nullopt);
    // The function ignores the tree it is handed and returns the remembered one whole; no single
    // edit is reversed.
    auto t = m_session.mutateStructure([tree](const Structure &) { return tree; }, format::SnapshotReason::Structure,
                                       text(u"Undo"));
    co_await std::move(t);
    if (alive.expired() || isClosed())
        co_return;
    BinderState next = _fresh();
    next.message = _msg(text(u"Undone"));
    emitState(next);
}

void BinderBloc::_onCreatedConsumed()
{
    // The callable returning nullopt clears lastCreatedId; passing {} there would keep it, and
    // later states would go on reporting the same node as new.
    emitState(_fresh().copyWith({}, {}, {}, {}, {}, {}, [] { return std::optional<QString>(); }));
}

} // namespace tolvi::contents
