#pragma once

#include "flatview.h"
#include "nodememo.h"

#include "editor/kit/editor.h"

#include <QString>

#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::editor {

// The system's reactions, run at the end of every transaction, in order: the
// component's typing styles, smart quotes, the smart dash and keeping a
// speaker's mark whole (see smartpunctuation.h).
QList<kit::ReactionPtr> tolviEditorReactions();

// One open document's editor with the project's scene separator: the caret
// rules, the flat view and the edits dictation, the bars and the assistant
// make. Every change goes through requests on the editor, so undo can replay
// it. UI thread only, synchronous; offsets are UTF-16 code units.
class EditorOps
{
public:
    // The system's six requests before the component's, the system's
    // reactions, and TolviMergePolicy; transactions time their changes on clock.
    static std::shared_ptr<kit::Editor> createEditor(kit::Document document, Clock *clock = nullptr);

    EditorOps(std::shared_ptr<kit::Editor> editor, QString sceneSeparator);
    ~EditorOps();
    EditorOps(const EditorOps &) = delete;
    EditorOps &operator=(const EditorOps &) = delete;

    kit::Editor &editor() const { return *m_editor; }
    const QString &sceneSeparator() const { return m_sceneSeparator; }
    const kit::Document &document() const { return m_editor->document(); }

    // The composer's selection, else the remembered one while both its nodes exist.
    std::optional<kit::DocumentSelection> selection() const;
    // The extent of selection(), else the end of the last paragraph.
    kit::DocumentPosition caret() const;
    std::pair<QString, int> caretForResume() const;
    void restoreCaret(const std::optional<QString> &nodeId, int offset);
    void placeCaret(const kit::DocumentPosition &position);

    FlatView flatten() const;
    static kit::DocumentPosition positionAt(const FlatView &view, int offset);
    // view must be the document's view from just before; one undo step. A
    // failing request propagates after the transaction is closed.
    void applyFlat(const FlatView &view, const QString &text, int caret, std::optional<int> newSelStart = {},
                   std::optional<int> newSelEnd = {});

    void insertText(const QString &text);
    void insertElement(const QString &blockType, const QString &text);
    void insertSceneBreak();
    void toggleStyle(const kit::Attribution &attribution);
    void setPartial(const QString &text);
    void clearPartial();
    bool hasPartial() const;
    static std::optional<std::pair<int, int>> partialRange(const kit::AttributedText &text);

    // The editor's newestUndoStep(): whether an edit made here is still the
    // step an undo would take back.
    std::optional<quint64> newestUndoStep() const { return m_editor->newestUndoStep(); }

    QString lastParagraphText() const;
    QString precedingText(int count = 24) const;
    // Counted again only for the paragraphs whose text changed since the last
    // count; with `touched` (every node inserted, removed or changed since the
    // last call with it), only those are visited.
    int wordCount(const QSet<QString> *touched = nullptr) const;
    // Each paragraph's script lines as last counted, and their sum (kept by ScriptOps).
    NodeMemo<kit::Node, int> &scriptLines() const { return m_scriptLines; }
    NodeTally &scriptLineTally() const { return m_scriptLineTally; }

private:
    void _remember(const std::optional<kit::DocumentSelection> &selection);
    void _markSceneBreaks();
    kit::DocumentPosition endOfDocument() const;

    std::shared_ptr<kit::Editor> m_editor;
    QString m_sceneSeparator;
    std::optional<kit::DocumentSelection> m_remembered;
    int m_listenerKey = -1;
    mutable NodeMemo<kit::AttributedText, int> m_counted;
    mutable NodeMemo<kit::Node, int> m_scriptLines;
    mutable NodeTally m_words;
    mutable NodeTally m_scriptLineTally;
};

} // namespace tolvi::editor
