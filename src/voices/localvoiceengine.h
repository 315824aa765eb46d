#pragma once

#include "engineworker.h"
#include "voiceengine.h"
#include "voiceengineconfig.h"

#include <memory>

namespace tolvi::voices {

// Designs voices from a description and speaks saved voices with the local
// speech library, which runs in the engine's own worker ("tolvi-voices"),
// started by the first design or speak and ended by close. Delivers each
// text's audio whole. UI thread only.
class LocalVoiceEngine : public VoiceEngine
{
public:
    // entry is what the worker runs; the speech library's by default.
    explicit LocalVoiceEngine(LocalVoiceEngineConfig config, WorkerEntry entry = {});
    ~LocalVoiceEngine() override;

    // The language is not used: the library is always asked for "English".
    QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                   QString language = QStringLiteral("English")) override;
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) override;
    // Only when the worker is running: an engine that never started one starts
    // none for this.
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;

    const LocalVoiceEngineConfig &config() const { return m_config; }
    // Whether a worker is running (started and not closed).
    bool hasWorker() const { return m_w != nullptr; }

private:
    std::shared_ptr<LocalEngineWorker> worker();

    LocalVoiceEngineConfig m_config;
    WorkerEntry m_entry;
    std::shared_ptr<LocalEngineWorker> m_w;
};

} // namespace tolvi::voices
