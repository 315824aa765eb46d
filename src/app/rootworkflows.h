#pragma once

#include <functional>
#include <memory>

namespace tolvi::data {
struct AppSettings;
class PlanRepository;
} // namespace tolvi::data
namespace tolvi::plan {
class StepsCubit;
class WorkflowCubit;
} // namespace tolvi::plan

namespace tolvi::ai {
class AiMarksRepositoryPort;
}

namespace tolvi::app {

struct AppServices;

// The workflows' part of the root until the root state wires every holder:
// the plan repository, the story steps store and holder, the workflow tasks
// over the AI service stand-in and the root's AI marks store, and the runner. The editor is
// not in the root yet, so no document is open for the tasks to save or
// reopen; no voice libraries are handed over, so every character counts as
// without a voice and the voice designer says it is not available. UI
// thread; the services outlive it.
class RootWorkflows
{
public:
    // The marks store must outlive this.
    RootWorkflows(AppServices &services, ai::AiMarksRepositoryPort &marks,
                  std::function<data::AppSettings()> settings);
    ~RootWorkflows();

    plan::WorkflowCubit &cubit();
    // The story steps holder the tasks record their runs in; the Plan tab and
    // the Steps screen follow the same one.
    plan::StepsCubit &steps();
    // The plan repository the tasks write through; the root's other users
    // share it.
    data::PlanRepository &plan();
    // Closes the runner, then the steps holder.
    void close();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tolvi::app
