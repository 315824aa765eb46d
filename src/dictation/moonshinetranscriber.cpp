/*
 * Carries speech recognition to a worker thread and brings transcripts back as coroutine results
 * and broadcast events. Each operation is posted as a named job with a QVariantMap; the handler
 * answers with an empty value, an update map or a failure map, and a completion kept under the
 * request's id turns that answer into a value or an exception. Audio batches have no completion:
 * their partial transcripts arrive as messages and their failures as events. A session needs load
 * first, then start, audio and stop, while closing is possible in any state and fails whatever
 * still waits.
 */
#include "moonshinetranscriber.h"

#include <QElapsedTimer>
#include <QVariantList>

#include <coroutine>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

const QString opLoad = u"load"_s;
const QString opStart = u"start"_s;
const QString opStop = u"stop"_s;
const QString opAudio = u"audio"_s;
const QString opKeyterms = u"keyterms"_s;

// The handler's answer to a message it could not carry out: the worker goes on.
const QString failureKey = u"failure"_s;
const QString updateKey = u"update"_s;

QVariantMap failure(const QString &text)
{
    return {{failureKey, text}};
}

// Wrapped under a key so that the receiver can tell an update from the empty reply of an operation
// that has no result.
QVariant updateResult(const MoonshineUpdate &update)
{
    return QVariantMap{{updateKey, QVariant::fromValue(update)}};
}

// The recogniser worker's side. Made, used and destroyed on the worker's
// thread: every call into the recogniser library happens here.
class MoonshineWorkerSide : public WorkerHandler
{
public:
    ~MoonshineWorkerSide() override
    {
        // The end of the worker: an open stream is freed without a last
        // transcription.
        if (m_bindings) {
            // The order matters: the stream goes before its transcriber, and the library is closed
            // last because both calls run code inside it. Zero counts as a valid handle; -1 means
            // there is none.
            if (m_stream >= 0)
                m_bindings->freeStream(m_transcriber, m_stream);
            if (m_transcriber >= 0)
                m_bindings->freeTranscriber(m_transcriber);
        }
        if (m_library)
            dlclose(m_library);
    }

    // Exceptions end here as failure maps, so a refused operation still comes back as an ordinary
    // reply. The first two types are caught ahead of std::exception because their text comes from
    // toString() and message() rather than what().
    QVariant handle(const WorkerJob &job) override
    {
        try {
            if (job.operation == opLoad)
                return load(job.arguments);
            if (!m_bindings)
                throw MoonshineException(u"the recogniser is not loaded"_s);
            if (job.operation == opStart) {
                // A second start while a stream is open keeps that stream and still answers with
                // success.
                if (m_stream < 0)
                    openStream();
                return {};
            }
            if (job.operation == opStop) {
                const MoonshineUpdate update = closeStream();
                // This message serves the listeners of updates(), while the reply below serves
                // only the caller who awaits the stop. With no stream open, both carry an empty
                // final update.
                job.send(QVariant::fromValue(update));
                return updateResult(update);
            }
            if (job.operation == opAudio) {
                addAudio(job);
                return {};
            }
            if (job.operation == opKeyterms) {
                m_bindings->applyKeyterms(m_transcriber, job.arguments.value(u"names"_s).toStringList());
                return {};
            }
            return {};
        } catch (const MoonshineException &e) {
            return failure(e.toString());
        } catch (const UserError &e) {
            return failure(e.message());
        } catch (const std::exception &e) {
            return failure(QString::fromUtf8(e.what()));
        } catch (...) {
            return failure(u"the recogniser failed with an unknown error"_s);
        }
    }

private:
    QVariant load(const QVariantMap &arguments)
    {
        QElapsedTimer clock;
        clock.start();
        const int arch = arguments.value(u"arch"_s).toInt();
        // Relies on Tiny and MediumStreaming being the lowest and highest enumerators: an
        // architecture added outside that span would be refused here.
        if (arch < int(MoonshineArch::Tiny) || arch > int(MoonshineArch::MediumStreaming))
            throw std::runtime_error("no recogniser architecture " + std::to_string(arch));
        MoonshineOptions options;
        const QVariantList pairs = arguments.value(u"options"_s).toList();
        for (const QVariant &pair : pairs) {
            const QStringList both = pair.toStringList();
            options.emplace_back(both.value(0), both.value(1));
        }
        // Kept in the member before anything else can throw, so the destructor closes the library
        // even when the bindings or the model fail to load.
        m_library = openMoonshineLibrary();
        m_bindings.emplace(m_library);
        m_transcriber = m_bindings->load(arguments.value(u"directory"_s).toString(), std::uint32_t(arch), options);
        return QVariantMap{{u"ms"_s, qint64(clock.elapsed())}};
    }

    void openStream()
    {
        // One return value serves two purposes: a negative number is an error code, anything else
        // is the handle of the new stream.
        const std::int32_t stream = m_bindings->createStream(m_transcriber, 0);
        if (stream < 0)
            throw MoonshineException(u"create stream failed: "_s + m_bindings->errorString(stream));
        // Stored before the stream is started, so that a stream which fails to start is still
        // known to the destructor and freed.
        m_stream = stream;
        const std::int32_t started = m_bindings->startStream(m_transcriber, m_stream);
        if (started != 0)
            throw MoonshineException(u"start stream failed: "_s + m_bindings->errorString(started));
    }

    // Has the library point m_cell at its transcript, then reads the lines out of it. A partial
    // update takes the changed lines only, a final one takes every line, hence the negated flag.
    MoonshineUpdate transcribe(bool isFinal)
    {
        const std::int32_t result = m_bindings->transcribeStream(m_transcriber, m_stream, 0, &m_cell);
        if (result != 0)
            throw MoonshineException(u"transcribe failed: "_s + m_bindings->errorString(result));
        return MoonshineUpdate{readTranscript(m_cell, !isFinal), isFinal};
    }

    MoonshineUpdate closeStream()
    {
        if (m_stream < 0)
            return MoonshineUpdate{{}, true};
        // The final transcription must come after the stop and before the free, since it reads
        // from the stream. Resetting the handle afterwards lets the next start open a new stream.
        m_bindings->stopStream(m_transcriber, m_stream);
        MoonshineUpdate update = transcribe(true);
        m_bindings->freeStream(m_transcriber, m_stream);
        m_stream = -1;
        return update;
    }

    void addAudio(const WorkerJob &job)
    {
        // Without an open stream the batch is dropped silently and its job still succeeds.
        if (m_stream < 0)
            return;
        const QList<float> samples = job.arguments.value(u"samples"_s).value<QList<float>>();
        const auto count = std::size_t(samples.size());
        // One buffer for the worker's life, grown to the largest batch.
        if (count > m_capacity) {
            // The old buffer is released first, so the two never exist together. Starting from a
            // capacity of 1, batches of 1600, 800 and 3200 samples allocate at the first and third
            // only; the second reuses the 1600 floats.
            m_buffer.reset();
            m_buffer = std::make_unique<float[]>(count);
            m_capacity = count;
        }
        // An empty list may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (count)
            std::memcpy(m_buffer.get(), samples.constData(), count * sizeof(float));
        const std::int32_t added = m_bindings->addAudio(m_transcriber, m_stream, m_buffer.get(), count, 16000, 0);
        if (added != 0)
            throw MoonshineException(u"add audio failed: "_s + m_bindings->errorString(added));
        // Each batch is transcribed at once, but a message goes out only when some line changed;
        // otherwise the sender gets just the empty reply.
        const MoonshineUpdate update = transcribe(false);
        if (!update.lines.isEmpty())
            job.send(QVariant::fromValue(update));
    }

    void *m_library = nullptr;
    std::optional<MoonshineBindings> m_bindings;
    std::int32_t m_transcriber = -1;
    std::int32_t m_stream = -1;
    TranscriptStruct *m_cell = nullptr;
    // Starts with one float so that the library gets a real pointer even if the first batch is
    // empty.
    std::unique_ptr<float[]> m_buffer = std::make_unique<float[]>(1);
    std::size_t m_capacity = 1;
};

} // namespace

// Turns the callback of send into something a coroutine can await. The completion writes into this
// object and resumes the coroutine, so the awaiter must stay in the coroutine's frame until then,
// and a completion may run once only: a second call would resume a coroutine that has moved on.
struct MoonshineTranscriber::RequestAwaiter
{
    MoonshineTranscriber *self;
    QString operation;
    QVariantMap arguments;
    std::optional<MoonshineUpdate> update;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        self->send(operation, std::move(arguments), [this, h](std::optional<MoonshineUpdate> u, std::exception_ptr e) {
            update = std::move(u);
            error = std::move(e);
            h.resume();
        });
    }
    std::optional<MoonshineUpdate> await_resume()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(update);
    }
};

MoonshineTranscriber::MoonshineTranscriber(HandlerWrap wrap) : m_wrap(std::move(wrap)) {}

MoonshineTranscriber::~MoonshineTranscriber()
{
    closeWorker();
}

qint64 MoonshineTranscriber::send(const QString &operation, QVariantMap arguments, Completion completion)
{
    // The counter is not reset when a worker closes. If the last request of one worker had id 7,
    // the next worker's first has 8, so a late reply can never match a newer request.
    const qint64 id = m_nextRequestId++;
    m_pending.emplace(id, std::move(completion));
    m_worker->post(operation, std::move(arguments), [this, id](const WorkerReply &reply) {
        // A missing id means that closeWorker or workerFailed has already taken the completion and
        // failed it.
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        // This request is still in the map here, so workerFailed fails it along with the others.
        if (!reply.ok) {
            workerFailed(reply.error);
            return;
        }
        // Taken out of the map before it is called, because the call resumes a coroutine that may
        // send another request or close the transcriber. Nothing of this object is touched after
        // the completion returns.
        const Completion completion = std::move(it->second);
        m_pending.erase(it);
        const QVariantMap result = reply.result.toMap();
        if (result.contains(failureKey)) {
            completion({}, std::make_exception_ptr(MoonshineException(result.value(failureKey).toString())));
            return;
        }
        completion(result.contains(updateKey) ? std::optional(result.value(updateKey).value<MoonshineUpdate>())
                                              : std::nullopt,
                   {});
    }, {}, [this](const QVariant &message) { publish(message); });
    return id;
}

void MoonshineTranscriber::publish(const QVariant &message)
{
    // The worker's own messages: streaming updates, and the copy of a final
    // update that comes before its reply.
    m_updates.send(MoonshineUpdateEvent{message.value<MoonshineUpdate>(), {}});
}

void MoonshineTranscriber::workerFailed(const QString &text)
{
    // The worker's own loop failed, not one message: everything waiting fails.
    const auto error = std::make_exception_ptr(MoonshineException(u"The recogniser stopped: "_s + text));
    // Swapped into a local map because a resumed coroutine may send or close, which would change
    // m_pending during the loop.
    std::map<qint64, Completion> pending;
    pending.swap(m_pending);
    for (auto &[id, completion] : pending)
        completion({}, error);
}

QCoro::Task<std::optional<MoonshineUpdate>> MoonshineTranscriber::request(QString operation, QVariantMap arguments)
{
    if (!m_loaded || !m_worker)
        throw StateError(u"Transcriber not loaded"_s);
    RequestAwaiter awaiter{this, std::move(operation), std::move(arguments), {}, {}};
    std::optional<MoonshineUpdate> update = co_await awaiter;
    co_return update;
}

QCoro::Task<void> MoonshineTranscriber::load(MoonshineArch arch, QStringList keyterms, QString modelDirectory)
{
    if (m_worker)
        co_return;
    setNativeEnv();
    // Options travel as two-element string lists, which the handler turns back into name and value
    // pairs. Key terms share one value: A and B, if sanitising leaves them as they are, become
    // "A,B".
    QVariantList options{QStringList{u"return_audio_data"_s, u"false"_s}};
    if (!keyterms.isEmpty())
        options.append(QStringList{u"keyterms"_s, sanitizeKeyterms(keyterms).join(u',')});
    options.append(QStringList{u"keyterm_boost"_s, u"4.0"_s});
    QVariantMap arguments{{u"directory"_s, modelDirectory}, {u"arch"_s, int(arch)}, {u"options"_s, options}};

    // Copied so that the lambda that makes the handler holds no pointer to this object.
    const HandlerWrap wrap = m_wrap;
    m_worker = std::make_unique<Worker>(u"moonshine"_s, [wrap]() -> std::unique_ptr<WorkerHandler> {
        auto side = std::make_unique<MoonshineWorkerSide>();
        if (wrap)
            return wrap(std::move(side));
        return side;
    });
    // Awaited directly rather than through request(), which would refuse because m_loaded is still
    // false.
    RequestAwaiter awaiter{this, opLoad, std::move(arguments), {}, {}};
    std::exception_ptr failed;
    try {
        co_await awaiter;
        m_loaded = true;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // Leaves no worker behind, so load can be tried again. If a dispose caused the failure,
        // the worker is already gone and this returns early.
        closeWorker();
        std::rethrow_exception(failed);
    }
}

QCoro::Task<void> MoonshineTranscriber::startSession()
{
    if (m_running)
        co_return;
    // Set before the reply arrives, so that batches recorded meanwhile are posted behind the start
    // job instead of being dropped.
    m_running = true;
    auto started = request(opStart, {});
    co_await started;
}

QCoro::Task<MoonshineUpdate> MoonshineTranscriber::stopSession()
{
    if (!m_running)
        co_return MoonshineUpdate{{}, true};
    // Cleared before the request, so that no batch is posted behind the stop job.
    m_running = false;
    auto stopped = request(opStop, {});
    const std::optional<MoonshineUpdate> update = co_await stopped;
    co_return update.value_or(MoonshineUpdate{{}, true});
}

void MoonshineTranscriber::addAudio(const QList<float> &samples)
{
    if (!m_running || !m_loaded || !m_worker)
        return;
    // Only the batch's own samples travel, never the spare room of its buffer.
    QList<float> batch = samples;
    // QList copies share their storage, so an exact fit is posted without copying samples. A list
    // of 1600 samples with room for 4096 is rebuilt from its 1600.
    if (batch.capacity() > batch.size())
        batch = QList<float>(samples.cbegin(), samples.cend());
    m_worker->post(
        opAudio, {{u"samples"_s, QVariant::fromValue(batch)}},
        [this](const WorkerReply &reply) {
            if (!reply.ok) {
                workerFailed(reply.error);
                return;
            }
            const QVariantMap result = reply.result.toMap();
            // No caller waits for a batch, so its failure goes to the listeners of updates() as an
            // event.
            if (result.contains(failureKey))
                m_updates.send(MoonshineUpdateEvent{
                    {}, std::make_exception_ptr(MoonshineException(result.value(failureKey).toString()))});
        },
        {}, [this](const QVariant &message) { publish(message); });
}

QCoro::Task<void> MoonshineTranscriber::setKeyterms(QStringList names)
{
    auto applied = request(opKeyterms, {{u"names"_s, sanitizeKeyterms(names)}});
    co_await applied;
}

QCoro::Task<void> MoonshineTranscriber::dispose()
{
    closeWorker();
    co_return;
}

void MoonshineTranscriber::closeWorker()
{
    // The flags are cleared and the worker is moved out before any completion runs, so a coroutine
    // resumed at the end finds a closed transcriber and may load again. close() returns false when
    // the thread did not end in time.
    m_loaded = false;
    m_running = false;
    if (!m_worker)
        return;
    // Forgotten before the close, so the worker's own answers to them, which
    // close() gives, reach nobody: they fail here with one sentence.
    std::map<qint64, Completion> pending;
    pending.swap(m_pending);
    std::unique_ptr<Worker> worker = std::move(m_worker);
    m_leftRunning = !worker->close(closeTimeout);
    // A reply's callback may be what called dispose: the worker goes once
    // its delivery has returned.
    worker.release()->deleteLater();
    const auto closed = std::make_exception_ptr(MoonshineException(u"Transcriber closed"_s));
    for (auto &[id, completion] : pending)
        completion({}, closed);
}

} // namespace tolvi::dictation
