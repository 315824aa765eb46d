#pragma once

#include "voices/ttsservice.h"
#include "voices/voicereference.h"

#include <chrono>
#include <functional>
#include <optional>

namespace tolvi::voices {
class StreamAudioOut;
class VoiceEngine;
} // namespace tolvi::voices

namespace tolvi::app {

// What a reading with a voice engine is made of: the engine to read with (or
// none now), the voice to read in, the service that reads when the engine
// cannot, what to do when the engine fails or is too slow, where the audio
// plays, how long to wait for the first sentence and how much audio to
// buffer before each.
struct VoiceReadingInputs
{
    std::function<voices::VoiceEngine *()> engine;
    std::function<QCoro::Task<std::optional<voices::VoiceReference>>()> voice;
    // Must outlive the reading.
    voices::TtsService *fallback = nullptr;
    std::function<void(const QString &reason)> onError;
    voices::StreamAudioOut *out = nullptr;
    std::function<std::chrono::milliseconds(const QString &sentence)> firstWait;
    std::function<void()> onTooSlow;
    std::function<std::chrono::milliseconds(const QString &sentence)> prebuffer;
};

// Stand-in for reading with a voice engine: it does not synthesise yet, so,
// like a reading that has no engine, every text goes to the fallback at once.
// It keeps its inputs for the reading that replaces it.
class VoiceReadingStandIn : public voices::TtsService
{
public:
    explicit VoiceReadingStandIn(VoiceReadingInputs inputs) : m_inputs(std::move(inputs)) {}

    const VoiceReadingInputs &inputs() const { return m_inputs; }

    QCoro::Task<void> speak(QString text, double rate = 1.0) override;
    QCoro::Task<void> stop() override;
    data::Broadcast<voices::TtsProgress> &progress() override { return m_inputs.fallback->progress(); }

private:
    VoiceReadingInputs m_inputs;
};

} // namespace tolvi::app
