#include "common/worker/worker.h"

#include "common/errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <mutex>

#include <pthread.h>

namespace tolvi {

struct Worker::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable exitedCv;
    std::deque<WorkerJob> inbox;
    bool stopping = false;
    bool exited = false;
    // Null once the Worker has let a hung thread go; replies are posted under
    // the mutex so that they never reach a destroyed object.
    Worker *receiver = nullptr;
};

namespace {

WorkerReply runJob(WorkerHandler *handler, const QString &setupError, const WorkerJob &job)
{
    WorkerReply reply;
    reply.id = job.id;
    reply.operation = job.operation;
    if (!handler) {
        reply.error = setupError;
        return reply;
    }
    try {
        reply.result = handler->handle(job);
        reply.ok = true;
    } catch (const UserError &e) {
        reply.error = e.message();
    } catch (const std::exception &e) {
        reply.error = QString::fromUtf8(e.what());
    } catch (...) {
        reply.error = QStringLiteral("The job “%1” failed with an unknown error.").arg(job.operation);
    }
    return reply;
}

} // namespace

void Worker::threadMain(std::shared_ptr<Shared> shared, Factory factory, QString name)
{
    pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
    std::unique_ptr<WorkerHandler> handler;
    QString setupError;
    try {
        handler = factory();
        if (!handler)
            setupError = QStringLiteral("The %1 could not start.").arg(name);
    } catch (const UserError &e) {
        setupError = e.message();
    } catch (const std::exception &e) {
        setupError = QStringLiteral("The %1 could not start: %2").arg(name, QString::fromUtf8(e.what()));
    } catch (...) {
        setupError = QStringLiteral("The %1 could not start.").arg(name);
    }
    factory = nullptr;

    for (;;) {
        WorkerJob job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->inbox.empty(); });
            if (shared->stopping)
                break;
            job = std::move(shared->inbox.front());
            shared->inbox.pop_front();
        }
        // Posted to the same receiver from this thread as the reply, so the
        // messages keep their order and all come before it.
        job.send = [&shared, id = job.id](QVariant message) {
            std::lock_guard lock(shared->mutex);
            if (Worker *receiver = shared->receiver) {
                QMetaObject::invokeMethod(
                    receiver, [receiver, id, message = std::move(message)] { receiver->deliverMessage(id, message); },
                    Qt::QueuedConnection);
            }
        };
        WorkerReply reply = runJob(handler.get(), setupError, job);
        std::lock_guard lock(shared->mutex);
        if (Worker *receiver = shared->receiver) {
            QMetaObject::invokeMethod(
                receiver, [receiver, reply = std::move(reply)] { receiver->deliver(reply); },
                Qt::QueuedConnection);
        }
    }
    // Whatever the handler made is released here, on the thread that made it.
    handler.reset();
    {
        std::lock_guard lock(shared->mutex);
        shared->exited = true;
    }
    shared->exitedCv.notify_all();
}

Worker::Worker(QString name, Factory factory, QObject *parent)
    : QObject(parent), m_name(std::move(name)), m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = this;
    m_thread = std::thread(threadMain, m_shared, std::move(factory), m_name);
}

Worker::~Worker()
{
    close();
    // Jobs posted after the close wait for an event that dies with us.
    failPending();
}

qint64 Worker::post(QString operation, QVariantMap arguments, Callback onReply, CancelFlag cancel,
                    MessageCallback onMessage)
{
    const qint64 id = m_nextId++;
    m_pending.emplace(id, Pending{operation, std::move(onReply), cancel, std::move(onMessage)});
    if (m_closed) {
        WorkerReply reply;
        reply.id = id;
        reply.operation = operation;
        reply.error = stoppedText();
        QMetaObject::invokeMethod(this, [this, reply] { deliver(reply); }, Qt::QueuedConnection);
        return id;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->inbox.push_back(WorkerJob{id, std::move(operation), std::move(arguments), std::move(cancel), {}});
    }
    m_shared->wake.notify_one();
    return id;
}

QCoro::Task<WorkerReply> Worker::request(QString operation, QVariantMap arguments, CancelFlag cancel)
{
    struct Awaiter
    {
        Worker *worker;
        QString operation;
        QVariantMap arguments;
        CancelFlag cancel;
        WorkerReply reply;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            worker->post(std::move(operation), std::move(arguments), [this, h](const WorkerReply &r) {
                reply = r;
                h.resume();
            }, cancel);
        }
        WorkerReply await_resume() { return std::move(reply); }
    };
    // A named awaiter: GCC 12 destroys some temporaries in a co_await
    // expression twice.
    Awaiter awaiter{this, std::move(operation), std::move(arguments), std::move(cancel), {}};
    WorkerReply reply = co_await awaiter;
    co_return reply;
}

bool Worker::cancel(qint64 id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return false;
    it->second.cancel.raise();
    return true;
}

void Worker::deliver(const WorkerReply &reply)
{
    const auto it = m_pending.find(reply.id);
    if (it == m_pending.end())
        return;
    Callback callback = std::move(it->second.callback);
    m_pending.erase(it);
    const QPointer<Worker> self(this);
    if (callback)
        callback(reply);
    if (self) // a callback may close and delete its worker
        Q_EMIT replied(reply);
}

void Worker::deliverMessage(qint64 id, const QVariant &message)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end() || !it->second.onMessage)
        return;
    // A copy: the handler may post, and so grow the map under it.
    const MessageCallback onMessage = it->second.onMessage;
    onMessage(message);
}

QString Worker::stoppedText() const
{
    return QStringLiteral("The %1 stopped before it finished this job; try again.").arg(m_name);
}

bool Worker::close(std::chrono::milliseconds timeout)
{
    if (m_closed)
        return m_joined;
    m_closed = true;
    std::deque<WorkerJob> dropped;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        dropped.swap(m_shared->inbox);
    }
    m_shared->wake.notify_all();
    for (auto &[id, pending] : m_pending)
        pending.cancel.raise();

    bool exited = false;
    {
        std::unique_lock lock(m_shared->mutex);
        exited = m_shared->exitedCv.wait_for(lock, timeout, [&] { return m_shared->exited; });
    }
    if (exited) {
        m_thread.join();
        m_joined = true;
    } else {
        qWarning("The %s did not stop within %lld ms; it is left running on its own.", qUtf8Printable(m_name),
                 static_cast<long long>(timeout.count()));
        {
            // From here on the thread's late replies are dropped.
            std::lock_guard lock(m_shared->mutex);
            m_shared->receiver = nullptr;
        }
        m_thread.detach();
        m_detached = true;
    }

    // Replies posted before the thread ended (a job that finished within the
    // time-out included) still carry their results.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    failPending();
    return m_joined;
}

void Worker::failPending()
{
    // Every job still waiting (queued, or running and now cut off) is answered.
    std::map<qint64, Pending> pending;
    pending.swap(m_pending);
    for (auto &[id, p] : pending) {
        WorkerReply reply;
        reply.id = id;
        reply.operation = p.operation;
        reply.error = stoppedText();
        if (p.callback)
            p.callback(reply);
        Q_EMIT replied(reply);
    }
}

} // namespace tolvi
