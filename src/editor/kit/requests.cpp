/*
 * Turns the component's requests into commands and carries them out on the document and the
 * composer. A handler checks a request's exact type and makes a command with copies of what it
 * needs; the command later edits through the context and gives its change events to the executor.
 * Insertion, deletion and selection go through the helpers in edits, which append events in the
 * order of the changes, so that a listener can replay them. Nodes are replaced whole with changed
 * copies.
 */
#include "requests.h"

#include "editor.h"

#include <algorithm>
#include <typeinfo>

namespace tolvi::editor::kit {

// A style outside this list does not pass into the typing styles at a split.
// ComposerStyleReaction's default list holds the same four, so both ways of picking up styles
// agree.
QList<Attribution> defaultAttributionsToExtend()
{
    return {attributions::bold(), attributions::italics(), attributions::underline(), attributions::strikethrough()};
}

namespace edits {

// Text offsets are held within the node: with 5 units of text an offset of 9 gives 5 and -1 gives
// 0. Callers can therefore slice the text with the result as it is.
int textOffset(const Node &node, const NodePosition &position)
{
    switch (position.kind) {
    case NodePosition::Kind::Upstream:
        return 0;
    case NodePosition::Kind::Downstream:
        return node.text.length();
    case NodePosition::Kind::Text:
        return std::clamp(position.offset, 0, node.text.length());
    }
    return 0;
}

// Nothing is logged when nothing was inserted. The event carries the offset after clamping, the
// place where the text really went, which a view needs to repeat the insertion.
bool insertText(EditContext &context, QList<ChangeEvent> &events, const DocumentPosition &at, const QString &text,
                const QList<Attribution> &attributions)
{
    const int index = context.document.indexOf(at.nodeId);
    if (index < 0 || text.isEmpty())
        return false;
    const Node &node = context.document.nodeAt(index);
    if (!node.holdsText())
        return false;
    const int offset = textOffset(node, at.position);
    AttributedText changed = node.text;
    changed.insertString(offset, text, attributions);
    context.document.replaceNode(index, node.withText(std::move(changed)));
    events.append(ChangeEvent::textInserted(at.nodeId, offset, text));
    return true;
}

// Sorts the ends into document order first, so a range may be given backwards. Within one node it
// cuts [a, b); across nodes it drops those between and then treats the two end nodes by whether
// they hold text.
void deleteRange(EditContext &context, QList<ChangeEvent> &events, const DocumentRange &range)
{
    Document &doc = context.document;
    DocumentRange r = range;
    if (doc.compare(r.start, r.end) > 0)
        std::swap(r.start, r.end);
    const int first = doc.indexOf(r.start.nodeId);
    const int last = doc.indexOf(r.end.nodeId);
    if (first < 0 || last < 0)
        return;
    if (first == last) {
        const Node &node = doc.nodeAt(first);
        if (!node.holdsText())
            return;
        const int a = textOffset(node, r.start.position);
        const int b = textOffset(node, r.end.position);
        if (a >= b)
            return;
        const QString removed = node.text.text().mid(a, b - a);
        AttributedText changed = node.text;
        changed.removeRange(a, b);
        doc.replaceNode(first, node.withText(std::move(changed)));
        events.append(ChangeEvent::textDeleted(node.id, a, removed));
        return;
    }
    // Copies, because the removals and replacements below change the document's nodes while both
    // ends are still needed.
    const Node head = doc.nodeAt(first);
    const Node tail = doc.nodeAt(last);
    // From the back, so that the indices still to come stay right: with first 2 and last 5, node 4
    // goes, then 3, and the tail then stands at 3, which is first + 1.
    for (int k = last - 1; k > first; --k) {
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeRemoved, doc.nodeAt(k).id, k));
        doc.removeNode(k);
    }
    if (head.holdsText() && tail.holdsText()) {
        const int a = textOffset(head, r.start.position);
        const int b = textOffset(tail, r.end.position);
        // With "abcd" cut at 2 and "wxyz" taken from 3 the joined text is "abz". The events tell
        // of the deleted "cd" but not of the "z" that came over; the NodeChanged at the end is
        // what tells a listener to read the text anew.
        AttributedText joined = head.text.copyText(0, a);
        joined.insert(a, tail.text.copyText(b));
        events.append(ChangeEvent::textDeleted(head.id, a, head.text.text().mid(a)));
        doc.replaceNode(first, head.withText(std::move(joined)));
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeRemoved, tail.id, first + 1));
        doc.removeNode(first + 1);
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeChanged, head.id, first));
        return;
    }
    // A node without text at either end goes whole; a text end keeps the part
    // outside the range.
    if (head.holdsText()) {
        const int a = textOffset(head, r.start.position);
        AttributedText cut = head.text.copyText(0, a);
        events.append(ChangeEvent::textDeleted(head.id, a, head.text.text().mid(a)));
        doc.replaceNode(first, head.withText(std::move(cut)));
    }
    if (tail.holdsText()) {
        const int b = textOffset(tail, r.end.position);
        events.append(ChangeEvent::textDeleted(tail.id, 0, tail.text.text().left(b)));
        doc.replaceNode(first + 1, tail.withText(tail.text.copyText(b)));
    } else {
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeRemoved, tail.id, first + 1));
        doc.removeNode(first + 1);
    }
    // Last, because removing the head moves the tail down to first, and the steps above count on
    // first + 1.
    if (!head.holdsText()) {
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeRemoved, head.id, first));
        doc.removeNode(first);
    }
}

void setSelection(EditContext &context, QList<ChangeEvent> &events, const std::optional<DocumentSelection> &selection,
                  SelectionChangeType type, SelectionReason reason)
{
    ChangeEvent e;
    e.kind = ChangeEvent::Kind::SelectionChanged;
    // Read before the composer is changed, or the event would name the new selection as the old
    // one too.
    e.oldSelection = context.composer.selection();
    e.newSelection = selection;
    e.changeType = type;
    e.reason = reason;
    context.composer.setSelection(selection);
    events.append(e);
}

} // namespace edits

namespace {

class InsertTextCommand : public EditCommand
{
public:
    explicit InsertTextCommand(InsertTextRequest r) : m_r(std::move(r)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        QList<ChangeEvent> events;
        edits::insertText(context, events, m_r.position, m_r.text, m_r.attributions);
        executor.logChanges(events);
    }

private:
    InsertTextRequest m_r;
};

// Everything the typing request depends on is fixed when the command is made,
// so replays give the same text with the same styles.
class TypeTextCommand : public EditCommand
{
public:
    std::optional<DocumentRange> replaced;
    DocumentPosition at;
    QString text;
    QList<Attribution> styles;

    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        QList<ChangeEvent> events;
        // Deleted before inserting: at is the start of the range, and the text before it stays, so
        // the offset still holds afterwards.
        if (replaced)
            edits::deleteRange(context, events, *replaced);
        if (edits::insertText(context, events, at, text, styles)) {
            const Node *node = context.document.nodeById(at.nodeId);
            const int after = edits::textOffset(*node, at.position) + int(text.size());
            edits::setSelection(context, events, DocumentSelection::collapsed(DocumentPosition::text(at.nodeId, after)),
                                SelectionChangeType::PlaceCaret, SelectionReason::UserInteraction);
        }
        executor.logChanges(events);
    }
};

// The selection is not corrected here, so EditorView sends this request together with one that
// places the caret at the start of the range.
class DeleteContentCommand : public EditCommand
{
public:
    explicit DeleteContentCommand(DocumentRange range) : m_range(std::move(range)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        QList<ChangeEvent> events;
        edits::deleteRange(context, events, m_range);
        executor.logChanges(events);
    }

private:
    DocumentRange m_range;
};

// Cuts the node's text in two: the first half stays under the old id, the second goes into a new
// node right after it. Moving the caret is left to a following ChangeSelectionRequest.
class SplitParagraphCommand : public EditCommand
{
public:
    explicit SplitParagraphCommand(SplitParagraphRequest r) : m_r(std::move(r)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        Document &doc = context.document;
        const int index = doc.indexOf(m_r.nodeId);
        // Nodes are found by id, so an id already in the document stops the split before anything
        // changes.
        if (index < 0 || !doc.nodeAt(index).holdsText() || doc.indexOf(m_r.newNodeId) >= 0)
            return;
        const Node node = doc.nodeAt(index);
        const int offset = std::clamp(m_r.splitOffset, 0, node.text.length());
        // A copy of the whole node, so its type comes along even when the metadata is cleared.
        Node second = node;
        second.id = m_r.newNodeId;
        second.text = node.text.copyText(offset);
        if (!m_r.replicateExistingMetadata)
            second.metadata.clear();
        QList<ChangeEvent> events;
        // At the end no text leaves the first node, so no deletion is logged. Splitting "abcd" at
        // 1 logs "bcd" deleted at 1, then the changed node and the new one, which carries that
        // text.
        if (offset < node.text.length())
            events.append(ChangeEvent::textDeleted(node.id, offset, node.text.text().mid(offset)));
        doc.replaceNode(index, node.withText(node.text.copyText(0, offset)));
        doc.insertNode(index + 1, second);
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeChanged, node.id, index));
        events.append(ChangeEvent::node(ChangeEvent::Kind::NodeInserted, second.id, index + 1));
        // Splitting at the end leaves nothing to carry the styles, so the ones
        // at the end of the first half go on in the typing styles.
        if (offset == node.text.length() && offset > 0) {
            QList<Attribution> styles;
            for (const Attribution &a : node.text.attributionsAt(offset - 1)) {
                if (m_r.attributionsToExtend.contains(a))
                    styles.append(a);
            }
            // When the caret then goes into the new, empty paragraph, ComposerStyleReaction
            // returns before it would overwrite these styles.
            context.composer.setTypingStyles(styles);
        }
        executor.logChanges(events);
    }

private:
    SplitParagraphRequest m_r;
};

// Works on a node with or without text, since just its metadata changes. A NodeChanged is logged
// even when the block type was the same already.
class ChangeBlockTypeCommand : public EditCommand
{
public:
    explicit ChangeBlockTypeCommand(ChangeParagraphBlockTypeRequest r) : m_r(std::move(r)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        const int index = context.document.indexOf(m_r.nodeId);
        if (index < 0)
            return;
        Node node = context.document.nodeAt(index);
        if (m_r.blockType)
            node.metadata.insert(blockTypeKey, *m_r.blockType);
        else
            node.metadata.remove(blockTypeKey);
        context.document.replaceNode(index, std::move(node));
        executor.logChanges({ChangeEvent::node(ChangeEvent::Kind::NodeChanged, m_r.nodeId, index)});
    }

private:
    ChangeParagraphBlockTypeRequest m_r;
};

class ChangeSelectionCommand : public EditCommand
{
public:
    explicit ChangeSelectionCommand(ChangeSelectionRequest r) : m_r(std::move(r)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        QList<ChangeEvent> events;
        edits::setSelection(context, events, m_r.newSelection, m_r.changeType, m_r.reason);
        executor.logChanges(events);
    }

private:
    ChangeSelectionRequest m_r;
};

class ChangeComposingRegionCommand : public EditCommand
{
public:
    explicit ChangeComposingRegionCommand(ChangeComposingRegionRequest r) : m_r(std::move(r)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        ChangeEvent e;
        e.kind = ChangeEvent::Kind::ComposingRegionChanged;
        // Taken before the region is set, so that the event holds both the old and the new one.
        e.oldRegion = context.composer.composingRegion();
        e.newRegion = m_r.region;
        context.composer.setComposingRegion(m_r.region);
        executor.logChanges({e});
    }

private:
    ChangeComposingRegionRequest m_r;
};

// First cuts the range into one piece per text node, then applies each attribution to the pieces.
// Changing styles leaves text lengths and node order alone, so the pieces stay valid throughout.
class TextAttributionsCommand : public EditCommand
{
public:
    explicit TextAttributionsCommand(TextAttributionsRequest r) : m_r(std::move(r)) {}
    void execute(EditContext &context, CommandExecutor &executor) const override
    {
        Document &doc = context.document;
        DocumentRange r = m_r.range;
        if (doc.compare(r.start, r.end) > 0)
            std::swap(r.start, r.end);
        const int first = doc.indexOf(r.start.nodeId);
        const int last = doc.indexOf(r.end.nodeId);
        if (first < 0 || last < 0)
            return;
        struct Piece
        {
            int index, start, end; // inclusive
        };
        QList<Piece> pieces;
        for (int k = first; k <= last; ++k) {
            const Node &node = doc.nodeAt(k);
            if (!node.holdsText())
                continue;
            // From 2 in "abcde" to 3 in the next node "wxyz" gives the pieces 2 to 4 and 0 to 2.
            // The attribution calls take the last unit itself, hence b - 1, and an empty part
            // gives no piece.
            const int a = k == first ? edits::textOffset(node, r.start.position) : 0;
            const int b = k == last ? edits::textOffset(node, r.end.position) : node.text.length();
            if (a < b)
                pieces.append({k, a, b - 1});
        }
        QList<ChangeEvent> events;
        for (const Attribution &attribution : m_r.attributions) {
            // Decided afresh for each attribution: one of them may be removed while another is
            // added over the same range.
            TextAttributionsRequest::Mode mode = m_r.mode;
            if (mode == TextAttributionsRequest::Mode::Toggle) {
                // Removed only when the whole range carries it, else added everywhere.
                bool everywhere = true;
                for (const Piece &p : pieces)
                    everywhere = everywhere
                        && doc.nodeAt(p.index).text.hasAttributionThroughout(attribution, p.start, p.end);
                mode = everywhere ? TextAttributionsRequest::Mode::Remove : TextAttributionsRequest::Mode::Add;
            }
            for (const Piece &p : pieces) {
                // Fetched again in each round, because the round before replaced the node.
                const Node &node = doc.nodeAt(p.index);
                AttributedText changed = node.text;
                if (mode == TextAttributionsRequest::Mode::Add)
                    changed.addAttribution(attribution, p.start, p.end);
                else
                    changed.removeAttribution(attribution, p.start, p.end);
                doc.replaceNode(p.index, node.withText(std::move(changed)));
            }
        }
        for (const Piece &p : pieces)
            events.append(ChangeEvent::node(ChangeEvent::Kind::NodeChanged, doc.nodeAt(p.index).id, p.index));
        executor.logChanges(events);
    }

private:
    TextAttributionsRequest m_r;
};

template<class Request, class Command>
RequestHandler simpleHandler()
{
    return [](Editor &, const EditRequest &request) -> CommandPtr {
        // An exact match, not a derived type, which also makes the cast below valid.
        if (typeid(request) != typeid(Request))
            return nullptr;
        return std::make_shared<const Command>(static_cast<const Request &>(request));
    };
}

CommandPtr typeTextHandler(Editor &editor, const EditRequest &request)
{
    if (typeid(request) != typeid(InsertTextAtCaretRequest))
        return nullptr;
    auto command = std::make_shared<TypeTextCommand>();
    command->text = static_cast<const InsertTextAtCaretRequest &>(request).text;
    command->styles = editor.composer().typingStyles();
    const std::optional<DocumentSelection> &selection = editor.composer().selection();
    if (selection) {
        // The range is in document order, so a selection dragged backwards also gives its earlier
        // end as the place to insert.
        const DocumentRange range = editor.document().normalised(*selection);
        if (!selection->isCollapsed())
            command->replaced = range;
        command->at = range.start;
    }
    return command;
}

} // namespace

// The command classes are private to this source, so other code cannot name the type to test for
// it.
bool isSelectionCommand(const EditCommand &command)
{
    return typeid(command) == typeid(ChangeSelectionCommand);
}

// Each handler accepts one exact request type and no two the same, so their order does not change
// which one answers.
QList<RequestHandler> defaultRequestHandlers()
{
    return {
        simpleHandler<InsertTextRequest, InsertTextCommand>(),
        typeTextHandler,
        [](Editor &, const EditRequest &request) -> CommandPtr {
            if (typeid(request) != typeid(DeleteContentRequest))
                return nullptr;
            return std::make_shared<const DeleteContentCommand>(static_cast<const DeleteContentRequest &>(request).range);
        },
        simpleHandler<SplitParagraphRequest, SplitParagraphCommand>(),
        simpleHandler<ChangeParagraphBlockTypeRequest, ChangeBlockTypeCommand>(),
        simpleHandler<ChangeSelectionRequest, ChangeSelectionCommand>(),
        simpleHandler<ChangeComposingRegionRequest, ChangeComposingRegionCommand>(),
        simpleHandler<TextAttributionsRequest, TextAttributionsCommand>(),
    };
}

} // namespace tolvi::editor::kit
