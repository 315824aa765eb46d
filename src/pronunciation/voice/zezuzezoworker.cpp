/*
 * Runs the speech model on a thread of its own and matches its answers to the coroutines waiting
 * for them. speakIndex() files a Pending under a new id, posts the message and suspends;
 * WorkerMain answers on the thread, and reply() finds the Pending by id and resumes the caller. A
 * message that is not shaped as an answer is the worker's last report and fails all waiting
 * requests. Resumed callers run inside complete() and may drop the ZezuZezoWorker, so the
 * bookkeeping is finished before they are woken. spawn() hands out a worker only once its start
 * job has answered ready.
 */
#include "pronunciation/voice/zezuzezoworker.h"

#include "common/errors.h"
#include "common/worker/worker.h"
#include "normaliser/phones.h"
#include "normaliser/pyerrors.h"
#include "pronunciation/voice/ort.h"
#include "pronunciation/voice/zezuzezomodel.h"
#include "voices/voiceengine.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>

// Lets the flag itself travel inside a QVariant: requestMessage() puts it there and request()
// takes it out.
Q_DECLARE_METATYPE(tolvi::CancelFlag)

namespace tolvi::pronunciation {

namespace {

std::atomic<int> liveWorkerThreads{0};

// How long close() lets an idle worker thread take to end.
constexpr std::chrono::milliseconds idleJoin{2000};

// Counts this thread among the live ones until the thread itself ends, after
// everything it made (ONNX Runtime's per-thread state included) is gone.
struct LiveThread
{
    LiveThread() { ++liveWorkerThreads; }
    ~LiveThread() { --liveWorkerThreads; }
};

bool isInteger(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Lists are written item by item: a list of 1, an invalid value and "a" gives [1, null, a], and an
// empty list gives [].
QString textForm(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList items;
        for (const QVariant &item : v.toList())
            items.append(textForm(item));
        return u'[' + items.join(QStringLiteral(", ")) + u']';
    }
    if (!v.isValid())
        return QStringLiteral("null");
    return v.toString();
}

QString workerName()
{
    return QStringLiteral("zezu-zezo");
}

QString startOperation()
{
    return QStringLiteral("start");
}

QString requestOperation()
{
    return QStringLiteral("request");
}

QString messageKey()
{
    return QStringLiteral("message");
}

QString stoppedText(const QString &report)
{
    return QStringLiteral("The basic voice stopped: ") + report;
}

// What the start job takes out of its message once: the bytes move into the
// session and the front end and are dropped.
struct StartData
{
    QByteArray model;
    QHash<QString, QByteArray> dataFiles;
    QHash<QString, QString> textFiles;
    int threads = 2;
    std::optional<QString> libraryPath;
};

// The worker's side: runs on the worker's thread only.
class WorkerMain : public WorkerHandler
{
public:
    explicit WorkerMain(std::shared_ptr<StartData> start) : m_start(std::move(start)) { m_watch.start(); }

    QVariant handle(const WorkerJob &job) override
    {
        if (job.operation == startOperation())
            return start();
        return request(job);
    }

private:
    QVariant start()
    {
        try {
            // The contents are moved out, since the factory in spawn() may still hold the same
            // record and would otherwise keep the bytes alive. m_start is null afterwards, so this
            // job can run only once.
            StartData data = std::move(*m_start);
            m_start.reset();
            std::shared_ptr<Ort> ort = Ort::open(data.libraryPath);
            std::shared_ptr<OrtSession> session = ort->session(data.model, data.threads);
            // The session is built, so the model's bytes are let go before the front end takes
            // memory of its own.
            data.model.clear();
            std::shared_ptr<ZezuZezoFrontend> frontend = dizioneFrontend(data.dataFiles, data.textFiles);
            m_model = std::make_unique<ZezuZezoModel>(std::move(session), std::move(frontend));
        } catch (...) {
            return QVariantList{QStringLiteral("failed"), errorText(std::current_exception())};
        }
        return QVariantList{QStringLiteral("ready"), qint64(m_watch.nsecsElapsed() / 1000)};
    }

    QVariant request(const WorkerJob &job)
    {
        if (m_report)
            return *m_report;
        // Two guards: a failure out here has no usable id or no model and ends the worker, while
        // one in the inner guard is answered under its id and leaves the worker running.
        try {
            const QVariantList message = job.arguments.value(messageKey()).toList();
            if (message.size() < 4 || !isInteger(message[0]))
                throw StateError(QStringLiteral("a request without its id reached the basic voice"));
            if (!m_model)
                throw StateError(QStringLiteral("a request reached the basic voice before it was ready"));
            const qint64 id = message[0].toLongLong();
            std::optional<CancelFlag> flag;
            // A request without a cancel carries 0 here, which does not convert, and then only the
            // closing flag counts.
            if (message[3].canConvert<CancelFlag>())
                flag = message[3].value<CancelFlag>();
            // The caller's flag, or this worker's own closing flag.
            const auto stopped = [&] { return job.cancel.isRaised() || (flag && flag->isRaised()); };
            if (stopped())
                return QVariantList{id, QStringLiteral("cancelled"), QVariant()};
            try {
                if (message[1].typeId() != QMetaType::QString)
                    throw StateError(QStringLiteral("the request's text is not a text"));
                // A value that is not an integer becomes -1 and so fails the same range test; an
                // index of 2 gives a message ending in "0..1: 2".
                const qint64 index = isInteger(message[2]) ? message[2].toLongLong() : -1;
                if (index != 0 && index != 1) {
                    throw normaliser::RangeError(
                        QStringLiteral("Invalid value: Not in inclusive range 0..1: %1").arg(textForm(message[2])));
                }
                const ZezuZezoVoice voice = index == 0 ? ZezuZezoVoice::f2 : ZezuZezoVoice::m2;
                QList<float> samples = m_model->speak(message[1].toString(), voice, stopped);
                if (stopped())
                    return QVariantList{id, QStringLiteral("cancelled"), QVariant()};
                return QVariantList{id, QStringLiteral("audio"), QVariant::fromValue(std::move(samples)),
                                    m_model->frontendMicroseconds(), m_model->modelMicroseconds()};
            } catch (const NothingToSay &) {
                // Text with nothing to read is a success with no samples. It has three items and
                // no timings, so reply() leaves the last timings as they were.
                return QVariantList{id, QStringLiteral("audio"), QVariant::fromValue(QList<float>())};
            } catch (...) {
                return QVariantList{id, QStringLiteral("error"), errorText(std::current_exception())};
            }
        } catch (...) {
            // Nothing in the worker handles this: it reports and reads no
            // more. There is no stack trace to send in this build.
            m_report = QVariantList{errorText(std::current_exception()), QString()};
            // The report has two items, too few for reply() to take it as a request's answer. The
            // model is freed now and not when the thread ends.
            m_model.reset();
            return *m_report;
        }
    }

    std::shared_ptr<StartData> m_start;
    QElapsedTimer m_watch;
    std::unique_ptr<ZezuZezoModel> m_model;
    std::optional<QVariantList> m_report;
};

} // namespace

// The first matching test wins, so a type derived from another in this list must stand above it.
QString errorText(const std::exception &error)
{
    if (auto *e = dynamic_cast<const OrtException *>(&error))
        return e->text();
    if (auto *e = dynamic_cast<const NothingToSay *>(&error))
        return e->text();
    if (auto *e = dynamic_cast<const TooLongToSay *>(&error))
        return e->text();
    if (auto *e = dynamic_cast<const voices::VoiceEngineException *>(&error))
        return e->toString();
    if (auto *e = dynamic_cast<const normaliser::PhonemizeError *>(&error))
        return e->text();
    if (auto *e = dynamic_cast<const normaliser::FormatError *>(&error))
        return QStringLiteral("FormatException: ") + e->message();
    if (auto *e = dynamic_cast<const normaliser::RangeError *>(&error))
        return QStringLiteral("RangeError: ") + e->message();
    if (auto *e = dynamic_cast<const UserError *>(&error))
        return e->message();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// Shared by m_pending and the suspended speakIndex(), so it outlives its removal from the map.
// samples or error must be set before complete(), which runs the waiting caller at once.
struct ZezuZezoWorker::Pending
{
    bool done = false;
    QList<float> samples;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void complete()
    {
        done = true;
        if (auto h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

namespace {

// Pending is private to ZezuZezoWorker, so this type points at its fields instead; keep holds the
// Pending that both pointers reach into.
struct PendingAwaiter
{
    std::shared_ptr<void> keep;
    bool *done;
    std::coroutine_handle<> *waiter;
    bool await_ready() const noexcept { return *done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { *waiter = h; }
    void await_resume() const noexcept {}
};

std::exception_ptr cancelledError()
{
    return std::make_exception_ptr(voices::VoiceEngineCancelled());
}

// "failed" with a text gives that text; a job that never ran gives one item, E, and so the text
// [E].
voices::VoiceEngineException spawnFailure(const QVariantList &answer)
{
    // The answer's text, or the whole answer when it carries none.
    return voices::VoiceEngineException(answer.size() > 1 ? textForm(answer[1]) : textForm(answer));
}

// The start job's answer, or the platform's text when the job never ran.
QVariantList startAnswer(const WorkerReply &reply)
{
    return reply.ok ? reply.result.toList() : QVariantList{reply.error};
}

bool isReady(const QVariantList &answer)
{
    return answer.size() >= 2 && answer[0].toString() == u"ready" && isInteger(answer[1]);
}

QVariantMap requestArguments(QVariantList message)
{
    QVariantMap arguments;
    arguments.insert(messageKey(), std::move(message));
    return arguments;
}

// The last item is 0 and not left out when there is no cancel, because request() treats fewer than
// four items as a failure that ends the worker.
QVariantList requestMessage(qint64 id, const QString &text, qint64 voiceIndex,
                            const std::optional<voices::VoiceCancel> &cancel)
{
    return QVariantList{id, text, voiceIndex,
                        cancel ? QVariant::fromValue(cancel->flag()) : QVariant(qint64(0))};
}

} // namespace

ZezuZezoWorker::ZezuZezoWorker() = default;

ZezuZezoWorker::~ZezuZezoWorker()
{
    close();
    // Inside one of the worker's own callbacks, deleting it now would pull it from under the code
    // that is running, so the event loop deletes it later.
    if (*m_depth > 0)
        m_worker.release()->deleteLater();
}

int ZezuZezoWorker::liveThreads()
{
    return liveWorkerThreads.load();
}

QCoro::Task<std::shared_ptr<ZezuZezoWorker>> ZezuZezoWorker::spawn(ZezuZezoAssets assets, int threads)
{
    auto start = std::make_shared<StartData>();
    start->model = std::move(assets.model);
    start->dataFiles = std::move(assets.dataFiles);
    start->textFiles = std::move(assets.textFiles);
    start->threads = threads;
    std::shared_ptr<ZezuZezoWorker> self(new ZezuZezoWorker());
    self->m_worker = std::make_unique<Worker>(workerName(), [start]() -> std::unique_ptr<WorkerHandler> {
        thread_local LiveThread live;
        (void)live;
        return std::make_unique<WorkerMain>(start);
    });
    start.reset();
    auto request = self->m_worker->request(startOperation(), QVariantMap(), self->m_closing);
    const WorkerReply reply = co_await request;
    const QVariantList answer = startAnswer(reply);
    if (isReady(answer)) {
        self->m_startupMicroseconds = answer[1].toLongLong();
        co_return self;
    }
    self->close();
    throw spawnFailure(answer);
}

QCoro::Task<QList<float>> ZezuZezoWorker::speak(QString text, ZezuZezoVoice voice,
                                                 std::optional<voices::VoiceCancel> cancel)
{
    auto task = speakIndex(std::move(text), voice == ZezuZezoVoice::f2 ? 0 : 1, std::move(cancel));
    QList<float> samples = co_await task;
    co_return samples;
}

QCoro::Task<QList<float>> ZezuZezoWorker::speakIndex(QString text, qint64 voiceIndex,
                                                      std::optional<voices::VoiceCancel> cancel)
{
    // The caller may drop its last pointer while this is suspended; this one keeps the object. It
    // needs the object to be owned by a shared_ptr, as spawn() sees to.
    const std::shared_ptr<ZezuZezoWorker> keep = shared_from_this();
    if (m_closed)
        std::rethrow_exception(cancelledError());
    const qint64 id = m_nextId++;
    auto pending = std::make_shared<Pending>();
    // Filed before posting, so the answer finds it.
    m_pending.emplace(id, pending);
    post(requestMessage(id, text, voiceIndex, cancel));
    PendingAwaiter awaiter{pending, &pending->done, &pending->waiter};
    co_await awaiter;
    if (pending->error)
        std::rethrow_exception(pending->error);
    QList<float> samples = std::move(pending->samples);
    co_return samples;
}

void ZezuZezoWorker::sendRaw(QVariantList message)
{
    post(std::move(message));
}

void ZezuZezoWorker::post(QVariantList message)
{
    if (m_closed)
        return;
    // The counter is shared on its own because the callback still lowers it after onWorkerReply()
    // may have ended this object.
    std::shared_ptr<int> depth = m_depth;
    m_worker->post(
        requestOperation(), requestArguments(std::move(message)),
        [this, depth](const WorkerReply &r) {
            ++*depth;
            // May end this object; nothing below touches it.
            onWorkerReply(r.result, r.ok, r.error);
            --*depth;
        },
        m_closing);
}

// A job that never ran becomes a two-item message, which reply() reads as the worker's end: all
// waiting requests fail, not just this one.
void ZezuZezoWorker::onWorkerReply(const QVariant &result, bool ok, const QString &error)
{
    if (m_closed)
        return;
    if (!ok) {
        // The platform worker answered for the job itself: it never ran.
        reply(QVariantList{error, QString()});
        return;
    }
    reply(result.toList());
}

void ZezuZezoWorker::reply(const QVariantList &message)
{
    if (m_closed)
        return;
    // An answer needs at least three items and an integer id, and with five items integer timings
    // as well. [7, "error", text] is an answer; a two-item report is not, nor is [7, "audio",
    // samples, "x", 0].
    const bool isReply = message.size() >= 3 && isInteger(message[0])
        && (message.size() != 5 || (isInteger(message[3]) && isInteger(message[4])));
    if (isReply) {
        const auto it = m_pending.find(message[0].toLongLong());
        if (it == m_pending.end())
            return;
        // Taken out of the map before the caller is woken, as that caller may send again or close
        // this worker.
        const std::shared_ptr<Pending> pending = it->second;
        m_pending.erase(it);
        const QString kind = message[1].toString();
        if (kind == u"audio") {
            pending->samples = message[2].value<QList<float>>();
            if (message.size() == 5) {
                m_frontendMicroseconds = message[3].toLongLong();
                m_modelMicroseconds = message[4].toLongLong();
            }
        } else if (kind == u"cancelled") {
            pending->error = cancelledError();
        } else {
            pending->error = std::make_exception_ptr(voices::VoiceEngineException(textForm(message[2])));
        }
        pending->complete();
        return;
    }

    // The failure report: the worker is gone.
    const QString report = message.isEmpty() ? textForm(QVariant(message)) : textForm(message[0]);
    std::map<qint64, std::shared_ptr<Pending>> waiting;
    waiting.swap(m_pending);
    // Set before anyone is called, so that close() from the handler or a woken caller returns at
    // once.
    m_closed = true;
    m_closing.raise();
    m_worker->close(std::chrono::milliseconds(0));
    // A copy, because the handler may end this object and m_onStopped with it. From here on only
    // locals are used.
    const std::function<void(const QString &)> onStopped = m_onStopped;
    // The owner forgets this worker first, so that a caller woken below
    // starts a new one; it may end this object.
    if (onStopped)
        onStopped(report);
    const std::exception_ptr error = std::make_exception_ptr(voices::VoiceEngineException(stoppedText(report)));
    for (auto &[id, pending] : waiting) {
        pending->error = error;
        pending->complete();
    }
}

void ZezuZezoWorker::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_closing.raise();
    std::map<qint64, std::shared_ptr<Pending>> waiting;
    waiting.swap(m_pending);
    // Never waits on a sentence: one in the model runs to its end on a thread
    // left on its own, which then stops at the closing flag. An idle thread
    // (nothing asked of it) is joined, which takes no time.
    if (m_worker)
        m_worker->close(waiting.empty() ? idleJoin : std::chrono::milliseconds(0));
    // One error serves every waiter, and they wake in id order, the order in which they asked. The
    // loop touches only the local map, since a woken caller may drop the last pointer to this
    // object.
    const std::exception_ptr error = cancelledError();
    for (auto &[id, pending] : waiting) {
        pending->error = error;
        pending->complete();
    }
}

} // namespace tolvi::pronunciation
