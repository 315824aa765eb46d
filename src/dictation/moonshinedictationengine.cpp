/*
 * Runs one on-device model as a dictation engine. prepare() loads the recogniser, start() opens
 * its stream and then the microphone, and a timer drives poll(), which moves sample batches into
 * the transcriber. Lines come back through onUpdate() while listening and through stop() at the
 * end; both paths meet in emitLines(), where m_lines decides whether a line yields a segment.
 * Coroutines that use members after a co_await take a Lifetime token first and leave once it is
 * dead, because the engine may be destroyed while they wait. Once m_closed is set, neither
 * broadcast sends anything.
 */
#include "moonshinedictationengine.h"

#include "miccapture.h"

#include "common/text/whitespace.h"

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

// The process-wide capture front as a source of its own; made on the first
// start, so a missing capture library is a start failure.
class ProcessMic : public MicSource
{
public:
    ProcessMic() : m_capture(MicCapture::instance()) {}
    void start(int sampleRate) override { m_capture.start(sampleRate); }
    QList<float> read() override { return m_capture.read(); }
    void stop() override { m_capture.stop(); }

private:
    MicCapture &m_capture;
};

// Needs a non-null error. MoonshineException derives from UserError, so its handler has to come
// first or its prefix would be lost.
QString textOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MoonshineException &e) {
        return e.toString();
    } catch (const DictationException &e) {
        return e.toString();
    } catch (const UserError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"unknown failure"_s;
}

} // namespace

QString segmentIdOf(qint64 lineId)
{
    return u"m"_s + QString::number(lineId, 16);
}

QString MoonshineDictationEngine::silentMicrophone()
{
    return u"Microphone unavailable: no sound has reached Tolvi for 3 seconds."_s;
}

MoonshineDictationEngine::MoonshineDictationEngine(MoonshineModel model, QString directory, MicFactory micFactory,
                                                   Options options)
    : m_model(std::move(model)), m_directory(std::move(directory)), m_micFactory(std::move(micFactory)),
      m_clock(options.clock ? *options.clock : systemClock()), m_pollInterval(options.pollInterval),
      m_silenceLimit(options.silenceLimit), m_transcriber(std::move(options.wrap))
{
    if (!m_micFactory)
        m_micFactory = [] { return std::make_unique<ProcessMic>(); };
}

MoonshineDictationEngine::~MoonshineDictationEngine()
{
    // Set first so that nothing is broadcast during teardown. The microphone is stopped only if
    // this engine has it running, since a stop ends the shared capture for every user.
    m_closed = true;
    m_pollTimer.reset();
    if (m_mic && m_micRunning)
        m_mic->stop();
}

QString MoonshineDictationEngine::id() const
{
    return EngineIds::moonshine(m_model.id);
}

QString MoonshineDictationEngine::label() const
{
    return m_model.label + u" · on device"_s;
}

void MoonshineDictationEngine::setState(EngineState state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (!m_closed)
        m_states.send(state);
}

QCoro::Task<void> MoonshineDictationEngine::prepare()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // A loop, not a single test: after a failed load one waiter may begin a new load before
    // another resumes, and that one must wait again.
    while (m_loading) {
        co_await m_loadEnded.next();
        if (!alive)
            co_return;
    }
    if (m_transcriber.isLoaded()) {
        // A loaded recogniser also brings the engine back from Error to Ready, but a prepare
        // during dictation must not end Listening.
        if (m_state != EngineState::Listening)
            setState(EngineState::Ready);
        co_return;
    }
    if (!m_model.isInstalled(m_directory)) {
        setState(EngineState::Unavailable);
        throw DictationException(m_model.label + u" is not downloaded"_s, {.needsModel = true});
    }
    setState(EngineState::Preparing);
    std::exception_ptr failed;
    m_loading = true;
    try {
        auto loading = m_transcriber.load(m_model.arch, m_vocabulary, m_directory);
        co_await loading;
    } catch (...) {
        failed = std::current_exception();
    }
    // Checked before m_loading is cleared, since even that member is gone if the engine was
    // destroyed during the load.
    if (!alive)
        co_return;
    // Cleared before the wake, or a resumed waiter would see a load still under way and wait
    // again.
    m_loading = false;
    if (!failed)
        m_updates = m_transcriber.updates().listen([this](const MoonshineUpdateEvent &e) { onUpdate(e); });
    m_loadEnded.wake();
    if (failed) {
        setState(EngineState::Error);
        throw DictationException(m_model.label + u" failed to load: "_s + textOf(failed));
    }
    setState(EngineState::Ready);
}

QCoro::Task<void> MoonshineDictationEngine::start()
{
    if (m_state == EngineState::Listening)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    if (!m_transcriber.isLoaded()) {
        auto preparing = prepare();
        co_await preparing;
        if (!alive)
            co_return;
    }
    // The stream opens before the microphone because addAudio() drops batches that arrive while no
    // stream runs.
    auto starting = m_transcriber.startSession();
    co_await starting;
    if (!alive)
        co_return;
    std::exception_ptr failed;
    try {
        // If the factory throws, m_mic stays null and the next start tries again; once made, the
        // microphone is reused.
        if (!m_mic)
            m_mic = m_micFactory();
        m_mic->start(16000);
        m_micRunning = true;
        // Counts the opening as a sample, so a new microphone gets the full silence limit to
        // deliver its first one.
        m_lastSampleMicros = m_clock.monotonicMicros();
        m_pollTimer = m_clock.createTimer([this] { poll(); });
        m_pollTimer->start(m_pollInterval);
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch handler, and the
        // stream has to be ended first.
        failed = std::current_exception();
    }
    if (failed) {
        stopPolling();
        auto stopping = m_transcriber.stopSession();
        co_await stopping;
        if (!alive)
            co_return;
        setState(EngineState::Error);
        throw DictationException(u"Microphone unavailable: "_s + textOf(failed));
    }
    setState(EngineState::Listening);
}

void MoonshineDictationEngine::stopPolling()
{
    m_pollTimer.reset();
}

void MoonshineDictationEngine::poll()
{
    const QList<float> batch = m_mic ? m_mic->read() : QList<float>{};
    const qint64 now = m_clock.monotonicMicros();
    if (!batch.isEmpty()) {
        m_lastSampleMicros = now;
        // Any batch, even one of zeros, restarts the silence limit. With the default 3000 ms and a
        // last batch at 5,000,000 µs, the first empty poll at or after 8,000,000 µs reports the
        // microphone gone.
        addAudio(batch);
    } else if (now - m_lastSampleMicros >= std::chrono::microseconds(m_silenceLimit).count()) {
        // The device went away (unplugged, the sound server restarted): the
        // capture delivers nothing, not even the zeros of silence. The
        // recogniser's stream stays open until stop, as after its own errors.
        stopPolling();
        setState(EngineState::Error);
        if (!m_closed)
            m_segments.send(SegmentEvent{{}, std::make_exception_ptr(DictationException(silentMicrophone()))});
        return;
    }
    // Each poll arms the next one, so an early return or a removed timer ends the polling.
    if (m_pollTimer)
        m_pollTimer->start(m_pollInterval);
}

void MoonshineDictationEngine::addAudio(const QList<float> &samples)
{
    if (m_transcriber.isRunning())
        m_transcriber.addAudio(samples);
}

QCoro::Task<void> MoonshineDictationEngine::stop()
{
    // Goes first so that no poll can run while the final request is awaited below.
    stopPolling();
    if (m_mic) {
        const QList<float> last = m_mic->read();
        m_mic->stop();
        m_micRunning = false;
        if (!last.isEmpty())
            addAudio(last);
    }
    if (m_transcriber.isRunning()) {
        const Lifetime::Alive alive = m_lifetime.alive();
        auto stopping = m_transcriber.stopSession();
        const MoonshineUpdate update = co_await stopping;
        if (!alive)
            co_return;
        // Lines the recogniser left open are sent as final too, as no later update will complete
        // them.
        emitLines(update.lines, true);
    }
    // An Error, such as the one from a silent microphone, outlasts the stop.
    if (m_state == EngineState::Listening)
        setState(EngineState::Ready);
}

QCoro::Task<void> MoonshineDictationEngine::setVocabulary(QStringList names)
{
    // Stored even when nothing is loaded, because prepare() passes the list to the load.
    m_vocabulary = sanitizeKeyterms(names);
    m_lines.joiner.names = QSet<QString>(m_vocabulary.cbegin(), m_vocabulary.cend());
    if (m_transcriber.isLoaded()) {
        auto applying = m_transcriber.setKeyterms(m_vocabulary);
        co_await applying;
    }
}

QCoro::Task<void> MoonshineDictationEngine::dispose()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    try {
        auto stopping = stop();
        co_await stopping;
    } catch (...) {
        // The worker goes even when its last answer failed: a disposed
        // engine never leaves a recogniser behind.
    }
    if (!alive)
        co_return;
    // Dropped before the worker ends, so that its shutdown cannot reach onUpdate().
    m_updates = {};
    auto disposing = m_transcriber.dispose();
    co_await disposing;
    if (!alive)
        co_return;
    // Set only now, so that the final segments and the state change from stop() still reach
    // listeners.
    m_closed = true;
}

void MoonshineDictationEngine::onUpdate(const MoonshineUpdateEvent &event)
{
    if (m_closed)
        return;
    // Polling and the stream go on after a recogniser error; stop() ends them.
    if (event.error) {
        setState(EngineState::Error);
        m_segments.send(SegmentEvent{{}, std::make_exception_ptr(DictationException(textOf(event.error)))});
        return;
    }
    // The final lines come through stop().
    if (!event.update || event.update->isFinal)
        return;
    emitLines(event.update->lines, false);
}

void MoonshineDictationEngine::emitSegment(DictationSegment segment)
{
    if (!m_closed)
        m_segments.send(SegmentEvent{std::move(segment), {}});
}

void MoonshineDictationEngine::emitLines(const QList<MoonshineLine> &lines, bool asFinal)
{
    for (const MoonshineLine &line : lines) {
        // An empty result means there is nothing to send for this line.
        if (std::optional<DictationSegment> segment =
                m_lines.take(line.id, segmentIdOf(line.id), line.text, line.complete || asFinal))
            emitSegment(std::move(*segment));
    }
}

} // namespace tolvi::dictation
