#pragma once

#include "common/errors.h"
#include "voiceaudio.h"
#include "voicecancel.h"
#include "voicereference.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::voices {

// The only failure voice engines report: message() is one sentence for the
// writer, shown unchanged.
class VoiceEngineException : public UserError
{
public:
    using UserError::UserError;
    // "VoiceEngineException: " and the message, for logs.
    QString toString() const;
};

// A job that stopped because its VoiceCancel was set or its engine was closed.
// Callers treat it as an ordinary end, never as an error to show.
class VoiceEngineCancelled : public VoiceEngineException
{
public:
    VoiceEngineCancelled();
};

enum class VoiceEngineKind { Qwen, Voxcpm, Ming, Zonos, Elevenlabs, Zezuzezo };

struct VoiceEngineKindInfo
{
    VoiceEngineKind kind;
    QStringView id;
    QStringView label;
    QStringView blurb;
    bool makesVoices;
    bool reads;
};

inline constexpr VoiceEngineKindInfo voiceEngineKinds[] = {
    {VoiceEngineKind::Qwen, u"qwen", u"Qwen3-TTS", u"Fast: for reading as you write", true, true},
    {VoiceEngineKind::Voxcpm, u"voxcpm", u"VoxCPM2", u"30 languages; style as a description", true, true},
    {VoiceEngineKind::Ming, u"ming", u"Ming-3.0-tts", u"The most expressive: emotions, laughs and sighs", false, true},
    {VoiceEngineKind::Zonos, u"zonos", u"ZONOS3-Mini", u"Light: reads saved voices on most phones", false, true},
    {VoiceEngineKind::Elevenlabs, u"elevenlabs", u"ElevenLabs",
     u"Your ElevenLabs account: new voices from a description", true, false},
    {VoiceEngineKind::Zezuzezo, u"zezuzezo", u"Basic voice",
     u"zezu-zezo, built in: a male and a female voice, no download", false, true},
};
static_assert(std::size(voiceEngineKinds) == 1 + int(VoiceEngineKind::Zezuzezo));

const VoiceEngineKindInfo &info(VoiceEngineKind kind);
// The member whose id is exactly id; none for ids such as "system" or "qwen-light".
std::optional<VoiceEngineKind> voiceEngineKindById(QStringView id);
// "VoiceEngineKind.qwen".
QString toString(VoiceEngineKind kind);

// The optional arguments of speak and speakParts.
struct SpeakOptions
{
    std::optional<VoiceCancel> cancel;
    QString language = QStringLiteral("English");
    int seed = 1;
};

// A speech synthesiser. Calls are made and complete on the UI thread; the
// heavy work runs in the engine's own worker. Every failure is a
// VoiceEngineException; a cancelled job ends with VoiceEngineCancelled.
// Two calls may be in flight at once.
class VoiceEngine
{
public:
    virtual ~VoiceEngine();

    // text spoken in a newly designed voice. seed is non-negative (callers draw
    // it below 2^30); text may begin with a markup prefix naming the engine.
    virtual QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                           QString language = QStringLiteral("English")) = 0;
    // The whole text in the reference's voice; the text may carry markup.
    virtual QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) = 0;
    // Frees the voice-design model; the next design loads it again.
    virtual QCoro::Task<> releaseDesign() = 0;
    // Ends the worker and frees the models; the next call starts again.
    virtual QCoro::Task<> close() = 0;
};

// An engine that delivers audio in parts: in text order, all at one sample
// rate, joined end to end the whole text; a failure ends the sequence.
class StreamingVoiceEngine : public VoiceEngine
{
public:
    virtual QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference reference,
                                                         SpeakOptions options = {}) = 0;
};

// An engine that loads its model on first use.
class LoadableEngine
{
public:
    virtual ~LoadableEngine();
    // True once the model is in memory, false again after close.
    virtual bool isLoaded() const = 0;
};

// Audio in parts from any engine, always with seed 1 and language "English":
// a streaming engine's own parts, otherwise one part holding speak's result.
// engine must outlive the sequence.
QCoro::AsyncGenerator<VoiceAudio> speakInParts(VoiceEngine &engine, std::optional<VoiceCancel> cancel,
                                               QString text, VoiceReference reference);

// Where a native library of ours is found: folder + "/lib" + name + ".so", one
// rule for every library ("mp3lame" gives "libmp3lame.so" like all others).
QString nativeLibPath(const QString &folder, const QString &name);

} // namespace tolvi::voices
