/*
 * Clicks through the Workflows screen as a user would and checks its buttons, confirm dialog,
 * progress card and summary card against the cubit's state. A run goes through clickRun, which
 * opens the dialog, and confirmRun, which starts it; held AI steps then freeze the run midway so
 * that the screen can be looked at. Run buttons stay disabled until the screen has its reasons, so
 * the tests wait for hasReasons before clicking.
 */
#include "screenfixture.h"

#include "data/printers.h"

#include "shell/ui/safetextfield.h"
#include "shell/ui/tolviswitch.h"

#include <QPlainTextEdit>

using namespace tolvi;
using namespace tolvi::test;
using plan::AiWorkflow;
using plan::WorkflowState;

namespace {

QByteArray line(const char *text) { return QByteArray(text) + '\n'; }

// Gives an empty string for a null pointer or a widget that is no label, so a missing widget shows
// up as a failed comparison and not as a crash.
QString textOf(const QWidget *w)
{
    const auto *label = qobject_cast<const QLabel *>(w);
    return label ? label->text() : QString();
}

class WorkflowsScreenTest : public WorkflowScreenTest
{
protected:
    // One character without a voice, a scene to draft and a dialogue scene
    // to tag: every workflow can run.
    QStringList everythingWaiting()
    {
        character(u"Ada"_qs);
        return setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}, {u"Talk"_qs, {}, line("“Hi,” she said.")}});
    }
    void clickRun(AiWorkflow w)
    {
        ASSERT_TRUE(runOf(w)->isEnabled());
        QTest::mouseClick(runOf(w), Qt::LeftButton);
        QTRY_VERIFY(dialog() && dialog()->isVisible());
    }
    void confirmRun()
    {
        auto *run = find<QPushButton>(u"workflows.confirm.run"_qs);
        ASSERT_TRUE(run);
        QTest::mouseClick(run, Qt::LeftButton);
        // The dialog may be gone or merely hidden once it is closed, and either will do.
        QTRY_VERIFY(!dialog() || !dialog()->isVisible());
    }
};

TEST_F(WorkflowsScreenTest, RunButtonsWaitForTheReasonsAndEveryRun)
{
    const QStringList ids = everythingWaiting();
    // The speaker-tag check flushes the editor: held, the reasons wait.
    editor.holdFlush = true;
    // With the flush held the screen cannot finish its reasons, so no button may be enabled yet,
    // even though all four workflows have work waiting.
    openScreen();
    settle();
    EXPECT_FALSE(screen->hasReasons());
    EXPECT_TRUE(enabledRuns().isEmpty());
    editor.holdFlush = false;
    editor.releaseFlush();
    QTRY_VERIFY(screen->hasReasons());
    EXPECT_EQ(enabledRuns(), (QStringList{u"voices"_qs, u"draftScenes"_qs, u"tagSpeakers"_qs, u"autoBook"_qs}));
    EXPECT_FALSE(find(u"workflows.progress"_qs)->isVisible());

    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    clickRun(AiWorkflow::DraftScenes);
    // An empty name matches any label, so this is the first one found in the dialog, its title.
    EXPECT_EQ(textOf(dialog()->findChild<QLabel *>(QString(), Qt::FindChildrenRecursively)), u"Run Draft all scenes?"_qs);
    // The thoughts field and the voicing switch belong to the Auto-book dialog and must not show
    // up for other workflows.
    EXPECT_FALSE(find(u"workflows.thoughts"_qs));
    EXPECT_FALSE(find(u"workflows.voicing"_qs));
    confirmRun();
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    // One run blocks all four buttons, not just its own.
    EXPECT_TRUE(enabledRuns().isEmpty());
    EXPECT_TRUE(find(u"workflows.progress"_qs)->isVisible());
    EXPECT_TRUE(find(u"workflows.spinner"_qs)->isVisible());
    auto *stop = find<QPushButton>(u"workflows.stop"_qs);
    EXPECT_TRUE(stop->isVisible() && stop->isEnabled());
    EXPECT_EQ(textOf(find(u"workflows.doing"_qs)), u"Writing “Arrival” (1 of 1)"_qs);

    // The held scene request ends on the stop itself, with no ai.release(). The voice description
    // in the next test behaves differently.
    cubit.stop();
    QTRY_VERIFY(!cubit.state().running);
    // The ended card stays with its mark, end line and error until Clear.
    settle();
    EXPECT_TRUE(find(u"workflows.progress"_qs)->isVisible());
    EXPECT_FALSE(find(u"workflows.spinner"_qs)->isVisible());
    EXPECT_EQ(textOf(find(u"workflows.finished"_qs)), u"Draft all scenes: stopped"_qs);
    EXPECT_FALSE(find(u"workflows.error"_qs)->isVisible());
    // Nothing was written before the stop, so all four workflows have work again. The buttons come
    // back a little later, which is why the count is polled.
    QTRY_COMPARE(enabledRuns().size(), 4);
    QTest::mouseClick(find<QPushButton>(u"workflows.dismiss"_qs), Qt::LeftButton);
    EXPECT_FALSE(find(u"workflows.progress"_qs)->isVisible());
    // Clear resets the cubit to its starting state and does not merely hide the card.
    EXPECT_EQ(cubit.state(), WorkflowState{});
    Q_UNUSED(ids);
}

TEST_F(WorkflowsScreenTest, StopShowsStoppingAndIsDisabled)
{
    character(u"Ada"_qs);
    ai.voiceSteps.push_back(doubles::Step<std::pair<QString, QString>>::hold());
    openScreen();
    QTRY_VERIFY(screen->hasReasons());
    clickRun(AiWorkflow::Voices);
    confirmRun();
    QTRY_VERIFY(!ai.voiceAsks.isEmpty());
    auto *stop = find<QPushButton>(u"workflows.stop"_qs);
    QTest::mouseClick(stop, Qt::LeftButton);
    // The voice description takes no token, so the run waits for it.
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(stop->isVisible());
    EXPECT_EQ(textOf(find(u"workflows.doing"_qs)), u"Stopping…"_qs);
    // The held description now gets its answer, but the run was stopped in the meantime: it ends
    // as stopped, logs no line and designs no voice.
    ai.voiceSteps.push_back(value(std::pair{u"Bright."_qs, u"Hi."_qs}));
    ai.release();
    QTRY_VERIFY(!cubit.state().running);
    EXPECT_EQ(cubit.state().finished, u"Placeholder voices: stopped"_qs);
    EXPECT_TRUE(cubit.state().log.isEmpty());
    EXPECT_TRUE(studio.designer.designs.isEmpty());
}

TEST_F(WorkflowsScreenTest, TheLogShowsItsNewestTwelveLines)
{
    openScreen();
    auto *progress = find<plan::ui::WorkflowProgress>(u"workflows.progress"_qs);
    // Twelve lines just fit and thirteen are one too many. The state is set on the card directly,
    // without a run, and the same card is used twice, so the second round also shows that old
    // lines are replaced.
    for (int lines : {12, 13}) {
        SCOPED_TRACE(lines);
        WorkflowState s;
        s.finished = u"Draft all scenes: stopped"_qs;
        s.error = u"The scene “B”: Too long."_qs;
        for (int i = 1; i <= lines; ++i)
            s.log << u"Line %1"_qs.arg(i);
        progress->setState(s);
        EXPECT_EQ(textOf(find(u"workflows.log.0"_qs)), u"✓ Line %1"_qs.arg(lines));
        EXPECT_EQ(textOf(find(u"workflows.log.11"_qs)), u"✓ Line %1"_qs.arg(lines - 11));
        EXPECT_FALSE(find(u"workflows.log.12"_qs));
        if (lines == 12)
            EXPECT_FALSE(find(u"workflows.log.more"_qs));
        else
            EXPECT_EQ(textOf(find(u"workflows.log.more"_qs)), u"… and 1 more"_qs);
        EXPECT_EQ(textOf(find(u"workflows.error"_qs)), u"The scene “B”: Too long."_qs);
        EXPECT_EQ(find(u"workflows.error"_qs)->palette().color(QPalette::WindowText),
                  shell::tolviColor(shell::TolviThemeX::colors().accent));
    }
}

TEST_F(WorkflowsScreenTest, TheAutoBookDialogAsksForThoughtsOnlyWithoutASynopsis)
{
    setDraft({});
    // Failing the first request ends the run early, so that exactly one request is left to look
    // at.
    ai.projectSteps.push_back(doubles::Step<ai::ProjectOutcome>::failure(ai::LlmException(u"Stopped here."_qs)));
    openScreen();
    QTRY_VERIFY(screen->hasReasons());
    clickRun(AiWorkflow::AutoBook);
    auto *thoughts = find<shell::SafeTextField>(u"workflows.thoughts"_qs);
    ASSERT_TRUE(thoughts);
    EXPECT_TRUE(thoughts->isMultiline());
    EXPECT_TRUE(find<shell::TolviSwitch>(u"workflows.voicing"_qs)->isChecked());
    // The keys go to the inner editor, which is the widget that takes the typing.
    QTest::keyClicks(thoughts->editor(), u"A keeper of a lighthouse"_qs);
    confirmRun();
    QTRY_VERIFY(!cubit.state().running && cubit.state().finished);
    ASSERT_EQ(ai.projectRequests.size(), 1);
    EXPECT_TRUE(ai.projectRequests[0].text.contains(u"A keeper of a lighthouse"_qs)) << ai.projectRequests[0].text.toStdString();

    // With the Synopsis done: no thoughts field, the switch on; turned off,
    // the run leaves voices out.
    writeNote(plan::StepNote::Synopsis, u"A keeper finds a ship."_qs);
    writeNote(plan::StepNote::Style, u"Tense: past tense."_qs);
    writeNote(plan::StepNote::Outline, u"1. The ship."_qs);
    character(u"Ada"_qs);
    setDraft({{u"Arrival"_qs, u"She arrives."_qs, line("Written.")}});
    // Empty answers would fail a planning step, while a check accepts them as "No answer.", so the
    // run can only reach its end if the planning steps are skipped.
    for (int i = 0; i < 4; ++i)
        ai.projectSteps.push_back(value(nothing()));
    QTRY_VERIFY(runOf(AiWorkflow::AutoBook)->isEnabled());
    clickRun(AiWorkflow::AutoBook);
    EXPECT_FALSE(find(u"workflows.thoughts"_qs));
    auto *voicing = find<shell::TolviSwitch>(u"workflows.voicing"_qs);
    ASSERT_TRUE(voicing);
    EXPECT_TRUE(voicing->isChecked());
    QTest::mouseClick(voicing, Qt::LeftButton);
    EXPECT_FALSE(voicing->isChecked());
    confirmRun();
    QTRY_COMPARE(cubit.state().finished, u"Auto-book: done"_qs);
    EXPECT_TRUE(cubit.state().log.contains(u"Voices and speaker tags: left out"_qs));
}

TEST_F(WorkflowsScreenTest, ADismissedDialogStartsNothing)
{
    character(u"Ada"_qs);
    openScreen();
    QTRY_VERIFY(screen->hasReasons());
    clickRun(AiWorkflow::Voices);
    QTest::keyClick(dialog(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog() || !dialog()->isVisible());
    clickRun(AiWorkflow::Voices);
    // Escape was the first way out; a click on the scrim, near its corner and so away from the
    // dialog, is the second.
    QWidget *scrim = dialog()->scrim();
    ASSERT_TRUE(scrim);
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(4, 4));
    QTRY_VERIFY(!dialog() || !dialog()->isVisible());
    // Gives a run that was started by mistake time to show itself before the state is checked.
    settle(50);
    EXPECT_EQ(cubit.state(), WorkflowState{});
    EXPECT_TRUE(ai.voiceAsks.isEmpty());
}

TEST_F(WorkflowsScreenTest, LeavingTheScreenDuringItsRunComputesNoReasonsLater)
{
    const QStringList ids = setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}});
    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"She came at dusk."_qs})));
    openScreen();
    QTRY_VERIFY(screen->hasReasons());
    clickRun(AiWorkflow::DraftScenes);
    confirmRun();
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    // The cubit belongs to the fixture and not to the screen, so the run carries on without it.
    delete screen;
    // Counted after the screen is gone, so reads made for its earlier reasons don't blur the
    // difference.
    const qsizetype reads = ai.textReads.size();
    ai.release();
    QTRY_COMPARE(cubit.state().finished, u"Draft all scenes: done"_qs);
    settle(50);
    // The run's own last look at the scenes, and no reasons after it.
    EXPECT_EQ(ai.textReads.size(), reads + 1);
}

TEST_F(WorkflowsScreenTest, TheSummaryCardFollowsTheRun)
{
    const QStringList ids = setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}});
    auto *card = new plan::ui::WorkflowsSummaryCard(cubit, &window);
    window.layout()->addWidget(card);
    card->show();
    EXPECT_EQ(card->subtitle(), u"Placeholder voices, draft all scenes, tag speakers, auto-book"_qs);
    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    bool ended = false;
    // Starts the run on the cubit itself, since the card has no dialog to go through.
    startRun(cubit, AiWorkflow::DraftScenes, &ended);
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    EXPECT_EQ(card->subtitle(), u"Draft all scenes: Writing “Arrival” (1 of 1)"_qs);
    cubit.stop();
    QTRY_VERIFY(ended);
    EXPECT_EQ(card->subtitle(), u"Placeholder voices, draft all scenes, tag speakers, auto-book"_qs);
    // A run that has no line of its own yet still needs a subtitle, so the card falls back to
    // "working…".
    WorkflowState noLine;
    noLine.running = AiWorkflow::Voices;
    EXPECT_EQ(plan::ui::WorkflowsSummaryCard::subtitleOf(noLine), u"Placeholder voices: working…"_qs);
    // TearDown deletes only the screen, so the card has to go here, before the project under its
    // cubit is torn down.
    delete card;
    Q_UNUSED(ids);
}

} // namespace
