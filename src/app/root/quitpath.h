#pragma once

#include "common/state/lifetime.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace tolvi {
class Clock;
}
namespace tolvi::ai {
class AiRunLog;
}

namespace tolvi::app {

// The one way the program ends: it waits for the open work (the editor's
// save, the day's automatic backup) and then closes the holders one after
// another, each awaited before the next, so the event loop ends only once
// everything is on disk. Every step has a bound: past it the run log gets one
// line naming what was waited for, and the quit goes on without it (the step
// keeps running, unobserved). A step that fails does not stop the ones after
// it; its failure goes to standard error. UI thread.
class QuitPath : public QObject
{
    Q_OBJECT
public:
    struct Step
    {
        // What the step waits for, in the writer's words ("the editor's save").
        QString name;
        std::function<QCoro::Task<void>()> run;
        std::chrono::milliseconds bound;
    };

    // The log and the clock must outlive the path.
    QuitPath(ai::AiRunLog &log, Clock &clock, QObject *parent = nullptr);

    // Runs the steps in order, once: a second call, while the first runs or
    // after it, does nothing and completes at once. `steps` is asked for the
    // steps when the quit starts, so they follow the settings of that moment.
    QCoro::Task<void> run(std::function<QList<Step>()> steps);

    bool hasStarted() const { return m_started; }
    bool hasFinished() const { return m_finished; }

Q_SIGNALS:
    // While the path runs the window says that it is saving.
    void started();
    void finished();

private:
    // False when the bound passed first.
    QCoro::Task<bool> bounded(Step step);

    ai::AiRunLog &m_log;
    Clock &m_clock;
    bool m_started = false;
    Lifetime m_lifetime;
    bool m_finished = false;
};

} // namespace tolvi::app
