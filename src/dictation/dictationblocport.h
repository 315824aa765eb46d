#pragma once

#include "common/state/subscription.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace tolvi::dictation {

// What dictation is doing.
enum class DictationStatus { Idle, Starting, Listening, Paused, Error, PermissionDenied, Unavailable };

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
    bool operator==(const DictationState &) const = default;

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

using DictationEvent = std::variant<DictationStopRequested, DictationModeSet, DictationStartRequested>;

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
