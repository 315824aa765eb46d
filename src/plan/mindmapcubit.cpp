/*
 * Keeps the open project's mind map as published state and turns each edit into a planned change
 * that is saved first and shown afterwards. An edit builds a planner and hands it to _run, which
 * waits for its turn, checks the project, asks the planner for a new tree, saves it and publishes
 * it. Loads take turns from the same queue, so they never interleave with an edit. Moves and
 * groupings also leave the earlier tree behind for one undo, which a load drops when the stored
 * tree is no longer the one published here.
 */
#include "mindmapcubit.h"

#include "background_p.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "format/ids.h"
#include "format/projectfolder.h"

#include <utility>

namespace tolvi::plan {

using format::MindMapLink;
using format::MindMapNode;
using Change = MindMapCubit::Change;

namespace {

// Texts are made out here: GCC 12 cannot compile QStringLiteral inside a
// coroutine body.
QString unreadableText() { return QStringLiteral("Mind map file unreadable"); }
QString otherProjectText()
{
    return QStringLiteral("That change to the mind map was not saved because another project was opened first.");
}

QString noProjectText() { return QStringLiteral("No project open"); }

// Gives back a value fixed before the save, whatever _run answers; only an exception keeps the
// caller from getting it.
template<typename T>
QCoro::Task<T> returning(QCoro::Task<bool> running, T value)
{
    co_await std::move(running);
    co_return value;
}

// Unlike returning, reports none when nothing was saved, so the caller never holds the id of an
// idea that was not added.
QCoro::Task<std::optional<QString>> idWhenSaved(QCoro::Task<bool> running, QString id)
{
    const bool saved = co_await std::move(running);
    co_return saved ? std::optional<QString>(id) : std::nullopt;
}

MindMapNode idea(const QString &id, const QString &text, QList<MindMapLink> links = {})
{
    MindMapNode n;
    n.id = id;
    n.text = text;
    n.links = std::move(links);
    return n;
}

// Pre-order walk. For A with children B (collapsed, holding C) and D, the rows are A at 0, B at 1,
// D at 1; C is left out because the walk stops below B after listing it.
void appendRows(const MindMapNode &node, int depth, const QSet<QString> &collapsed, QList<QPair<MindMapNode, int>> &rows)
{
    rows.append({node, depth});
    if (collapsed.contains(node.id))
        return;
    for (const MindMapNode &child : node.children)
        appendRows(child, depth + 1, collapsed, rows);
}

// A tree of none is a real change that clears the map; "do nothing" is expressed by a planner
// returning no Change at all.
Change makeChange(std::optional<MindMapNode> tree, QString label, std::optional<QString> select = std::nullopt,
                  std::optional<QString> expand = std::nullopt, bool rememberForUndo = false)
{
    Change c;
    c.tree = std::move(tree);
    c.label = std::move(label);
    c.select = std::move(select);
    c.expand = std::move(expand);
    c.rememberForUndo = rememberForUndo;
    return c;
}

QString noTreeText() { return QStringLiteral("There is no mind map yet; start one first."); }

// The tree an edit that needs one works on.
const MindMapNode &requireTree(const MindMapState &state)
{
    // Thrown inside a planner, this leaves _run before the save, so the edit fails for its caller
    // and stored and published trees stay as they are.
    if (!state.root)
        throw StateError(noTreeText());
    return *state.root;
}

// Drops the saved-or-not answer but still passes on an exception.
QCoro::Task<void> asVoid(QCoro::Task<bool> running)
{
    co_await std::move(running);
}

} // namespace

// Two levels of optional tell "keep" from "clear": no function keeps the field, a function
// returning none empties it. So passing nothing for the selection leaves it, while a function that
// yields none deselects.
MindMapState MindMapState::copyWith(Clear<MindMapNode> newRoot, std::optional<QSet<QString>> newCollapsed,
                                    Clear<QString> newSelected) const
{
    MindMapState next = *this;
    if (newRoot)
        next.root = (*newRoot)();
    if (newCollapsed)
        next.collapsed = std::move(*newCollapsed);
    if (newSelected)
        next.selected = (*newSelected)();
    // Counts from this state, so a copy of revision 4 is 5 even if no field changed.
    next.revision = revision + 1;
    return next;
}

QList<QPair<MindMapNode, int>> MindMapState::visibleRows() const
{
    QList<QPair<MindMapNode, int>> rows;
    if (root)
        appendRows(*root, 0, collapsed, rows);
    return rows;
}

// Only subscribes; the first load comes from a caller or from a project change.
MindMapCubit::MindMapCubit(data::PlanRepository &repository, data::ProjectSession &session)
    : Cubit(MindMapState{}), m_repository(repository), m_session(session)
{
    m_projectSubscription = m_session.projectChanges().listen([this](const std::optional<data::OpenProject> &project) {
        const std::optional<QString> id = project ? std::optional<QString>(project->id()) : std::nullopt;
        // Events about the project already loaded are ignored, so they do not reset the collapsed
        // ideas and the selection.
        if (id != m_loadedProjectId)
            loadInBackground();
    });
}

// The listener captures this, so it must be gone before the members are.
MindMapCubit::~MindMapCubit() { m_projectSubscription.cancel(); }

std::optional<QString> MindMapCubit::openProjectId() const
{
    return m_session.current() ? std::optional<QString>(m_session.current()->id()) : std::nullopt;
}

void MindMapCubit::loadInBackground()
{
    auto task = load();
    // Nobody awaits this load; swallow keeps a failure from going anywhere and the last published
    // state stands.
    swallow(std::move(task));
}

QCoro::Task<void> MindMapCubit::load()
{
    // Taken before the first suspension, because the holder may be destroyed while the load waits
    // and no member may be touched then.
    const Lifetime::Alive alive = this->alive();
    auto waiting = m_turns.take();
    // The turn is held in a local until the coroutine ends, so the whole read and publish below
    // happen inside it.
    const Turns::Turn turn = co_await waiting;
    if (!alive || isClosed())
        co_return;
    auto loading = _loadNow();
    co_await std::move(loading);
}

// Must be called with the turn held, as load does. It publishes a fresh state rather than a copy,
// so collapsed ideas and the selection are dropped.
QCoro::Task<void> MindMapCubit::_loadNow()
{
    const Lifetime::Alive alive = this->alive();
    const std::optional<QString> project = openProjectId();
    if (!project) {
        MindMapState empty;
        empty.loading = false;
        emitState(empty);
        co_return;
    }
    // Set before the read, so a change event for the same project arriving meanwhile does not
    // queue a second load.
    m_loadedProjectId = project;
    std::optional<MindMapNode> tree;
    bool unreadable = false;
    try {
        auto reading = m_repository.mindMap();
        tree = co_await std::move(reading);
    } catch (const ParseError &) {
        if (!alive)
            co_return;
        // Only a file that is not UTF-8 JSON at all is shown as unreadable; a
        // JSON value of the wrong kind fails the load and keeps the state.
        const format::ProjectFolder &folder = m_session.folder();
        const QString path = format::ProjectFolder::mindMapPath.toString();
        // Reads the raw bytes again to tell two failures apart: if they do not parse as JSON the
        // file is unreadable, otherwise the JSON was fine and only its content was not a mind map.
        const std::optional<QByteArray> bytes = folder.backend().read(path);
        try {
            if (bytes)
                json::parseUtf8(*bytes, path);
        } catch (const ParseError &) {
            unreadable = true;
        }
        // Rethrows the repository's error, also when there were no bytes to check.
        if (!unreadable)
            throw;
    }
    if (!alive || isClosed())
        co_return;
    // A tree this holder did not publish (a changeset, a restore, another
    // program) or another project's: undoing a move would overwrite it.
    if (m_undoTree && (unreadable || m_undoProjectId != project || tree != m_publishedRoot)) {
        // A reload that finds the very tree published last keeps the undo; only a differing tree,
        // another project or an unreadable file gets here.
        m_undoTree.reset();
        m_undoProjectId.reset();
    }
    // Remembered for the comparison above at the next load.
    m_publishedRoot = tree;
    MindMapState next;
    next.loading = false;
    next.root = tree;
    if (unreadable) {
        next.root.reset();
        next.error = unreadableText();
    }
    emitState(next);
}

// The single path for saving edits. True means the tree was saved, false that the planner wanted
// nothing or the holder was closed before its turn; a wrong project or a failed save throws.
QCoro::Task<bool> MindMapCubit::_run(Planner planner)
{
    const Lifetime::Alive alive = this->alive();
    // Noted at the call, before waiting, and compared once the turn comes: an edit made in project
    // A must not be written into B if B was opened while it queued.
    const std::optional<QString> project = openProjectId();
    auto waiting = m_turns.take();
    const Turns::Turn turn = co_await waiting;
    if (!alive || isClosed())
        co_return false;
    if (openProjectId() != project)
        throw StateError(project ? otherProjectText() : noProjectText());
    // The planner sees the state left by the edits queued before it, not the one at the time of
    // the call.
    const std::optional<Change> change = planner(state());
    if (!change)
        co_return false;
    if (change->rememberForUndo) {
        // The tree from before the change, together with its project, so undoMove can refuse to
        // restore it elsewhere.
        m_undoTree = state().root;
        m_undoProjectId = project;
    }
    auto saving = m_repository.saveMindMap(change->tree, change->label);
    co_await std::move(saving);
    // The save has already succeeded, so the answer is true although nothing can be published any
    // more.
    if (!alive || isClosed())
        co_return true;
    m_publishedRoot = change->tree;
    const std::optional<MindMapNode> tree = change->tree;
    // Read after the save, so a selection made while it was running survives unless the change
    // names its own.
    const std::optional<QString> selected = change->select ? change->select : state().selected;
    emitState(state().copyWith([tree] { return tree; }, std::nullopt, [selected] { return selected; }));
    // Opens the collapsed parent in a second publish, after the one carrying the tree, so the new
    // or moved idea can be seen.
    if (change->expand && state().collapsed.contains(*change->expand)) {
        QSet<QString> collapsed = state().collapsed;
        collapsed.remove(*change->expand);
        emitState(state().copyWith(std::nullopt, collapsed));
    }
    co_return true;
}

namespace {

// A tree edit that saves also when the tree comes back unchanged.
MindMapCubit::Planner alwaysSaved(std::function<MindMapNode(const MindMapNode &)> edit, QString label)
{
    // Leaves rememberForUndo off, so these edits do not replace the tree kept for undoMove.
    return [edit = std::move(edit), label = std::move(label)](const MindMapState &s) -> std::optional<Change> {
        return makeChange(edit(requireTree(s)), label);
    };
}

// A move or grouping: saved only when the tree changed, and remembered for
// undoMove.
MindMapCubit::Planner changedOnly(std::function<MindMapNode(const MindMapNode &)> edit, QString label,
                                  std::optional<QString> select, std::optional<QString> expand)
{
    // With no map there is nothing to move, so this answers "no change" where alwaysSaved would
    // throw.
    return [=](const MindMapState &s) -> std::optional<Change> {
        if (!s.root)
            return std::nullopt;
        MindMapNode next = edit(*s.root);
        // Dropping an idea where it already is gives an equal tree; it costs no save and does not
        // overwrite the remembered undo.
        if (next == *s.root)
            return std::nullopt;
        return makeChange(std::move(next), label, select, expand, true);
    };
}

} // namespace

// The planner ignores the state it is given, so the new single idea becomes the whole map whatever
// was there.
QCoro::Task<void> MindMapCubit::start(QString text)
{
    const MindMapNode root = idea(format::newId(8), text.trimmed());
    const QString label = QStringLiteral("Start mind map");
    return asVoid(_run([root, label](const MindMapState &) { return std::optional<Change>(makeChange(root, label)); }));
}

QCoro::Task<QString> MindMapCubit::addChild(QString parentId, QString text, bool first, std::optional<QString> id)
{
    // The id is settled before the save is queued, so the planner, the selection and the returned
    // value all name the same idea.
    const MindMapNode node = idea(id.value_or(format::newId(8)), text.trimmed());
    const QString label = QStringLiteral("Add node");
    Planner planner = [=](const MindMapState &s) -> std::optional<Change> {
        // Index 0 puts the idea before its siblings; none leaves the position to the tree's
        // addChild.
        const MindMapNode tree = requireTree(s).addChild(parentId, node, first ? std::optional<int>(0) : std::nullopt);
        // Selects the new idea and expands its parent, which would hide it if collapsed.
        return makeChange(tree, label, node.id, parentId);
    };
    return returning<QString>(_run(std::move(planner)), node.id);
}

QCoro::Task<QString> MindMapCubit::addSibling(QString ideaId, QString text, std::optional<QString> id)
{
    const MindMapNode node = idea(id.value_or(format::newId(8)), text.trimmed());
    const QString label = QStringLiteral("Add node");
    Planner planner = [=](const MindMapState &s) -> std::optional<Change> {
        // No parent to expand here; only the selection moves to the new idea.
        return makeChange(requireTree(s).addSibling(ideaId, node), label, node.id);
    };
    return returning<QString>(_run(std::move(planner)), node.id);
}

QCoro::Task<void> MindMapCubit::editText(QString ideaId, QString text)
{
    const QString trimmed = text.trimmed();
    const QString label = QStringLiteral("Edit node");
    Planner planner = [=](const MindMapState &s) -> std::optional<Change> {
        // Blank text saves nothing and keeps the old text. It is tested before requireTree, so it
        // does not throw without a map either.
        if (trimmed.isEmpty())
            return std::nullopt;
        return makeChange(requireTree(s).update(ideaId, [&](const MindMapNode &n) { return n.withText(trimmed); }), label);
    };
    return asVoid(_run(std::move(planner)));
}

QCoro::Task<void> MindMapCubit::deleteNode(QString ideaId)
{
    const QString clearLabel = QStringLiteral("Clear mind map");
    const QString deleteLabel = QStringLiteral("Delete node");
    Planner planner = [=](const MindMapState &s) -> std::optional<Change> {
        const MindMapNode &tree = requireTree(s);
        // The root cannot be removed from its own tree, so deleting it saves "no tree" and clears
        // the map, under a label of its own.
        if (tree.id == ideaId)
            return makeChange(std::nullopt, clearLabel);
        return makeChange(tree.remove(ideaId), deleteLabel);
    };
    return asVoid(_run(std::move(planner)));
}

QCoro::Task<void> MindMapCubit::indent(QString ideaId)
{
    return asVoid(_run(alwaysSaved([ideaId](const MindMapNode &t) { return t.indent(ideaId); }, QStringLiteral("Move node"))));
}

QCoro::Task<void> MindMapCubit::outdent(QString ideaId)
{
    return asVoid(_run(alwaysSaved([ideaId](const MindMapNode &t) { return t.outdent(ideaId); }, QStringLiteral("Move node"))));
}

QCoro::Task<void> MindMapCubit::moveUp(QString ideaId)
{
    return asVoid(_run(alwaysSaved([ideaId](const MindMapNode &t) { return t.moveUp(ideaId); }, QStringLiteral("Move node"))));
}

QCoro::Task<void> MindMapCubit::moveDown(QString ideaId)
{
    return asVoid(_run(alwaysSaved([ideaId](const MindMapNode &t) { return t.moveDown(ideaId); }, QStringLiteral("Move node"))));
}

QCoro::Task<std::optional<QString>> MindMapCubit::wrap(QString ideaId, QString text)
{
    const MindMapNode parent = idea(format::newId(8), text.trimmed());
    // An empty name groups nothing, but still goes through _run with a planner that declines, so
    // it keeps its place in the queue and gives none.
    if (parent.text.isEmpty())
        return idWhenSaved(_run([](const MindMapState &) { return std::optional<Change>(); }), parent.id);
    return idWhenSaved(_run(changedOnly([=](const MindMapNode &t) { return t.wrap(ideaId, parent); },
                                        QStringLiteral("Group nodes"), parent.id, std::nullopt)),
                       parent.id);
}

QCoro::Task<bool> MindMapCubit::moveTo(QString ideaId, QString newParentId)
{
    // Expands the new parent, so an idea dropped on a collapsed one stays visible. False tells the
    // caller that nothing moved.
    return _run(changedOnly([=](const MindMapNode &t) { return t.moveTo(ideaId, newParentId); },
                            QStringLiteral("Move node"), ideaId, newParentId));
}

QCoro::Task<bool> MindMapCubit::moveNextTo(QString ideaId, QString anchorId, bool after)
{
    return _run(changedOnly([=](const MindMapNode &t) { return t.moveNextTo(ideaId, anchorId, after); },
                            QStringLiteral("Move node"), ideaId, std::nullopt));
}

QCoro::Task<void> MindMapCubit::undoMove()
{
    const QString label = QStringLiteral("Undo move");
    Planner planner = [this, label](const MindMapState &) -> std::optional<Change> {
        if (!m_undoTree)
            return std::nullopt;
        // Both are taken out together before the project check, so one move can be undone once and
        // a second call finds nothing. The undo itself is not remembered.
        const std::optional<QString> project = std::exchange(m_undoProjectId, std::nullopt);
        const MindMapNode tree = *std::exchange(m_undoTree, std::nullopt);
        // Never one project's map into another.
        if (project != openProjectId())
            return std::nullopt;
        return makeChange(tree, label);
    };
    return asVoid(_run(std::move(planner)));
}

QCoro::Task<void> MindMapCubit::link(QString ideaId, MindMapLink link)
{
    const QString label = QStringLiteral("Link node");
    Planner planner = [=](const MindMapState &s) -> std::optional<Change> {
        return makeChange(requireTree(s).update(ideaId,
                                            [&](const MindMapNode &n) {
                                                QList<MindMapLink> links = n.links;
                                                // Removing equal links first keeps each link once
                                                // and puts it last: linking a to an idea with a, b
                                                // gives b, a.
                                                links.removeAll(link);
                                                links.append(link);
                                                return n.withLinks(links);
                                            }),
                      label);
    };
    return asVoid(_run(std::move(planner)));
}

QCoro::Task<QString> MindMapCubit::pinNote(QString parentId, format::PlanNoteRef note)
{
    // The pinned idea is an ordinary one that takes the note's title as its text now and points to
    // the note by id.
    const MindMapNode node = idea(format::newId(8), note.title, {MindMapLink{QStringLiteral("note"), note.id}});
    const QString label = QStringLiteral("Pin note");
    Planner planner = [=](const MindMapState &s) -> std::optional<Change> {
        return makeChange(requireTree(s).addChild(parentId, node), label, node.id);
    };
    return returning<QString>(_run(std::move(planner)), node.id);
}

void MindMapCubit::toggleCollapsed(const QString &ideaId)
{
    QSet<QString> collapsed = state().collapsed;
    // remove answers whether the id was in the set, so one call both tests and expands; only an
    // idea that was not collapsed is inserted.
    if (!collapsed.remove(ideaId))
        collapsed.insert(ideaId);
    emitState(state().copyWith(std::nullopt, collapsed));
}

void MindMapCubit::select(const QString &ideaId)
{
    // Publishes at once without a turn or a save; the id is not checked against the tree.
    emitState(state().copyWith(std::nullopt, std::nullopt, [ideaId] { return std::optional<QString>(ideaId); }));
}

void MindMapCubit::close()
{
    // Cancelled first, so no project change can start a load on a holder that is closing.
    m_projectSubscription.cancel();
    Cubit::close();
}

} // namespace tolvi::plan
