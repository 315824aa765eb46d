/*
 * Passes reads of the open document and the caret, and the flush, on to the editor, and answers
 * the writing operations without touching it.
 */
#include "editoraistandin.h"

#include "editor/state/editorbloc.h"

namespace tolvi::app {

std::optional<QString> EditorAiStandIn::openDocId() const
{
    const editor::EditorState &state = m_editor.state();
    // A docId is reported only while the editor is Ready, even if the state carries one at another
    // time.
    return state.status == editor::EditorStatus::Ready ? state.docId : std::nullopt;
}

std::optional<ai::CaretText> EditorAiStandIn::caretParagraph()
{
    const std::optional<editor::CaretParagraph> caret = m_editor.caretParagraph();
    if (!caret)
        return std::nullopt;
    return ai::CaretText{caret->paragraphId, caret->text};
}

QCoro::Task<void> EditorAiStandIn::open(QString)
{
    co_return;
}

QCoro::Task<ai::AcceptOutcome> EditorAiStandIn::accept(QString, QString, bool, bool, QString, QString)
{
    co_return ai::AcceptOutcome::Gone;
}

QCoro::Task<bool> EditorAiStandIn::insertAtCaret(QString, bool, QString)
{
    co_return false;
}

QCoro::Task<void> EditorAiStandIn::flush()
{
    auto flushing = m_editor.flushNow();
    co_await flushing;
}

} // namespace tolvi::app
