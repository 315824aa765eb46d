#pragma once

#include "plan/aiworkflow.h"
#include "plan/ai/appworkflowtasks.h"

#include "common/canceltoken.h"
#include "common/state/cubit.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::plan {

struct WorkflowState
{
    // None when no run is in progress.
    std::optional<AiWorkflow> running;
    // What the run is doing now.
    std::optional<QString> doing;
    // The lines of finished steps, oldest first.
    QStringList log;
    // Why the last run ended badly, or why it did not start.
    std::optional<QString> error;
    // The end line of the last run.
    std::optional<QString> finished;
    // Stop was pressed and the run has not ended yet.
    bool stopping = false;

    template<typename T>
    using Set = std::optional<std::function<std::optional<T>()>>;
    WorkflowState copyWith(Set<AiWorkflow> newRunning = std::nullopt, Set<QString> newDoing = std::nullopt,
                           std::optional<QStringList> newLog = std::nullopt, Set<QString> newError = std::nullopt,
                           Set<QString> newFinished = std::nullopt, std::optional<bool> newStopping = std::nullopt) const;

    bool operator==(const WorkflowState &) const = default;
};

// The runner of the unattended AI workflows: one run at a time, each step
// through the tasks, the writer's progress lines, and how a run ends (done,
// stopped, not started). The run's one cancel token goes with every AI
// request and voice design of the run; Stop and close act only through it,
// and the jobs test it before and after every step that talks to the AI, so
// a step that ends after Stop never logs its line.
//
// A run outlives nothing: once the holder is closed (or destroyed) a run in
// progress ends at its next stop test and publishes nothing more. UI thread;
// the tasks must outlive the holder.
class WorkflowCubit : public Cubit<WorkflowState>
{
public:
    explicit WorkflowCubit(AppWorkflowTasks &tasks);
    ~WorkflowCubit() override;

    // Completes when the run has ended; does nothing while a run, or the
    // check before one, is in progress.
    QCoro::Task<void> run(AiWorkflow workflow, QString thoughts = {}, bool voicing = true);
    void stop();
    // Clears the last run's result when no run is in progress.
    void dismiss();
    QCoro::Task<std::optional<QString>> whyNot(AiWorkflow workflow);
    QCoro::Task<bool> needsSynopsis();
    void close() override;

    static QString scenesStuck(const QString &title);

private:
    class Runner;
    std::shared_ptr<Runner> m_runner;
};

} // namespace tolvi::plan
