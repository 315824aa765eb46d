#pragma once

#include "common/errors.h"
#include "common/state/broadcast.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace tolvi::dictation {

// The state of a dictation engine. Its text form is "EngineState." + member.
enum class EngineState { Idle, Preparing, Ready, Listening, Error, PermissionDenied, Unavailable };
QString toString(EngineState state);

struct EngineCapabilities
{
    // True when the engine recognises on this computer; every engine here does.
    bool onDevice = true;

    bool operator==(const EngineCapabilities &) const = default;
};

// A piece of recognised text. A partial segment is replaced by later segments
// of the same id; a final one is the line's finished text (possibly empty,
// which clears a partial text shown for that line).
struct DictationSegment
{
    QString id;
    QString text;
    bool isFinal = false;

    bool operator==(const DictationSegment &) const = default;
};
// DictationSegment(<id>, final|partial, "<text>")
QString toString(const DictationSegment &segment);

// A failure of prepare or start, with one sentence for the writer. The flags
// tell the dictation holder what to offer: the permission flag means the
// microphone may not be used, the needs-model flag that a model must be
// downloaded; neither means a plain failure.
class DictationException : public UserError
{
public:
    struct Flags
    {
        bool permission = false;
        bool needsModel = false;
    };
    explicit DictationException(QString message);
    DictationException(QString message, Flags flags);

    bool isPermission() const { return m_flags.permission; }
    bool needsModel() const { return m_flags.needsModel; }
    // "DictationException: " + message
    QString toString() const;

private:
    Flags m_flags;
};

// One event of an engine's segment stream: a recognised segment or a failure
// while listening (never both).
struct SegmentEvent
{
    std::optional<DictationSegment> segment;
    std::exception_ptr error;
};

struct EngineIds
{
    // "moonshine-" + model id
    static QString moonshine(const QString &modelId);
    // The id of the placeholder engine.
    static QString system();
};

// A speech recogniser as dictation sees it. Every call is made on the UI
// thread; prepare and start throw DictationException; the streams deliver on
// the UI thread and replay nothing to late listeners (states only on change).
class DictationEngine
{
public:
    virtual ~DictationEngine();

    virtual QString id() const = 0;
    virtual QString label() const = 0;
    virtual EngineState state() const = 0;
    virtual data::Broadcast<EngineState> &states() = 0;
    virtual data::Broadcast<SegmentEvent> &segments() = 0;
    virtual EngineCapabilities capabilities() const = 0;

    // Makes the engine ready to start.
    virtual QCoro::Task<void> prepare() = 0;
    // Begins listening.
    virtual QCoro::Task<void> start() = 0;
    // Ends listening; the final segments of what was heard arrive before it
    // completes.
    virtual QCoro::Task<void> stop() = 0;
    // The open project's known names: recogniser key terms and capitals kept.
    virtual QCoro::Task<void> setVocabulary(QStringList names) = 0;
    // The text before the caret, against which segments are joined.
    virtual void setPrecedingText(const QString &text) = 0;
};

} // namespace tolvi::dictation
