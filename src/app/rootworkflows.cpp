/*
 * Builds the workflow tasks from the application's services and runs a cubit over them, both kept
 * behind one private pointer. Callers reach the cubit through the accessor, and closing passes
 * straight to it.
 */
#include "rootworkflows.h"

#include "appservices.h"
#include "platformservices.h"

#include "ai/values/airunlog.h"
#include "data/appsettings.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "plan/ai/appworkflowtasks.h"
#include "plan/ai/workflowcubit.h"
#include "voices/voicestudioport.h"

namespace tolvi::app {

struct RootWorkflows::Parts
{
    Parts(AppServices &s, Inputs in, std::function<data::AppSettings()> settings)
        : tasks({in.ai, *s.session, *s.db, *s.projectRepo, in.plan, in.steps, settings, in.editor, in.marks,
                 s.platform ? s.platform->studio.get() : nullptr, in.libraries, std::move(in.afterSynopsis),
                 std::move(in.afterVoices), s.platform && s.platform->runLog ? *s.platform->runLog : noLog})
        , cubit(tasks)
    {
    }

    // Used when there is no platform or no run log. It is declared first because members are built
    // in declaration order: the tasks take this log, and the cubit takes the tasks.
    ai::AiRunLog noLog{std::nullopt, ai::AiRunLog::defaultMaxBytes};
    plan::AppWorkflowTasks tasks;
    plan::WorkflowCubit cubit;
};

RootWorkflows::RootWorkflows(AppServices &services, Inputs inputs, std::function<data::AppSettings()> settings)
    : m(std::make_unique<Parts>(services, std::move(inputs), std::move(settings)))
{
}

// Parts is complete only here, and unique_ptr needs that to delete it.
RootWorkflows::~RootWorkflows() = default;

plan::WorkflowCubit &RootWorkflows::cubit() { return m->cubit; }

void RootWorkflows::close()
{
    m->cubit.close();
}

} // namespace tolvi::app
