// The assistant's host over a real router: which sheet, review or screen a
// request's states bring up, the floating bars and their column, and the
// snack bars of the request's notices.

#include "aiuifixture.h"

#include "shell/ui/snackbar.h"

#include <QVariantAnimation>

using namespace aiuitest;

namespace {

// Adds to the shared UI fixture a scripted project run, a click on the sheet's Send button and a
// look at the current snack bar. Tests set the state through compose and the fakes, then read the
// result from the cubit, the router and the host's bars.
class AiHostTest : public AiUiTest
{
protected:
    // A project run that gives `changeset` once the fake clock passed 20 s.
    void scriptProject(std::optional<data::Changeset> changeset, bool wait = false, bool fail = false)
    {
        // The coroutine reads its captures through the closure it was called on, so
        // service->project must not be replaced while a run is suspended in the sleep.
        service->project = [this, changeset, wait, fail]() -> QCoro::Task<ProjectOutcome> {
            // The sleep runs on the fake clock, so the run stays in its Running phase until a test
            // advances the clock past 20 s.
            if (wait) {
                auto sleeping = clock.sleep(20s);
                co_await sleeping;
            }
            // Checked after the sleep, so with both flags set the run first shows as running and
            // fails later, when the sheet may already be closed.
            if (fail)
                throw LlmException(u"The AI service is busy. Try again in a minute."_s, 503);
            ProjectOutcome outcome;
            outcome.result.turns = 2;
            outcome.changeset = changeset;
            co_return outcome;
        };
    }
    // A failed ASSERT leaves this helper but not the test that called it; the caller's own wait
    // then reports that nothing was sent.
    void sendFromSheet()
    {
        auto *send = find<QPushButton>(u"ai.send"_s);
        ASSERT_NE(send, nullptr);
        ASSERT_TRUE(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
    }
    QString snackText() const
    {
        // With no snack bar up the text is empty, which lets waitUntil poll this safely before the
        // bar appears.
        shell::SnackBar *bar = shell::SnackBarArea::of(window.get()).current();
        return bar ? bar->text() : QString();
    }
};

TEST_F(AiHostTest, ANewRequestOpensTheSheetEvenAfterAResultButTypingDoesNot)
{
    compose(paragraph(u"tighten this"_s));
    AiRequestSheet *first = sheet();
    QTest::keyClicks(first->field()->editor(), u" more"_s);
    settle();
    EXPECT_EQ(cubit->state().text, u"tighten this more"_s);
    // Typing changes the text in the state but is not a new request, so no second sheet may be
    // stacked on the first.
    EXPECT_EQ(window->findChildren<AiRequestSheet *>().size(), 1) << "typing keeps the seq";

    server.replace("POST", "/chat/completions", openAiReply(u"Tom said the Mill would not last."_s));
    sendFromSheet();
    // The phase changes first and the sheet and route follow, so the two are waited for one after
    // the other.
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Proposal; }));
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr && router->path() == u"/write"; }))
        << "a proposal closes the sheet and goes to the Write screen";
    // The bar may have begun to show in the moment before the move to Write;
    // on a loaded machine its folding away is still under way here.
    EXPECT_TRUE(waitUntil([&] { return bar(u"ai.ready"_s) == nullptr; }));
    settle();
    EXPECT_EQ(bar(u"ai.ready"_s), nullptr) << "no proposal bar on the Write screen";
    // The proposal is still pending; leaving the Write screen is enough to bring its bar up.
    router->go(u"/projects"_s);
    settle();
    ASSERT_NE(bar(u"ai.ready"_s), nullptr);
    EXPECT_EQ(bar(u"ai.ready"_s)->detailLabel()->accessibleName(), u"A suggestion is ready"_s);

    // Composing again while the proposal is still open counts as a new request, so the sheet must
    // return even though no one dismissed the old result.
    compose(paragraph(u"now this"_s));
    EXPECT_NE(sheet(), nullptr) << "a new seq after a proposal opens the sheet";
}

TEST_F(AiHostTest, AChangesetWaitsForTheSheetAndTheReviewDismissesOnlyWhenApplied)
{
    scriptProject(changesetOf(1));
    compose(projectWide(u"summarise every chapter"_s));
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return router->path() == u"/changeset"; })) << "the review follows the sheet's close";
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(host->isReviewOpen());
    EXPECT_EQ(bar(u"ai.ready"_s), nullptr) << "no ready bar over the review";
    // jq filters the logged events; the review must have been logged once, with its single change.
    EXPECT_EQ(jq(u"select(.event == \"review opened\") | .items"_s), "1");

    // Another attempt chosen on the review screen changes seq: nothing is pushed again.
    QWidget *review = router->topPage();
    // The same review page must stay on top, hence the comparison of page pointers rather than of
    // paths.
    cubit->selectChangeset(0);
    settle();
    EXPECT_EQ(router->topPage(), review);

    // The value popped with the page says whether the changes were applied. False keeps the
    // changeset, so the ready bar comes back and can open the review again; true, further down,
    // dismisses the request and returns it to Idle.
    router->pop(false);
    ASSERT_TRUE(waitUntil([&] { return !host->isReviewOpen(); }));
    settle();
    EXPECT_EQ(cubit->state().phase, AiPhase::Changeset);
    ASSERT_NE(bar(u"ai.ready"_s), nullptr);
    EXPECT_EQ(bar(u"ai.ready"_s)->detailLabel()->accessibleName(), u"Ready to review: 1 change"_s);
    EXPECT_EQ(jq(u"select(.event == \"review closed\") | [.phase, .applied]"_s), R"(["changeset",false])");

    QTest::mouseClick(bar(u"ai.ready"_s)->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return router->path() == u"/changeset"; }));
    router->pop(true);
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Idle; })) << "applied: dismissed";
    // The filter runs over the whole log, so both closings appear, one per line and in order:
    // first unapplied, then applied.
    EXPECT_EQ(jq(u"select(.event == \"review closed\") | .applied"_s), "false\ntrue");
}

TEST_F(AiHostTest, AnInlineChangesetShowsNoBarAndOpensNoReview)
{
    scriptProject(changesetOf(2));
    AiStart start = projectWide(u"branch out from this idea"_s);
    // The tag marks the result as one shown in place, at the idea it came from. It is what makes
    // this run differ from the one in the test above.
    start.inlineTag = u"mindmap:idea-1"_s;
    compose(start);
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Changeset; }));
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    // A longer settle gives a bar or review that should not come time to appear before its absence
    // is checked.
    settle(50);
    EXPECT_EQ(router->path(), u"/projects"_s);
    EXPECT_EQ(bar(u"ai.ready"_s), nullptr);
    EXPECT_TRUE(jq(u"select(.event == \"review opened\")"_s).isEmpty());
}

TEST_F(AiHostTest, TheRunningBarHidesUnderTheSheetAndAFailureInTheBackgroundOpensIt)
{
    // No changeset, with both wait and fail set: the run hangs on the fake clock and throws once
    // that moves on.
    scriptProject(std::nullopt, true, true);
    compose(projectWide(u"summarise every chapter"_s));
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
    settle();
    EXPECT_EQ(bar(u"ai.running"_s), nullptr) << "hidden while the sheet shows";

    // Closing the sheet during a run does not cancel it. The running bar takes over, and a notice
    // tells the writer where to look.
    closeSheetByEscape();
    EXPECT_EQ(cubit->state().phase, AiPhase::Running) << "closing while running keeps the run";
    ASSERT_NE(bar(u"ai.running"_s), nullptr);
    EXPECT_EQ(bar(u"ai.running"_s)->titleLabel()->accessibleName(), u"summarise every chapter"_s);
    EXPECT_EQ(snackText(), u"Still working on it (the bar at the bottom shows it). The result opens when it\u2019s ready."_s);
    EXPECT_EQ(shell::SnackBarArea::of(window.get()).current()->action(), nullptr) << "Undo only after an accept";
    EXPECT_FALSE(cubit->state().notice) << "the notice is cleared once shown";

    QTest::mouseClick(bar(u"ai.running"_s)->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    settle();
    EXPECT_EQ(bar(u"ai.running"_s), nullptr);
    // Closed a second time so that the failure below arrives with no sheet on screen.
    closeSheetByEscape();

    // The run fails while no sheet shows: the sheet comes back with the error.
    clock.advance(21s);
    // 21 s is past the 20 s sleep, so the scripted run wakes and throws its 503 error.
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Failed; })) << int(cubit->state().phase);
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    settle();
    ASSERT_NE(find(u"ai.error"_s), nullptr);
    // The sheet must show the state's own error text, not wording of its own.
    EXPECT_EQ(cubit->state().error, find(u"ai.error"_s)->findChild<QLabel *>()->text());
    EXPECT_EQ(bar(u"ai.running"_s), nullptr);
}

TEST_F(AiHostTest, AnAcceptedSuggestionsNoticeOffersUndoToTheEditor)
{
    compose(paragraph(u"tighten this"_s));
    server.replace("POST", "/chat/completions", openAiReply(u"Tom said the Mill would not last another flood."_s));
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Proposal; }));
    // Accepts through the cubit, without the editor's controls, so the notice is shown to come
    // from the state change alone.
    cubit->acceptProposal();
    ASSERT_TRUE(waitUntil([&] { return snackText() == u"Suggestion accepted. Undo puts your words back."_s; }));
    shell::SnackBar *snack = shell::SnackBarArea::of(window.get()).current();
    EXPECT_EQ(snack->objectName(), u"ai.snack"_s);
    ASSERT_NE(snack->action(), nullptr);
    EXPECT_EQ(snack->action()->objectName(), u"ai.snack.undo"_s);
    QTest::mouseClick(snack->action(), Qt::LeftButton);
    // Exactly one event: accepting put nothing in this list, and the Undo click asks the editor to
    // undo instead of changing the text itself.
    ASSERT_EQ(editorEvents.size(), 1);
    EXPECT_TRUE(std::holds_alternative<editor::EditorUndoRequested>(editorEvents.front()));
}

TEST_F(AiHostTest, AProposalForAnotherDocumentOpensItInTheEditor)
{
    compose(paragraph(u"tighten this"_s));
    // Changed after compose, so the request still belongs to the scene while the editor reports
    // another document as open.
    editor.openDoc = u"other"_s; // the writer moved on while it ran
    server.replace("POST", "/chat/completions", openAiReply(u"Tom said the Mill would not last another flood."_s));
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return router->path() == u"/write"; }));
    ASSERT_EQ(editorEvents.size(), 1);
    const auto *open = std::get_if<editor::EditorOpenRequested>(&editorEvents.front());
    ASSERT_NE(open, nullptr);
    // The document to open comes from the request, not from what the editor shows now. No cursor
    // and no restore are asked for.
    EXPECT_EQ(open->docId, id(NovelIds::scene));
    EXPECT_FALSE(open->restore);
    EXPECT_FALSE(open->cursor);
}

TEST_F(AiHostTest, ANoticeWithNoWindowShownIsClearedWithoutASnackBar)
{
    scriptProject(std::nullopt, true);
    compose(projectWide(u"summarise every chapter"_s));
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
    closeSheetByEscape();
    // Closing the sheet has already raised the background notice. Its snack bar is cleared here,
    // so the final check speaks only of the notice raised next.
    shell::SnackBarArea::of(window.get()).hideAll();
    window->hide();
    // Raises the notice by hand while the window is hidden. It has to be cleared all the same, or
    // it would stay in the state with nobody to show it.
    cubit->runningInBackground();
    settle();
    EXPECT_FALSE(cubit->state().notice);
    EXPECT_EQ(shell::SnackBarArea::of(window.get()).current(), nullptr);
}

TEST_F(AiHostTest, ClosingTheWindowWithTheSheetOpenDropsNothing)
{
    compose(paragraph(u"tighten this"_s));
    // A QPointer turns null when its object is destroyed, which proves that the sheet went down
    // with the window.
    QPointer<AiRequestSheet> open = sheet();
    window.reset(); // the application going down takes the window with the sheet
    settle();
    EXPECT_TRUE(open.isNull());
    // Destroying the sheet must not act like the writer closing it, so the typed request is still
    // there.
    EXPECT_EQ(cubit->state().phase, AiPhase::Composing) << "the close rule is the holders' own at shutdown";
}

TEST_F(AiHostTest, TheAudiobookBarTellsItsProgressAndHidesOnItsScreen)
{
    // One progress report and the detail line it should give. The percentage is cut, not rounded:
    // 3 of 8 is 37.5 and shows as 37%. A total of 0 gives no percentage, just the message if there
    // is one.
    struct Case
    {
        std::optional<QString> message;
        int done;
        int total;
        QString detail;
    };
    const Case cases[] = {
        {std::nullopt, 0, 0, u""_s},
        {std::nullopt, 3, 8, u"37%"_s},
        {u"Chapter 2"_s, 3, 8, u"Chapter 2 \u00b7 37%"_s},
        {u"Counting lines"_s, 0, 0, u"Counting lines"_s},
    };
    // The fake's fields are set directly, so the host learns of them only through changed().
    audiobook.isRunning = true;
    for (const Case &c : cases) {
        audiobook.line = c.message;
        audiobook.done = c.done;
        audiobook.total = c.total;
        audiobook.changed();
        settle();
        AiBar *b = bar(u"audiobook.running"_s);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->titleLabel()->accessibleName(), u"Audiobook"_s);
        EXPECT_EQ(b->detailLabel()->accessibleName(), c.detail);
    }
    QTest::mouseClick(bar(u"audiobook.running"_s)->secondaryButton(), Qt::LeftButton);
    // The fake counts the stop while its run stays marked as running, so the bar is still there
    // for the next click.
    EXPECT_EQ(audiobook.stops, 1);
    // The point lies on the bar's body, away from its buttons.
    QTest::mouseClick(bar(u"audiobook.running"_s), Qt::LeftButton, {}, QPoint(40, 30));
    ASSERT_TRUE(waitUntil([&] { return router->path() == u"/audiobook"; })) << "the rest of the bar runs Show";
    settle();
    EXPECT_EQ(bar(u"audiobook.running"_s), nullptr) << "hidden on its own screen";
    router->pop();
    settle();
    EXPECT_NE(bar(u"audiobook.running"_s), nullptr);
}

TEST_F(AiHostTest, TheColumnKeepsItsWidthMarginsAndOrderAtEveryWindowWidth)
{
    // The run waits on a clock that this test never advances, so the request bar stays up at all
    // three widths.
    scriptProject(std::nullopt, true);
    compose(projectWide(u"summarise every chapter"_s));
    sendFromSheet();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
    closeSheetByEscape();
    audiobook.isRunning = true;
    audiobook.changed();
    for (const int width : {400, 900, 1600}) {
        window->resize(width, 700);
        settle(30);
        QWidget *view = router->view();
        const QRect column = host->geometry();
        // The column leaves 32 pixels free until it reaches its cap: a view 400 wide gives 368,
        // and from 592 on it stays at 560.
        EXPECT_EQ(column.width(), std::min(560, view->width() - 32)) << width;
        EXPECT_EQ(column.center().x(), view->rect().center().x()) << width;
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so
        // the extra 1 yields the true gap of 88.
        EXPECT_EQ(view->height() - column.bottom() - 1, 88) << width;
        const QRect top = host->audiobookSlot()->geometry();
        const QRect request = host->requestSlot()->geometry();
        // No workflow is running, and its empty slot must take no room between the other two.
        EXPECT_EQ(host->workflowSlot()->height(), 0);
        EXPECT_LT(top.bottom(), request.top()) << "audiobook above the request bar";
        EXPECT_EQ(top.height() - host->audiobookSlot()->bar()->height(), 8) << "8 under the audiobook bar";
        // The request bar comes last and ends on the column's last row, with no gap below it as
        // the audiobook slot has.
        EXPECT_EQ(request.bottom(), column.height() - 1);
        EXPECT_GE(host->audiobookSlot()->bar()->geometry().left(), 0);
    }
}

TEST_F(AiHostTest, BarsAnimateTheirHeightOnlyWithMotionOn)
{
    audiobook.isRunning = true;
    audiobook.changed();
    settle();
    EXPECT_EQ(host->audiobookSlot()->animation(), nullptr) << "motion off: at once";
    // The height with motion off serves as the measure for the animated run below.
    const int shown = host->audiobookSlot()->height();
    EXPECT_EQ(shown, host->audiobookSlot()->targetHeight());
    EXPECT_GT(shown, 8);
    audiobook.isRunning = false;
    audiobook.changed();
    // Checked without settling: with motion off the bar has to fold away within changed() itself.
    EXPECT_EQ(host->audiobookSlot()->height(), 0);

    shell::Motion::setSource([] { return std::optional<bool>(true); });
    audiobook.isRunning = true;
    audiobook.changed();
    QVariantAnimation *animation = host->audiobookSlot()->animation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 220);
    EXPECT_EQ(animation->easingCurve(), shell::Motion::easeOutCubic());
    // Paused and then moved by hand with setCurrentTime, so the heights do not depend on how fast
    // the machine runs.
    animation->pause();
    animation->setCurrentTime(0);
    EXPECT_EQ(host->audiobookSlot()->height(), 0);
    animation->setCurrentTime(110);
    // 110 of 220 ms is half time. A cubic ease-out has then covered 1 - 0.5³ = 0.875 of the way,
    // so the height lies between half and full.
    const int half = host->audiobookSlot()->height();
    EXPECT_GT(half, shown / 2) << "ease-out: past half way at half time";
    EXPECT_LT(half, shown);
    EXPECT_EQ(host->geometry().height(), half) << "the column follows the bar";
    animation->setCurrentTime(220);
    EXPECT_EQ(host->audiobookSlot()->height(), shown);
}

} // namespace
