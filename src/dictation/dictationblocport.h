#pragma once

#include "common/state/subscription.h"
#include "dictation/commandchip.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace tolvi::dictation {

// What dictation is doing.
enum class DictationStatus { Idle, Starting, Listening, Paused, Error, PermissionDenied, Unavailable };

// Where dictated words go: the open document, or the open binder document's
// notes or synopsis.
enum class DictationTarget { Text, Notes, Synopsis };

struct DictationState;

// The fields a copy changes; an empty field keeps the value. The chip and the
// notice are given as functions, so that a change can set them back to none.
struct DictationStateChange
{
    std::optional<DictationStatus> status = std::nullopt;
    std::optional<QString> engineLabel = std::nullopt;
    std::optional<bool> engineOnDevice = std::nullopt;
    std::optional<QString> partial = std::nullopt;
    std::optional<bool> quoteOpen = std::nullopt;
    std::function<std::optional<CommandChip>()> chip = {};
    std::optional<DictationTarget> target = std::nullopt;
    std::optional<bool> voiceMode = std::nullopt;
    std::function<std::optional<QString>()> notice = {};
};

struct DictationState
{
    DictationStatus status = DictationStatus::Idle;
    // The label of the engine dictation would use (the status line's).
    QString engineLabel = {};
    // The words recognised so far in the current utterance, trimmed.
    QString partial = {};
    // The Write screen shows the dictation strip instead of the keyboard row.
    bool voiceMode = false;
    // A one-line notice for the status line.
    std::optional<QString> notice = std::nullopt;
    // The attached engine recognises on this computer.
    bool engineOnDevice = false;
    // A spoken quotation is open.
    bool quoteOpen = false;
    // The feedback chip of the last voice command, while it is shown.
    std::optional<CommandChip> chip = std::nullopt;
    DictationTarget target = DictationTarget::Text;
    bool operator==(const DictationState &) const = default;

    DictationState copyWith(const DictationStateChange &change) const
    {
        DictationState next = *this;
        if (change.status)
            next.status = *change.status;
        if (change.engineLabel)
            next.engineLabel = *change.engineLabel;
        if (change.engineOnDevice)
            next.engineOnDevice = *change.engineOnDevice;
        if (change.partial)
            next.partial = *change.partial;
        if (change.quoteOpen)
            next.quoteOpen = *change.quoteOpen;
        if (change.chip)
            next.chip = change.chip();
        if (change.target)
            next.target = *change.target;
        if (change.voiceMode)
            next.voiceMode = *change.voiceMode;
        if (change.notice)
            next.notice = change.notice();
        return next;
    }

    // Listening or starting.
    bool active() const { return status == DictationStatus::Listening || status == DictationStatus::Starting; }
};

// Stops listening (the strip stays until the mode changes).
struct DictationStopRequested
{
    bool operator==(const DictationStopRequested &) const = default;
};
// Turns voice mode on or off.
struct DictationModeSet
{
    bool voiceMode = false;
    bool operator==(const DictationModeSet &) const = default;
};
// Starts listening (again), asking for the microphone when it was refused.
struct DictationStartRequested
{
    bool operator==(const DictationStartRequested &) const = default;
};

// The microphone button: stops while active, else starts.
struct DictationToggled
{
    bool operator==(const DictationToggled &) const = default;
};
// The dictation models changed: the engine label follows the choice.
struct DictationEnginesChanged
{
    bool operator==(const DictationEnginesChanged &) const = default;
};
// An utterance from the strip's buttons, handled as if it had been heard.
struct DictationUtteranceInjected
{
    QString text;
    bool operator==(const DictationUtteranceInjected &) const = default;
};
// A notification's action: "pause", "stop" or "newParagraph".
struct DictationNotificationAction
{
    QString action;
    bool operator==(const DictationNotificationAction &) const = default;
};
// The chip's buttons.
struct DictationChipUndo
{
    bool operator==(const DictationChipUndo &) const = default;
};
struct DictationChipTypeIt
{
    bool operator==(const DictationChipTypeIt &) const = default;
};
struct DictationChipDoIt
{
    bool operator==(const DictationChipDoIt &) const = default;
};
struct DictationChipAccept
{
    bool operator==(const DictationChipAccept &) const = default;
};
// Removes the chip only while it is the one on screen.
struct DictationChipDismissed
{
    int id = 0;
    bool operator==(const DictationChipDismissed &) const = default;
};

using DictationEvent = std::variant<DictationStopRequested, DictationModeSet, DictationStartRequested,
                                    DictationToggled, DictationEnginesChanged, DictationUtteranceInjected,
                                    DictationNotificationAction, DictationChipUndo, DictationChipTypeIt,
                                    DictationChipDoIt, DictationChipAccept, DictationChipDismissed>;

// The dictation holder as the shell, the root and the Write screen read it:
// its state, a listener of its changes and the events they send. UI thread.
class DictationBlocPort
{
public:
    virtual ~DictationBlocPort() = default;
    virtual const DictationState &dictationState() const = 0;
    // Called with every new state until the subscription ends.
    virtual Subscription listenDictation(std::function<void(const DictationState &)> listener) = 0;
    // A holder that cannot act on an event ignores it.
    virtual void addDictation(DictationEvent) {}
};

} // namespace tolvi::dictation
