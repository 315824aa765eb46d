#pragma once

#include "ai/airequestcubitport.h"
#include "data/changeset.h"
#include "format/mindmapnode.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace tolvi::plan {

class MindMapCubit;

// The inline tag an AI request for an idea carries, and the id prefix of the
// nodes that stand for proposed ideas in the bubble view.
inline constexpr QStringView ghostTagPrefix = u"mindmap:";
inline constexpr QStringView ghostNodePrefix = u"ghost:";

// "mindmap:" and the idea's id.
QString ghostTag(const QString &ideaId);

using MindMapAddPtr = std::shared_ptr<const data::MindMapEditItem>;

// The ideas an AI request proposes for one idea of the mind map, read from
// the request's state while it holds a changeset for a "mindmap:" tag.
//
// Only the adds under the tagged idea are offered, since those are the ones
// drawn: adds under other ideas of the same changeset are never shown, so
// they are never accepted either. An add whose item id repeats an earlier
// one is left out, and so is every add the writer set aside.
class GhostIdeas
{
public:
    // None unless the request is in its changeset phase, its tag begins
    // "mindmap:", it has a changeset, and at least one add is offered.
    static std::optional<GhostIdeas> of(const ai::AiRequestState &state);

    // The idea the proposals are for: the tag after "mindmap:".
    const QString &parentId() const { return m_parentId; }
    const data::Changeset &changeset() const { return m_changeset; }
    const QSet<QString> &rejected() const { return m_rejected; }
    // The offered adds, in the changeset's order.
    const QList<MindMapAddPtr> &items() const { return m_items; }
    QSet<QString> acceptedIds() const;

    // The adds to draw under `ideaId`: the items for the tagged idea, none
    // for any other.
    QList<MindMapAddPtr> childrenOf(const QString &ideaId) const;
    // `root` with one childless node per offered add ("ghost:" and the item's
    // id, the add's text) after the tagged idea's own children; unchanged when
    // the tree lacks that idea.
    format::MindMapNode withGhosts(const format::MindMapNode &root) const;
    // The add a "ghost:" node stands for; null for any other id.
    MindMapAddPtr itemForNode(const QString &nodeId) const;

    bool operator==(const GhostIdeas &other) const
    {
        return m_parentId == other.m_parentId && m_changeset == other.m_changeset && m_rejected == other.m_rejected;
    }

private:
    QString m_parentId;
    data::Changeset m_changeset;
    QSet<QString> m_rejected;
    QList<MindMapAddPtr> m_items;
};

// Asks the AI for child ideas of `idea`: expands it first when collapsed (so
// the proposals under it can be seen), then starts and sends the branch
// request for the whole book with the idea's tag.
void fleshOutBranch(MindMapCubit &mindMap, ai::AiRequestCubitPort &request, const format::MindMapNode &idea);

} // namespace tolvi::plan
