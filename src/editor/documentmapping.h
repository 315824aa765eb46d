#pragma once

#include "editor/kit/document.h"
#include "editor/nodememo.h"
#include "format/documenttext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::editor {

// Stored text to the editor's document and back for one open document, with
// the map from editor node ids to paragraph ids. A node whose id is a valid
// paragraph id keeps it; any other node (one the editor made itself) is given
// a paragraph id on first need and keeps it while the mapping lives. Offsets
// are UTF-16 code units. UI thread only.
class DocumentMapping
{
public:
    // drawId, when given, replaces the random source of new ids (tests
    // script the draws); every draw is still checked against the ids to avoid.
    explicit DocumentMapping(QString sceneSeparator, std::function<QString()> drawId = {})
        : m_sceneSeparator(std::move(sceneSeparator)), m_drawId(std::move(drawId))
    {
    }

    const QString &sceneSeparator() const { return m_sceneSeparator; }

    kit::Document toEditor(const format::DocumentText &text) const;
    format::DocumentText fromEditor(const kit::Document &document);
    // The paragraph fromEditor gives the node at `index` (a node that holds
    // text). `ids` keeps the document's valid ids across calls of one pass
    // once a node needed them.
    format::Paragraph paragraphAt(const kit::Document &document, int index,
                                  std::optional<QSet<QString>> *ids = nullptr);

    // A new id avoids `avoid`, every paragraph id already given out by this
    // mapping and, in fromEditor, every node id of the document.
    QString paragraphIdFor(const QString &nodeId, const QSet<QString> &avoid);
    // The paragraph id marks of a node are stored under: the node id when it
    // is a valid paragraph id, else the mapping's id for the node, made when
    // missing so that it equals no valid node id of `document` and no id
    // this mapping has given out (so no two paragraphs end up with one id).
    QString paragraphIdInDocument(const QString &nodeId, const kit::Document &document);
    QString paragraphIdOfNode(const QString &nodeId) const;
    // An id for a new paragraph node (Enter in the view): it equals no node
    // id of `document` and no id this mapping has given out, and is itself
    // never given out again.
    QString newNodeId(const kit::Document &document);
    QString nodeIdForParagraph(const QString &paragraphId) const;

    static bool isValidParagraphId(const QString &id);
    static kit::AttributedText attributedFromRuns(const QList<format::Run> &runs);
    static QList<format::Run> runsFromAttributed(const kit::AttributedText &text);
    static std::optional<kit::Attribution> blockFor(format::ParagraphKind kind);
    static format::ParagraphKind kindFor(const std::optional<kit::MetadataValue> &blockType);

private:
    kit::Node node(const format::Paragraph &paragraph) const;
    QString mapped(const QString &nodeId, const QSet<QString> &avoid);
    format::Paragraph paragraphOf(const kit::Node &node, const QSet<QString> &documentIds);
    static QSet<QString> validIds(const kit::Document &document);

    QString m_sceneSeparator;
    std::function<QString()> m_drawId;
    QHash<QString, QString> m_paragraphOf; // node id -> the paragraph id given to it
    QHash<QString, QString> m_nodeOf;      // and back
    NodeMemo<kit::Node, format::Paragraph> m_formed;
    QSet<QString> m_newNodeIds;            // given out by newNodeId
};

} // namespace tolvi::editor
