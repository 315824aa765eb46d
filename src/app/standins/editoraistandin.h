#pragma once

#include "ai/editoraiport.h"

namespace tolvi::editor {
class EditorBloc;
}

namespace tolvi::app {

// Stand-in for the AI request's window on the editor: it reads the open
// document and the caret paragraph and flushes through the editor, but puts
// no text into the manuscript yet (opening does nothing, accepting answers
// gone, inserting false).
class EditorAiStandIn : public ai::EditorAiPort
{
public:
    explicit EditorAiStandIn(editor::EditorBloc &editor) : m_editor(editor) {}

    std::optional<QString> openDocId() const override;
    std::optional<ai::CaretText> caretParagraph() override;
    QCoro::Task<void> open(QString docId) override;
    QCoro::Task<ai::AcceptOutcome> accept(QString docId, QString expected, bool force, bool mark,
                                          QString paragraphId, QString text) override;
    QCoro::Task<bool> insertAtCaret(QString docId, bool mark, QString text) override;
    QCoro::Task<void> flush() override;

private:
    editor::EditorBloc &m_editor;
};

} // namespace tolvi::app
