/*
 * Carries engine calls from a coroutine on the caller's thread to a worker thread and back.
 * EngineWorker::request() posts the operation with its arguments wrapped in a WireMessage,
 * EngineWorkerHandler runs it on the native side and answers [id, ok, payload], and outcomeOf()
 * turns that answer into a value or an exception for the waiting coroutine. Pieces of audio travel
 * separately, as messages sent while the operation still runs. The two subclasses only add what
 * happens to a result: one reads audio out of it, the other runs a hook.
 */
#include "engineworker.h"

#include "voiceengine.h"

#include "common/worker/worker.h"

#include <coroutine>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

namespace tolvi::voices {

QString cancelledMarker()
{
    // A failed reply carries only text, so this string stands in for the exception type: handle()
    // writes it and outcomeOf() compares against it to throw VoiceEngineCancelled again.
    return QString(QChar(u'\0')) + QStringLiteral("cancelled");
}

QString workerStoppedText()
{
    return QStringLiteral("The voice engine stopped unexpectedly.");
}

std::optional<QList<float>> samplesOf(const MessageItem &item)
{
    if (const auto *floats = item.get<QList<float>>())
        return *floats;
    if (const auto *bytes = item.get<QByteArray>()) {
        // The division drops a trailing incomplete sample: 10 bytes give 2 floats. The bytes are
        // copied rather than cast because a byte buffer need not be aligned for float.
        QList<float> samples(bytes->size() / qsizetype(sizeof(float)));
        if (!samples.isEmpty())
            std::memcpy(samples.data(), bytes->constData(), size_t(samples.size()) * sizeof(float));
        return samples;
    }
    return std::nullopt;
}

WorkerNative::~WorkerNative() = default;

namespace {

const QString argsKey = QStringLiteral("args");
const QString partText = QStringLiteral("part");
const QString closeOp = QStringLiteral("close");

QVariant wire(Message items)
{
    return QVariant::fromValue(WireMessage{std::move(items)});
}

// The worker's loop: one request at a time, in arrival order. The native side
// is made by the first request that needs it; "close" never makes one.
class EngineWorkerHandler : public WorkerHandler
{
public:
    // Both are kept for the handler's whole life, because the native side may have to be made more
    // than once: after a throwing entry, or after a "close".
    EngineWorkerHandler(Message config, WorkerEntry entry) : m_config(std::move(config)), m_entry(std::move(entry)) {}

    QVariant handle(const WorkerJob &job) override
    {
        const qint64 id = job.id;
        // Missing or foreign arguments become an empty Message. sendPart starts empty and is
        // filled only for operations other than "close", so a native side must not send parts
        // while closing.
        WorkerRequest request{id, job.operation, job.arguments.value(argsKey).value<WireMessage>().items, {}};
        try {
            MessageItem result = Absent{};
            // With no native side there is nothing to run, and the answer is still a success, with
            // an Absent payload.
            if (job.operation == closeOp) {
                if (m_native)
                    result = m_native->run(request);
                m_native.reset();
            } else {
                if (!m_native)
                    m_native = m_entry(m_config);
                // The id and the send function are captured by value, so the sender does not refer
                // back to the job.
                request.sendPart = [id, send = job.send](QList<float> samples) {
                    send(wire({id, partText, std::move(samples)}));
                };
                result = m_native->run(request);
            }
            return wire({id, true, std::move(result)});
        } catch (const VoiceEngineCancelled &) {
            return wire({id, false, cancelledMarker()});
        } catch (const UserError &e) {
            return wire({id, false, e.message()});
        } catch (const std::exception &e) {
            return wire({id, false, QString::fromUtf8(e.what())});
        } catch (...) {
            return wire({id, false, QStringLiteral("The voice engine failed with an unknown error.")});
        }
    }

private:
    Message m_config;
    WorkerEntry m_entry;
    std::unique_ptr<WorkerNative> m_native;
};

// What one reply settles: its payload, or the failure to throw.
struct Outcome
{
    // An Absent payload with no failure set is a valid success, as for an operation that returns
    // nothing.
    MessageItem payload = Absent{};
    std::exception_ptr failure;
};

Outcome outcomeOf(const WorkerReply &reply)
{
    Outcome out;
    // The size check below comes first so that the indexing stays in range, and the bool's type is
    // checked before it is dereferenced. A reply of another shape counts as a stopped worker.
    const Message items = reply.ok ? reply.result.value<WireMessage>().items : Message{};
    // A reply the platform made itself (the worker ended first) has no items.
    if (items.size() != 3 || !items[1].get<bool>()) {
        out.failure = std::make_exception_ptr(VoiceEngineException(workerStoppedText()));
        return out;
    }
    if (*items[1].get<bool>()) {
        out.payload = items[2];
        return out;
    }
    const QString *text = items[2].get<QString>();
    const QString message = text ? *text : workerStoppedText();
    if (message == cancelledMarker())
        out.failure = std::make_exception_ptr(VoiceEngineCancelled());
    else
        out.failure = std::make_exception_ptr(VoiceEngineException(message));
    return out;
}

} // namespace

EngineWorker::EngineWorker(QString name, Message config, WorkerEntry entry)
{
    // The factory copies its captures into the handler instead of moving them out, so it stays
    // usable after a call.
    m_worker = std::make_unique<Worker>(std::move(name), [config = std::move(config), entry = std::move(entry)] {
        return std::make_unique<EngineWorkerHandler>(config, entry);
    });
}

// Defined here because the header only forward-declares Worker, and unique_ptr needs the complete
// type to delete it.
EngineWorker::~EngineWorker() = default;

QCoro::Task<MessageItem> EngineWorker::request(QString operation, Message args, std::optional<CancelFlag> cancel,
                                               PartHandler onPart)
{
    // Bridges the worker's callbacks to co_await. It lives in the frame of request(), which stays
    // suspended until the reply arrives, so the reply callback can write the outcome through its
    // this pointer.
    struct Awaiter
    {
        EngineWorker *self;
        QString operation;
        Message args;
        std::optional<CancelFlag> cancel;
        PartHandler onPart;
        Outcome outcome;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            Worker::MessageCallback onMessage;
            if (onPart) {
                onMessage = [handler = onPart](const QVariant &message) {
                    const Message items = message.value<WireMessage>().items;
                    // Messages that are not [id, "part", samples] are ignored, as are parts whose
                    // third item holds no samples.
                    if (items.size() != 3 || !items[1].get<QString>() || *items[1].get<QString>() != partText)
                        return;
                    if (std::optional<QList<float>> samples = samplesOf(items[2]))
                        handler(std::move(*samples));
                };
            }
            QVariantMap arguments{{argsKey, wire(std::move(args))}};
            EngineWorker *worker = self;
            self->m_worker->post(
                operation, std::move(arguments),
                [this, h, worker](const WorkerReply &reply) {
                    outcome = outcomeOf(reply);
                    // The outcome is stored and replied() has run before the coroutine goes on, so
                    // a subclass sees the success ahead of the caller.
                    if (!outcome.failure)
                        worker->replied(operation);
                    // Must stay the last statement: resuming can run request() to its end and
                    // destroy the frame that holds this awaiter.
                    h.resume();
                },
                cancel.value_or(CancelFlag()), std::move(onMessage));
        }
        Outcome await_resume() { return std::move(outcome); }
    };
    // A named awaiter: GCC 12 destroys some temporaries in a co_await
    // expression twice.
    Awaiter awaiter{this, std::move(operation), std::move(args), std::move(cancel), std::move(onPart), {}};
    Outcome outcome = co_await awaiter;
    // Rethrown inside the coroutine, so the failure reaches whoever awaits the task instead of the
    // worker's callback.
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return outcome.payload;
}

QCoro::Task<> EngineWorker::close()
{
    std::exception_ptr failure;
    try {
        // Takes the same path as other calls, so a successful close also reaches replied(), with
        // "close" as its operation.
        auto closing = request(closeOp, {}, std::nullopt, {});
        co_await closing;
    } catch (...) {
        // Held back until the thread has been closed, since rethrowing here would skip that step
        // and leave m_joined unset.
        failure = std::current_exception();
    }
    m_joined = m_worker->close();
    if (failure)
        std::rethrow_exception(failure);
}

void EngineWorker::end(std::chrono::milliseconds timeout)
{
    // No "close" operation is posted on this path, so the native side gets no run() call for it.
    m_joined = m_worker->close(timeout);
}

LocalEngineWorker::LocalEngineWorker(const LocalVoiceEngineConfig &config, WorkerEntry entry)
    : EngineWorker(QStringLiteral("tolvi-voices"), config.toMessage(), std::move(entry))
{
}

QCoro::Task<LocalEngineWorker::Result> LocalEngineWorker::call(QString operation, Message args,
                                                               std::optional<CancelFlag> cancel)
{
    auto pending = request(std::move(operation), std::move(args), std::move(cancel), {});
    MessageItem payload = co_await pending;
    // The payload is kept even when audio is filled in below, so callers should test audio first.
    Result result{std::nullopt, payload};
    // [samples, rate]: the buffer becomes the audio's sample list.
    if (const Message *list = payload.get<Message>(); list && list->size() == 2) {
        const qint64 *rate = (*list)[1].get<qint64>();
        std::optional<QList<float>> samples = samplesOf((*list)[0]);
        // The rate must fit the int that VoiceAudio takes: 24000 passes, while 0 or 3,000,000,000
        // leaves audio empty and the caller with the raw payload.
        if (samples && rate && *rate > 0 && *rate <= std::numeric_limits<int>::max())
            result.audio = VoiceAudio(std::move(*samples), int(*rate));
    }
    co_return result;
}

ZonosEngineWorker::ZonosEngineWorker(const ZonosEngineConfig &config, std::function<void()> replyHook,
                                     WorkerEntry entry)
    : EngineWorker(QStringLiteral("tolvi-zonos"), config.toMessage(), std::move(entry))
    , m_replyHook(std::move(replyHook))
{
}

QCoro::Task<MessageItem> ZonosEngineWorker::call(QString operation, Message args, std::optional<CancelFlag> cancel,
                                                 PartHandler onPart)
{
    // The part handler is called while this coroutine is still waiting, so parts can reach the
    // caller before the payload does.
    auto pending = request(std::move(operation), std::move(args), std::move(cancel), std::move(onPart));
    MessageItem payload = co_await pending;
    co_return payload;
}

void ZonosEngineWorker::replied(const QString &operation)
{
    // An empty hook is allowed. Failed calls do not get here, because request() reports successes
    // only.
    if (operation != closeOp && m_replyHook)
        m_replyHook();
}

} // namespace tolvi::voices
