/*
 * Turns a single typed straight quote into its curly form by replacing it in the document, and
 * lets the double-hyphen dash conversion run only while the switch is on. Both reactions ask the
 * switch afresh on each transaction, so nothing is cached. The list at the end is what puts them
 * on an editor, together with the reactions for typing styles and speaker marks.
 */
#include "smartpunctuation.h"

#include "editorops.h"
#include "speakermarks.h"

#include "common/text/ecmaregex.h"
#include "editor/kit/editor.h"
#include "editor/kit/requests.h"

namespace tolvi::editor {

std::function<bool()> smartPunctuationEnabled = [] { return true; };

namespace {

bool enabled()
{
    // An empty function counts as off, and testing for it first avoids calling it, which would
    // throw.
    return smartPunctuationEnabled && smartPunctuationEnabled();
}

} // namespace

QChar curlQuote(QChar quote, std::optional<QChar> before)
{
    static const QRegularExpression opensAfter = text::ecmaRegex(u"[\\s(\\[{\u2014\u2013\\-\u201C\u2018]");
    // The character before is one UTF-16 unit, so after an emoji it is half a surrogate pair,
    // which the matcher can't take as it stands.
    const bool opens = !before || opensAfter.match(text::withoutLoneSurrogates(QString(*before))).hasMatch();
    if (quote == u'"')
        return QChar(opens ? 0x201C : 0x201D);
    return QChar(opens ? 0x2018 : 0x2019);
}

void SmartQuotesReaction::react(kit::EditContext &context, kit::Editor &editor,
                                const QList<kit::ChangeEvent> &changes) const
{
    if (!enabled())
        return;
    const kit::ChangeEvent *insertion = nullptr;
    for (const kit::ChangeEvent &e : changes) {
        // The inserted text must be exactly one quote, so a longer paste is passed over. The curly
        // replacement does not match either, so this reaction's own edit can't set it off again.
        if (e.kind == kit::ChangeEvent::Kind::TextInserted && (e.text == u"\"" || e.text == u"'"))
            insertion = &e;
    }
    if (!insertion)
        return;
    const kit::Node *node = context.document.nodeById(insertion->nodeId);
    const int a = insertion->offset;
    // The event tells what was inserted, not what the document holds now, so the quote must still
    // be at that offset before anything is deleted.
    if (!node || !node->holdsText() || a < 0 || a >= node->text.length() || node->text.text().at(a) != insertion->text.at(0))
        return;
    const std::optional<QChar> before = a > 0 ? std::optional<QChar>(node->text.text().at(a - 1)) : std::nullopt;
    const QChar curly = curlQuote(insertion->text.at(0), before);
    const QString id = node->id;
    // Taken before the edit and put back last, because the delete and insert act on the text right
    // beside the caret.
    const std::optional<kit::DocumentSelection> noted = context.composer.selection();
    QList<kit::RequestPtr> requests{
        std::make_shared<const kit::DeleteContentRequest>(
            kit::DocumentRange{kit::DocumentPosition::text(id, a), kit::DocumentPosition::text(id, a + 1)}),
        std::make_shared<const kit::InsertTextRequest>(kit::DocumentPosition::text(id, a), QString(curly),
                                                       context.composer.typingStyles())};
    if (noted)
        requests.append(std::make_shared<const kit::ChangeSelectionRequest>(noted, kit::SelectionChangeType::PlaceCaret,
                                                                            kit::SelectionReason::ContentChange));
    editor.execute(requests);
}

void SmartDashReaction::react(kit::EditContext &context, kit::Editor &editor,
                              const QList<kit::ChangeEvent> &changes) const
{
    if (enabled())
        kit::DashConversionReaction::react(context, editor, changes);
}

QList<kit::ReactionPtr> tolviEditorReactions()
{
    return {std::make_shared<const kit::ComposerStyleReaction>(), std::make_shared<const SmartQuotesReaction>(),
            std::make_shared<const SmartDashReaction>(), std::make_shared<const KeepSpeakerReaction>()};
}

} // namespace tolvi::editor
