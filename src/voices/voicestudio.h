#pragma once

#include "basicvoice.h"
#include "mingpack.h"
#include "routingvoiceengine.h"
#include "voiceengineconfig.h"
#include "voicehosts.h"
#include "voicestudioport.h"
#include "voicettsservice.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi::ai {
class SecureApiKeyStorePort;
}
namespace tolvi::voicelib {
class VoiceLibraryPort;
}

namespace tolvi::voices {

class ElevenLabsVoiceEngine;
class LocalVoiceEngine;
class SystemTtsService;
class VoicePacksRepository;
class ZonosVoiceEngine;

// The owner of the neural voice engines: from the installed packs, the
// measured speed and the writer's reading choice it decides which engines
// exist and how they are combined, builds that graph once and keeps it until
// the packs, the fit or the choice change. A dropped graph is closed, never
// handed out again, and kept alive until the studio ends, so that a call that
// still holds it finishes (its engines restart their workers if needed).
// UI thread only; everything it is made from must outlive it.
class VoiceStudio : public VoiceStudioPort
{
public:
    struct Options
    {
        // Where the ElevenLabs service is reached (VoiceHosts).
        QString elevenLabsBase = VoiceHosts::defaultElevenLabsBase.toString();
        // Whether this build runs Zonos. The application never switches it
        // on; tests do, to reach the Zonos rules.
        bool zonosAvailable = false;
    };

    VoiceStudio(BasicVoice &basic, int processors, ai::SecureApiKeyStorePort &keys, std::optional<QString> libDir,
                voicelib::VoiceLibraryPort *shelf, StreamAudioOut &out, VoicePacksRepository &packs,
                VoiceSpeed &speed, VoiceSpeed &zonosSpeed, Options options);
    VoiceStudio(BasicVoice &basic, int processors, ai::SecureApiKeyStorePort &keys, std::optional<QString> libDir,
                voicelib::VoiceLibraryPort *shelf, StreamAudioOut &out, VoicePacksRepository &packs,
                VoiceSpeed &speed, VoiceSpeed &zonosSpeed);
    ~VoiceStudio() override;
    VoiceStudio(const VoiceStudio &) = delete;
    VoiceStudio &operator=(const VoiceStudio &) = delete;

    // The folder of the running program when the Qwen3-TTS speech library
    // (nativeLibPath of that folder and "qwen") lies in it, else none.
    static std::optional<QString> bundledLibDir();
    // The same rule for a given folder.
    static std::optional<QString> bundledLibDirIn(const QString &folder);

    BasicVoice &basic() override { return m_basic; }
    VoiceSpeed &speed() override { return m_speed; }
    VoiceSpeed &zonosSpeed() override { return m_zonosSpeed; }
    StreamAudioOut &out() override { return m_out; }
    voicelib::VoiceLibraryPort *shelf() const { return m_shelf; }
    VoicePacksRepository &packs() const { return m_packs; }
    int processors() const { return m_processors; }
    const std::optional<QString> &libDir() const { return m_libDir; }
    std::optional<QString> nativeLibraryFolder() const override { return m_libDir; }
    VoicePacksRepositoryPort *packRepository() const override;
    bool zonosAvailable() const override { return m_options.zonosAvailable; }

    // Packs and abilities, read from the disk and the flags at each call.
    std::optional<VoicePack> designPack() const override;
    std::optional<VoicePack> speakPack() const override;
    std::optional<VoicePack> chosenPack() const override { return m_chosen; }
    void setChosenPack(std::optional<VoicePack> pack) override { m_chosen = pack; }
    bool zonosReady() const override;
    bool canDesign() const override { return designPack().has_value(); }
    bool canSpeak() const { return speakPack() || zonosReady(); }
    VoiceFit fitNow() const { return m_speed.fit(); }
    bool readsWithZonos() const override;
    // Zonos is worth offering: it runs here and the natural voices are too
    // slow, or its pack is already installed.
    bool offersZonos() const override;
    bool basicReads() const override;
    bool readsAloud() const override;
    bool readerWarm() const override;

    // The engine graph: a router over the default engine and the routed
    // ones; null when no design pack, no speak pack and no Zonos is there.
    VoiceEngine *engine() override;
    // The graph for live reading (the router itself), or null.
    StreamingVoiceEngine *liveEngine();
    std::chrono::milliseconds prebuffer(const QString &sentence) const override;
    QCoro::Task<VoiceFit> fit() override;
    QCoro::Task<void> packsChanged() override;
    QCoro::Task<void> close() override;

    // The Zonos speaker embedding of a voice; none when Zonos is not ready or
    // the graph holds no Zonos engine.
    QCoro::Task<std::optional<QList<float>>> speakerEmbedding(VoiceReference reference) override;
    ZonosEngineConfig zonosConfig() const;
    // Engines bridged from a native voice host; there are none here.
    RoutingVoiceEngine::Routes nativeEngines() const { return {}; }
    QStringList bridgeIds() const override;
    std::optional<DecoderPreparer> decoderPreparer() const override;
    const MingPackFiles &mingPack();
    std::optional<MingPackFiles> mingPackFiles() override { return mingPack(); }
    ElevenLabsVoiceEngine &elevenLabs();

    // Whether a non-empty ElevenLabs key is stored; a failing store is no key.
    QCoro::Task<bool> hasElevenLabsKey() override;
    // Stores the trimmed key under "elevenlabs"; none or blanks delete it.
    // None on success, else the sentence to show.
    QCoro::Task<std::optional<QString>> setElevenLabsKey(std::optional<QString> key) override;

    // The graph's parts, for the voice screens and tests; null without them.
    LocalVoiceEngine *qwenEngine() const;
    ZonosVoiceEngine *zonosEngine() const;

private:
    struct Graph
    {
        std::shared_ptr<RoutingVoiceEngine> router;
        std::shared_ptr<LocalVoiceEngine> qwen;
        std::shared_ptr<ZonosVoiceEngine> zonos;
    };
    Graph build();
    QCoro::Task<void> drop();
    QCoro::Task<std::optional<QString>> readElevenLabsKey();
    std::shared_ptr<ElevenLabsVoiceEngine> elevenLabsShared();

    BasicVoice &m_basic;
    int m_processors;
    ai::SecureApiKeyStorePort &m_keys;
    std::optional<QString> m_libDir;
    voicelib::VoiceLibraryPort *m_shelf;
    StreamAudioOut &m_out;
    VoicePacksRepository &m_packs;
    VoiceSpeed &m_speed;
    VoiceSpeed &m_zonosSpeed;
    Options m_options;
    std::optional<Graph> m_graph;
    // Dropped graphs, closed; kept for calls that still hold them.
    QList<Graph> m_retired;
    std::optional<VoicePack> m_chosen;
    std::optional<VoiceFit> m_lastFit;
    std::shared_ptr<ElevenLabsVoiceEngine> m_elevenLabs;
    std::optional<MingPackFiles> m_mingPack;
};

// The read-aloud service over the built-in voice: it reads only while
// readsBasic answers true, with the voice the reading voice asks for, else the
// one its description suggests, else the writer's choice; everything it cannot
// read goes to the system voice.
std::unique_ptr<VoiceTtsService>
basicVoiceTts(BasicVoice &basic,
              std::function<QCoro::Task<std::optional<pronunciation::ZezuZezoVoice>>()> builtinVoiceOf,
              std::function<QCoro::Task<std::optional<QString>>()> descriptionOf,
              std::function<void(const QString &)> onError, StreamAudioOut &out, std::function<bool()> readsBasic,
              TtsService &system);

} // namespace tolvi::voices
