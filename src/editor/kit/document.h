#pragma once

#include "attributedtext.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

namespace tolvi::editor::kit {

enum class NodeType { Paragraph, ListItem, Task, HorizontalRule };

// A metadata value: a block type is a named attribution; other keys may hold text.
using MetadataValue = std::variant<QString, Attribution>;

inline const QString blockTypeKey = QStringLiteral("blockType");

// One node of the document. Nodes are values: a command changes a copy and
// puts it back at the same index.
struct Node
{
    QString id;
    NodeType type = NodeType::Paragraph;
    AttributedText text;
    QMap<QString, MetadataValue> metadata;
    bool isComplete = false; // tasks only

    static Node paragraph(QString id, AttributedText text = {}, QMap<QString, MetadataValue> metadata = {});

    bool holdsText() const { return type != NodeType::HorizontalRule; }
    std::optional<MetadataValue> metadataValue(const QString &key) const;
    // The "blockType" value when it is an attribution.
    std::optional<Attribution> blockType() const;

    Node withText(AttributedText newText) const;

    bool operator==(const Node &) const = default;
};

enum class TextAffinity { Upstream, Downstream };

// A place inside one node: a text offset, or before/after a node without text.
struct NodePosition
{
    enum class Kind { Text, Upstream, Downstream };
    Kind kind = Kind::Text;
    int offset = 0;
    TextAffinity affinity = TextAffinity::Downstream;

    static NodePosition text(int offset, TextAffinity affinity = TextAffinity::Downstream)
    {
        return {Kind::Text, offset, affinity};
    }
    bool isText() const { return kind == Kind::Text; }
    bool operator==(const NodePosition &) const = default;
};

struct DocumentPosition
{
    QString nodeId;
    NodePosition position;

    static DocumentPosition text(QString nodeId, int offset) { return {std::move(nodeId), NodePosition::text(offset)}; }
    bool operator==(const DocumentPosition &) const = default;
};

// base is where the selection began, extent where the caret is.
struct DocumentSelection
{
    DocumentPosition base;
    DocumentPosition extent;

    static DocumentSelection collapsed(const DocumentPosition &at) { return {at, at}; }
    bool isCollapsed() const { return base == extent; }
    bool operator==(const DocumentSelection &) const = default;
};

// start before end in document order.
struct DocumentRange
{
    DocumentPosition start;
    DocumentPosition end;
    bool operator==(const DocumentRange &) const = default;
};

class Document
{
public:
    Document() = default;
    explicit Document(QList<Node> nodes);

    const QList<Node> &nodes() const { return m_nodes; }
    int nodeCount() const { return int(m_nodes.size()); }
    const Node &nodeAt(int index) const { return m_nodes.at(index); }
    // -1 when no node has the id.
    int indexOf(const QString &nodeId) const;
    const Node *nodeById(const QString &nodeId) const;
    QSet<QString> nodeIds() const;
    // Whether two nodes share an id (a lookup by id then finds the first).
    bool hasRepeatedIds() const { return m_repeated > 0; }

    void replaceNode(int index, Node node);
    void insertNode(int index, Node node);
    void removeNode(int index);

    // Document order of two positions: negative, 0 or positive. Positions in
    // unknown nodes sort last.
    int compare(const DocumentPosition &a, const DocumentPosition &b) const;
    DocumentRange normalised(const DocumentSelection &selection) const;

    bool operator==(const Document &other) const { return m_nodes == other.m_nodes; }

private:
    void count(const QString &id, int index, int by);

    QList<Node> m_nodes;
    // Every id's number of nodes and the index it was last seen at: a lookup
    // is a hash probe and a short walk from there rather than a scan of the
    // document, as requests look nodes up again and again (a paste of many
    // paragraphs splits once per paragraph).
    struct Slot
    {
        int hint = 0;
        int count = 0;
    };
    mutable QHash<QString, Slot> m_slots;
    int m_repeated = 0; // ids held by more than one node
};

QString debugText(const Node &node);
QString debugText(const Document &document);

} // namespace tolvi::editor::kit
