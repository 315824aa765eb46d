#pragma once

#include "ai/editoraiport.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::doubles {

// The editor as the AI request sees it, with one open document and a caret
// paragraph a test sets, answering accepts and inserts as scripted and
// recording each call. Header-only, so an AI test needs no editor.
class RecordingEditorAi : public ai::EditorAiPort
{
public:
    struct Accept
    {
        QString docId;
        QString expected;
        bool force = false;
        bool mark = false;
        QString paragraphId;
        QString text;
    };

    std::optional<QString> openDoc;
    std::optional<ai::CaretText> caret;
    // Answered by every accept.
    ai::AcceptOutcome acceptAnswer = ai::AcceptOutcome::Applied;
    bool insertAnswer = true;

    QList<Accept> accepts;
    // "docId|mark|text" per insert.
    QStringList inserts;
    int flushes = 0;
    int caretReads = 0;

    std::optional<QString> openDocId() const override { return openDoc; }
    std::optional<ai::CaretText> caretParagraph() override
    {
        ++caretReads;
        return caret;
    }
    QCoro::Task<void> open(QString) override { co_return; }
    QCoro::Task<ai::AcceptOutcome> accept(QString docId, QString expected, bool force, bool mark, QString paragraphId,
                                          QString text) override
    {
        record(Accept{docId, expected, force, mark, paragraphId, text});
        co_return acceptAnswer;
    }
    void record(Accept call) { accepts.append(std::move(call)); }
    QCoro::Task<bool> insertAtCaret(QString docId, bool mark, QString text) override
    {
        inserts.append(docId + u'|' + QString::fromUtf16(mark ? u"mark" : u"plain") + u'|' + text);
        co_return insertAnswer;
    }
    QCoro::Task<void> flush() override
    {
        ++flushes;
        co_return;
    }
};

} // namespace tolvi::doubles
