#pragma once

#include "common/state/subscription.h"

#include <functional>

namespace tolvi::dictation {

// What dictation is doing.
enum class DictationStatus { Idle, Starting, Listening, Paused, Error, PermissionDenied, Unavailable };

struct DictationState
{
    DictationStatus status = DictationStatus::Idle;
    bool operator==(const DictationState &) const = default;
};

// The dictation holder as the shell and the root read it: its state and a
// listener of its changes. UI thread.
class DictationBlocPort
{
public:
    virtual ~DictationBlocPort() = default;
    virtual const DictationState &dictationState() const = 0;
    // Called with every new state until the subscription ends.
    virtual Subscription listenDictation(std::function<void(const DictationState &)> listener) = 0;
};

} // namespace tolvi::dictation
