/*
 * Works out how long a script is in pages and keeps its paragraphs typed as script elements, and
 * edits paragraphs as stretches of one flat text. Free functions hold the rules (line count,
 * following element, cycling order), and the ScriptOps methods apply them to the document reached
 * through m_ops. Element and case changes go to the editor as requests addressed by node id. Text
 * replacement instead flattens the document, edits a copy of that string and hands both to
 * applyFlat, so the offsets used must come from the same flattened view.
 */
#include "scriptops.h"

#include "editor/kit/requests.h"

#include <algorithm>

namespace tolvi::editor {

namespace {

int ceilDiv(int length, int width)
{
    // Real division rounded up; lengths are never negative.
    return (length + width - 1) / width;
}

} // namespace

// The count is an estimate from length alone: UTF-16 units over a column width that depends on the
// element, plus one extra line for dialogue and for whatever falls through to the end. Action and
// untyped "paragraph" both take that last branch.
int scriptLines(const QString &blockType, const QString &text)
{
    const int n = int(text.size());
    if (blockType == u"sceneHeading" || blockType == u"transition" || blockType == u"shot")
        return 2;
    if (blockType == u"character")
        return 1;
    if (blockType == u"parenthetical")
        return n == 0 ? 1 : ceilDiv(n, 25);
    // 35 characters give 1 + 1 = 2 lines and 36 give 2 + 1 = 3. Empty text is a case of its own
    // because the formula would give it 1, less than a single character gets.
    if (blockType == u"dialogue")
        return n == 0 ? 2 : ceilDiv(n, 35) + 1;
    return n == 0 ? 2 : ceilDiv(n, 60) + 1;
}

QString nextScriptElement(const QString &blockType)
{
    if (blockType == u"character" || blockType == u"parenthetical")
        return QStringLiteral("dialogue");
    if (blockType == u"dialogue")
        return QStringLiteral("character");
    if (blockType == u"transition")
        return QStringLiteral("sceneHeading");
    return QStringLiteral("action");
}

namespace {

const QStringList &elementCycle()
{
    static const QStringList cycle{QStringLiteral("action"),     QStringLiteral("character"),
                                   QStringLiteral("dialogue"),   QStringLiteral("parenthetical"),
                                   QStringLiteral("transition"), QStringLiteral("sceneHeading"),
                                   QStringLiteral("shot")};
    return cycle;
}

} // namespace

QString cycleScriptElement(const QString &blockType)
{
    const QStringList &cycle = elementCycle();
    // An element outside the list gives -1 and starts the cycle at "action", in both directions.
    const qsizetype i = cycle.indexOf(blockType);
    return i < 0 ? cycle.first() : cycle[(i + 1) % cycle.size()];
}

QString cycleScriptElementBack(const QString &blockType)
{
    const QStringList &cycle = elementCycle();
    const qsizetype i = cycle.indexOf(blockType);
    // Adding the size before stepping back keeps the remainder from going negative: from "action",
    // (0 + 7 - 1) % 7 = 6, which is "shot".
    return i < 0 ? cycle.first() : cycle[(i + cycle.size() - 1) % cycle.size()];
}

// A missing or unnamed block type reads as "paragraph", the value normaliseScriptElements takes to
// mean that no element has been given yet.
QString ScriptOps::_blockOf(const kit::Node &node)
{
    const std::optional<kit::Attribution> block = node.blockType();
    return block && block->isNamed() ? block->name() : QStringLiteral("paragraph");
}

int ScriptOps::scriptPages(const QSet<QString> *touched) const
{
    const kit::Document &document = m_ops.document();
    // Two caches work together: the tally recounts only touched nodes, and the memo spares even
    // those when the node equals its kept copy. The memo's key is the whole node, not its text,
    // since the count depends on the block type too.
    const int lines = m_ops.scriptLineTally().total(document, touched, [&](const kit::Node &node, int i) {
        if (node.type != kit::NodeType::Paragraph)
            return 0;
        return m_ops.scriptLines().get(i, node.id, node,
                                       [&] { return scriptLines(_blockOf(node), node.text.text()); });
    });
    if (!touched)
        m_ops.scriptLines().endPass(document);
    // A started page counts as a whole one: 55 lines are 1 page, 56 are 2.
    return lines == 0 ? 0 : ceilDiv(lines, 55);
}

QString ScriptOps::caretElement() const
{
    const kit::Node *node = m_ops.document().nodeById(m_ops.caret().nodeId);
    return node ? _blockOf(*node) : QStringLiteral("action");
}

void ScriptOps::setCaretElement(const QString &elementType)
{
    m_ops.editor().execute(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
        m_ops.caret().nodeId, kit::Attribution::named(elementType)));
}

void ScriptOps::replaceCaretParagraphText(const QString &text)
{
    const FlatView view = m_ops.flatten();
    const int c = view.caret;
    // The caret at 0 needs its own case, since a search from -1 would start at the end of the
    // text. In "ab\ncd" with the caret at 4, start is 3 and end falls back to the size, 5.
    const int start = c == 0 ? 0 : int(view.text.lastIndexOf(u'\n', c - 1)) + 1;
    int end = int(view.text.indexOf(u'\n', c));
    if (end < 0)
        end = int(view.text.size());
    QString next = view.text;
    next.replace(start, end - start, text);
    m_ops.applyFlat(view, next, start + int(text.size()));
}

// Gives an element to each paragraph that has none, judged by the paragraph before it; ones
// already typed stay as they are. A null `only` takes the whole document.
void ScriptOps::normaliseScriptElements(const QSet<QString> *only)
{
    const kit::Document &document = m_ops.document();
    QList<int> at;
    if (document.hasRepeatedIds())
        only = nullptr; // a node is found by its id below
    if (only) {
        for (const QString &id : *only) {
            const int i = document.indexOf(id);
            if (i >= 0 && document.nodeAt(i).type == kit::NodeType::Paragraph && _blockOf(document.nodeAt(i)) == u"paragraph")
                at.append(i);
        }
        if (at.isEmpty())
            return;
        // Document order matters: a paragraph's element may follow from one given earlier in this
        // pass. After a "character", two untyped paragraphs become "dialogue" and then
        // "character".
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
    }
    // Requests are gathered and executed together at the end, so the document still shows the old
    // types during the pass; `assigned` supplies the new ones.
    QList<kit::RequestPtr> changes;
    QHash<int, QString> assigned; // by index, what this pass gave
    // The element of the paragraph node before index `i`, as it stands after
    // what this pass gave earlier nodes; none at the start.
    const auto previousOf = [&](int i) -> std::optional<QString> {
        for (int k = i - 1; k >= 0; --k) {
            const kit::Node &node = document.nodeAt(k);
            if (node.type != kit::NodeType::Paragraph)
                continue;
            if (const auto given = assigned.constFind(k); given != assigned.cend())
                return *given;
            return _blockOf(node);
        }
        return std::nullopt;
    };
    const auto give = [&](int i, const std::optional<QString> &previous) {
        const QString block = previous ? nextScriptElement(*previous) : QStringLiteral("sceneHeading");
        assigned.insert(i, block);
        changes.append(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(document.nodeAt(i).id,
                                                                                    kit::Attribution::named(block)));
        return block;
    };
    if (only) {
        for (const int i : std::as_const(at))
            give(i, previousOf(i));
    } else {
        // A full pass carries the previous element along instead of walking back for each node.
        std::optional<QString> previous;
        for (int i = 0; i < document.nodeCount(); ++i) {
            const kit::Node &node = document.nodeAt(i);
            if (node.type != kit::NodeType::Paragraph)
                continue;
            const QString block = _blockOf(node);
            previous = block == u"paragraph" ? give(i, previous) : block;
        }
    }
    if (!changes.isEmpty())
        m_ops.editor().execute(changes);
}

// The caret's paragraph is left out, so a heading or cue changes case only once the caret is
// elsewhere.
void ScriptOps::uppercaseCuesAwayFromCaret()
{
    const QString caretNode = m_ops.caret().nodeId;
    QList<std::pair<QString, QString>> collected; // node id, upper-cased text
    for (const kit::Node &node : m_ops.document().nodes()) {
        if (node.type != kit::NodeType::Paragraph || node.id == caretNode)
            continue;
        const QString block = _blockOf(node);
        if (block != u"sceneHeading" && block != u"character")
            continue;
        const QString &text = node.text.text();
        const QString upper = text.toUpper();
        // Upper-casing can lengthen text ("ß" becomes "SS"). Such a paragraph is left alone, so
        // offsets into the rewritten ones, the noted selection's among them, still fit.
        if (upper != text && upper.size() == text.size())
            collected.append({node.id, upper});
    }
    if (collected.isEmpty())
        return;
    const std::optional<kit::DocumentSelection> noted = m_ops.editor().composer().selection();
    kit::Editor &editor = m_ops.editor();
    editor.startTransaction();
    // The transaction has to be ended on both paths, so a failed request closes it before the
    // exception goes on.
    try {
        for (const auto &[id, upper] : collected) {
            const kit::Node *node = m_ops.document().nodeById(id);
            editor.execute({std::make_shared<const kit::DeleteContentRequest>(kit::DocumentRange{
                                kit::DocumentPosition::text(id, 0), kit::DocumentPosition::text(id, node->text.length())}),
                            std::make_shared<const kit::InsertTextRequest>(kit::DocumentPosition::text(id, 0), upper)});
        }
        if (noted)
            editor.execute(std::make_shared<const kit::ChangeSelectionRequest>(
                noted, kit::SelectionChangeType::PlaceCaret, kit::SelectionReason::ContentChange));
    } catch (...) {
        editor.endTransaction();
        throw;
    }
    editor.endTransaction();
}

// Returns the ids of the nodes now holding the text, in order, or nothing when the node is not in
// the flat view or its id is gone after the edit.
std::optional<QStringList> ScriptOps::replaceParagraph(const QString &nodeId, const QString &text)
{
    m_ops.clearPartial();
    const FlatView view = m_ops.flatten();
    const auto entry = std::find_if(view.nodes.begin(), view.nodes.end(),
                                    [&](const FlatNode &n) { return n.nodeId == nodeId; });
    if (entry == view.nodes.end())
        return std::nullopt;
    QString clean = text;
    // Removed before any measuring, so "\r\n" counts as one break and the caret offset matches the
    // text inserted.
    clean.remove(u'\r');
    QString next = view.text;
    next.replace(entry->start, entry->length, clean);
    m_ops.applyFlat(view, next, entry->start + int(clean.size()));
    const int a = m_ops.document().indexOf(nodeId);
    if (a < 0)
        return std::nullopt;
    // Each newline adds a paragraph: "A\nB" has one, so the ids at a and a + 1 are returned. This
    // relies on the first paragraph keeping nodeId.
    const int n = int(clean.count(u'\n'));
    QStringList ids;
    for (int i = a; i < std::min(a + n + 1, m_ops.document().nodeCount()); ++i)
        ids.append(m_ops.document().nodeAt(i).id);
    return ids;
}

std::optional<QStringList> ScriptOps::insertAfterParagraph(const QString &nodeId, const QString &text)
{
    m_ops.clearPartial();
    const FlatView view = m_ops.flatten();
    const auto entry = std::find_if(view.nodes.begin(), view.nodes.end(),
                                    [&](const FlatNode &n) { return n.nodeId == nodeId; });
    if (entry == view.nodes.end())
        return std::nullopt;
    QString clean = text;
    clean.remove(u'\r');
    const int end = entry->start + entry->length;
    QString next = view.text;
    // The newline goes in front, so the text opens a paragraph of its own. With start 10, length 5
    // and "Hi", it goes in at 15 and the caret lands at 18. Empty text still adds an empty
    // paragraph.
    next.insert(end, u'\n' + clean);
    m_ops.applyFlat(view, next, end + 1 + int(clean.size()));
    const int b = m_ops.document().indexOf(nodeId);
    if (b < 0)
        return std::nullopt;
    const int n = int(clean.count(u'\n'));
    QStringList ids;
    // Starts one past the anchor paragraph, whose own id is not returned; the bound stops at the
    // document's end.
    for (int i = b + 1; i < std::min(b + n + 2, m_ops.document().nodeCount()); ++i)
        ids.append(m_ops.document().nodeAt(i).id);
    return ids;
}

} // namespace tolvi::editor
