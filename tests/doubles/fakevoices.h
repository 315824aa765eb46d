#pragma once

#include "voices/zezuzezovoiceengineport.h"
#include "voicelib/stores/voicelibraryport.h"
#include "voicelib/voicescubitport.h"
#include "voices/basicvoice.h"
#include "voices/streamaudioout.h"
#include "voices/voiceengine.h"
#include "voices/voicespeed.h"
#include "voices/voicestudioport.h"

#include "common/preferences/preferencesstore.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvi::doubles {

// A design engine: every design is 0.5 s of a 24 kHz sine; it records the
// description, seed and text of each, can be made to fail, and counts
// releaseDesign. It speaks nothing.
class FakeDesignEngine : public voices::VoiceEngine
{
public:
    struct Designed
    {
        QString description;
        int seed = 0;
        QString text;
    };

    QList<Designed> designs;
    std::optional<QString> failure; // design fails with this sentence
    int releases = 0;

    QCoro::Task<voices::VoiceAudio> design(QString description, int seed, QString text, QString language) override;
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions options) override;
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;
};

// A voice studio around the design engine (or with no engine, when
// `hasEngine` is off) and a design pack the test sets; its basic voice is
// absent and it reads nothing aloud. Its audio output is a real one over a
// player that plays at once and has no sound device, so a test sees each
// stop as a new play generation.
class FakeVoiceStudio : public voices::VoiceStudioPort
{
public:
    explicit FakeVoiceStudio(data::PreferencesStore &preferences);
    ~FakeVoiceStudio() override;

    FakeDesignEngine designer;
    bool hasEngine = true;
    std::optional<voices::VoicePack> design = voices::VoicePack::Design;
    // The native voice library folder it reports; none by default.
    std::optional<QString> nativeFolder;

    voices::BasicVoice &basic() override { return *m_basic; }
    voices::VoiceSpeed &speed() override { return m_speed; }
    voices::VoiceSpeed &zonosSpeed() override { return m_zonosSpeed; }
    voices::StreamAudioOut &out() override { return *m_out; }
    QCoro::Task<voices::VoiceFit> fit() override;
    voices::VoiceEngine *engine() override { return hasEngine ? &designer : nullptr; }
    bool readsAloud() const override { return false; }
    bool basicReads() const override { return false; }
    bool readerWarm() const override { return true; }
    std::chrono::milliseconds prebuffer(const QString &) const override { return std::chrono::milliseconds(800); }
    std::optional<voices::DecoderPreparer> decoderPreparer() const override { return std::nullopt; }
    std::optional<voices::VoicePack> speakPack() const override { return std::nullopt; }
    std::optional<voices::VoicePack> chosenPack() const override { return std::nullopt; }
    void setChosenPack(std::optional<voices::VoicePack>) override {}
    std::optional<voices::VoicePack> designPack() const override { return design; }
    bool zonosReady() const override { return false; }
    bool readsWithZonos() const override { return false; }
    std::optional<QString> nativeLibraryFolder() const override { return nativeFolder; }
    QCoro::Task<void> packsChanged() override;
    QCoro::Task<void> close() override;

private:
    std::unique_ptr<voices::BasicVoice> m_basic;
    voices::VoiceSpeed m_speed;
    voices::VoiceSpeed m_zonosSpeed;
    int m_playerHandle = 0;
    std::unique_ptr<voices::StreamAudioOut> m_out;
};

// A voice library in memory: saved voices get the ids "v1", "v2", … and the
// creation time 2026-01-01 00:00 UTC; `failure` makes every call fail.
class InMemoryVoiceLibrary : public voicelib::VoiceLibraryPort
{
public:
    explicit InMemoryVoiceLibrary(QString folder = QStringLiteral("memory")) : m_folder(std::move(folder)) {}

    QList<voicelib::SavedVoice> voices;
    QList<voices::VoiceAudio> clips; // the audio of each save, in order
    std::optional<QString> failure;

    QString folder() const override { return m_folder; }
    QCoro::Task<QList<voicelib::SavedVoice>> all() override;
    QCoro::Task<std::optional<voicelib::SavedVoice>> find(std::optional<QString> id) override;
    QCoro::Task<voices::VoiceReference> reference(voicelib::SavedVoice voice) override;
    // A WAV of one silent sample, for any voice.
    QCoro::Task<QByteArray> sampleWav(voicelib::SavedVoice voice) override;
    QCoro::Task<voicelib::SavedVoice> save(QString description, QString name, voices::VoiceAudio audio, qint64 seed,
                                           QString transcript, std::optional<QString> readBy = std::nullopt) override;
    // A new record with the source voice's words and seed, after reading the
    // source's sample.
    QCoro::Task<voicelib::SavedVoice> copyFrom(voicelib::SavedVoice voice, voicelib::VoiceLibraryPort &source,
                                               QString name, std::function<std::optional<QString>()> readBy) override;
    QCoro::Task<void> remove(QString id) override;
    QCoro::Task<void> rename(QString id, QString name) override;
    QCoro::Task<void> setReadBy(QString id, std::optional<QString> readBy) override;

private:
    void check() const;
    QString m_folder;
    int m_made = 0;
};

// A voices holder with a studio or none, the saved voices and the engine
// catalogue the test sets (empty without a studio); it counts its loads and
// names voices by the shared rule.
class FakeVoices : public voicelib::VoicesCubitPort
{
public:
    voices::VoiceStudioPort *studioPort = nullptr;
    QList<voicelib::SavedVoice> saved;
    QList<voices::EngineInfo> engines;
    int loads = 0;

    // Tells the listeners that the state changed.
    void changed();

    QCoro::Task<void> load() override;
    voices::VoiceStudioPort *studio() const override { return studioPort; }
    std::optional<QString> nameOf(const std::optional<QString> &id) const override
    {
        return voicelib::voiceNameOf(id, saved);
    }
    QList<voices::EngineInfo> speechEngines() const override
    {
        return studioPort ? engines : QList<voices::EngineInfo>{};
    }
    Subscription listen(std::function<void()> listener) override;

private:
    std::vector<std::shared_ptr<std::function<void()>>> m_listeners;
    // A screen deleted later than the test that made it ends its subscription
    // after this double is gone: the subscription then has nothing to remove.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::doubles
