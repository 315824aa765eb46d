/*
 * Runs on-device speech recognition with PocketSphinx behind the dictation engine interface. The
 * engine polls the microphone and posts the samples to a worker, whose handler owns the decoder
 * and answers with the lines that changed; these go through LineSegments and out as segment
 * events. The model has to be loaded before listening starts, which start sees to itself by
 * calling prepare. Jobs are answered in order, so the answer to stop covers the audio fed before
 * it. Coroutines check after each wait that the engine still exists.
 */
#include "systemdictationengine.h"

#include "modelrequiredengine.h"

#include "common/text/whitespace.h"
#include "common/worker/worker.h"

#include <QFileInfo>

#include <pocketsphinx.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

// The names the engine and the worker's handler agree on; handle compares against them.
const QString opLoad = u"load"_s;
const QString opStart = u"start"_s;
const QString opAudio = u"audio"_s;
const QString opStop = u"stop"_s;

constexpr int sampleRate = 16000;
// The recogniser's own command-line tool reads files in blocks of this many
// samples and looks for speech starts and ends after each one; feeding it the
// same way splits lines where that tool splits them.
constexpr std::size_t block = 2048;

QString acousticModel(const QString &folder)
{
    return folder + u"/en-us"_s;
}
QString dictionary(const QString &folder)
{
    return folder + u"/cmudict-en-us.dict"_s;
}
QString languageModel(const QString &folder)
{
    return folder + u"/en-us.lm.bin"_s;
}

// Full scale is 32768, so 0.5 gives 16384, while 1.0 would give 32768 and is held at 32767. NaN is
// caught first, because converting it to an integer is undefined.
std::int16_t toPcm(float sample)
{
    if (std::isnan(sample))
        return 0;
    const float scaled = std::round(sample * 32768.0f);
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    return std::int16_t(scaled);
}

// The worker side: owns the decoder, made, used and freed on the worker's
// thread. Each answer lists the lines that changed: {id, text, complete}.
class RecogniserSide : public WorkerHandler
{
public:
    ~RecogniserSide() override
    {
        // The decoder goes before the configuration it was made from.
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
    }

    QVariant handle(const WorkerJob &job) override
    {
        // Load is the one job accepted without a decoder; the functions behind the others use
        // m_decoder unchecked.
        if (job.operation == opLoad)
            load(job.arguments.value(u"folder"_s).toString());
        else if (!m_decoder)
            throw std::runtime_error("the recogniser is not loaded");
        else if (job.operation == opStart)
            begin();
        else if (job.operation == opAudio)
            add(job.arguments.value(u"samples"_s).value<QList<float>>());
        else if (job.operation == opStop)
            finish();
        // Each job that succeeds answers this way, so changes made by begin, add or finish travel
        // with that job's own reply.
        return takeChanges();
    }

private:
    void load(const QString &folder)
    {
        // A repeated load keeps the decoder and returns at once.
        if (m_decoder)
            return;
        // Kept in named arrays because the call below takes bare pointers into them.
        const QByteArray hmm = acousticModel(folder).toLocal8Bit();
        const QByteArray dict = dictionary(folder).toLocal8Bit();
        const QByteArray lm = languageModel(folder).toLocal8Bit();
        // A variable argument list of name and value pairs, ended by the null pointer. The log
        // goes to /dev/null to keep the library's output off the console.
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-lm",
                               lm.constData(), "-logfn", "/dev/null", nullptr);
        if (m_config)
            m_decoder = ps_init(m_config);
        if (!m_decoder) {
            if (m_config)
                cmd_ln_free_r(m_config);
            // Cleared so that the destructor does not free it again and a later load can start
            // afresh.
            m_config = nullptr;
            throw std::runtime_error("the model in " + folder.toStdString() + " could not be read");
        }
    }

    void begin()
    {
        // A second start while an utterance is open changes nothing.
        if (m_inUtterance)
            return;
        if (ps_start_utt(m_decoder) < 0)
            throw std::runtime_error("the recogniser could not start listening");
        m_inUtterance = true;
        m_speaking = false;
        m_pending.clear();
    }

    void add(const QList<float> &samples)
    {
        if (!m_inUtterance)
            return;
        for (float s : samples) {
            m_pending.push_back(toPcm(s));
            // Samples are held back until a block is full: 5000 of them make two blocks, and 904
            // wait for the next batch. A block is 128 ms of sound at 16 kHz.
            if (m_pending.size() == block) {
                process(m_pending.data(), m_pending.size());
                m_pending.clear();
            }
        }
        // One partial report per batch, whatever the number of blocks in it.
        if (m_speaking)
            report(hypothesis(), false);
    }

    void finish()
    {
        if (!m_inUtterance)
            return;
        // The rest, shorter than a block, still has to be heard, or the last words could be cut
        // off.
        if (!m_pending.empty())
            process(m_pending.data(), m_pending.size());
        m_pending.clear();
        // The utterance is ended before the text is read, so that the decoder gives its final
        // result.
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        // Processing the rest may already have completed the line; then there is nothing to
        // report.
        if (m_speaking) {
            report(hypothesis(), true);
            m_speaking = false;
        }
    }

    // A line opens when the decoder hears speech begin and completes when it
    // hears it end.
    void process(const std::int16_t *samples, std::size_t count)
    {
        // The two FALSE values ask for the search to run now and say that this is a part of the
        // utterance, not the whole.
        ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(m_decoder);
        if (inSpeech && !m_speaking) {
            // Opened here and not in begin, so silence uses up no line number. Numbers grow from 1
            // and are not reset by a new start, which keeps later lines apart from those
            // LineSegments has finished.
            m_speaking = true;
            ++m_lineId;
        }
        if (!inSpeech && m_speaking) {
            // The decoder's text covers one utterance from its start, so each line needs its own:
            // this one is closed and read, then the next is opened to keep listening.
            ps_end_utt(m_decoder);
            report(hypothesis(), true);
            m_speaking = false;
            if (ps_start_utt(m_decoder) < 0) {
                // No utterance is open now; the flag makes add and finish return early until the
                // next start.
                m_inUtterance = false;
                throw std::runtime_error("the recogniser could not go on listening");
            }
        }
    }

    QString hypothesis() const
    {
        const char *hyp = ps_get_hyp(m_decoder, nullptr);
        return hyp ? QString::fromUtf8(hyp) : QString();
    }

    void report(const QString &text, bool complete)
    {
        if (!m_changes.isEmpty()) {
            QVariantMap last = m_changes.last().toMap();
            if (last.value(u"id"_s).toLongLong() == m_lineId)
                m_changes.removeLast();
        }
        m_changes.append(QVariantMap{{u"id"_s, m_lineId}, {u"text"_s, text}, {u"complete"_s, complete}});
    }

    QVariantList takeChanges() { return std::exchange(m_changes, {}); }

    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_decoder = nullptr;
    bool m_inUtterance = false;
    bool m_speaking = false;
    qint64 m_lineId = 0;
    std::vector<std::int16_t> m_pending;
    QVariantList m_changes;
};

QString lineId(qint64 id)
{
    return u"s"_s + QString::number(id, 16);
}

} // namespace

// The environment variable, when set and not empty, goes before the folder fixed at build time.
QString systemRecogniserFolder()
{
    const QByteArray configured = qgetenv("TOLVI_SYSTEM_RECOGNISER_MODEL");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    return QStringLiteral(TOLVI_SYSTEM_RECOGNISER_DIR);
}

// Looks at whether the three parts exist, not at what they hold, so loading can still fail
// afterwards.
bool hasSystemRecogniserModel(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(acousticModel(folder)).isDir() && QFileInfo(dictionary(folder)).isFile()
        && QFileInfo(languageModel(folder)).isFile();
}

SystemDictationEngine::SystemDictationEngine(QString modelFolder, MicFactory micFactory,
                                             std::chrono::milliseconds pollInterval)
    : m_folder(std::move(modelFolder)), m_micFactory(std::move(micFactory)), m_pollInterval(pollInterval)
{
    // Single shot: poll arms it again after each read, so reads do not pile up when one takes
    // long.
    m_poll.setSingleShot(true);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
}

SystemDictationEngine::~SystemDictationEngine()
{
    // Set first, so that nothing done from here on sends a state or a segment.
    m_closed = true;
    m_poll.stop();
    if (m_mic && m_listening)
        m_mic->stop();
}

QString SystemDictationEngine::id() const
{
    return EngineIds::system();
}

QString SystemDictationEngine::label() const
{
    return u"System speech recognition (English, on device)"_s;
}

void SystemDictationEngine::setState(EngineState state)
{
    // Listeners hear of changes, not of repeated states.
    if (state == m_state)
        return;
    m_state = state;
    if (!m_closed)
        m_states.send(state);
}

QCoro::Task<void> SystemDictationEngine::prepare()
{
    // Already loaded: this also leads back to Ready after an error, but does not disturb a running
    // dictation.
    if (m_loaded) {
        if (m_state != EngineState::Listening)
            setState(EngineState::Ready);
        co_return;
    }
    if (!hasSystemRecogniserModel(m_folder)) {
        setState(EngineState::Unavailable);
        throw DictationException(u"The system's English speech model is not installed"_s, {.needsModel = true});
    }
    // Taken before waiting. The engine may be destroyed in the meantime, so alive is checked
    // before a member is touched again.
    const Lifetime::Alive alive = m_lifetime.alive();
    setState(EngineState::Preparing);
    if (!m_worker)
        m_worker = std::make_unique<Worker>(u"the system recogniser"_s,
                                            []() -> std::unique_ptr<WorkerHandler> { return std::make_unique<RecogniserSide>(); });
    // A second prepare meanwhile queues behind the first load, which the
    // worker answers at once.
    QVariantMap arguments;
    arguments.insert(u"folder"_s, m_folder);
    const WorkerReply reply = co_await m_worker->request(opLoad, std::move(arguments));
    if (!alive)
        co_return;
    if (!reply.ok) {
        // The next prepare makes a new worker and tries the load again.
        m_worker.reset();
        setState(EngineState::Error);
        throw DictationException(u"System speech recognition failed to load: "_s + reply.error);
    }
    m_loaded = true;
    if (m_state != EngineState::Listening)
        setState(EngineState::Ready);
}

QCoro::Task<void> SystemDictationEngine::start()
{
    if (m_state == EngineState::Listening)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    if (!m_loaded) {
        co_await prepare();
        if (!alive)
            co_return;
    }
    const WorkerReply started = co_await m_worker->request(opStart);
    if (!alive)
        co_return;
    // The failure is kept as text and dealt with below, because C++ does not allow co_await inside
    // a catch block, and the worker has to be told to stop.
    QString failure = started.ok ? QString() : started.error;
    if (started.ok) {
        try {
            // Made at the first start and used again by later ones. A missing factory and a
            // factory that returns null end in the same error.
            if (!m_mic)
                m_mic = m_micFactory ? m_micFactory() : nullptr;
            if (!m_mic)
                throw UserError(u"no microphone"_s);
            m_mic->start(sampleRate);
        } catch (const UserError &e) {
            failure = u"Microphone unavailable: "_s + e.message();
        } catch (const std::exception &e) {
            failure = u"Microphone unavailable: "_s + QString::fromUtf8(e.what());
        }
    }
    if (!failure.isEmpty()) {
        // opStart may have opened an utterance; this closes it, and its lines are dropped.
        const WorkerReply ended = co_await m_worker->request(opStop);
        if (!alive)
            co_return;
        Q_UNUSED(ended);
        setState(EngineState::Error);
        throw DictationException(failure);
    }
    m_listening = true;
    m_poll.start(m_pollInterval);
    setState(EngineState::Listening);
}

void SystemDictationEngine::poll()
{
    // A timeout arriving after stop must not read the microphone.
    if (!m_listening)
        return;
    feed(m_mic->read());
    m_poll.start(m_pollInterval);
}

void SystemDictationEngine::feed(const QList<float> &samples)
{
    if (samples.isEmpty() || !m_worker)
        return;
    QVariantMap arguments;
    arguments.insert(u"samples"_s, QVariant::fromValue(samples));
    // Posted without waiting, so reading goes on while the worker decodes; the lines come back
    // through the callback.
    m_worker->post(opAudio, std::move(arguments), [this](const WorkerReply &reply) {
        if (m_closed)
            return;
        if (!reply.ok) {
            fail(reply.error);
            return;
        }
        emitLines(reply.result.toList(), false);
    });
}

void SystemDictationEngine::fail(const QString &text)
{
    m_poll.stop();
    setState(EngineState::Error);
    if (!m_closed)
        m_segments.send(SegmentEvent{{}, std::make_exception_ptr(DictationException(text))});
}

QCoro::Task<void> SystemDictationEngine::stop()
{
    // The timer is stopped first, then what was recorded since the last poll is read and fed, and
    // then the microphone stops. So the end of the speech is decoded too.
    m_poll.stop();
    if (m_listening) {
        m_listening = false;
        feed(m_mic->read());
        m_mic->stop();
    }
    if (m_worker && m_loaded) {
        const Lifetime::Alive alive = m_lifetime.alive();
        // Answered after every batch fed before it.
        const WorkerReply reply = co_await m_worker->request(opStop);
        if (!alive)
            co_return;
        // Dictation is over, so lines still marked partial are made final.
        if (reply.ok)
            emitLines(reply.result.toList(), true);
    }
    // An error state is left standing.
    if (m_state == EngineState::Listening)
        setState(EngineState::Ready);
}

QCoro::Task<void> SystemDictationEngine::setVocabulary(QStringList names)
{
    // Applies to lines joined from now on; segments already sent keep their case.
    m_lines.joiner.names = QSet<QString>(names.cbegin(), names.cend());
    co_return;
}

void SystemDictationEngine::emitLines(const QVariantList &lines, bool asFinal)
{
    for (const QVariant &entry : lines) {
        const QVariantMap line = entry.toMap();
        const qint64 number = line.value(u"id"_s).toLongLong();
        std::optional<DictationSegment> segment = m_lines.take(
            number, lineId(number), line.value(u"text"_s).toString(), line.value(u"complete"_s).toBool() || asFinal);
        // take comes first even when nothing is sent, as it keeps the record of finished lines and
        // the text the next one joins to.
        if (segment && !m_closed)
            m_segments.send(SegmentEvent{std::move(*segment), {}});
    }
}

// Without a model on disk the caller still gets an engine, of the kind that stands for a missing
// model, and the microphone factory is not used.
std::unique_ptr<DictationEngine> systemEngine(SystemDictationEngine::MicFactory micFactory)
{
    const QString folder = systemRecogniserFolder();
    if (!hasSystemRecogniserModel(folder))
        return std::make_unique<ModelRequiredEngine>();
    return std::make_unique<SystemDictationEngine>(folder, std::move(micFactory));
}

} // namespace tolvi::dictation
