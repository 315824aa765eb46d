#pragma once

#include "ai/editoraiport.h"

#include "common/clock.h"

#include <chrono>
#include <memory>

namespace tolvi::editor {
class EditorBloc;
}

namespace tolvi::ai {

// The AI request's window on the manuscript, over the editor's state holder:
// accepted text goes in as the editor's own undoable edits, saved by its own
// save path, and the editor records the AI-written paragraphs. The port keeps
// no state of its own beyond a pending open's wait.
//
// UI thread only. A closed editor counts as showing nothing, so no text is
// accepted into an editor that will never save it.
class EditorBlocAiPort : public EditorAiPort
{
public:
    // How long `open` waits for the editor to show the document.
    static constexpr std::chrono::seconds openWait{15};

    // The editor (and the clock) must outlive the port.
    explicit EditorBlocAiPort(editor::EditorBloc &editor, Clock &clock = systemClock());
    ~EditorBlocAiPort() override;

    std::optional<QString> openDocId() const override;
    std::optional<CaretText> caretParagraph() override;
    QCoro::Task<void> open(QString docId) override;
    QCoro::Task<AcceptOutcome> accept(QString docId, QString expected, bool force, bool mark, QString paragraphId,
                                      QString text) override;
    QCoro::Task<bool> insertAtCaret(QString docId, bool mark, QString text) override;
    QCoro::Task<void> flush() override;

private:
    struct ReadyWait;

    // Sends the open and starts waiting for the document's first ready state;
    // none when the editor already shows it.
    std::shared_ptr<ReadyWait> startOpening(const QString &docId);

    editor::EditorBloc &m_editor;
    Clock &m_clock;
    // Coroutines resumed after the port went check this before touching it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::ai
