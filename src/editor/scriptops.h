#pragma once

#include "editorops.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::editor {

// The estimated script lines of one paragraph (its length in UTF-16 code
// units, line breaks included, over the element's line width, rounded up).
int scriptLines(const QString &blockType, const QString &text);
// The element that normally follows one of this type.
QString nextScriptElement(const QString &blockType);
// The script bar's cycle; a type outside it gives "action".
QString cycleScriptElement(const QString &blockType);
// The same cycle the other way (Shift+Tab); a type outside it gives "action".
QString cycleScriptElementBack(const QString &blockType);

// Script-element operations on an open document's editor (screenplays and
// stage plays, and the assistant's paragraph edits). Only plain paragraph
// nodes take part in the page estimate, the element assignment and the
// upper-casing. UI thread only.
class ScriptOps
{
public:
    explicit ScriptOps(EditorOps &ops) : m_ops(ops) {}

    // With `touched` (as EditorOps::wordCount takes it), only those nodes
    // are counted again.
    int scriptPages(const QSet<QString> *touched = nullptr) const;
    // "action" when no node holds the caret.
    QString caretElement() const;
    void setCaretElement(const QString &elementType);
    void replaceCaretParagraphText(const QString &text);
    // Every plain "paragraph" gets the element that follows the one before it
    // ("sceneHeading" at the start), in one edit. With `only`, just those
    // nodes are looked at: the caller knows every other is an element already.
    void normaliseScriptElements(const QSet<QString> *only = nullptr);
    // Scene headings and character cues outside the caret's paragraph in
    // upper case, ids and caret kept; a paragraph whose upper case has
    // another length is left as it is. The editor holder does not run it:
    // the open document keeps the letters typed, shown in capitals and
    // written in capitals to the file, so a line turned into dialogue has
    // them back.
    void uppercaseCuesAwayFromCaret();
    // The ids of the paragraphs that hold the new text, the given one first;
    // none (and nothing changed) when no node has the id.
    std::optional<QStringList> replaceParagraph(const QString &nodeId, const QString &text);
    // The ids of the new paragraphs after the given one; none when no node
    // has the id.
    std::optional<QStringList> insertAfterParagraph(const QString &nodeId, const QString &text);

    static QString _blockOf(const kit::Node &node);

private:
    EditorOps &m_ops;
};

} // namespace tolvi::editor
