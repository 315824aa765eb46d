/*
 * Keeps an ordered list of nodes beside a hash from each id to its number of nodes and last seen
 * index. The constructor and the node edits update both through count(), while lookups, id sets
 * and position ordering read them. A change to the list that bypasses count() would make lookups
 * miss nodes.
 */
#include "document.h"

#include <QStringList>

#include <algorithm>

namespace tolvi::editor::kit {

Node Node::paragraph(QString id, AttributedText text, QMap<QString, MetadataValue> metadata)
{
    Node node;
    node.id = std::move(id);
    node.text = std::move(text);
    node.metadata = std::move(metadata);
    return node;
}

std::optional<MetadataValue> Node::metadataValue(const QString &key) const
{
    const auto it = metadata.constFind(key);
    if (it == metadata.constEnd())
        return std::nullopt;
    return *it;
}

// A block type stored as a plain string gives nullopt, the same as a missing one.
std::optional<Attribution> Node::blockType() const
{
    const auto it = metadata.constFind(blockTypeKey);
    if (it == metadata.constEnd())
        return std::nullopt;
    if (const auto *a = std::get_if<Attribution>(&*it))
        return *a;
    return std::nullopt;
}

Node Node::withText(AttributedText newText) const
{
    Node copy = *this;
    copy.text = std::move(newText);
    return copy;
}

Document::Document(QList<Node> nodes) : m_nodes(std::move(nodes))
{
    m_slots.reserve(m_nodes.size());
    for (int i = 0; i < int(m_nodes.size()); ++i)
        count(m_nodes.at(i).id, i, 1);
}

// The tally of repeated ids moves only when a count crosses between one and two: a second node
// with the id adds 1, a third adds 0, and going back from two to one takes 1 off. A removal leaves
// the hint alone, so it may be stale or past the end, which indexOf() allows for.
void Document::count(const QString &id, int index, int by)
{
    Slot &slot = m_slots[id];
    const bool repeated = slot.count > 1;
    slot.count += by;
    m_repeated += int(slot.count > 1) - int(repeated);
    if (slot.count <= 0)
        m_slots.remove(id);
    else if (by > 0)
        slot.hint = index;
}

int Document::indexOf(const QString &nodeId) const
{
    const auto it = m_slots.constFind(nodeId);
    if (it == m_slots.constEnd())
        return -1;
    const int n = int(m_nodes.size());
    if (it->count > 1) { // the first of several, as a scan finds it
        for (int i = 0; i < n; ++i) {
            if (m_nodes.at(i).id == nodeId)
                return i;
        }
        return -1;
    }
    // Nodes move only by the insertions and removals made before them since
    // they were last seen, so the walk outward from there is short.
    const int hint = std::clamp(it->hint, 0, std::max(0, n - 1));
    // From a hint of 5 this tries 5, 4, 6, 3, 7 and so on until both sides have left the list. A
    // hit elsewhere becomes the new hint, so even this const lookup can write to the hash.
    for (int d = 0; hint - d >= 0 || hint + d < n; ++d) {
        for (const int i : {hint - d, hint + d}) {
            if (i >= 0 && i < n && m_nodes.at(i).id == nodeId) {
                if (i != it->hint)
                    m_slots[nodeId].hint = i;
                return i;
            }
        }
    }
    return -1;
}

// The pointer leads into the node list, so don't hold it across an edit of the document.
const Node *Document::nodeById(const QString &nodeId) const
{
    const int i = indexOf(nodeId);
    return i < 0 ? nullptr : &m_nodes.at(i);
}

QSet<QString> Document::nodeIds() const
{
    QSet<QString> ids;
    ids.reserve(m_slots.size());
    for (auto it = m_slots.constBegin(); it != m_slots.constEnd(); ++it)
        ids.insert(it.key());
    return ids;
}

void Document::replaceNode(int index, Node node)
{
    if (m_nodes.at(index).id != node.id) {
        count(m_nodes.at(index).id, index, -1);
        count(node.id, index, 1);
    }
    m_nodes[index] = std::move(node);
}

void Document::insertNode(int index, Node node)
{
    // Counting comes first because the move below takes the id out of node.
    count(node.id, index, 1);
    m_nodes.insert(index, std::move(node));
}

void Document::removeNode(int index)
{
    count(m_nodes.at(index).id, index, -1);
    m_nodes.removeAt(index);
}

namespace {
// Maps a place to a number that orders it within its node. Affinity plays no part, so positions
// differing only in that compare as 0 although == tells them apart.
int rank(const NodePosition &p)
{
    switch (p.kind) {
    case NodePosition::Kind::Upstream:
        return -1;
    case NodePosition::Kind::Text:
        return p.offset;
    case NodePosition::Kind::Downstream:
        return std::numeric_limits<int>::max();
    }
    return 0;
}
} // namespace

int Document::compare(const DocumentPosition &a, const DocumentPosition &b) const
{
    int ia = indexOf(a.nodeId);
    int ib = indexOf(b.nodeId);
    if (ia < 0)
        ia = std::numeric_limits<int>::max();
    if (ib < 0)
        ib = std::numeric_limits<int>::max();
    // Two unknown nodes tie here even when their ids differ, and are then ordered by rank alone.
    if (ia != ib)
        return ia < ib ? -1 : 1;
    const int ra = rank(a.position);
    const int rb = rank(b.position);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

DocumentRange Document::normalised(const DocumentSelection &selection) const
{
    if (compare(selection.base, selection.extent) <= 0)
        return {selection.base, selection.extent};
    return {selection.extent, selection.base};
}

QString debugText(const Node &node)
{
    QString out = node.id + QStringLiteral(": ") + debugText(node.text);
    if (const auto b = node.blockType())
        out += QStringLiteral(" <") + b->debugText() + QChar(u'>');
    return out;
}

QString debugText(const Document &document)
{
    QStringList lines;
    for (const Node &n : document.nodes())
        lines.append(debugText(n));
    return lines.join(u'\n');
}

} // namespace tolvi::editor::kit
