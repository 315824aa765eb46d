#pragma once

#include "common/clock.h"
#include "fakevoices.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voiceengine.h"

#include <QList>
#include <QStringList>
#include <QString>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi::test {

// A speech engine that says everything as a tone at 24,000 Hz (its length
// growing with the text) and records each call. With `takeTime` set a take
// lasts that long on the clock it is given and ends VoiceEngineCancelled as
// soon as its flag is raised; `failing` makes a text fail with that message.
class ToneEngine : public voices::VoiceEngine
{
public:
    struct Call
    {
        QString text;
        QString voice;
        int seed = 0;
        qint64 at = 0; // the clock's monotonic time of the call
    };

    explicit ToneEngine(Clock &clock) : m_clock(clock) {}

    QList<Call> calls;
    std::chrono::microseconds takeTime{0};
    std::function<std::optional<QString>(const QString &text)> failing;
    int cancelled = 0;
    int finished = 0; // takes handed back
    // Where several engines note, in order, which of them was called and
    // with what: "name|text".
    QStringList *log = nullptr;
    QString name;

    static voices::VoiceAudio toneFor(const QString &text)
    {
        QList<float> samples(2400 + 24 * text.size());
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = float(0.3 * std::sin(2 * M_PI * 220.0 * double(i) / 24000.0));
        return voices::VoiceAudio(samples, 24000);
    }

    QCoro::Task<voices::VoiceAudio> design(QString, int, QString text, QString) override { co_return toneFor(text); }
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions options) override
    {
        calls.append(Call{text, reference.id, options.seed, m_clock.monotonicMicros()});
        if (log)
            log->append(name + QLatin1Char('|') + text);
        const qint64 end = m_clock.monotonicMicros() + takeTime.count();
        while (m_clock.monotonicMicros() < end) {
            if (options.cancel && options.cancel->isCancelled())
                break;
            co_await m_clock.sleep(std::chrono::milliseconds(100));
        }
        if (options.cancel && options.cancel->isCancelled()) {
            ++cancelled;
            throw voices::VoiceEngineCancelled();
        }
        if (failing) {
            if (std::optional<QString> message = failing(text))
                throw voices::VoiceEngineException(*message);
        }
        ++finished;
        co_return toneFor(text);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }

private:
    Clock &m_clock;
};

// A tone engine with a model that is loaded or not.
class LoadableTone : public ToneEngine, public voices::LoadableEngine
{
public:
    using ToneEngine::ToneEngine;
    bool loaded = true;
    bool isLoaded() const override { return loaded; }
};

// A default engine for a router; it is never asked here.
class StreamingTone : public voices::StreamingVoiceEngine
{
public:
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString text, QString) override
    {
        co_return ToneEngine::toneFor(text);
    }
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference, voices::SpeakOptions) override
    {
        co_return ToneEngine::toneFor(text);
    }
    QCoro::AsyncGenerator<voices::VoiceAudio> speakParts(QString text, voices::VoiceReference,
                                                         voices::SpeakOptions) override
    {
        co_yield ToneEngine::toneFor(text);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

// What the recording output was asked to play.
struct PlayedAudio
{
    qint64 samples = 0;
    QList<double> tempos;
    // How far the listener has heard; none hears everything written at once.
    std::optional<qint64> heard;
};

// A voice studio with the native library folder, a speak pack, the tone
// engine and an output that records what it plays and plays it at once.
class ToneStudio : public doubles::FakeVoiceStudio
{
public:
    ToneStudio(data::PreferencesStore &preferences, Clock &clock)
        : FakeVoiceStudio(preferences), tone(clock),
          m_output(std::make_unique<voices::StreamAudioOut>(
              std::make_unique<voices::StreamPlayer>(&played, recorder(), systemClock())))
    {
        nativeFolder = QStringLiteral("native");
    }

    ToneEngine tone;
    PlayedAudio played;
    bool speaks = true;
    voices::VoiceEngine *graph = nullptr; // another engine graph in place of the tone
    voices::VoiceEngine *engine() override { return graph ? graph : &tone; }
    std::optional<voices::VoicePack> speakPack() const override
    {
        return speaks ? std::optional(voices::VoicePack::Natural) : std::nullopt;
    }
    voices::StreamAudioOut &out() override { return *m_output; }

private:
    static voices::StreamPlayer::Functions recorder()
    {
        voices::StreamPlayer::Functions f;
        f.write = [](void *p, const float *, std::int32_t n) { static_cast<PlayedAudio *>(p)->samples += n; };
        f.setTempo = [](void *p, double t) { static_cast<PlayedAudio *>(p)->tempos.append(t); };
        f.written = [](void *p) -> std::int64_t { return static_cast<PlayedAudio *>(p)->samples; };
        f.position = [](void *p) -> std::int64_t {
            const auto *a = static_cast<PlayedAudio *>(p);
            return a->heard ? std::min(*a->heard, a->samples) : a->samples;
        };
        f.clear = [](void *) {};
        return f;
    }
    std::unique_ptr<voices::StreamAudioOut> m_output;
};

} // namespace tolvi::test
