#pragma once

#include "common/state/lifetime.h"

#include "ttsservice.h"
#include "voicereference.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolvi::voices {

class StreamAudioOut;
class VoiceEngine;
class VoiceCancel;

// Reads a text aloud sentence by sentence with a voice engine, falling back to
// another service when the engine is missing, fails or is too slow.
//
// Each sentence is one synthesis job whose parts stream into the output as
// they come; the next sentence's job starts as soon as the current one has
// enough audio, so generation runs one sentence ahead of playback. A
// sentence plays once prebuffer(text) of its audio exists; the first waits
// at most firstWait(text) for it, every later one 4 s. A failure, or a wait
// that runs out, cancels every job and hands the text from the failed
// sentence's start to the fallback (onError or onTooSlow is told first). A
// later speak or a stop ends a run quietly at its next check; speak does not
// silence what an earlier run still plays (a caller that replaces a reading
// calls stop first).
//
// UI thread only. Waits run on the output player's clock. The fallback, the
// output and every engine that engine() returns must outlive the service,
// and the service its runs.
class VoiceTtsService : public TtsService
{
public:
    using EngineFunction = std::function<VoiceEngine *()>;
    using VoiceFunction = std::function<QCoro::Task<std::optional<VoiceReference>>()>;
    using WaitFunction = std::function<std::chrono::milliseconds(const QString &)>;

    struct Options
    {
        WaitFunction firstWait = &VoiceTtsService::defaultFirstWait;
        std::function<void()> onTooSlow = {};
        WaitFunction prebuffer = &VoiceTtsService::defaultPrebuffer;
    };

    // engine: the engine to read with now, or null when this voice should
    // not read; voice: the voice to speak with, or none.
    VoiceTtsService(EngineFunction engine, TtsService &fallback, std::function<void(const QString &)> onError,
                    StreamAudioOut &out, VoiceFunction voice, Options options);
    VoiceTtsService(EngineFunction engine, TtsService &fallback, std::function<void(const QString &)> onError,
                    StreamAudioOut &out, VoiceFunction voice);
    ~VoiceTtsService() override;

    // rate 1.0 is normal speed; playback is held to 1.0..3.0 (a rate that is
    // not finite counts as 1.0), the fallback gets the rate as given. A
    // failure of the fallback reaches the caller.
    QCoro::Task<void> speak(QString text, double rate = 1.0) override;
    // Starts the trimmed text's job ahead of its speak; the four latest
    // texts are kept. A one-sentence text is used by the speak of that text.
    void prepare(const QString &text) override;
    // Cancels every job, empties the prepared texts, then stops the output
    // and then the fallback. No progress event.
    QCoro::Task<void> stop() override;
    data::Broadcast<TtsProgress> &progress() override { return m_progress; }

    static constexpr std::size_t mostPrepared = 4;

    // How much audio must be ready before a sentence plays: 800 ms.
    static std::chrono::milliseconds defaultPrebuffer(const QString &text)
    {
        Q_UNUSED(text);
        return std::chrono::milliseconds(800);
    }
    // The wait of every sentence after the first: 4 s.
    static std::chrono::milliseconds defaultLaterWait(const QString &text)
    {
        Q_UNUSED(text);
        return std::chrono::milliseconds(4000);
    }

    // How long to wait for the first sentence's audio: 1.5 s for every 2.5
    // words, and never less than 5 s, since a neural voice needs that long to
    // warm up even for a short sentence. Words are the runs between white
    // space of the trimmed text.
    static std::chrono::milliseconds defaultFirstWait(const QString &text)
    {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        const auto words = text.trimmed().split(space).size();
        // Half away from zero, as std::lround rounds.
        const long scaled = std::lround(double(words) / 2.5 * 1500.0);
        return std::chrono::milliseconds(std::max(5000L, scaled));
    }

    // A synthesis job, and the cancel flags of the jobs still running.
    class _Take;
    struct Live;

private:
    using PendingTake = QCoro::Task<std::shared_ptr<_Take>>;

    PendingTake jobFor(QString sentence, QString whole, bool single, VoiceEngine *engine, VoiceReference voice);
    PendingTake preparedJob(VoiceEngine *engine, QString text);
    std::shared_ptr<_Take> make(VoiceEngine &engine, const QString &text, const VoiceReference &voice);
    std::optional<PendingTake> takePrepared(const QString &key);
    void cancelEverything();

    EngineFunction m_engine;
    TtsService &m_fallback;
    std::function<void(const QString &)> m_onError;
    StreamAudioOut &m_out;
    VoiceFunction m_voice;
    Options m_options;
    std::int64_t m_generation = 0;
    double m_rate = 1.0;
    // Insertion order, oldest first; at most mostPrepared.
    std::vector<std::pair<QString, PendingTake>> m_prepared;
    // Shared with the jobs, which leave it when their sequence ends.
    std::shared_ptr<Live> m_live;
    data::Broadcast<TtsProgress> m_progress;
    Lifetime m_lifetime;
};

} // namespace tolvi::voices
