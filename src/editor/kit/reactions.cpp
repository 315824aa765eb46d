/*
 * Runs over the changes of a transaction and adjusts the editor after them. One reaction reads the
 * character beside a moved caret and sets the composer's typing styles from it. The other finds a
 * hyphen inserted after a hyphen and sends the editor requests that put an em dash there.
 */
#include "reactions.h"

#include "editor.h"
#include "requests.h"

namespace tolvi::editor::kit {

QList<Attribution> ComposerStyleReaction::defaultInherited()
{
    return {attributions::bold(), attributions::italics(), attributions::underline(), attributions::strikethrough()};
}

void ComposerStyleReaction::react(EditContext &context, Editor &, const QList<ChangeEvent> &changes) const
{
    bool moved = false;
    for (const ChangeEvent &e : changes)
        moved = moved || e.kind == ChangeEvent::Kind::SelectionChanged;
    const std::optional<DocumentSelection> &selection = context.composer.selection();
    if (!moved || !selection || !selection->isCollapsed() || !selection->extent.position.isText())
        return;
    const Node *node = context.document.nodeById(selection->extent.nodeId);
    // An empty paragraph has no character to read, so the typing styles stay, among them those
    // SplitParagraphCommand sets for a split at a paragraph's end.
    if (!node || !node->holdsText() || node->text.isEmpty())
        return;
    const int offset = std::clamp(selection->extent.position.offset, 0, node->text.length());
    // With the caret at 5 the character at 4 counts; at 0 none stands before it, so the one at 0
    // does.
    const int from = offset > 0 ? offset - 1 : 0;
    QList<Attribution> styles;
    for (const Attribution &a : node->text.attributionsAt(from)) {
        if (m_inherited.contains(a))
            styles.append(a);
    }
    context.composer.setTypingStyles(styles);
}

void DashConversionReaction::react(EditContext &context, Editor &editor, const QList<ChangeEvent> &changes) const
{
    if (changes.size() < 2)
        return;
    const ChangeEvent *insertion = nullptr;
    for (const ChangeEvent &e : changes) {
        if (e.kind == ChangeEvent::Kind::TextInserted && e.text == u"-") {
            insertion = &e;
            break;
        }
    }
    if (!insertion || insertion->offset == 0)
        return;
    const Node *node = context.document.nodeById(insertion->nodeId);
    const int a = insertion->offset;
    if (!node || !node->holdsText() || a >= node->text.length() || node->text.text().at(a - 1) != u'-'
        || node->text.text().at(a) != u'-')
        return;
    const QString id = node->id;
    // For a second hyphen typed at 2, [1, 3) goes, the dash goes in at 1 and the caret stands at
    // 2. The order matters, because each offset counts on the request before it.
    editor.execute({
        std::make_shared<const DeleteContentRequest>(
            DocumentRange{DocumentPosition::text(id, a - 1), DocumentPosition::text(id, a + 1)}),
        std::make_shared<const InsertTextRequest>(DocumentPosition::text(id, a - 1), QStringLiteral("\u2014"),
                                                  context.composer.typingStyles()),
        std::make_shared<const ChangeSelectionRequest>(DocumentSelection::collapsed(DocumentPosition::text(id, a)),
                                                       SelectionChangeType::PlaceCaret, SelectionReason::ContentChange),
    });
}

QList<ReactionPtr> defaultReactions()
{
    return {std::make_shared<const ComposerStyleReaction>(), std::make_shared<const DashConversionReaction>()};
}

} // namespace tolvi::editor::kit
