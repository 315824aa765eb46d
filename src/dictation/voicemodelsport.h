#pragma once

#include "voicemodelsstate.h"

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace tolvi::dictation {

// The dictation models holder as onboarding and the root reach it: its state,
// a listener of its changes, the load from disk and a download. It outlives
// the screens that start a download. UI thread.
class VoiceModelsPort
{
public:
    virtual ~VoiceModelsPort() = default;
    virtual const VoiceModelsState &modelsState() const = 0;
    // Called with every new state until the subscription ends.
    virtual Subscription listenModels(std::function<void(const VoiceModelsState &)> listener) = 0;
    // Builds the entries and the choice from disk and the preferences.
    virtual QCoro::Task<void> load() = 0;
    // Downloads that model's files; failures end in the entry's failed
    // status with its sentence and never escape. An id outside the table, or
    // of a model already downloading, does nothing.
    virtual QCoro::Task<void> download(QString modelId) = 0;
};

} // namespace tolvi::dictation
