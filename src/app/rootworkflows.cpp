#include "rootworkflows.h"

#include "appservices.h"
#include "platformservices.h"
#include "standins/aistandins.h"

#include "ai/airunlog.h"
#include "data/appsettings.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/editordocumentport.h"
#include "plan/appworkflowtasks.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"
#include "plan/workflowcubit.h"
#include "voices/voicestudioport.h"

namespace tolvi::app {

namespace {

// No document is open while the editor is not in the root: nothing waits to
// be saved, and nothing needs reopening.
class NoOpenDocument : public editor::EditorDocumentPort
{
public:
    std::optional<QString> openDocId() const override { return std::nullopt; }
    QCoro::Task<void> reload(QString) override { co_return; }
    QCoro::Task<void> flush() override { co_return; }
};

} // namespace

struct RootWorkflows::Parts
{
    Parts(AppServices &s, ai::AiMarksRepositoryPort &marks, std::function<data::AppSettings()> settings)
        : plan(*s.session, *s.projectRepo)
        , stepsStore(*s.session, plan)
        , steps(stepsStore, plan, *s.session)
        , ai(*s.session, [settings] { return settings().aiMode; },
             [](const QString &) { return std::optional<format::DocumentText>(); })
        , tasks({ai, *s.session, *s.db, *s.projectRepo, plan, steps, settings, editor, marks,
                 s.platform ? s.platform->studio.get() : nullptr, nullptr, [] {}, [] {},
                 s.platform && s.platform->runLog ? *s.platform->runLog : noLog})
        , cubit(tasks)
    {
    }

    ai::AiRunLog noLog{std::nullopt, ai::AiRunLog::defaultMaxBytes};
    data::PlanRepository plan;
    plan::StepsRepository stepsStore;
    plan::StepsCubit steps;
    AiServiceStandIn ai;
    NoOpenDocument editor;
    plan::AppWorkflowTasks tasks;
    plan::WorkflowCubit cubit;
};

RootWorkflows::RootWorkflows(AppServices &services, ai::AiMarksRepositoryPort &marks,
                             std::function<data::AppSettings()> settings)
    : m(std::make_unique<Parts>(services, marks, std::move(settings)))
{
}

RootWorkflows::~RootWorkflows() = default;

plan::WorkflowCubit &RootWorkflows::cubit() { return m->cubit; }

data::PlanRepository &RootWorkflows::plan() { return m->plan; }

plan::StepsCubit &RootWorkflows::steps() { return m->steps; }

void RootWorkflows::close()
{
    m->cubit.close();
    m->steps.close();
}

} // namespace tolvi::app
