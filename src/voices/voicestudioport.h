#pragma once

#include "mingpack.h"
#include "voicepack.h"
#include "voicepacksrepositoryport.h"
#include "voicereference.h"
#include "voicespeed.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace tolvi::voices {

class BasicVoice;
class StreamAudioOut;
class VoiceEngine;

// Makes the Zonos decoder on this computer: source path, target path and a
// progress callback taking a fraction from 0.0 to 1.0.
using DecoderPreparer = std::function<QCoro::Task<void>(QString source, QString target,
                                                        std::function<void(double)> progress)>;

// The voice studio as the application root, the reading-engine choice and
// the read-aloud services use it: the neural engines, the packs they read and
// the measured speed. UI thread only; the references it gives live as long
// as the studio.
class VoiceStudioPort
{
public:
    virtual ~VoiceStudioPort() = default;

    virtual BasicVoice &basic() = 0;
    // The Qwen3-TTS speed record; its flags are the ones every rule consults.
    virtual VoiceSpeed &speed() = 0;
    // The Zonos speed record; only its factor is used.
    virtual VoiceSpeed &zonosSpeed() = 0;
    virtual StreamAudioOut &out() = 0;

    // The current fit of the voices to this computer; the engine graph is
    // rebuilt when it changed.
    virtual QCoro::Task<VoiceFit> fit() = 0;
    // The engine graph, or null when no pack is usable.
    virtual VoiceEngine *engine() = 0;
    // A neural voice reads aloud: a pack or Zonos is ready, the system voice
    // was not chosen and the voice has not fallen behind.
    virtual bool readsAloud() const = 0;
    // The basic voice is present and the system voice alone was not chosen.
    virtual bool basicReads() const = 0;
    // False only while the reader is Zonos and not yet warm.
    virtual bool readerWarm() const = 0;
    // How much audio must be ready before a sentence starts to play.
    virtual std::chrono::milliseconds prebuffer(const QString &sentence) const = 0;
    // What the pack repository makes the Zonos decoder with; none without the
    // native library folder.
    virtual std::optional<DecoderPreparer> decoderPreparer() const = 0;

    // The pack that reads aloud: the chosen one when installed, else the first
    // installed of natural, natural4, light, light4; none without packs.
    virtual std::optional<VoicePack> speakPack() const = 0;
    virtual std::optional<VoicePack> chosenPack() const = 0;
    virtual void setChosenPack(std::optional<VoicePack> pack) = 0;
    // The first installed voice-design pack; none without one (and without
    // the native voice libraries).
    virtual std::optional<VoicePack> designPack() const = 0;
    // Zonos can run here and its pack is installed.
    virtual bool zonosReady() const = 0;
    // Something can read a saved voice: a speak pack is installed or Zonos
    // is ready.
    bool canSpeak() const { return speakPack().has_value() || zonosReady(); }
    // Zonos reads as the default engine.
    virtual bool readsWithZonos() const = 0;
    // Drops the engine graph (awaiting its close); the next use builds anew.
    virtual QCoro::Task<void> packsChanged() = 0;
    // Closes the engine graph at shutdown.
    virtual QCoro::Task<void> close() = 0;
    // The folder of the native voice libraries; none when the natural-voice
    // library does not lie beside the program (the audiobook needs it).
    virtual std::optional<QString> nativeLibraryFolder() const { return std::nullopt; }
    // The packs on disk; null where the studio has none.
    virtual VoicePacksRepositoryPort *packRepository() const { return nullptr; }
    // Whether this build runs Zonos at all.
    virtual bool zonosAvailable() const { return false; }
    // Zonos is worth offering: it runs here and the natural voices are too
    // slow, or its pack is already installed.
    virtual bool offersZonos() const { return false; }
    // The ids of the engines bridged from a native voice host.
    virtual QStringList bridgeIds() const { return {}; }

    // What the speech settings and the voice screens ask besides. Where a
    // studio keeps no key store, no embeddings or no Ming pack, the answers
    // say so: no key, a refusal to store one, no embedding, no pack.
    //
    // A design pack is installed and the native library folder is known.
    virtual bool canDesign() const { return designPack().has_value(); }
    // Whether a non-empty ElevenLabs key is stored; a failing read is no key.
    virtual QCoro::Task<bool> hasElevenLabsKey();
    // Stores the trimmed key, or deletes it for none or blanks. None on
    // success, else the sentence to show.
    virtual QCoro::Task<std::optional<QString>> setElevenLabsKey(std::optional<QString> key);
    // The Zonos speaker embedding of a voice, stored beside it; none unless
    // Zonos is ready.
    virtual QCoro::Task<std::optional<QList<float>>> speakerEmbedding(VoiceReference reference);
    // The Ming pack's files; none where the studio has no support folder.
    virtual std::optional<MingPackFiles> mingPackFiles() { return std::nullopt; }
};

} // namespace tolvi::voices
