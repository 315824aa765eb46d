#pragma once

#include "common/worker/cancelflag.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace tolvi {

// One message in a worker's inbox.
struct WorkerJob
{
    qint64 id = -1;
    QString operation;
    QVariantMap arguments;
    CancelFlag cancel;
    // Sends a message about this job (a piece of its output) to the caller,
    // where it arrives before the job's reply and in the order sent. Set by
    // the worker for the job it runs; callable only while handle() runs.
    std::function<void(QVariant)> send;
};

// The answer to one job: a result, or (ok false) an error text.
struct WorkerReply
{
    qint64 id = -1;
    QString operation;
    bool ok = false;
    QVariant result;
    QString error;
};

// What a worker runs. Created by the worker's factory on the worker thread,
// used only there and destroyed there, so it may own native libraries and
// handles that must stay on one thread.
class WorkerHandler
{
public:
    virtual ~WorkerHandler() = default;
    // One job at a time, in arrival order. Long jobs poll job.cancel. Throw
    // (UserError, or any std::exception) to answer with an error text.
    virtual QVariant handle(const WorkerJob &job) = 0;
};

// A thread with an ordered inbox of plain messages. Replies come back on the
// thread that created the Worker (through its event loop), in the order the
// jobs were posted: each to its callback, then as replied(). Ids come from a
// per-worker counter starting at 0. Use a Worker from the thread that made it.
//
// A thread cannot be killed: close() cancels the running job and waits up to
// a time-out, then leaves a hung thread running detached. It keeps what it
// shares (its handler, the jobs' cancel flags) alive until it ends, and its
// late replies are dropped.
class Worker : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<std::unique_ptr<WorkerHandler>()>;
    using Callback = std::function<void(const WorkerReply &)>;
    // Receives the messages a job sends before its reply; they never settle it.
    using MessageCallback = std::function<void(const QVariant &)>;

    // name is used in log lines and error texts ("the voice worker").
    Worker(QString name, Factory factory, QObject *parent = nullptr);
    // Closes with the default time-out.
    ~Worker() override;

    QString name() const { return m_name; }

    // Queues a job and returns its id. After close() the job is not run: it
    // is answered with an error, still through the event loop, never from
    // inside post().
    // Messages the job sends go to onMessage; without one they are dropped.
    qint64 post(QString operation, QVariantMap arguments = {}, Callback onReply = {}, CancelFlag cancel = {},
                MessageCallback onMessage = {});
    // post() as an awaitable; the reply carries the error when the job fails.
    QCoro::Task<WorkerReply> request(QString operation, QVariantMap arguments = {}, CancelFlag cancel = {});

    // Raises the cancel flag of a queued or running job; false when the id is
    // not waiting for its reply.
    bool cancel(qint64 id);

    static constexpr std::chrono::milliseconds defaultCloseTimeout{5000};
    // Stops the worker: queued jobs are not run, the running job's flag is
    // raised, and the thread is joined when it ends within timeout, else
    // detached. Every job is answered before close() returns (callbacks run
    // inside it): one that finished in time with its result, the others with
    // an error. Returns true when joined. Later calls return the first result.
    bool close(std::chrono::milliseconds timeout = defaultCloseTimeout);
    bool isClosed() const { return m_closed; }
    bool isDetached() const { return m_detached; }

Q_SIGNALS:
    void replied(const tolvi::WorkerReply &reply);

public:
    struct Shared;

private:
    static void threadMain(std::shared_ptr<Shared> shared, Factory factory, QString name);
    void deliver(const WorkerReply &reply);
    void deliverMessage(qint64 id, const QVariant &message);
    void failPending();
    QString stoppedText() const;

    QString m_name;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    qint64 m_nextId = 0;
    struct Pending
    {
        QString operation;
        Callback callback;
        CancelFlag cancel;
        MessageCallback onMessage;
    };
    std::map<qint64, Pending> m_pending;
    bool m_closed = false;
    bool m_detached = false;
    bool m_joined = false;
};

} // namespace tolvi

Q_DECLARE_METATYPE(tolvi::WorkerReply)
