/*
 * Drives the real plan screen inside a test window and checks what it shows, stores and routes to.
 * A test prepares a project through the notes and mind map cubits, opens the screen over a bundle
 * of those holders, then clicks widgets found by key and reads back cubit state, router location
 * or the project's JSON. Much of the interface reacts through the event loop, so the helpers
 * settle events after acting and the tests wait for slower results. The wish for full width lives
 * in one static value on the home shell, which is why it is cleared around each test.
 */
#include "mindmapuifixture.h"

#include "fakeaiservice.h"
#include "fakeeditordocument.h"
#include "fakevoices.h"

#include "ai/values/airunlog.h"
#include "plan/ai/appworkflowtasks.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"
#include "plan/ui/mindmapbubbles.h"
#include "plan/ui/mindmaplist.h"
#include "plan/ui/noteslist.h"
#include "plan/ui/planscreen.h"
#include "plan/ai/workflowcubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/segmentedbutton.h"

#include <QLineEdit>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using plan::PlanScreen;

namespace {

// Adds to the mind map fixture what the whole screen needs: fake voices, and real steps and
// workflows cubits over a scripted AI service. The base supplies the project, notes, map,
// settings, router and window.
class PlanScreenTest : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        // Provided before a test builds its screen, so that widgets looking the voices up through
        // the tree get the fake.
        providers.provide<voicelib::VoicesCubitPort>(voices);
        // The flag is static and outlives a test, so a value left true by an earlier one would
        // make the full width checks depend on test order.
        shell::HomeShell::planWantsFullWidth().set(false);
    }
    void TearDown() override
    {
        shell::HomeShell::planWantsFullWidth().set(false);
        MindMapUiTest::TearDown();
    }

    // Builds a fresh bundle of pointers and references to the fixture's own members. The fixture
    // keeps ownership, so the members have to outlive the screen that receives them.
    plan::PlanDeps deps()
    {
        plan::PlanDeps d{notes, mindMap, settings};
        d.session = &session;
        d.voices = &voices;
        d.ai = &request;
        d.editor = editorBloc.get();
        d.workflows = &workflows;
        d.steps = &steps;
        return d;
    }
    // Puts a new screen in the fixture's window and lets its first events run. Project data a test
    // wants there from the start, such as seed() or a note, has to be made before this call.
    PlanScreen *open()
    {
        screen = new PlanScreen(deps());
        show(screen);
        settleEvents();
        return screen;
    }
    bool shown(const QString &key) const { return find(key) != nullptr; }
    // Answers the open prompt: checks its title (and hint), types, confirms.
    void answerPrompt(const QString &title, const QString &text, const QString &hint = {})
    {
        // The prompt appears some time after the click, hence the wait. An ASSERT that fails here
        // leaves only this helper, and the calling test goes on to its next statement.
        ASSERT_TRUE(waitUntil([&] { return find(u"prompt.field"_s) != nullptr; }));
        auto *dialog = find<shell::PromptDialog>(u"prompt"_s);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleLabel()->text(), title);
        // An empty hint means the caller doesn't care about the placeholder, so it isn't compared.
        if (!hint.isEmpty()) {
            EXPECT_EQ(dialog->field()->lineEdit()->placeholderText(), hint);
        }
        typeText(dialog->field()->editor(), text);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    }
    void click(const QString &key)
    {
        QWidget *w = find(key);
        ASSERT_TRUE(w) << key.toStdString();
        // Clicks the middle of the widget's own rectangle, then settles so that the caller can
        // check the outcome on the next line.
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settleEvents();
    }
    void chooseSegment(PlanScreen::Segment segment)
    {
        auto *segments = find<shell::SegmentedButton>(u"plan.segments"_s);
        ASSERT_TRUE(segments);
        // The enum's numeric value is used as the button's index, so the order of
        // PlanScreen::Segment and of the buttons must stay the same.
        QTest::mouseClick(segments->segment(int(segment)), Qt::LeftButton);
        settleEvents();
    }
    void widen(int width)
    {
        window.resize(width, 700);
        settleEvents();
        // A short real delay after settling gives layout work that runs on a timer the chance to
        // finish before the view is checked.
        QTest::qWait(20);
    }

    doubles::FakeVoices voices;
    // The workflows card needs a real runner; nothing here runs one.
    doubles::FakeEditorDocument editorPort;
    doubles::ScriptedAiService aiService;
    // From here the declaration order matters: the steps cubit takes the store, the tasks take the
    // steps and the run log, and the workflows cubit takes the tasks. Members are built top down
    // and destroyed in reverse, so each one finds its dependency alive.
    plan::StepsRepository stepsStore{session, plan, clock};
    plan::StepsCubit steps{stepsStore, plan, session};
    ai::AiRunLog runLog{dir.filePath(u"ai-log.jsonl"_s), ai::AiRunLog::defaultMaxBytes, clock};
    // Settings are handed over as a function that reads the current state when called, so an AI
    // mode changed in mid-test is seen by the tasks.
    plan::AppWorkflowTasks tasks{{aiService, session, db, projects, plan, steps,
                                  [this] { return settings.state(); }, editorPort, aiMarks, nullptr, nullptr, [] {},
                                  [] {}, runLog, clock}};
    plan::WorkflowCubit workflows{tasks};
    // Becomes null by itself when the widget is destroyed, so it can't dangle after the window
    // drops the screen.
    QPointer<PlanScreen> screen;
};

TEST_F(PlanScreenTest, HoldersStillLoadingShowTheSegmentsNotTheEmptyPlan)
{
    // New cubits that have loaded nothing, in place of the fixture's own, put the screen in its
    // loading state.
    plan::PlanNotesCubit freshNotes{plan, session};
    plan::MindMapCubit freshMap{plan, session};
    plan::PlanDeps d = deps();
    plan::PlanDeps loading{freshNotes, freshMap, settings};
    loading.session = d.session;
    PlanScreen unshown(loading);
    EXPECT_FALSE(unshown.isEmptyPlan());
    // isVisibleTo() tells whether the child would show if its parent did. Plain isVisible() would
    // be false for both widgets here, because the screen itself isn't shown yet.
    EXPECT_TRUE(unshown.findChild<QWidget *>(u"plan.segments"_s)->isVisibleTo(&unshown));
    EXPECT_FALSE(unshown.findChild<QWidget *>(u"plan.empty"_s)->isVisibleTo(&unshown));

    // Shown, it loads both and finds the new project's plan empty.
    planPage->layout()->addWidget(&unshown);
    unshown.show();
    ASSERT_TRUE(waitUntil([&] { return unshown.isEmptyPlan(); }));
    settleEvents();
    EXPECT_FALSE(unshown.findChild<QWidget *>(u"plan.segments"_s)->isVisible());
    EXPECT_TRUE(unshown.findChild<QWidget *>(u"plan.empty"_s)->isVisible());
    // The screen lives on the stack, so it is taken out of the page before it goes out of scope
    // and the page never counts it among its children at teardown.
    unshown.hide();
    unshown.setParent(nullptr);
}

TEST_F(PlanScreenTest, EmptyPlanCardsNameTheFirstCodexKindOfTheType)
{
    struct Case
    {
        format::ProjectType type;
        QString key, title;
    } cases[] = {
        {format::ProjectType::Novel, u"plan.empty.character"_s, u"Add a character"_s},
        {format::ProjectType::Nonfiction, u"plan.empty.source"_s, u"Add a source"_s},
        {format::ProjectType::Screenplay, u"plan.empty.character"_s, u"Add a character"_s},
    };
    // One screen stays open while the project changes under it, so the loop also checks that the
    // cards are renamed on a switch, as from character to source.
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        openNew(u"Other"_s, c.type);
        // Both holders are loaded for the new project before the check, so that an empty plan
        // means its data is empty and not that it is still loading.
        await(notes.load());
        await(mindMap.load());
        settleEvents();
        ASSERT_TRUE(screen->isEmptyPlan());
        EXPECT_TRUE(shown(u"plan.empty.notes"_s));
        EXPECT_TRUE(shown(u"plan.empty.map"_s));
        auto *card = find(c.key);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->accessibleName(), c.title);
        EXPECT_EQ(find<QLabel>(c.key + u".line"_s)->text(), u"Names, looks, voices: the cast you return to."_s);
        EXPECT_EQ(find<QLabel>(u"plan.empty.skip"_s)->text(), u"Or skip planning; it's optional."_s);
        EXPECT_TRUE(shown(u"plan.narratedBy"_s));
        // Neither the segments nor the floating button stand over the empty plan.
        EXPECT_FALSE(shown(u"plan.segments"_s));
        EXPECT_FALSE(shown(u"plan.newNote"_s));
    }
}

TEST_F(PlanScreenTest, OnlyAMindMapIsAPlanWithNoNotesYet)
{
    // The seeded project has a mind map and no notes. The map alone makes the plan count as begun,
    // so the segments replace the empty cards and Notes shows its own placeholder.
    seed();
    open();
    EXPECT_FALSE(screen->isEmptyPlan());
    EXPECT_EQ(screen->segment(), PlanScreen::Notes);
    EXPECT_TRUE(shown(u"plan.notes.none"_s));
    EXPECT_TRUE(shown(u"plan.add.character"_s));
    EXPECT_TRUE(shown(u"plan.add.place"_s));
    EXPECT_TRUE(shown(u"plan.newNote"_s));
    chooseSegment(PlanScreen::MindMap);
    EXPECT_FALSE(shown(u"plan.newNote"_s));
    EXPECT_TRUE(shown(u"plan.toggleView"_s));
}

TEST_F(PlanScreenTest, FailedNotesLoadShowsTheEmptyPlanUntilAMindMapExists)
{
    // Broken JSON makes the load end in an error state. With no map either, the empty plan wins
    // and the error stays hidden.
    writeRaw(u"plan/notes.json"_s, "{ not json");
    await(notes.load());
    ASSERT_TRUE(notes.state().error);
    open();
    EXPECT_TRUE(screen->isEmptyPlan());
    EXPECT_TRUE(shown(u"plan.empty"_s));
    EXPECT_FALSE(shown(u"plan.notes.error"_s));

    // A map makes the plan non-empty, which brings up the Notes segment and with it the load error
    // that was there all along.
    await(mindMap.start(u"A ferry"_s));
    settleEvents();
    EXPECT_FALSE(screen->isEmptyPlan());
    auto *error = find<QLabel>(u"plan.notes.error"_s);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text().startsWith(u"A plan file is unreadable: "_s));
}

TEST_F(PlanScreenTest, ViewFollowsTheWindowWidthUntilOneIsStored)
{
    seed();
    open();
    chooseSegment(PlanScreen::MindMap);
    // The limit is 700: at 699 the outline shows, at 700 the bubbles do. The tooltip names the
    // view a click would switch to, so it is the opposite of the one on screen.
    widen(699);
    EXPECT_FALSE(screen->showsBubbles());
    EXPECT_TRUE(screen->mindMapPanel()->outline() && screen->mindMapPanel()->outline()->isVisible());
    EXPECT_EQ(find(u"plan.toggleView"_s)->toolTip(), u"Show as bubbles"_s);
    widen(700);
    EXPECT_TRUE(screen->showsBubbles());
    EXPECT_TRUE(screen->mindMapPanel()->bubbleView() && screen->mindMapPanel()->bubbleView()->isVisible());
    EXPECT_EQ(find(u"plan.toggleView"_s)->toolTip(), u"Show as list"_s);

    // The toggle stores the other view, which then holds at every width.
    click(u"plan.toggleView"_s);
    EXPECT_EQ(settings.state().mindMapView, plan::MindMapView::List);
    // List was stored at width 700, so 1200 keeps the outline although it is past the limit. The
    // second click stores Bubbles, which then hold even at 500.
    widen(1200);
    EXPECT_FALSE(screen->showsBubbles());
    click(u"plan.toggleView"_s);
    EXPECT_EQ(settings.state().mindMapView, plan::MindMapView::Bubbles);
    widen(500);
    EXPECT_TRUE(screen->showsBubbles());
}

TEST_F(PlanScreenTest, FullWidthExactlyOnTheMindMapSegmentWithBubblesAndAMap)
{
    widen(1000);
    // A note keeps the plan from being empty, so the segment buttons are there to click before a
    // map exists. The width of 1000 makes bubbles the default view.
    await(notes.createNote(u"Ideas"_s));
    open();
    auto flag = [] { return shell::HomeShell::planWantsFullWidth().value(); };
    chooseSegment(PlanScreen::MindMap);
    // The flag may change a moment later, so a false read at once would prove little.
    QTest::qWait(10);
    EXPECT_FALSE(flag()) << "no mind map yet";
    EXPECT_TRUE(shown(u"plan.startMap"_s));

    // From here one condition changes at a time: a map turns the flag on, the list view turns it
    // off, bubbles turn it on again and the Notes segment turns it off.
    await(mindMap.start(u"A ferry"_s));
    EXPECT_TRUE(waitUntil(flag));
    settings.setMindMapView(plan::MindMapView::List);
    EXPECT_TRUE(waitUntil([&] { return !flag(); }));
    settings.setMindMapView(plan::MindMapView::Bubbles);
    EXPECT_TRUE(waitUntil(flag));
    chooseSegment(PlanScreen::Notes);
    EXPECT_TRUE(waitUntil([&] { return !flag(); }));
}

TEST_F(PlanScreenTest, AskActionAndSummaryCardsFollowTheAiMode)
{
    struct Case
    {
        ai::AiMode mode;
        bool ask, cards;
    } cases[] = {{ai::AiMode::Off, false, false}, {ai::AiMode::Editing, true, false}, {ai::AiMode::Full, true, true}};
    await(notes.createNote(u"Ideas"_s));
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.mode));
        settings.setAiMode(c.mode);
        settleEvents();
        EXPECT_EQ(shown(u"plan.ai"_s), c.ask);
        EXPECT_EQ(shown(u"plan.steps"_s), c.cards);
        EXPECT_EQ(shown(u"plan.workflows"_s), c.cards);
    }
    // The steps card first, then the workflows card.
    EXPECT_LT(find(u"plan.steps"_s)->y(), find(u"plan.workflows"_s)->y());
    // The cards stand only over the Notes segment.
    chooseSegment(PlanScreen::MindMap);
    EXPECT_FALSE(shown(u"plan.steps"_s));
    EXPECT_FALSE(shown(u"plan.workflows"_s));

    click(u"plan.ai"_s);
    // The fake records requests instead of running them. The ask action opens a project-wide one
    // with no text and doesn't send it, leaving the question to the writer.
    ASSERT_EQ(request.starts.size(), 1);
    EXPECT_EQ(request.starts[0].scope, ai::ScopeKind::Book);
    EXPECT_TRUE(request.starts[0].projectWide);
    EXPECT_FALSE(request.starts[0].send);
    EXPECT_TRUE(request.starts[0].text.isEmpty());
}

TEST_F(PlanScreenTest, NoteFromTheEmptyPlanOpensOnWriteAndTheTabComesBackOnNotes)
{
    open();
    ASSERT_TRUE(screen->isEmptyPlan());
    click(u"plan.empty.notes"_s);
    answerPrompt(u"New note"_s, u"  Loose ends  "_s);
    // Confirming creates the note and leaves the plan for the write page, where the editor takes a
    // document id made of "note:" and the note's id.
    ASSERT_TRUE(waitUntil([&] { return router->location() == u"/write"_s; }));
    ASSERT_EQ(notes.state().notes.size(), 1);
    const QString id = notes.state().notes[0].id;
    EXPECT_EQ(notes.state().notes[0].title, u"Loose ends"_s);
    EXPECT_TRUE(waitUntil([&] { return editorBloc->state().docId == u"note:"_s + id; }));

    router->go(u"/plan"_s);
    settleEvents();
    EXPECT_EQ(screen->segment(), PlanScreen::Notes);
    EXPECT_TRUE(shown(u"note."_s + id));
    EXPECT_TRUE(shown(u"plan.newNote"_s));
}

TEST_F(PlanScreenTest, StartMapStoresTheTrimmedSentenceAsTheRoot)
{
    open();
    click(u"plan.empty.map"_s);
    answerPrompt(u"Map your story"_s, u"  A ferry, a letter  "_s, u"A ferry, a forged letter, a sister who lies"_s);
    ASSERT_TRUE(waitUntil([&] { return mindMap.state().root.has_value(); }));
    settleEvents();
    // The query returns JSON text, so the expected value carries its own quotes. It also shows
    // that the spaces typed around the sentence were not stored.
    EXPECT_EQ(jq(u".text"_s, u"plan/mindmap.json"_s), u"\"A ferry, a letter\""_s);
    EXPECT_EQ(newestSnapshotNote(), u"Start mind map"_s);
    EXPECT_EQ(screen->segment(), PlanScreen::MindMap);
    EXPECT_TRUE(shown(u"plan.mindMap"_s));

    // A cancelled prompt changes nothing.
    chooseSegment(PlanScreen::Notes);
    // Escape has to leave no trace: no note is created and the route stays on the plan.
    click(u"plan.newNote"_s);
    ASSERT_TRUE(waitUntil([&] { return find(u"prompt.field"_s) != nullptr; }));
    QTest::keyClick(find(u"prompt.field"_s), Qt::Key_Escape);
    settleEvents();
    EXPECT_TRUE(notes.state().notes.isEmpty());
    EXPECT_EQ(router->location(), u"/plan"_s);
}

TEST_F(PlanScreenTest, FirstShowLoadsTheVoices)
{
    open();
    EXPECT_TRUE(waitUntil([&] { return voices.loads == 1; }));
}

} // namespace

namespace {

TEST_F(PlanScreenTest, ThePageWithoutThePlanHoldersSaysSo)
{
    // Only settings are provided, so the page can't find the holders a screen needs. Declared
    // before the widget, the providers are destroyed after it.
    Providers bare;
    bare.provide(settings);
    QWidget other;
    bare.attachTo(&other);
    auto *layout = new QVBoxLayout(&other);
    QWidget *page = plan::makePlanPage();
    layout->addWidget(page);
    other.show();
    settleEvents();
    auto *line = other.findChild<QLabel *>(u"plan.unavailable"_s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), u"The plan is not available in this build yet."_s);
    EXPECT_FALSE(other.findChild<PlanScreen *>());

    // Over the root's holders the page is the screen.
    QWidget *real = plan::makePlanPage();
    show(real);
    EXPECT_TRUE(real->findChild<PlanScreen *>(u"plan.screen"_s));
}

} // namespace
