/*
 * Checks Worker, which runs jobs one after another on a thread of its own and brings the replies
 * back to the caller's thread. ProbeHandler does the work there and records what it sees in a
 * Probe shared with the test. Promises in the probe synchronise the two sides, while waitUntil
 * runs the caller's event loop so that replies can arrive. The tests cover order, cancellation,
 * closing, a handler that hangs or cannot start, and messages sent during a job.
 */
#include "common/worker/worker.h"

#include "common/errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

#include <QCoro/QCoroTask>

#include <future>
#include <thread>

using namespace tolvi;
using namespace std::chrono_literals;

namespace {

// What the handler saw, shared with the test and outliving the worker.
struct Probe
{
    std::thread::id createdOn;
    std::thread::id destroyedOn;
    // A promise can be fulfilled only once, so one probe serves one handler and at most one "spin"
    // or "hang" job.
    std::promise<void> destroyed;
    std::promise<void> started;
    std::promise<void> release;
    // Taken from release, which must therefore be declared above it: members are initialised in
    // declaration order.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> sawCancel = false;
    std::vector<quintptr> sentAt;
};

class ProbeHandler : public WorkerHandler
{
public:
    explicit ProbeHandler(std::shared_ptr<Probe> probe) : m_probe(std::move(probe))
    {
        // Runs in the factory call, so this records the thread on which the worker builds its
        // handler.
        m_probe->createdOn = std::this_thread::get_id();
    }
    ~ProbeHandler() override
    {
        m_probe->destroyedOn = std::this_thread::get_id();
        // Fulfilled after destroyedOn is written, so a test that waits for it can read that field
        // without a race.
        m_probe->destroyed.set_value();
    }

    // The operation name selects the behaviour. A returned value becomes the result of a
    // successful reply, and a thrown exception's text the error of a failed one.
    QVariant handle(const WorkerJob &job) override
    {
        if (job.operation == u"double")
            return job.arguments.value(u"n"_qs).toInt() * 2;
        if (job.operation == u"pieces") {
            // Each piece is a buffer whose address the test compares: it
            // travels without a copy.
            for (int i = 0; i < job.arguments.value(u"n"_qs).toInt(); ++i) {
                // The first letter identifies the piece: 'a' for the first, 'b' for the second.
                QByteArray piece(1000, char('a' + i));
                // The address is noted before the move, which hands the buffer on and leaves the
                // local array without it.
                m_probe->sentAt.push_back(quintptr(piece.constData()));
                job.send(std::move(piece));
            }
            return u"done"_qs;
        }
        if (job.operation == u"fail")
            throw UserError(u"The model file is damaged; download it again."_qs);
        if (job.operation == u"spin") {
            // Tells the test that the job is now running and no longer queued.
            m_probe->started.set_value();
            // Polled the way native code does: through the flag's address.
            while (__atomic_load_n(job.cancel.nativeAddress(), __ATOMIC_ACQUIRE) == 0)
                std::this_thread::yield();
            return u"stopped"_qs;
        }
        if (job.operation == u"hang") {
            m_probe->started.set_value();
            m_probe->released.wait(); // ignores the flag until the test lets go
            m_probe->sawCancel = job.cancel.isRaised();
            return {};
        }
        throw std::runtime_error("unknown operation");
    }

private:
    std::shared_ptr<Probe> m_probe;
};

// The factory holds its own share of the probe, so the probe stays alive even if the thread
// outlasts the test's Worker.
Worker::Factory factoryFor(const std::shared_ptr<Probe> &probe)
{
    return [probe] { return std::make_unique<ProbeHandler>(probe); };
}

// Replies are delivered by the caller's event loop, so blocking here would keep them from ever
// arriving. Each round waits at most 50 ms, the whole at most about 5 seconds.
template<typename Pred>
bool waitUntil(Pred done)
{
    QDeadlineTimer deadline(5s);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asks once more, so a condition met in the last round still counts.
    return done();
}

} // namespace

TEST(Worker, RepliesArriveInOrderOnTheCallerThread)
{
    auto probe = std::make_shared<Probe>();
    QList<WorkerReply> replies;
    std::thread::id workerThread;
    {
        Worker worker(u"test worker"_qs, factoryFor(probe));
        // The signal also reports jobs posted without a callback: five doubles and two failures
        // make seven, while the callback sees only five.
        QSignalSpy spy(&worker, &Worker::replied);
        for (int n = 0; n < 5; ++n) {
            const qint64 id = worker.post(u"double"_qs, {{u"n"_qs, n}}, [&](const WorkerReply &r) {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                replies << r;
            });
            // Ids count up from 0 in the order of posting.
            EXPECT_EQ(id, n);
        }
        worker.post(u"fail"_qs);
        worker.post(u"what"_qs);
        ASSERT_TRUE(waitUntil([&] { return replies.size() == 5 && spy.size() == 7; }));
        EXPECT_EQ(spy.at(5).at(0).value<WorkerReply>().error, u"The model file is damaged; download it again."_qs);
        EXPECT_EQ(spy.at(6).at(0).value<WorkerReply>().error, u"unknown operation"_qs);
        // Success means the handler's thread is finished, which is why destroyedOn can be read
        // below without waiting for the promise.
        EXPECT_TRUE(worker.close());
        workerThread = probe->createdOn;
    }
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(replies[n].id, n);
        EXPECT_TRUE(replies[n].ok);
        EXPECT_EQ(replies[n].result.toInt(), 2 * n);
    }
    EXPECT_NE(workerThread, std::this_thread::get_id());
    EXPECT_EQ(probe->destroyedOn, workerThread); // the handler dies on its own thread
}

TEST(Worker, RunningJobSeesCancellationAndRequestIsAwaitable)
{
    auto probe = std::make_shared<Probe>();
    Worker worker(u"test worker"_qs, factoryFor(probe));
    CancelFlag flag;
    auto task = worker.request(u"spin"_qs, {}, flag);
    // Waits until the job runs, so that cancel reaches a running job and not a queued one. The id
    // 0 is that of the first job.
    probe->started.get_future().wait();
    EXPECT_TRUE(worker.cancel(0));
    // The worker raises the very flag the test passed in, so both share its state.
    EXPECT_TRUE(flag.isRaised());
    const WorkerReply reply = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.result.toString(), u"stopped"_qs);
    EXPECT_FALSE(worker.cancel(0)); // answered: nothing left to cancel
}

TEST(Worker, CloseCancelsTheRunningJobAndKeepsItsResult)
{
    auto probe = std::make_shared<Probe>();
    Worker worker(u"test worker"_qs, factoryFor(probe));
    QList<WorkerReply> replies;
    worker.post(u"spin"_qs, {}, [&](const WorkerReply &r) { replies << r; });
    worker.post(u"double"_qs, {{u"n"_qs, 2}}, [&](const WorkerReply &r) { replies << r; });
    probe->started.get_future().wait();
    // Closing raises the running job's flag, so "spin" ends normally and its result counts, while
    // the queued job is answered as failed. Both callbacks have run by the time close returns; no
    // event loop is needed.
    EXPECT_TRUE(worker.close());
    ASSERT_EQ(replies.size(), 2);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[0].result.toString(), u"stopped"_qs);
    EXPECT_FALSE(replies[1].ok); // queued behind the close: never run
}

TEST(Worker, HungWorkerIsDetachedAfterTheTimeOutAndKeepsItsFlagAlive)
{
    auto probe = std::make_shared<Probe>();
    QStringList errors;
    {
        Worker worker(u"voice worker"_qs, factoryFor(probe));
        worker.post(u"hang"_qs, {}, [&](const WorkerReply &r) { errors << r.error; });
        worker.post(u"double"_qs, {{u"n"_qs, 1}}, [&](const WorkerReply &r) { errors << r.error; });
        probe->started.get_future().wait();
        // The job ignores its flag, so the 20 ms run out, and close reports false and leaves the
        // thread behind.
        EXPECT_FALSE(worker.close(20ms));
        EXPECT_TRUE(worker.isDetached());
        // Both jobs are answered at once: the hung one and the one never started.
        EXPECT_EQ(errors.size(), 2);
        // A job posted after close is answered through the event loop.
        worker.post(u"double"_qs, {}, [&](const WorkerReply &r) { errors << r.error; });
        // Still two: the callback must not run inside post, but later from the event loop.
        EXPECT_EQ(errors.size(), 2);
        ASSERT_TRUE(waitUntil([&] { return errors.size() == 3; }));
    }
    // The message contains the name the worker was given, here "voice worker".
    for (const QString &e : errors)
        EXPECT_EQ(e, u"The voice worker stopped before it finished this job; try again."_qs);
    // The worker object is gone; the thread ends late and reads its flag safely.
    probe->release.set_value();
    // The worker can no longer be asked, so the handler's destructor is the sign that the job has
    // ended and the probe can be read.
    probe->destroyed.get_future().wait();
    EXPECT_TRUE(probe->sawCancel);
    EXPECT_NE(probe->destroyedOn, std::this_thread::get_id());
}

TEST(Worker, AHandlerThatCannotStartFailsEveryJobWithItsReason)
{
    // The factory throws before any handler exists. The worker must survive this and answer the
    // job with the message.
    Worker worker(u"test worker"_qs, []() -> std::unique_ptr<WorkerHandler> {
        throw UserError(u"The speech library is missing; reinstall Tolvi."_qs);
    });
    const WorkerReply reply = QCoro::waitFor(worker.request(u"double"_qs));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, u"The speech library is missing; reinstall Tolvi."_qs);
}

TEST(Worker, AJobsMessagesArriveInOrderBeforeItsReplyAndNeverSettleIt)
{
    auto probe = std::make_shared<Probe>();
    Worker worker(u"test worker"_qs, factoryFor(probe));
    QStringList events;
    std::vector<quintptr> receivedAt;
    const auto onMessage = [&](const QVariant &message) {
        // QByteArray shares its data when copied, so the address is still that of the received
        // buffer.
        const QByteArray piece = message.toByteArray();
        receivedAt.push_back(quintptr(piece.constData()));
        events << QString::fromLatin1(piece.left(1));
    };
    const auto onReply = [&](const WorkerReply &r) { events << u"reply %1 %2"_qs.arg(r.id).arg(r.result.toString()); };
    worker.post(u"pieces"_qs, {{u"n"_qs, 3}}, onReply, {}, onMessage);
    // Without a message handler the pieces are dropped; the reply still comes.
    worker.post(u"pieces"_qs, {{u"n"_qs, 2}}, onReply);
    worker.post(u"pieces"_qs, {{u"n"_qs, 1}}, onReply, {}, onMessage);
    // Seven events: three pieces and reply 0, reply 1 alone, then one piece and reply 2.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 7; }));
    EXPECT_EQ(events, (QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"reply 0 done"_qs, u"reply 1 done"_qs, u"a"_qs,
                                   u"reply 2 done"_qs}));
    ASSERT_EQ(probe->sentAt.size(), 6u);
    // The six sent pieces are 0 to 2 from the first job, 3 and 4 from the second, whose messages
    // are dropped, and 5 from the third. Equal addresses prove that the buffers crossed the
    // threads uncopied.
    EXPECT_EQ(receivedAt, (std::vector<quintptr>{probe->sentAt[0], probe->sentAt[1], probe->sentAt[2],
                                                 probe->sentAt[5]}));
    EXPECT_TRUE(worker.close());
}
