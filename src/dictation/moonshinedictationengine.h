#pragma once

#include "dictationengine.h"
#include "micsource.h"
#include "dictation/base/moonshinemodel.h"
#include "moonshinetranscriber.h"
#include "segmentjoin.h"

#include "common/clock.h"
#include "common/state/wakeup.h"
#include "common/state/lifetime.h"
#include "common/state/subscription.h"

#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvi::dictation {

// What a streaming engine runs on besides its model; the defaults are the
// application's.
struct MoonshineEngineOptions
{
    // The poll timer's and the silent microphone's clock; the system
    // clock when null.
    Clock *clock = nullptr;
    // Passed to the transcriber (a test's scripted worker side).
    MoonshineTranscriber::HandlerWrap wrap = {};
    std::chrono::milliseconds pollInterval{100};
    // A microphone that delivers no sample for this long (silence and the
    // speech gate's zeros are samples) has gone away.
    std::chrono::milliseconds silenceLimit{3000};
};

// The dictation engine of one on-device model: while listening it polls the
// microphone and feeds the recogniser worker, and turns the transcript lines
// that come back into segments joined against the text before the caret,
// partial while a line is open and final once it completes. UI thread only.
class MoonshineDictationEngine : public DictationEngine
{
public:
    using MicFactory = std::function<std::unique_ptr<MicSource>()>;

    using Options = MoonshineEngineOptions;

    // `micFactory` makes the microphone on the first start (by default the
    // process-wide capture front); it may throw UserError.
    MoonshineDictationEngine(MoonshineModel model, QString directory, MicFactory micFactory = {},
                             Options options = {});
    ~MoonshineDictationEngine() override;

    QString id() const override;
    // The model's label + " · on device".
    QString label() const override;
    EngineState state() const override { return m_state; }
    data::Broadcast<EngineState> &states() override { return m_states; }
    data::Broadcast<SegmentEvent> &segments() override { return m_segments; }
    EngineCapabilities capabilities() const override { return {}; }

    // Loads the recogniser once: unavailable and a needs-model exception
    // when the model is not installed, error and "<label> failed to load: …"
    // when the library or model will not load. A prepare while another one
    // loads waits for that load.
    QCoro::Task<void> prepare() override;
    // Prepares when needed, starts the recogniser's stream and the microphone
    // poll; a microphone that will not start ends the stream, sets error and
    // throws "Microphone unavailable: …". Nothing while listening.
    QCoro::Task<void> start() override;
    // Reads the microphone one last time before the final request, so every
    // line heard arrives as a final segment before this completes. A failure
    // of the final request passes to the caller.
    QCoro::Task<void> stop() override;
    // At most 200 names, as the recogniser takes them.
    QCoro::Task<void> setVocabulary(QStringList names) override;
    void setPrecedingText(const QString &text) override { m_lines.joiner.precedingText = text; }
    // Stops, ends the recogniser worker and closes the streams; the engine
    // sends nothing afterwards.
    QCoro::Task<void> dispose();

    // Passes a batch to the recogniser while its stream runs.
    void addAudio(const QList<float> &samples);

    const MoonshineModel &model() const { return m_model; }
    const QString &directory() const { return m_directory; }
    const QStringList &vocabulary() const { return m_vocabulary; }
    bool hasWorker() const { return m_transcriber.hasWorker(); }

    // "Microphone unavailable: no sound has reached Tolvi for 3 seconds."
    static QString silentMicrophone();

private:
    void setState(EngineState state);
    void emitLines(const QList<MoonshineLine> &lines, bool asFinal);
    void emitSegment(DictationSegment segment);
    void onUpdate(const MoonshineUpdateEvent &event);
    void poll();
    void stopPolling();

    MoonshineModel m_model;
    QString m_directory;
    MicFactory m_micFactory;
    Clock &m_clock;
    std::chrono::milliseconds m_pollInterval;
    std::chrono::milliseconds m_silenceLimit;
    std::unique_ptr<MicSource> m_mic;
    MoonshineTranscriber m_transcriber;
    std::unique_ptr<ClockTimer> m_pollTimer;
    bool m_micRunning = false;
    qint64 m_lastSampleMicros = 0;
    Subscription m_updates;
    data::Broadcast<SegmentEvent> m_segments;
    data::Broadcast<EngineState> m_states;
    EngineState m_state = EngineState::Idle;
    LineSegments m_lines;
    QStringList m_vocabulary;
    bool m_closed = false;
    // A load under way, and the prepares that wait for it instead of
    // taking a half-started recogniser for a loaded one.
    bool m_loading = false;
    voices::Wakeup m_loadEnded;
    // Last, so that it ends first: the transcriber's close resumes the
    // coroutines waiting on it while the engine is being destroyed.
    Lifetime m_lifetime;
};

// The segment id of a recogniser line: "m" + the id in lower-case hexadecimal.
QString segmentIdOf(qint64 lineId);

} // namespace tolvi::dictation
