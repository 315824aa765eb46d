/*
 * Makes edits on an open document by way of one flat string, and answers questions about its
 * caret, partial text and word count. flatten joins the text nodes into a string with one newline
 * between paragraphs; an edit builds the string it wants, and applyFlat turns the difference into
 * requests inside one transaction, so paragraphs outside the changed stretch are left alone. A
 * view's offsets fit only the document it was taken from, so it is taken just before the edit and
 * again once nodes have changed. The caret comes from the composer's selection, with the last one
 * remembered by a listener as fallback.
 */
#include "editorops.h"

#include "attributions.h"
#include "systemrequests.h"

#include "common/text/whitespace.h"
#include "editor/kit/requests.h"
#include "format/countwords.h"
#include "format/ids.h"

#include <algorithm>

namespace tolvi::editor {

using kit::DocumentPosition;
using kit::DocumentSelection;

std::shared_ptr<kit::Editor> EditorOps::createEditor(kit::Document document, Clock *clock)
{
    kit::Editor::Config config;
    config.handlers = systemRequestHandlers();
    config.handlers.append(kit::defaultRequestHandlers());
    config.reactions = tolviEditorReactions();
    config.grouping = std::make_shared<const TolviMergePolicy>();
    config.isUndoStep = isUndoStep;
    config.supersedes = supersedesMarks;
    config.clock = clock;
    return std::make_shared<kit::Editor>(std::move(document), std::move(config));
}

EditorOps::EditorOps(std::shared_ptr<kit::Editor> editor, QString sceneSeparator)
    : m_editor(std::move(editor)), m_sceneSeparator(std::move(sceneSeparator))
{
    // The listener holds a bare pointer to this object, and the editor is shared and may live
    // longer, so the destructor has to remove it by this key.
    m_listenerKey = m_editor->composer().addSelectionListener(
        [this](const std::optional<DocumentSelection> &selection) { _remember(selection); });
    // The composer may have had a selection before the listener was added, so it is read once
    // here.
    _remember(m_editor->composer().selection());
}

EditorOps::~EditorOps()
{
    m_editor->composer().removeSelectionListener(m_listenerKey);
}

void EditorOps::_remember(const std::optional<DocumentSelection> &selection)
{
    // A cleared selection doesn't overwrite the remembered one; that is what lets selection()
    // still answer afterwards.
    if (selection)
        m_remembered = selection;
}

std::optional<DocumentSelection> EditorOps::selection() const
{
    if (const auto &current = m_editor->composer().selection())
        return current;
    // Base and extent can lie in different nodes and either may have been deleted since, so both
    // are looked up.
    if (m_remembered && document().indexOf(m_remembered->base.nodeId) >= 0
        && document().indexOf(m_remembered->extent.nodeId) >= 0)
        return m_remembered;
    return std::nullopt;
}

DocumentPosition EditorOps::endOfDocument() const
{
    const QList<kit::Node> &nodes = document().nodes();
    // Searches backwards for a node that holds text, so a document ending in a node without text
    // still gives the end of its last paragraph. With no such node the position is after the last
    // node, and with no nodes it is a default one.
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it) {
        if (it->holdsText())
            return DocumentPosition::text(it->id, it->text.length());
    }
    if (nodes.isEmpty())
        return {};
    return {nodes.last().id, {kit::NodePosition::Kind::Downstream, 0, kit::TextAffinity::Downstream}};
}

DocumentPosition EditorOps::caret() const
{
    if (const auto s = selection())
        return s->extent;
    return endOfDocument();
}

std::pair<QString, int> EditorOps::caretForResume() const
{
    const DocumentPosition c = caret();
    // A position that isn't in text has no usable offset and is reported as 0.
    return {c.nodeId, c.position.isText() ? c.position.offset : 0};
}

void EditorOps::restoreCaret(const std::optional<QString> &nodeId, int offset)
{
    if (nodeId) {
        const kit::Node *node = document().nodeById(*nodeId);
        if (node && node->holdsText()) {
            // The paragraph may have become shorter since the offset was taken: 40 in a paragraph
            // now 25 long becomes 25. A missing node or one without text falls through to the end
            // of the document.
            placeCaret(DocumentPosition::text(*nodeId, std::clamp(offset, 0, node->text.length())));
            return;
        }
    }
    placeCaret(endOfDocument());
}

void EditorOps::placeCaret(const DocumentPosition &position)
{
    m_editor->execute(std::make_shared<const kit::ChangeSelectionRequest>(
        DocumentSelection::collapsed(position), kit::SelectionChangeType::PlaceCaret,
        kit::SelectionReason::ContentChange));
}

std::optional<std::pair<int, int>> EditorOps::partialRange(const kit::AttributedText &text)
{
    return editor::partialRange(text);
}

FlatView EditorOps::flatten() const
{
    const std::optional<DocumentSelection> &selection = m_editor->composer().selection();
    FlatView view;
    std::optional<int> caret;
    std::optional<int> base;
    bool first = true;
    for (const kit::Node &node : document().nodes()) {
        if (!node.holdsText())
            continue;
        // The break goes before every text node but the first, so "ab" and "cd" give "ab\ncd" with
        // starts 0 and 3, and no break trails at the end.
        if (!first)
            view.text += u'\n';
        first = false;
        const int start = int(view.text.size());
        QString text = node.text.text();
        // After this a newline in the view can only mean a paragraph boundary. applyFlat reverses
        // the swap when it inserts.
        text.replace(QChar(u'\n'), QChar(0x2028));
        const auto partial = partialRange(node.text);
        if (partial)
            text.remove(partial->first, partial->second - partial->first);
        const int n = int(text.size());
        view.text += text;
        view.nodes.append({node.id, start, n});
        auto flatOffset = [&](const kit::DocumentPosition &p) -> std::optional<int> {
            if (p.nodeId != node.id || !p.position.isText())
                return std::nullopt;
            int o = p.position.offset;
            // Moves an offset behind the partial text back by that text's length, and one inside
            // it to its start. With partial text from 3 to 8, offset 10 becomes 5 and offset 6
            // becomes 3.
            if (partial && o > partial->first)
                o = std::clamp(o - (partial->second - partial->first), partial->first, n);
            return start + std::clamp(o, 0, n);
        };
        if (selection) {
            if (const auto c = flatOffset(selection->extent))
                caret = c;
            if (const auto b = flatOffset(selection->base))
                base = b;
        }
    }
    // Without a caret in a text node the view's end serves instead. A missing base falls back to
    // the caret, and selStart and selEnd stay unset for a collapsed selection, which insertText
    // relies on.
    view.caret = caret.value_or(int(view.text.size()));
    const int b = base.value_or(view.caret);
    if (b != view.caret) {
        view.selStart = std::min(b, view.caret);
        view.selEnd = std::max(b, view.caret);
    }
    return view;
}

DocumentPosition EditorOps::positionAt(const FlatView &view, int offset)
{
    for (const FlatNode &n : view.nodes) {
        // The first node whose end reaches the offset wins. For "ab\ncd", offset 2 is the end of
        // the first paragraph and 3 the start of the second; an offset past the end gives the end
        // of the last.
        if (n.start + n.length >= offset)
            return DocumentPosition::text(n.nodeId, std::clamp(offset - n.start, 0, n.length));
    }
    if (view.nodes.isEmpty())
        return {};
    const FlatNode &last = view.nodes.last();
    return DocumentPosition::text(last.nodeId, last.length);
}

void EditorOps::applyFlat(const FlatView &view, const QString &text, int caret, std::optional<int> newSelStart,
                          std::optional<int> newSelEnd)
{
    const QString &old = view.text;
    const int oldLength = int(old.size());
    const int newLength = int(text.size());
    int p = 0;
    while (p < oldLength && p < newLength && old[p] == text[p])
        ++p;
    int s = 0;
    // The bounds keep the common tail from overlapping the common head. From "aa" to "aaa" the
    // head takes 2 units and the tail none, which leaves one "a" to insert at 2.
    while (s < oldLength - p && s < newLength - p && old[oldLength - 1 - s] == text[newLength - 1 - s])
        ++s;
    // A pure insertion that ends with a paragraph break right after a break
    // can be read two ways; the one that ends before the break keeps the
    // following paragraph whole (its id and block type), where the other
    // would move its text into a new paragraph without either.
    while (p + s == oldLength && p > 0 && newLength - s - 1 >= p && text[p - 1] == u'\n'
           && text[newLength - s - 1] == u'\n') {
        // From "a\nb" to "a\nx\nb", p goes from 2 to 1 and s from 1 to 2, so the inserted text
        // changes from "x\n" to "\nx" and "b" stays in its own paragraph.
        --p;
        ++s;
    }
    const QString middle = text.mid(p, newLength - s - p);

    kit::Editor &editor = *m_editor;
    editor.startTransaction();
    try {
        editor.execute(UndoBoundaryRequest::instance());
        FlatView current = view;
        if (p < oldLength - s) {
            editor.execute(std::make_shared<const kit::DeleteContentRequest>(
                kit::DocumentRange{positionAt(view, p), positionAt(view, oldLength - s)}));
            // Deleting may have joined or shortened paragraphs, so the given view no longer fits.
            // p still does, since the text before it is unchanged.
            if (!middle.isEmpty())
                current = flatten();
        }
        if (!middle.isEmpty()) {
            DocumentPosition at = positionAt(current, p);
            const QStringList pieces = middle.split(u'\n');
            // Gathered once: a paste of many paragraphs would otherwise
            // gather every id again for each one.
            QSet<QString> ids = pieces.size() > 1 ? document().nodeIds() : QSet<QString>();
            // The first piece goes in at the insertion point, and each later one follows a split
            // there: "x\ny" put into "ab" at 1 gives "ax" and "yb". An empty piece leaves just the
            // split.
            for (qsizetype k = 0; k < pieces.size(); ++k) {
                if (k > 0) {
                    const QString newId = format::newParagraphId(ids);
                    // Keeps the next draw from repeating an id made in this same paste.
                    ids.insert(newId);
                    editor.execute(std::make_shared<const kit::SplitParagraphRequest>(at.nodeId, at.position.offset,
                                                                                      newId, false));
                    // The text behind the split is now in the new paragraph, so the next piece
                    // goes in front of it.
                    at = DocumentPosition::text(newId, 0);
                }
                QString piece = pieces[k];
                piece.replace(QChar(0x2028), QChar(u'\n'));
                if (!piece.isEmpty()) {
                    editor.execute(std::make_shared<const kit::InsertTextRequest>(at, piece));
                    at.position.offset += int(piece.size());
                }
            }
        }
        // Must run inside the transaction, so that the block types change together with the text
        // that calls for them.
        _markSceneBreaks();
        // The caret and selection offsets given by the caller count in the new text, so they need
        // a view of the changed document.
        const FlatView after = flatten();
        DocumentSelection selection;
        if (newSelStart && newSelEnd && *newSelStart != *newSelEnd) {
            selection = {positionAt(after, *newSelStart), positionAt(after, *newSelEnd)};
        } else {
            selection = DocumentSelection::collapsed(positionAt(after, std::clamp(caret, 0, int(after.text.size()))));
        }
        editor.execute(std::make_shared<const kit::ChangeSelectionRequest>(selection, kit::SelectionChangeType::PlaceCaret,
                                                                           kit::SelectionReason::ContentChange));
    } catch (...) {
        // Both ways out have to close the transaction; the exception then goes on to the caller.
        editor.endTransaction();
        throw;
    }
    editor.endTransaction();
}

void EditorOps::_markSceneBreaks()
{
    // Requests are gathered first and run after the loop, so the node list isn't changed while it
    // is being walked. Marks go both ways: a paragraph reading as the separator gains one, and a
    // marked paragraph with other text becomes a plain paragraph.
    QList<kit::RequestPtr> changes;
    for (const kit::Node &node : document().nodes()) {
        if (node.type != kit::NodeType::Paragraph)
            continue;
        const bool isSeparator = text::trim(node.text.text()) == m_sceneSeparator;
        const std::optional<kit::Attribution> block = node.blockType();
        const bool marked = block && block->isNamed() && block->name() == u"sceneBreak";
        if (isSeparator && !marked)
            changes.append(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
                node.id, kit::Attribution::named(QStringLiteral("sceneBreak"))));
        else if (!isSeparator && marked)
            changes.append(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
                node.id, kit::Attribution::named(QStringLiteral("paragraph"))));
    }
    if (!changes.isEmpty())
        m_editor->execute(changes);
}

void EditorOps::insertText(const QString &inserted)
{
    // Has to come before flatten, which leaves partial text out: with it still in the document,
    // offsets behind it would point to the wrong place in the node. When there is partial text,
    // this also collapses the selection to its extent.
    clearPartial();
    const FlatView view = flatten();
    // Without a selection both ends are the caret and nothing is replaced. In "hello" with 1 to 3
    // selected, inserting "X" gives "hXlo" with the caret at 2.
    const int a = view.selStart.value_or(view.caret);
    const int b = view.selEnd.value_or(view.caret);
    QString text = view.text;
    text.replace(a, b - a, inserted);
    applyFlat(view, text, a + int(inserted.size()));
}

void EditorOps::insertElement(const QString &blockType, const QString &inserted)
{
    clearPartial();
    const FlatView view = flatten();
    const int c = view.caret;
    // Finds the bounds of the caret's paragraph: in "ab\ncd" with the caret at 4 they are 3 and 5.
    // Caret 0 is handled apart because lastIndexOf would take -1 as the last character and search
    // the whole text.
    const int start = c == 0 ? 0 : int(view.text.lastIndexOf(u'\n', c - 1)) + 1;
    int end = int(view.text.indexOf(u'\n', c));
    if (end < 0)
        end = int(view.text.size());
    QString text = view.text;
    int newCaret;
    // An empty paragraph is filled in place; otherwise the text becomes a new paragraph after the
    // caret's, wherever in it the caret stands.
    if (start == end) {
        text.insert(start, inserted);
        newCaret = start + int(inserted.size());
    } else {
        text.insert(end, u'\n' + inserted);
        newCaret = end + 1 + int(inserted.size());
    }
    applyFlat(view, text, newCaret);
    // applyFlat has left the caret at the end of the inserted text, so caret() names the paragraph
    // to change. If `inserted` contains newlines, that is its last paragraph.
    m_editor->execute(
        std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(caret().nodeId, kit::Attribution::named(blockType)));
}

void EditorOps::insertSceneBreak()
{
    const FlatView view = flatten();
    const int c = view.caret;
    const QString before = view.text.left(c);
    const QString after = view.text.mid(c);
    QString insertion = m_sceneSeparator + u'\n';
    // A caret already at a paragraph's start needs no break before the separator. In "ab" at 1
    // with "#" as separator, the result is "a", "#" and "b" with the caret before "b"; applyFlat
    // then marks the middle paragraph.
    if (!before.isEmpty() && !before.endsWith(u'\n'))
        insertion.prepend(u'\n');
    applyFlat(view, before + insertion + after, c + int(insertion.size()));
}

void EditorOps::toggleStyle(const kit::Attribution &attribution)
{
    // Reads the composer directly and not selection(), so a remembered selection isn't styled once
    // the composer has none.
    const std::optional<DocumentSelection> &current = m_editor->composer().selection();
    if (!current)
        return;
    // A caret covers no text to restyle, so the style is toggled for what is typed next.
    if (current->isCollapsed()) {
        m_editor->composer().toggleTypingStyle(attribution);
        return;
    }
    m_editor->execute(std::make_shared<const kit::TextAttributionsRequest>(
        document().normalised(*current), QList<kit::Attribution>{attribution}, kit::TextAttributionsRequest::Mode::Toggle));
}

void EditorOps::setPartial(const QString &text)
{
    const DocumentPosition c = caret();
    const int o = c.position.isText() ? c.position.offset : 0;
    // The selection request puts the caret back where it was before the partial text went in, and
    // goes in the same call as the text.
    m_editor->execute({std::make_shared<const SetPartialRequest>(c.nodeId, o, text),
                       std::make_shared<const kit::ChangeSelectionRequest>(DocumentSelection::collapsed(c),
                                                                           kit::SelectionChangeType::PlaceCaret,
                                                                           kit::SelectionReason::ContentChange)});
}

void EditorOps::clearPartial()
{
    // Without partial text nothing is executed, so the caret and selection stay as they are.
    if (!hasPartial())
        return;
    const DocumentPosition c = caret();
    m_editor->execute({std::make_shared<const SetPartialRequest>(c.nodeId, 0, QString()),
                       std::make_shared<const kit::ChangeSelectionRequest>(DocumentSelection::collapsed(c),
                                                                           kit::SelectionChangeType::PlaceCaret,
                                                                           kit::SelectionReason::ContentChange)});
}

bool EditorOps::hasPartial() const
{
    for (const kit::Node &node : document().nodes()) {
        if (node.holdsText() && partialRange(node.text))
            return true;
    }
    return false;
}

QString EditorOps::lastParagraphText() const
{
    const FlatView view = flatten();
    const QStringList pieces = view.text.left(view.caret).split(u'\n');
    // Walks back from the text just before the caret, passing blank pieces and separators:
    // "One.\n#\n" with the caret at its end gives "One.". The piece is returned untrimmed, with
    // inner line breaks as spaces.
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        const QString trimmed = text::trim(*it);
        if (!trimmed.isEmpty() && trimmed != m_sceneSeparator)
            return QString(*it).replace(QChar(0x2028), QChar(u' '));
    }
    return {};
}

QString EditorOps::precedingText(int count) const
{
    const FlatView view = flatten();
    const QString before = view.text.left(view.caret);
    // Without a newline lastIndexOf gives -1, so the paragraph starts at 0. Text from earlier
    // paragraphs is never included.
    const QString paragraph = before.mid(before.lastIndexOf(u'\n') + 1);
    // A negative count ends here too and gives an empty string; without the max, right() would
    // return the whole paragraph.
    if (paragraph.size() > count)
        return paragraph.right(std::max(count, 0));
    return paragraph;
}

int EditorOps::wordCount(const QSet<QString> *touched) const
{
    const int total = m_words.total(document(), touched, [&](const kit::Node &node, int i) {
        if (!node.holdsText())
            return 0;
        // Keyed on the text and not the whole node, so a change of block type alone doesn't cause
        // a recount.
        return m_counted.get(i, node.id, node.text, [&] {
            QString text = node.text.text();
            if (const auto partial = partialRange(node.text))
                text.remove(partial->first, partial->second - partial->first);
            // Partial text is already out, so a separator with partial text beside it still counts
            // as no words.
            return text::trim(text) == m_sceneSeparator ? 0 : format::countWords(text);
        });
    });
    // With `touched` just some of the nodes are visited, which is no full pass over the document,
    // so the memo isn't told that one has ended.
    if (!touched)
        m_counted.endPass(document());
    return total;
}

} // namespace tolvi::editor
