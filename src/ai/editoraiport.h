#pragma once

// AcceptOutcome lives with the request holder, which reports it.
#include "airequestcubitport.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::ai {

// The paragraph a request is about: the one holding the caret, or the
// nearest one with text.
struct CaretText
{
    QString paragraphId;
    QString text;
    bool operator==(const CaretText &) const = default;
};

// The AI request's narrow window on the manuscript editor: which document is
// open, where the caret is, and the two ways accepted text reaches the
// manuscript (as the editor's own undoable edits). The assistant never writes
// document files itself. UI thread; nothing here throws on ordinary input.
class EditorAiPort
{
public:
    virtual ~EditorAiPort() = default;

    // The editor's document while it is ready, else none.
    virtual std::optional<QString> openDocId() const = 0;
    virtual std::optional<CaretText> caretParagraph() = 0;
    // Makes sure the editor shows the document; gives up quietly after a
    // while, since every caller checks the open document again.
    virtual QCoro::Task<void> open(QString docId) = 0;
    // Replaces one paragraph with the attempt's text, one paragraph per line;
    // `mark` records the new paragraphs as AI-written.
    virtual QCoro::Task<AcceptOutcome> accept(QString docId, QString expected, bool force, bool mark,
                                              QString paragraphId, QString text) = 0;
    // Inserts the text as new paragraphs after the caret paragraph; false
    // when the document is not the open one or nothing was inserted.
    virtual QCoro::Task<bool> insertAtCaret(QString docId, bool mark, QString text) = 0;
    // Completes when the open document is saved, or its save failed.
    virtual QCoro::Task<void> flush() = 0;
};

} // namespace tolvi::ai
