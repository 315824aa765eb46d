#pragma once

#include "pronunciation/zezuzezovoiceengineport.h"
#include "voicelib/stores/voicelibraryport.h"
#include "voices/basicvoice.h"
#include "voices/streamaudioout.h"
#include "voices/ttsservice.h"
#include "voices/voicepacksrepositoryport.h"
#include "voices/voicespeed.h"
#include "voices/voicestudioport.h"

#include <memory>

namespace tolvi::app {

// Stand-in for the voice studio: it builds no neural engines yet, so no pack
// counts (no engine, nothing reads aloud, the reader is always warm, 800 ms
// before each sentence); it holds the real basic voice, speed records and
// audio output, which its users reach directly.
class VoiceStudioStandIn : public voices::VoiceStudioPort
{
public:
    VoiceStudioStandIn(std::unique_ptr<voices::BasicVoice> basic, std::unique_ptr<voices::VoiceSpeed> speed,
                       std::unique_ptr<voices::VoiceSpeed> zonosSpeed, std::unique_ptr<voices::StreamAudioOut> out);
    ~VoiceStudioStandIn() override;

    voices::BasicVoice &basic() override { return *m_basic; }
    voices::VoiceSpeed &speed() override { return *m_speed; }
    voices::VoiceSpeed &zonosSpeed() override { return *m_zonosSpeed; }
    voices::StreamAudioOut &out() override { return *m_out; }
    QCoro::Task<voices::VoiceFit> fit() override;
    voices::VoiceEngine *engine() override { return nullptr; }
    bool readsAloud() const override { return false; }
    bool basicReads() const override;
    bool readerWarm() const override { return true; }
    std::chrono::milliseconds prebuffer(const QString &sentence) const override;
    std::optional<voices::DecoderPreparer> decoderPreparer() const override { return std::nullopt; }
    std::optional<voices::VoicePack> speakPack() const override { return std::nullopt; }
    std::optional<voices::VoicePack> chosenPack() const override { return m_chosen; }
    void setChosenPack(std::optional<voices::VoicePack> pack) override { m_chosen = pack; }
    std::optional<voices::VoicePack> designPack() const override { return std::nullopt; }
    bool zonosReady() const override { return false; }
    bool readsWithZonos() const override { return false; }
    QCoro::Task<void> packsChanged() override;
    QCoro::Task<void> close() override;

private:
    std::unique_ptr<voices::BasicVoice> m_basic;
    std::unique_ptr<voices::VoiceSpeed> m_speed;
    std::unique_ptr<voices::VoiceSpeed> m_zonosSpeed;
    std::unique_ptr<voices::StreamAudioOut> m_out;
    std::optional<voices::VoicePack> m_chosen;
};

// Stand-in for the voice packs on disk: it does not look for or fetch packs
// yet, so nothing is installed and a download fails with one sentence.
class VoicePacksRepositoryStandIn : public voices::VoicePacksRepositoryPort
{
public:
    bool isInstalled(voices::VoicePack) const override { return false; }
    QCoro::Task<void> download(voices::VoicePack pack, ai::CancelToken token,
                               std::function<void(qint64, qint64)> onProgress) override;

    static QString refusal();
};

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

// Stand-in for a voice library on a folder ("My voices" on the support folder
// + "/voices", and the libraries made from it): it does not read the folder
// yet, so it lists no voices and finds none.
class VoiceShelfStandIn : public voicelib::VoiceLibraryPort
{
public:
    explicit VoiceShelfStandIn(QString folder) : m_folder(std::move(folder)) {}

    QString folder() const override { return m_folder; }
    QCoro::Task<QList<voicelib::SavedVoice>> all() override;
    QCoro::Task<std::optional<voicelib::SavedVoice>> find(std::optional<QString> id) override;
    QCoro::Task<voices::VoiceReference> reference(voicelib::SavedVoice voice) override;
    // Fails with one sentence: nothing is written to the folder yet.
    QCoro::Task<QByteArray> sampleWav(voicelib::SavedVoice voice) override;
    QCoro::Task<voicelib::SavedVoice> save(QString description, QString name, voices::VoiceAudio audio, qint64 seed,
                                           QString transcript, std::optional<QString> readBy = std::nullopt) override;
    QCoro::Task<voicelib::SavedVoice> copyFrom(voicelib::SavedVoice voice, voicelib::VoiceLibraryPort &source,
                                               QString name, std::function<std::optional<QString>()> readBy) override;
    // Holds no voices, so there is nothing to remove, rename or change.
    QCoro::Task<void> remove(QString id) override;
    QCoro::Task<void> rename(QString id, QString name) override;
    QCoro::Task<void> setReadBy(QString id, std::optional<QString> readBy) override;

private:
    QString m_folder;
};

} // namespace tolvi::app
