#pragma once

#include <functional>
#include <memory>

namespace tolvi::ai {
class AiMarksRepositoryPort;
class AiServicePort;
} // namespace tolvi::ai
namespace tolvi::data {
struct AppSettings;
class PlanRepository;
} // namespace tolvi::data
namespace tolvi::editor {
class EditorDocumentPort;
}
namespace tolvi::plan {
class StepsCubit;
class WorkflowCubit;
} // namespace tolvi::plan
namespace tolvi::voicelib {
class VoiceLibraries;
}

namespace tolvi::app {

struct AppServices;

// The workflows' part of the root: the workflow tasks over the root's AI
// service, marks store, editor, story steps and voice libraries, and the
// runner. UI thread; the services and everything in
// Inputs outlive it.
class RootWorkflows
{
public:
    struct Inputs
    {
        data::PlanRepository &plan;
        // The story steps holder the tasks record their runs in.
        plan::StepsCubit &steps;
        ai::AiServicePort &ai;
        ai::AiMarksRepositoryPort &marks;
        editor::EditorDocumentPort &editor;
        // None without a voice studio.
        voicelib::VoiceLibraries *libraries = nullptr;
        // After a synopsis was written: the binder restarts and the editor
        // reloads its AI marks.
        std::function<void()> afterSynopsis;
        // After voices were made: the voices and the plan notes reload.
        std::function<void()> afterVoices;
    };

    RootWorkflows(AppServices &services, Inputs inputs, std::function<data::AppSettings()> settings);
    ~RootWorkflows();

    plan::WorkflowCubit &cubit();
    // Closes the runner.
    void close();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tolvi::app
