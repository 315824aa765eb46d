#pragma once

#include "edit.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::editor::kit {

// The component's own requests. Offsets are UTF-16 code units; a position in a
// node without text, or in no node, makes a request change nothing.

struct InsertTextRequest : EditRequest
{
    DocumentPosition position;
    QString text;
    QList<Attribution> attributions;
    InsertTextRequest(DocumentPosition position, QString text, QList<Attribution> attributions = {})
        : position(std::move(position)), text(std::move(text)), attributions(std::move(attributions))
    {
    }
};

// Typing: replaces a non-collapsed selection, inserts at the caret with the
// composer's typing styles and puts the caret after the text. Without a
// selection nothing happens.
struct InsertTextAtCaretRequest : EditRequest
{
    QString text;
    explicit InsertTextAtCaretRequest(QString text) : text(std::move(text)) {}
};

// Deleting across paragraphs joins the first and the last; the first keeps
// its id and metadata, the paragraphs between go.
struct DeleteContentRequest : EditRequest
{
    DocumentRange range;
    explicit DeleteContentRequest(DocumentRange range) : range(std::move(range)) {}
};

// The styles that carry on into the typing styles when a paragraph is split
// at its end.
QList<Attribution> defaultAttributionsToExtend();

struct SplitParagraphRequest : EditRequest
{
    QString nodeId;
    int splitOffset = 0;
    QString newNodeId;
    bool replicateExistingMetadata = true;
    QList<Attribution> attributionsToExtend = defaultAttributionsToExtend();
    SplitParagraphRequest(QString nodeId, int splitOffset, QString newNodeId, bool replicateExistingMetadata = true)
        : nodeId(std::move(nodeId)), splitOffset(splitOffset), newNodeId(std::move(newNodeId)),
          replicateExistingMetadata(replicateExistingMetadata)
    {
    }
};

// A null block type removes the metadata entry.
struct ChangeParagraphBlockTypeRequest : EditRequest
{
    QString nodeId;
    std::optional<Attribution> blockType;
    ChangeParagraphBlockTypeRequest(QString nodeId, std::optional<Attribution> blockType)
        : nodeId(std::move(nodeId)), blockType(std::move(blockType))
    {
    }
};

struct ChangeSelectionRequest : EditRequest
{
    std::optional<DocumentSelection> newSelection;
    SelectionChangeType changeType = SelectionChangeType::PlaceCaret;
    SelectionReason reason = SelectionReason::UserInteraction;
    ChangeSelectionRequest(std::optional<DocumentSelection> newSelection, SelectionChangeType changeType,
                           SelectionReason reason)
        : newSelection(std::move(newSelection)), changeType(changeType), reason(reason)
    {
    }
};

struct ChangeComposingRegionRequest : EditRequest
{
    std::optional<DocumentRange> region;
    explicit ChangeComposingRegionRequest(std::optional<DocumentRange> region) : region(std::move(region)) {}
};

// Over [range.start, range.end) in document order.
struct TextAttributionsRequest : EditRequest
{
    enum class Mode { Add, Remove, Toggle };
    DocumentRange range;
    QList<Attribution> attributions;
    Mode mode = Mode::Toggle;
    TextAttributionsRequest(DocumentRange range, QList<Attribution> attributions, Mode mode)
        : range(std::move(range)), attributions(std::move(attributions)), mode(mode)
    {
    }
};

// Whether a command is the component's change-selection command.
bool isSelectionCommand(const EditCommand &command);

// The component's handlers, in their order.
QList<RequestHandler> defaultRequestHandlers();

// Shared by the commands, including the system's own.
namespace edits {
// The text offset of a position in a node (0 before, length after a node).
int textOffset(const Node &node, const NodePosition &position);
// Inserts and logs; false when the position names no node holding text.
bool insertText(EditContext &context, QList<ChangeEvent> &events, const DocumentPosition &at, const QString &text,
                const QList<Attribution> &attributions);
void deleteRange(EditContext &context, QList<ChangeEvent> &events, const DocumentRange &range);
void setSelection(EditContext &context, QList<ChangeEvent> &events, const std::optional<DocumentSelection> &selection,
                  SelectionChangeType type, SelectionReason reason);
} // namespace edits

} // namespace tolvi::editor::kit
