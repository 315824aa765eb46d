#pragma once

#include "engineworker.h"
#include "voiceengine.h"
#include "voiceengineconfig.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::voices {

// Speaks saved voices with the light voice library (never designs), in its own
// worker ("tolvi-zonos"), from a speaker embedding computed once per voice,
// kept for the engine's life and stored beside the voice. Delivers each text
// as the parts the library reads while it still generates. UI thread only.
class ZonosVoiceEngine : public StreamingVoiceEngine, public LoadableEngine
{
public:
    static constexpr int sampleRate = 24000;

    // entry is what the worker runs; the light voice library's by default.
    explicit ZonosVoiceEngine(ZonosEngineConfig config, WorkerEntry entry = {});
    ~ZonosVoiceEngine() override;

    QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                   QString language = QStringLiteral("English")) override;
    // All parts of speakParts in "English", joined.
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) override;
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference reference,
                                                 SpeakOptions options = {}) override;
    // The reference's own embedding, the cached one, or one computed by the
    // worker and then written beside the voice when the reference names a file.
    QCoro::Task<QList<float>> speakerEmbedding(VoiceReference reference);
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;

    bool isLoaded() const override { return m_loaded; }
    bool hasWorker() const { return m_w != nullptr; }
    const ZonosEngineConfig &config() const { return m_config; }

    // Converts the downloaded decoder at `source` into its quantised form at
    // `destination` in a worker of its own, with the library in `libDir`.
    // onProgress gets done / total every 250 ms once the library has set a
    // total, and 1.0 once after success.
    static QCoro::Task<> quantizeDecoder(QString source, QString libDir, std::function<void(double)> onProgress,
                                         QString destination);

    // The library's code for a language name (any case); none outside its table.
    static std::optional<QString> zonosLanguage(const QString &name);

private:
    std::shared_ptr<ZonosEngineWorker> worker();

    ZonosEngineConfig m_config;
    bool m_loaded = false;
    WorkerEntry m_entry;
    std::shared_ptr<ZonosEngineWorker> m_w;
    QHash<QString, QList<float>> m_embeddings;
    // Cleared when the engine goes, so a reply hook that runs late sets nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tolvi::voices
