#pragma once

#include "editor/kit/edit.h"
#include "editor/kit/history.h"
#include "voices/speechmarkup.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tolvi::editor {

// The system's own edit requests. Offsets are UTF-16 code units within one
// paragraph's text, ranges [start, end). A request for a node that does not
// exist or holds no text changes nothing; offsets are clamped.

// Replaces all live dictation text of the document with `text` at offset of
// the node; an empty text only removes it.
struct SetPartialRequest : kit::EditRequest
{
    QString nodeId;
    int offset = 0;
    QString text;
    SetPartialRequest(QString nodeId, int offset, QString text)
        : nodeId(std::move(nodeId)), offset(offset), text(std::move(text))
    {
    }
};

// Ends an undo step: the transaction holding it is never merged with another.
struct UndoBoundaryRequest : kit::EditRequest
{
    static std::shared_ptr<const UndoBoundaryRequest> instance();
};

// A null speaker clears the range. A range with end not after start acts on
// the character at start.
struct SetSpeakerRequest : kit::EditRequest
{
    QString nodeId;
    int start = 0;
    int end = 0;
    kit::Attribution speaker; // a SpeakerAttribution, or null
    SetSpeakerRequest(QString nodeId, int start, int end, kit::Attribution speaker)
        : nodeId(std::move(nodeId)), start(start), end(end), speaker(std::move(speaker))
    {
    }
};

// Every spoken mark the range touches goes whole; a text that is not blank
// becomes the new mark, trimmed.
struct SetSpokenRequest : kit::EditRequest
{
    QString nodeId;
    voices::SpeechStyle style;
    int start = 0;
    int end = 0;
    std::optional<QString> text;
    SetSpokenRequest(QString nodeId, voices::SpeechStyle style, int start, int end, std::optional<QString> text)
        : nodeId(std::move(nodeId)), style(std::move(style)), start(start), end(end), text(std::move(text))
    {
    }
};

// Moves the one reading mark; a null node id (or an empty range) removes it.
struct SetReadingRequest : kit::EditRequest
{
    std::optional<QString> nodeId;
    int start = 0;
    int end = 0;
    SetReadingRequest(std::optional<QString> nodeId, int start, int end)
        : nodeId(std::move(nodeId)), start(start), end(end)
    {
    }
};

struct RenderedSpan
{
    QString nodeId;
    int start = 0;
    int end = 0;
    int parity = 0;
    bool operator==(const RenderedSpan &) const = default;
};

// Replaces every rendered-audio mark of the document with these.
struct SetRenderedRequest : kit::EditRequest
{
    QList<RenderedSpan> spans;
    explicit SetRenderedRequest(QList<RenderedSpan> spans) : spans(std::move(spans)) {}
};

kit::CommandPtr setPartialHandler(kit::Editor &editor, const kit::EditRequest &request);
kit::CommandPtr undoBoundaryHandler(kit::Editor &editor, const kit::EditRequest &request);
kit::CommandPtr setSpeakerHandler(kit::Editor &editor, const kit::EditRequest &request);
kit::CommandPtr setSpokenHandler(kit::Editor &editor, const kit::EditRequest &request);
kit::CommandPtr setReadingHandler(kit::Editor &editor, const kit::EditRequest &request);
kit::CommandPtr setRenderedHandler(kit::Editor &editor, const kit::EditRequest &request);

// The six, in the order they are asked.
QList<kit::RequestHandler> systemRequestHandlers();

// The stretch of live dictation text in one paragraph, [start, end), or none.
std::optional<std::pair<int, int>> partialRange(const kit::AttributedText &text);

bool isSetPartialCommand(const kit::EditCommand &command);
bool isUndoBoundaryCommand(const kit::EditCommand &command);
bool isSetRenderedCommand(const kit::EditCommand &command);
bool isSetReadingCommand(const kit::EditCommand &command);
// False for a transaction that only shows or clears the system's own marks
// (live dictation text, the reading mark, the rendered-audio marks) with its
// caret: it stays in the replay log but is never an undo step and keeps the
// redo list, so undo acts on the writer's edits only. It never brings back
// half-recognised words, never walks the reading mark back sentence by
// sentence, and the audio marks a view refreshes after every edit neither
// take an undo of their own nor wipe what could be redone.
bool isUndoStep(const kit::Transaction &transaction);
// True when both transactions only move the reading mark, or both only set
// the rendered-audio marks: each such request replaces its mark in the whole
// document, so the newer one makes the older one needless when replayed.
bool supersedesMarks(const kit::Transaction &newest, const kit::Transaction &previous);

bool isSetSpeakerCommand(const kit::EditCommand &command);
// Text insertions only, or text insertions together with the speaker
// requests that keep a mark whole over the inserted text.
bool isTyping(const kit::Transaction &transaction);

// The window within which typing joins the undo step before it.
inline constexpr qint64 typingWindowMicros = 100'000;

// The component's grouping (selection changes, then typing without a pause
// longer than the window), except that a transaction with an undo boundary
// (newest or previous) is never merged, and that typing counts as typing also
// where it keeps a speaker's mark whole.
class TolviMergePolicy : public kit::HistoryGroupingPolicy
{
public:
    kit::TransactionMerge shouldMergeLatestTransaction(const kit::Transaction &newest,
                                                       const kit::Transaction &previous) const override;
};

} // namespace tolvi::editor
