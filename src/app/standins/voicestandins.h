#pragma once

#include "voices/zezuzezovoiceengineport.h"

#include <memory>

namespace tolvi::app {

// Stand-in for the built-in voice engine: it has no voice data yet, so its
// assets are never present, and speaking and the early worker start fail with
// one sentence.
class ZezuZezoVoiceEngineStandIn : public pronunciation::ZezuZezoVoiceEnginePort
{
public:
    QCoro::Task<voices::VoiceAudio> design(QString description, int seed, QString text, QString language) override;
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions options) override;
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;
    pronunciation::ZezuZezoVoice defaultVoice() const override { return m_voice; }
    void setDefaultVoice(pronunciation::ZezuZezoVoice voice) override { m_voice = voice; }
    QCoro::Task<bool> assetsPresent() override;
    QCoro::Task<void> startWorker() override;

    static QString refusal();

private:
    pronunciation::ZezuZezoVoice m_voice = pronunciation::ZezuZezoVoice::m2;
};

} // namespace tolvi::app
