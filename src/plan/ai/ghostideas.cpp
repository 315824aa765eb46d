/*
 * Turns the mind-map adds an AI request proposes into preview nodes, and leads a preview node back
 * to its add. The idea's id makes the round trip in the request's inline tag: fleshOutBranch()
 * sends it behind a prefix, and of() cuts it out again once the request holds a changeset. of()
 * filters the adds once, and the other methods work on that filtered list. withGhosts() gives the
 * nodes prefixed ids, which itemForNode() strips to find the add.
 */
#include "plan/ai/ghostideas.h"

#include "plan/mindmapcubit.h"

#include "ai/values/aicommand.h"
#include "ai/values/airequests.h"

namespace tolvi::plan {

QString ghostTag(const QString &ideaId)
{
    return ghostTagPrefix.toString() + ideaId;
}

std::optional<GhostIdeas> GhostIdeas::of(const ai::AiRequestState &state)
{
    if (state.phase != ai::AiPhase::Changeset || !state.inlineTag || !state.inlineTag->startsWith(ghostTagPrefix)
        || state.changesets.isEmpty())
        return std::nullopt;
    GhostIdeas ghosts;
    ghosts.m_parentId = state.inlineTag->mid(ghostTagPrefix.size());
    ghosts.m_changeset = *state.changeset();
    ghosts.m_rejected = state.rejected;
    QSet<QString> seen;
    for (const data::ChangesetItemPtr &item : ghosts.m_changeset.items) {
        if (item->kind() != data::ChangeKind::MindMapEdit)
            continue;
        auto add = std::static_pointer_cast<const data::MindMapEditItem>(item);
        if (add->op != data::MindMapOp::Add)
            continue;
        // A repeated id would make acceptance ambiguous: the first one stands.
        if (seen.contains(add->id))
            continue;
        // Marked before the two tests below, so a first add that is set aside or sits under
        // another idea still blocks a later add with the same id.
        seen.insert(add->id);
        if (ghosts.m_rejected.contains(add->id) || add->parentId != ghosts.m_parentId)
            continue;
        ghosts.m_items.append(std::move(add));
    }
    if (ghosts.m_items.isEmpty())
        return std::nullopt;
    return ghosts;
}

QSet<QString> GhostIdeas::acceptedIds() const
{
    QSet<QString> ids;
    for (const MindMapAddPtr &item : m_items)
        ids.insert(item->id);
    return ids;
}

QList<MindMapAddPtr> GhostIdeas::childrenOf(const QString &ideaId) const
{
    return ideaId == m_parentId ? m_items : QList<MindMapAddPtr>{};
}

format::MindMapNode GhostIdeas::withGhosts(const format::MindMapNode &root) const
{
    if (!root.find(m_parentId))
        return root;
    return root.update(m_parentId, [this](const format::MindMapNode &idea) {
        QList<format::MindMapNode> children = idea.children;
        for (const MindMapAddPtr &item : childrenOf(idea.id)) {
            format::MindMapNode ghost;
            // An add "a1" becomes the node "ghost:a1", the form itemForNode() looks for.
            ghost.id = ghostNodePrefix.toString() + item->id;
            ghost.text = item->text;
            children.append(ghost);
        }
        return idea.withChildren(children);
    });
}

MindMapAddPtr GhostIdeas::itemForNode(const QString &nodeId) const
{
    if (!nodeId.startsWith(ghostNodePrefix))
        return nullptr;
    const QStringView itemId = QStringView(nodeId).mid(ghostNodePrefix.size());
    for (const MindMapAddPtr &item : m_items)
        if (item->id == itemId)
            return item;
    return nullptr;
}

void fleshOutBranch(MindMapCubit &mindMap, ai::AiRequestCubitPort &request, const format::MindMapNode &idea)
{
    // The toggle is guarded because toggling an open idea would close it and hide the proposals.
    if (mindMap.state().collapsed.contains(idea.id))
        mindMap.toggleCollapsed(idea.id);
    ai::AiStart start;
    start.text = ai::AiRequests::fleshOutBranch(idea.text, idea.id);
    start.command = ai::aiCommand(u"fleshOutBranch");
    start.scope = ai::ScopeKind::Book;
    // Without this tag of() would return nothing for the finished request.
    start.inlineTag = ghostTag(idea.id);
    start.send = true;
    request.start(std::move(start));
}

} // namespace tolvi::plan
