#pragma once

#include "ttsservice.h"

namespace tolvi::dictation {
class SpeechGate;
}

namespace tolvi::voices {

// A read-aloud service that closes the dictation microphone's speech gate for
// exactly as long as each of its readings lasts, so dictation hears silence
// while the application speaks. Both must outlive it.
class GatedTtsService : public TtsService
{
public:
    GatedTtsService(TtsService &inner, dictation::SpeechGate &gate);

    // begin, the inner speak, end, also when speaking fails (the failure then
    // passes on).
    QCoro::Task<void> speak(QString text, double rate = 1.0) override;
    // These pass straight through and leave the gate alone.
    void prepare(const QString &text) override;
    QCoro::Task<void> stop() override;
    data::Broadcast<TtsProgress> &progress() override;

private:
    TtsService &m_inner;
    dictation::SpeechGate &m_gate;
};

} // namespace tolvi::voices
