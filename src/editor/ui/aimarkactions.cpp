/*
 * Offers the AI-mark menu entries and carries out the one that was picked. entries() puts the
 * paragraph id into an entry's value, and handle() takes it out again to add a removal event to
 * EditorBloc, or moves the caret on to another mark. Marks are kept by paragraph id while the
 * caret and the document work in node ids, so state.mapping has to translate between them before a
 * mark can be found.
 */
#include "aimarkactions.h"

#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "shell/settingscubit.h"
#include "shell/ui/snackbar.h"

#include <QPointer>
#include <QWidget>

namespace tolvi::editor {

bool AiMarkActions::visible(const QWidget *context)
{
    auto *providers = Providers::of(context);
    // A context without Providers, or Providers without a SettingsCubit, counts as "not visible"
    // rather than as an error.
    auto *settings = providers ? providers->find<shell::SettingsCubit>() : nullptr;
    return settings && settings->state().aiMode != ai::AiMode::Off && settings->state().aiMarks;
}

std::optional<QString> AiMarkActions::markedParagraph(const EditorState &state, const QString &nodeId)
{
    if (!state.mapping)
        return std::nullopt;
    const QString paragraphId = state.mapping->paragraphIdOfNode(nodeId);
    // A node the mapping gives no paragraph id for is treated as unmarked.
    if (paragraphId.isEmpty() || !state.aiMarks.contains(paragraphId))
        return std::nullopt;
    return paragraphId;
}

std::optional<QString> AiMarkActions::markedAtCaret(const EditorState &state)
{
    if (!state.ops)
        return std::nullopt;
    return markedParagraph(state, state.ops->caret().nodeId);
}

QList<QString> AiMarkActions::markedNodes(const EditorState &state)
{
    QList<QString> nodes;
    if (!state.ops || !state.mapping)
        return nodes;
    for (const auto &node : state.ops->document().nodes())
        if (state.aiMarks.contains(state.mapping->paragraphIdOfNode(node.id)))
            nodes << node.id;
    return nodes;
}

QString AiMarkActions::nextLabel(int count)
{
    return QStringLiteral("Next AI paragraph (%1 left)").arg(count);
}

QList<AiMarkEntry> AiMarkActions::entries(const QWidget *context, const EditorState &state,
                                          const std::optional<QString> &nodeId)
{
    QList<AiMarkEntry> entries;
    if (!visible(context) || state.aiMarks.isEmpty())
        return entries;
    // A given node id wins over the caret, and there is no falling back: if that node is unmarked,
    // the "Done revising" entry is left out even when the caret stands in a marked paragraph.
    const auto marked = nodeId ? markedParagraph(state, *nodeId) : markedAtCaret(state);
    if (marked)
        entries << AiMarkEntry{QStringLiteral("Done revising: remove AI mark"), donePrefix + *marked,
                               QStringLiteral("aiMark.done")};
    // A mark whose paragraph is gone still counts until the holder prunes it.
    entries << AiMarkEntry{nextLabel(int(state.aiMarks.size())), nextValue, QStringLiteral("aiMark.next")};
    return entries;
}

bool AiMarkActions::handle(QWidget *context, const QString &value, QWidget *focus)
{
    auto &bloc = Providers::of(context)->get<EditorBloc>();
    if (value.startsWith(donePrefix)) {
        // Counted before the event is added, so the number does not depend on when the bloc
        // applies it: with 3 marks, left is 2.
        const int left = int(bloc.state().aiMarks.size()) - 1;
        bloc.add(EditorAiMarkRemoved{value.mid(donePrefix.size())});
        shell::SnackBarContent content;
        if (left > 0) {
            content.text = QStringLiteral("%1 AI-marked %2 left here.")
                            .arg(left)
                            .arg(left == 1 ? QStringLiteral("paragraph") : QStringLiteral("paragraphs"));
            content.actionLabel = QStringLiteral("Next");
            // The state when "Next" is pressed, not now: the removal lands first.
            content.onAction = [blocRef = &bloc, guard = QPointer<QWidget>(context), focus = QPointer<QWidget>(focus)] {
                // Once the context widget is destroyed, pressing "Next" does nothing. A destroyed
                // focus widget only skips the focus step in goToNext().
                if (guard)
                    goToNext(blocRef->state(), focus);
            };
        } else {
            content.text = QStringLiteral("No AI-marked paragraphs left here.");
        }
        shell::SnackBarArea::of(context).show(std::move(content));
        return true;
    }
    if (value == nextValue) {
        goToNext(bloc.state(), focus);
        return true;
    }
    return false;
}

void AiMarkActions::goToNext(const EditorState &state, QWidget *focus)
{
    const auto marked = markedNodes(state);
    if (!state.ops || marked.isEmpty())
        return;
    const auto &document = state.ops->document();
    const int caret = document.indexOf(state.ops->caret().nodeId);
    // The first mark is the fallback, which makes the search wrap. With marks at nodes 2, 4 and 7,
    // a caret in node 4 goes to 7, as its own node does not count, and a caret in node 7 goes back
    // to 2.
    QString target = marked.first();
    for (const auto &id : marked)
        if (document.indexOf(id) > caret) {
            target = id;
            break;
        }
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
    state.ops->placeCaret(kit::DocumentPosition::text(target, 0));
}

} // namespace tolvi::editor
