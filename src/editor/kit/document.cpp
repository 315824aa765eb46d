#include "document.h"

#include <QStringList>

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

int Document::indexOf(const QString &nodeId) const
{
    for (int i = 0; i < int(m_nodes.size()); ++i) {
        if (m_nodes.at(i).id == nodeId)
            return i;
    }
    return -1;
}

const Node *Document::nodeById(const QString &nodeId) const
{
    const int i = indexOf(nodeId);
    return i < 0 ? nullptr : &m_nodes.at(i);
}

QSet<QString> Document::nodeIds() const
{
    QSet<QString> ids;
    ids.reserve(m_nodes.size());
    for (const Node &n : m_nodes)
        ids.insert(n.id);
    return ids;
}

void Document::replaceNode(int index, Node node)
{
    m_nodes[index] = std::move(node);
}

void Document::insertNode(int index, Node node)
{
    m_nodes.insert(index, std::move(node));
}

void Document::removeNode(int index)
{
    m_nodes.removeAt(index);
}

namespace {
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
