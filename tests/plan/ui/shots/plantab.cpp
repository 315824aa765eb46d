// Screenshots of the Plan tab's pieces in their main states: the Notes
// segment of a novel (notes with a style reference, coloured characters with
// aliases and voices, the narrator row, places, a right-to-left name), the
// mind map outline with a row being typed and ideas offered by the AI, and
// the narrator picker, and the whole Plan tab in the home shell (the empty
// plan, the Notes segment in Full AI with the steps and workflows cards, the
// bubbles at full width on a wide window), in the paper and dark themes, written as PNG files to
// the folder named by TOLVI_SHOTS_DIR (scripts/screenshots/plantab.sh runs
// this under a virtual X display). Built on the views' test fixture, so every
// picture shows the real widgets over a real project.

#include "mindmapuifixture.h"

#include "fakevoices.h"

#include "fakeaiservice.h"
#include "fakeeditordocument.h"

#include "ai/values/airunlog.h"
#include "common/state/cubit.h"
#include "dictation/dictationblocport.h"
#include "plan/ai/appworkflowtasks.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"
#include "plan/ui/mindmaplist.h"
#include "plan/ui/narratorpicker.h"
#include "plan/ui/noteslist.h"
#include "plan/ui/planscreen.h"
#include "plan/ai/workflowcubit.h"
#include "shell/appshellcubit.h"
#include "shell/ui/homeshell.h"
#include "voicelib/stores/builtinvoices.h"

#include <QDir>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// Base for the Plan tab pictures: it prepares voices and an output folder and offers helpers that
// fill a project with a believable novel. The whole-screen fixture further down builds on it.
class PlanTabShots : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        MindMapUiTest::SetUp();
        // The fake voices get a studio and one saved voice, v1, which novel() later assigns to a
        // character so that its row has a voice name to show.
        voices.studioPort = &studio;
        voicelib::SavedVoice warm;
        warm.id = u"v1"_s;
        warm.name = u"Warm alto"_s;
        voices.saved.append(warm);
        providers.provide<voicelib::VoicesCubitPort>(voices);
        // Makes the built-in voices count as present whatever the machine has, so the pictures
        // don't depend on it. The override is global and is taken back in TearDown.
        voicelib::BuiltinVoices::setHere([] { return true; });
        window.resize(760, 900);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skip in SetUp. In that case the base was never set
        // up, so there is nothing to undo.
        if (out.isEmpty())
            return;
        // Dropped first, because the listener holds a bare pointer to a widget that the base
        // teardown may destroy.
        follow = {};
        voicelib::BuiltinVoices::setHere(nullptr);
        MindMapUiTest::TearDown();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        QTest::qWait(40);
    }
    void shoot(const QString &name)
    {
        // A slightly longer pause than the theme change needs, so that the rows have been laid out
        // and painted when the window is grabbed.
        QTest::qWait(120);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    // Creates a codex entry and returns its id, which the caller can use for the narrator. Aliases
    // and voice take a second write, made only when at least one is given.
    QString entry(const QString &kind, const QString &name, QStringList aliases = {},
                  std::optional<QString> voice = std::nullopt)
    {
        const QString id = await(notes.createCodexEntry(kind, name));
        if (!aliases.isEmpty() || voice)
            await(plan.updateCodexEntry(id, [aliases, voice](const format::CodexEntry &e) {
                // Starts from a copy with the voice set and then replaces its aliases. Both fields
                // are written together, so giving only aliases also sets the voice to none.
                auto next = e.withVoice(voice);
                next.aliases = aliases;
                return next;
            }));
        return id;
    }
    // Fills the open project with three notes, four characters and two places, chosen to show the
    // different row forms: style reference, aliases, saved and built-in voice, and none of these.
    void novel()
    {
        await(notes.createNote(u"Research: lighthouses of the north coast"_s));
        const QString style = await(notes.createNote(u"How Mara talks"_s));
        await(notes.setStyleReference(style, true));
        await(notes.createNote(u"Loose ends"_s));
        const QString mara = entry(u"character"_s, u"Mara Lind"_s, {u"Mo"_s, u"the keeper"_s}, u"v1"_s);
        entry(u"character"_s, u"Tom Lind"_s, {u"her brother"_s}, u"builtin:m2"_s);
        // A right-to-left name followed by a character that takes two UTF-16 units, to show how
        // the row handles direction and surrogate pairs.
        entry(u"character"_s, u"\u05DE\u05E8\u05D9\u05DD \U0001F30A"_s);
        entry(u"character"_s, u"The inspector"_s);
        entry(u"place"_s, u"The lighthouse"_s);
        entry(u"place"_s, u"Harbour town"_s, {u"the town"_s});
        // The narrator is kept in the project's metadata as the character's id, so Mara's entry
        // has to exist first.
        await(session.updateMeta([mara](const format::ProjectMeta &m) { return m.withNarratedBy(mara); }, u"test"_s));
        // Entries and metadata were partly changed through the repository and the session, so the
        // notes cubit is loaded again to take the final data in.
        await(notes.load());
    }

    QString out;
    doubles::FakeVoiceStudio studio{store};
    doubles::FakeVoices voices;
    Subscription follow;
};

} // namespace

TEST_F(PlanTabShots, NotesSegmentAndNarratorPicker)
{
    novel();
    auto *list = new plan::NotesList;
    show(list);
    // The list is given the current state by hand, and the subscription below then passes on later
    // changes.
    list->setState(notes.state());
    follow = notes.listen([list](const plan::PlanNotesState &s) { list->setState(s); });
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        theme(kind);
        const QString suffix = kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s;
        shoot(u"notes-"_s + suffix);
        // The narrator row is both part of the notes picture and the way into the picker.
        QTest::mouseClick(find(u"plan.narratedBy"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; }));
        // The sheet can be found before it has come to rest, so a longer pause keeps a half-opened
        // one out of the picture.
        QTest::qWait(300);
        shoot(u"narrator-picker-"_s + suffix);
        // The key goes to whichever widget has the focus, since the sheet decides where that is.
        // The wait after it keeps the open sheet out of the second theme's notes picture.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) == nullptr; }));
    }
}

// Builds a small map by hand in which each row shows something different: a long text that has to
// wrap or be cut, a linked note, a collapsed branch, a row being typed and two offered ideas.
TEST_F(PlanTabShots, OutlineWithAPendingRowAndGhostIdeas)
{
    await(mindMap.start(u"The Lighthouse Keeper"_s));
    root = mindMap.state().root->id;
    const QString storm = await(mindMap.addChild(root, u"Storm at sea"_s));
    await(mindMap.addChild(storm, u"The old mast splits"_s));
    await(mindMap.addChild(storm, u"Radio goes dead"_s));
    const QString cast = await(mindMap.addChild(root, u"Characters"_s));
    await(mindMap.addChild(cast, u"Mara, the keeper, who has not left the island in eleven years and counts the ships"_s));
    await(mindMap.addChild(cast, u"Tom, her brother"_s));
    const QString themes = await(mindMap.addChild(root, u"Themes"_s));
    await(mindMap.addChild(themes, u"Isolation"_s));
    await(mindMap.addChild(themes, u"Duty against love"_s));
    const QString ending = await(mindMap.addChild(root, u"Ending"_s));
    await(mindMap.addChild(ending, u"The lamp goes out"_s));
    const QString note = await(notes.createNote(u"Storm research"_s));
    // The link points to a real note, created just before, so the outline has an existing target
    // for it.
    await(mindMap.link(storm, {u"note"_s, note}));
    mindMap.toggleCollapsed(themes);

    auto item = [](const QString &id, const QString &parent, const QString &text) {
        auto add = std::make_shared<data::MindMapEditItem>();
        add->id = id;
        add->title = u"Mind map"_s;
        add->parentId = parent;
        add->text = text;
        return add;
    };
    ai::AiRequestState offered;
    offered.phase = ai::AiPhase::Changeset;
    // The tag ends in the id of the Characters branch, which is also the parent of both items, so
    // the offers appear under that branch.
    offered.inlineTag = u"mindmap:"_s + cast;
    data::Changeset changes;
    changes.id = u"ai-1"_s;
    changes.source = data::ChangesetSource::Ai;
    changes.items = {item(u"g1"_s, cast, u"The inspector, who wants the light automated"_s),
                     item(u"g2"_s, cast, u"Old Agnes, who remembers the last wreck"_s)};
    offered.changesets = {changes};
    // Put in place before the panel exists, so the offers are already there when the panel is
    // built.
    request.put(offered);

    auto *panel = new plan::MindMapPanel;
    show(panel);
    panel->setState(mindMap.state(), false);
    // The listener passes the same false as the first call, so a later map change redraws the
    // panel in the same form.
    follow = mindMap.listen([panel](const plan::MindMapState &s) { panel->setState(s, false); });
    // A row being typed as the cast's next idea.
    panel->outline()->beginPending({cast, std::nullopt, true});
    QTest::keyClicks(panel->outline()->field(), u"The harbour m"_s);
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        theme(kind);
        shoot(u"outline-"_s + (kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s));
    }
}

namespace {

// Dictation that never listens, for the home shell's bottom bar.
class QuietDictation : public dictation::DictationBlocPort, public Cubit<dictation::DictationState>
{
public:
    // The state is set once to its default and nothing here emits another, so the shell sees
    // dictation at rest.
    QuietDictation() : Cubit(dictation::DictationState{}) {}
    const dictation::DictationState &dictationState() const override { return state(); }
    // Hands the listener to the cubit's own listen(), so the subscription it returns follows the
    // usual rules for ending.
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> l) override
    {
        return listen(std::move(l));
    }
};

// The Plan tab as the application shows it: the home shell around the real
// screen, with the steps and workflows holders for the Full AI cards.
class PlanScreenShots : public PlanTabShots
{
protected:
    void SetUp() override
    {
        PlanTabShots::SetUp();
        // The skip inside the base SetUp leaves only that function and control comes back here, so
        // the folder is tested again before anything is built on a fixture that isn't there.
        if (out.isEmpty())
            return;
        // The steps and workflows have to be provided before the plan page is made, since
        // makePlanPage() gets no arguments and must find its holders through the widget tree.
        providers.provide(steps);
        providers.provide(workflows);
        providers.provide(appShell);
        await(appShell.openProject(summary));
        // The fixture's own window would stand beside the shell's, and these pictures are taken of
        // homeWindow alone.
        window.hide();
        std::vector<shell::Route> branches;
        for (const char *path : {"/manage", "/plan", "/contents", "/write"}) {
            const QString p = QString::fromUtf8(path);
            // The path is captured by value because the router keeps the builder and may call it
            // after the loop variable is gone. Only /plan gets its real page, and the others are
            // labels with the path as text and object name.
            branches.push_back({p, [p](const shell::RouteState &) -> QWidget * {
                                    if (p == u"/plan"_s)
                                        return plan::makePlanPage();
                                    auto *page = new QLabel(p);
                                    page->setObjectName(p);
                                    return page;
                                }});
        }
        // The router starts at /plan, so the plan page is the first one shown and no test has to
        // navigate to it.
        home = std::make_unique<shell::Router>(
            std::move(branches),
            [this](shell::NavigationShell &nav) { return new shell::HomeShell(nav, settings, appShell, dictation); },
            std::vector<shell::Route>{}, u"/plan"_s);
        // Attached before the router's view joins the window, so pages below it can look up their
        // holders.
        providers.attachTo(&homeWindow);
        auto *layout = new QVBoxLayout(&homeWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(home->view());
    }
    void TearDown() override
    {
        if (out.isEmpty())
            return;
        homeWindow.hide();
        // The shell and its pages use settings and cubits of this fixture and the base, so they go
        // before the base teardown. The full width flag is cleared after that, when no screen is
        // left to set it again.
        home.reset();
        shell::HomeShell::planWantsFullWidth().set(false);
        PlanTabShots::TearDown();
    }
    void showHome(int width, int height)
    {
        homeWindow.resize(width, height);
        homeWindow.show();
        // Grabbing needs a window that is really laid out, so this waits until the platform has
        // exposed it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&homeWindow));
        settleEvents();
    }
    // Returns null until the router has built the plan page, so callers first wait for a result
    // before using it.
    plan::PlanScreen *screen() const { return homeWindow.findChild<plan::PlanScreen *>(u"plan.screen"_s); }
    void shootHome(const QString &name)
    {
        QTest::qWait(200);
        ASSERT_TRUE(homeWindow.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    // Appends the theme to the name, so "plan-empty" yields plan-empty-paper.png and
    // plan-empty-dark.png. Paper is applied first each time, whatever theme the previous call
    // ended on.
    void bothThemes(const QString &name)
    {
        for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
            theme(kind);
            shootHome(name + u'-' + (kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s));
        }
    }

    // These are built top down and destroyed in reverse, and the later ones refer to earlier ones:
    // the steps to their store, the tasks to steps, editor and log, the workflows to the tasks,
    // the router's shell to appShell and dictation.
    shell::AppShellCubit appShell{projects, session};
    QuietDictation dictation;
    doubles::FakeEditorDocument editorPort;
    doubles::ScriptedAiService aiService;
    plan::StepsRepository stepsStore{session, plan, clock};
    plan::StepsCubit steps{stepsStore, plan, session};
    ai::AiRunLog runLog{dir.filePath(u"ai-log.jsonl"_s), ai::AiRunLog::defaultMaxBytes, clock};
    plan::AppWorkflowTasks tasks{{aiService, session, db, projects, plan, steps,
                                  [this] { return settings.state(); }, editorPort, aiMarks, nullptr, nullptr, [] {},
                                  [] {}, runLog, clock}};
    plan::WorkflowCubit workflows{tasks};
    QWidget homeWindow;
    std::unique_ptr<shell::Router> home;
};

} // namespace

// One run takes the project through three stages, each built on the one before, so the order can't
// be changed: the empty plan must be pictured before novel() fills it, and the map comes last.
TEST_F(PlanScreenShots, EmptyPlanNotesInFullAiAndBubblesAtFullWidth)
{
    settings.setAiMode(ai::AiMode::Editing);
    showHome(760, 900);
    // The null check comes first because the page may not exist yet, and then the screen still has
    // to load before it knows the plan is empty.
    ASSERT_TRUE(waitUntil([&] { return screen() && screen()->isEmptyPlan(); }));
    bothThemes(u"plan-empty"_s);

    settings.setAiMode(ai::AiMode::Full);
    // Loaded before the pictures so that the steps card shows its content and not a loading state.
    await(steps.load());
    novel();
    settleEvents();
    ASSERT_FALSE(screen()->isEmptyPlan());
    bothThemes(u"plan-notes-fullai"_s);

    await(mindMap.start(u"The Lighthouse Keeper"_s));
    const QString top = mindMap.state().root->id;
    for (const char *idea : {"Storm at sea", "Mara, the keeper", "Tom, her brother", "The lamp goes out", "Isolation"})
        await(mindMap.addChild(top, QString::fromUtf8(idea)));
    // At 1200 the window is wide enough for bubbles to be the default view. With the map in place
    // and its segment chosen, the screen asks for full width, and the wait below lets that request
    // arrive before the grab.
    homeWindow.resize(1200, 800);
    screen()->setSegment(plan::PlanScreen::MindMap);
    ASSERT_TRUE(waitUntil([] { return shell::HomeShell::planWantsFullWidth().value(); }));
    bothThemes(u"plan-bubbles-1200"_s);
}
