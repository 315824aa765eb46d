// The workflow bar of the assistant's host over the real workflow runner, its
// tasks and the scripted AI service of the workflows' tests.

#include "../../plan/workflows/workflowfixture.h"
#include "aiuifixture.h"

using namespace aiuitest;

namespace {

// Starts a draft-scenes run through the workflow cubit, holds it open, and checks the host's bar
// against the run's state. The run gets one draft entry and one held scene step, so the bar can be
// compared with the state, hidden by a visit to /workflows, found again after the pop, and used to
// stop the run. The cubit is handed over in SetUp before the window is made, and settle() comes
// before the checks that read redrawn widgets.
class AiHostWorkflowTest : public AiUiFixture<WorkflowProject>
{
protected:
    void SetUp() override
    {
        AiUiFixture::SetUp();
        workflows = &(this->WorkflowProject::cubit);
        makeWindow();
    }
};

TEST_F(AiHostWorkflowTest, TheWorkflowBarShowsTheRunItsLineAndStopsIt)
{
    const QStringList ids = setDraft({{u"Arrival"_s, u"She arrives."_s, {}}});
    // The held step leaves the scene unanswered, so the run is still going through the navigation
    // checks and ends when the bar's second button stops it.
    ai.sceneSteps.push_back(doubles::Step<ProjectOutcome>::hold());
    bool ended = false;
    EXPECT_EQ(bar(u"workflow.running"_s), nullptr);
    startRun(WorkflowProject::cubit, plan::AiWorkflow::DraftScenes, &ended);
    ASSERT_TRUE(waitUntil([&] { return !ai.sceneWrites.isEmpty(); }));
    settle();
    AiBar *b = bar(u"workflow.running"_s);
    ASSERT_NE(b, nullptr);
    const plan::WorkflowState &s = WorkflowProject::cubit.state();
    EXPECT_EQ(b->titleLabel()->accessibleName(), plan::labelOf(plan::AiWorkflow::DraftScenes));
    EXPECT_EQ(b->detailLabel()->accessibleName(), s.doing.value_or(QString()));
    EXPECT_FALSE(b->detailLabel()->accessibleName().isEmpty());

    QTest::mouseClick(b->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return router->path() == u"/workflows"; }));
    settle();
    EXPECT_EQ(bar(u"workflow.running"_s), nullptr) << "hidden on the Workflows screen";
    router->pop();
    settle();
    ASSERT_NE(bar(u"workflow.running"_s), nullptr);

    QTest::mouseClick(bar(u"workflow.running"_s)->secondaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    settle();
    EXPECT_EQ(WorkflowProject::cubit.state().finished, u"Draft all scenes: stopped"_s);
    EXPECT_EQ(bar(u"workflow.running"_s), nullptr);
}

} // namespace
