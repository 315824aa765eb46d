#include "quitpath.h"

#include "ai/values/airunlog.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/text/utf8.h"

#include <coroutine>
#include <cstdio>
#include <memory>
#include <utility>

namespace tolvi::app {

namespace {

// Whichever comes first of the step's end and its bound; the later one finds
// the race settled and changes nothing.
struct Race
{
    bool settled = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;

    void settle(bool byBound)
    {
        if (settled)
            return;
        settled = true;
        timedOut = byBound;
        if (const std::coroutine_handle<> h = std::exchange(waiter, {}))
            h.resume();
    }
};

struct RaceAwaiter
{
    std::shared_ptr<Race> race;
    bool await_ready() const { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    void await_resume() const {}
};

void say(const QString &sentence)
{
    const QByteArray line = text::encodeUtf8(sentence) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString reasonOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// Runs the step to its end, whoever still listens; a failure is told on
// standard error, since the quit goes on regardless.
QCoro::Task<void> runStep(std::shared_ptr<Race> race, QString name, std::function<QCoro::Task<void>()> run)
{
    try {
        auto running = run();
        co_await running;
    } catch (...) {
        say(QStringLiteral("Tolvi could not finish %1 while quitting: %2").arg(name, reasonOf(std::current_exception())));
    }
    race->settle(false);
}

} // namespace

QuitPath::QuitPath(ai::AiRunLog &log, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_clock(clock)
{
}

QCoro::Task<bool> QuitPath::bounded(Step step)
{
    auto race = std::make_shared<Race>();
    m_clock.singleShot(step.bound, this, [race] { race->settle(true); });
    runStep(race, step.name, std::move(step.run));
    RaceAwaiter settled{race};
    co_await settled;
    co_return !race->timedOut;
}

QCoro::Task<void> QuitPath::run(std::function<QList<Step>()> steps)
{
    if (m_started)
        co_return;
    m_started = true;
    Q_EMIT started();
    // Destroyed mid-quit (the root went first), the rest of the steps and
    // the log entries are dropped.
    const Lifetime::Alive alive = m_lifetime.alive();
    const QList<Step> list = steps();
    for (const Step &step : list) {
        auto waiting = bounded(step);
        const bool inTime = co_await waiting;
        if (!alive)
            co_return;
        if (!inTime) {
            json::Object fields;
            fields.insert(QStringLiteral("waitedFor"), step.name);
            fields.insert(QStringLiteral("seconds"), double(step.bound.count()) / 1000.0);
            m_log.add(QStringLiteral("quit went on without waiting"), fields);
        }
    }
    m_finished = true;
    Q_EMIT finished();
}

} // namespace tolvi::app
