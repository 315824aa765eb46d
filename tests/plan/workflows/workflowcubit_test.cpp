/*
 * Runs the workflow cubit from start to end against scripted AI answers and checks the states it
 * publishes, the requests it sends and what reaches the saved files. A test first lays out a draft
 * and queues answers in the order the run will ask for them, then starts the run. Where something
 * must happen mid-run, a hold step parks the request, the test waits until the request is
 * recorded, acts, and then releases it. The `ended` flags are locals written by a detached
 * coroutine, so a test waits for the flag before it returns.
 */
#include "workflowfixture.h"

#include "data/printers.h"

#include "ai/values/airequests.h"
#include "format/projectfolder.h"
#include "voicelib/stores/speakerrepository.h"

#include <QTest>

using namespace tolvi;
using namespace tolvi::test;
using plan::AiWorkflow;
using plan::StepNote;
using plan::WorkflowState;

namespace {

// Used both as the scripted failure and as the expected text, so a comparison with it shows that
// the message reaches the user unchanged.
const QString toolsUnsupported =
    u"Project-wide requests are not available yet: the AI service does not support tools. Paragraph requests still work."_qs;

// The closing newline makes the bytes look like a saved text file, which is how they go to disk.
QByteArray line(const char *text) { return QByteArray(text) + '\n'; }

class WorkflowRunner : public WorkflowProject
{
protected:
    // Style, Synopsis, outline, one character and one planned scene: the
    // first five steps are done.
    QString fiveStepsDone()
    {
        // A step counts as done here because its note has text; the auto-book log then shows it as
        // kept.
        writeNote(StepNote::Style, u"Tense: past tense."_qs);
        writeNote(StepNote::Synopsis, u"A keeper finds a ship."_qs);
        writeNote(StepNote::Outline, u"1. The ship."_qs);
        // Returns the character's id. The scene comes from the caller's setDraft, which must give
        // it a synopsis.
        return character(u"Ada"_qs);
    }
    // The checks at the end of an auto-book make four project requests. Empty answers satisfy
    // them, so the tests that use this expect exactly four entries in projectRequests.
    void scriptChecks()
    {
        for (int i = 0; i < 4; ++i)
            ai.projectSteps.push_back(value(nothing()));
    }
    QString today() const
    {
        // Reads the fixture's clock rather than the system's, since the name of the checks note
        // carries that date. Microseconds divided by 1000 give the milliseconds Qt expects, and
        // the date is taken in local time.
        const QDate d = QDateTime::fromMSecsSinceEpoch(clock.wallMicros() / 1000).toLocalTime().date();
        return d.toString(u"yyyy-MM-dd"_qs);
    }
};

TEST_F(WorkflowRunner, IdleCallsAndARefusedStartChangeOnlyWhatTheySay)
{
    // With no run going, both calls must leave the default state, not publish an ended one.
    cubit.stop();
    cubit.dismiss();
    EXPECT_EQ(cubit.state(), WorkflowState{});

    // The scene has a synopsis but also text, so nothing waits for a draft and the run is refused.
    setDraft({{u"Arrival"_qs, u"She arrives."_qs, line("Already written.")}});
    runToEnd(AiWorkflow::DraftScenes);
    WorkflowState refused;
    // A refusal is an ended state with a reason. Comparing the whole state also proves that no log
    // line, running workflow or progress text is left behind.
    refused.finished = u"Draft all scenes: not started"_qs;
    refused.error = u"No scene is waiting: Draft writes scenes that have a synopsis and no text yet."_qs;
    EXPECT_EQ(cubit.state(), refused);
    EXPECT_TRUE(ai.sceneWrites.isEmpty());

    // Stop after the end changes nothing; dismiss clears the ended state.
    cubit.stop();
    EXPECT_EQ(cubit.state(), refused);
    cubit.dismiss();
    EXPECT_EQ(cubit.state(), WorkflowState{});
}

TEST_F(WorkflowRunner, ASecondRunAndDismissDuringARunChangeNothing)
{
    const QStringList ids = setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}});
    // One request uses up both steps: it parks on the hold and takes the next answer after
    // release().
    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"She came at dusk."_qs})));
    bool ended = false;
    startRun(cubit, AiWorkflow::DraftScenes, &ended);
    // Once the request is recorded, the run is inside the scene step, so the state copied next
    // stays put until the release.
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    const WorkflowState during = cubit.state();
    EXPECT_EQ(during.running, AiWorkflow::DraftScenes);
    EXPECT_EQ(during.doing, u"Writing “Arrival” (1 of 1)"_qs);

    // The first run is still held, so this await would hang if the second call were queued behind
    // it.
    await(cubit.run(AiWorkflow::AutoBook)); // completes at once
    cubit.dismiss();
    EXPECT_EQ(cubit.state(), during);
    EXPECT_EQ(ai.sceneWrites.size(), 1);

    // Nothing may have leaked from the refused calls: the first run now finishes with its own
    // title and a single log line.
    ai.release();
    QTRY_VERIFY(ended);
    EXPECT_EQ(cubit.state().finished, u"Draft all scenes: done"_qs);
    EXPECT_EQ(cubit.state().log, QStringList{u"Wrote “Arrival”"_qs});
    EXPECT_EQ(ai.read(ids[0]).plainText(), u"She came at dusk."_qs);
}

TEST_F(WorkflowRunner, TheSceneCountNeverPassesWhatWaitedAtTheStart)
{
    const QStringList ids = setDraft({{u"A"_qs, u"One."_qs, {}}, {u"B"_qs, u"Two."_qs, {}}, {u"C"_qs, u"Three."_qs, {}}});
    // Three steps serve two requests: the first request takes the hold and the text of A, the
    // second takes the text of C. No answer is queued for B, which must not be asked for.
    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"Text of A."_qs})));
    ai.sceneSteps.push_back(value(draftOf(ids[2], {u"Text of C."_qs})));
    QStringList doing;
    // States are also published when other fields change, so a progress line is kept only if it
    // differs from the last one.
    const Subscription sub = cubit.listen([&](const WorkflowState &s) {
        if (s.doing && (doing.isEmpty() || doing.last() != *s.doing))
            doing << *s.doing;
    });
    bool ended = false;
    startRun(cubit, AiWorkflow::DraftScenes, &ended);
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    // The writer writes B by hand meanwhile.
    writeRaw(fileOf(ids[1]), line("Written by hand."));
    ai.release();
    QTRY_VERIFY(ended);
    // The total is fixed when the run starts. B drops out once it has text, so C is the second
    // scene written out of 3, and the run ends without showing a third.
    EXPECT_EQ(doing, (QStringList{u"Starting…"_qs, u"Writing “A” (1 of 3)"_qs, u"Writing “C” (2 of 3)"_qs}));
    EXPECT_EQ(cubit.state().log, (QStringList{u"Wrote “A”"_qs, u"Wrote “C”"_qs}));
    EXPECT_EQ(ai.sceneWrites.size(), 2);
    // Both requests carry the token of the one run, while each scene is applied as a changeset of
    // its own.
    EXPECT_EQ(ai.sceneWrites[0].token, ai.sceneWrites[1].token);
    EXPECT_EQ(changesetRows(), 2);
}

TEST_F(WorkflowRunner, StopDuringASceneRequestAppliesNothing)
{
    const QStringList ids = setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}});
    // Hashing the file's bytes catches a rewrite that a comparison of plain text could miss.
    const QString before = sha256(fileOf(ids[0]));
    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    bool ended = false;
    startRun(cubit, AiWorkflow::DraftScenes, &ended);
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    // A result that would land if the request went on.
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"Too late."_qs})));
    cubit.stop();
    // The stop may unwind the run before it returns or leave it winding down. The in-between state
    // can be checked only in the second case.
    if (!ended) {
        EXPECT_TRUE(cubit.state().stopping);
        EXPECT_EQ(cubit.state().doing, u"Stopping…"_qs);
    }
    QTRY_VERIFY(ended);
    EXPECT_EQ(cubit.state().finished, u"Draft all scenes: stopped"_qs);
    // Stopping on request is not a failure: the state says stopped, with no error and no log line
    // for the unfinished scene.
    EXPECT_EQ(cubit.state().error, std::nullopt);
    EXPECT_FALSE(cubit.state().stopping);
    EXPECT_TRUE(cubit.state().log.isEmpty());
    EXPECT_EQ(sha256(fileOf(ids[0])), before);
    EXPECT_EQ(changesetRows(), 0);
}

TEST_F(WorkflowRunner, DraftsEachSceneOnce)
{
    // The first scene is open in the editor: its live text changes only when
    // the reload after the apply completes.
    const QStringList ids = setDraft({{u"A"_qs, u"One."_qs, {}}, {u"B"_qs, u"Two."_qs, {}}});
    // An open document is read from its live text, so A goes on looking empty until the reload
    // lands. A run that picked its next scene before that would find A waiting again and ask for
    // it twice.
    editor.openId = ids[0];
    editor.live[ids[0]] = {};
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"Text of A."_qs})));
    ai.sceneSteps.push_back(value(draftOf(ids[1], {u"Text of B."_qs})));
    runToEnd(AiWorkflow::DraftScenes);
    EXPECT_EQ(cubit.state().finished, u"Draft all scenes: done"_qs) << cubit.state().error.value_or(QString()).toStdString();
    ASSERT_EQ(ai.sceneWrites.size(), 2);
    // The ids prove that the second request went to B and not to A again.
    EXPECT_EQ(ai.sceneWrites[0].sceneId, ids[0]);
    EXPECT_EQ(ai.sceneWrites[1].sceneId, ids[1]);
    EXPECT_EQ(editor.live[ids[0]].plainText(), u"Text of A."_qs);
}

// An editor whose reload completes without ever replacing the live text.
class StaleEditor : public doubles::FakeEditorDocument
{
public:
    // Completes at once and records the call, so the caller sees a finished reload while `live`
    // keeps the old text.
    QCoro::Task<void> reload(QString docId) override
    {
        reloads << docId;
        co_return;
    }
};

// Guards against an endless loop: a scene that still reads as empty after its draft was applied
// would be picked again and again.
TEST_F(WorkflowRunner, ASceneThatStaysEmptyIsNotDraftedAgain)
{
    // The fixture's AI and tasks hold references to its own editor, so the stale editor needs a
    // separate set over the same project. The cubit is declared after the tasks it refers to and
    // is therefore destroyed before them.
    StaleEditor stale;
    ProjectAi staleAi{session, stale};
    plan::AppWorkflowTasks staleTasks{{staleAi, session, db, projects, plan, steps, [this] { return settings; }, stale,
                                       marks, &studio, &libraries, [] {}, [] {}, runLog, clock, [] { return 1; }}};
    plan::WorkflowCubit staleCubit{staleTasks};
    const QStringList ids = setDraft({{u"A"_qs, u"One."_qs, {}}});
    stale.openId = ids[0];
    stale.live[ids[0]] = {};
    staleAi.sceneSteps.push_back(value(draftOf(ids[0], {u"Text of A."_qs})));
    // A spare answer, so that a second draft would succeed and show up in the count of writes
    // instead of failing for lack of a step.
    staleAi.sceneSteps.push_back(value(draftOf(ids[0], {u"Text of A again."_qs})));
    await(staleCubit.run(AiWorkflow::DraftScenes));
    EXPECT_EQ(staleAi.sceneWrites.size(), 1);
    EXPECT_EQ(staleCubit.state().finished, u"Draft all scenes: stopped"_qs);
    EXPECT_EQ(staleCubit.state().error,
              u"“A” still looks empty after its draft landed, so the run stopped instead of writing it again."_qs);
    EXPECT_EQ(staleCubit.state().log, QStringList{u"Wrote “A”"_qs});
    // The draft did reach the file; it is just the editor's copy that stayed empty. The log line
    // is therefore true and stays beside the error.
    EXPECT_EQ(ai.saved(ids[0]).plainText(), u"Text of A."_qs);
    // TearDown closes the fixture's cubit but knows nothing of this one.
    staleCubit.close();
}

TEST_F(WorkflowRunner, AutoBookKeepsTheDoneStepsAndGoesOnWithTheScenes)
{
    const QString ada = fiveStepsDone();
    const QStringList ids = setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}});
    // The first text is the description that appears in the log, the second the sample that the
    // designer is asked to speak.
    ai.voiceSteps.push_back(value(std::pair{u"A low, warm voice."_qs, u"Hello there."_qs}));
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"She came at dusk."_qs})));
    scriptChecks();
    runToEnd(AiWorkflow::AutoBook);
    const WorkflowState &s = cubit.state();
    EXPECT_EQ(s.finished, u"Auto-book: done"_qs) << s.error.value_or(QString()).toStdString();
    // The order matters: the voice line stands between the kept characters and the kept scenes, so
    // voices are made before any scene is drafted.
    EXPECT_EQ(s.log, (QStringList{u"Style: already done, kept"_qs, u"Synopsis: already done, kept"_qs,
                                  u"Plot outline: already done, kept"_qs,
                                  u"Characters and places: already done, kept"_qs,
                                  u"A voice for Ada: A low, warm voice."_qs, u"Chapters and scenes: already done, kept"_qs,
                                  u"Wrote “Arrival”"_qs, u"Checks saved in the Plan note “Checks, "_qs + today() + u"”"_qs}));
    // No request for the done steps; the scene has no dialogue, so no tagging.
    ASSERT_EQ(ai.projectRequests.size(), 4);
    // Every project request shares its token with the scene write, which ties the whole auto-book
    // together as one run.
    for (const auto &asked : ai.projectRequests)
        EXPECT_EQ(asked.token, ai.sceneWrites[0].token);
    ASSERT_EQ(studio.designer.designs.size(), 1);
    EXPECT_EQ(studio.designer.designs[0].text, u"Hello there."_qs);
    // The designer is handed back after use, and the voices callback fires once.
    EXPECT_EQ(studio.designer.releases, 1);
    EXPECT_EQ(voicesChanges, 1);
    const auto entries = await(plan.codex());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, ada);
    // The id stored on the character must lead to a voice that a library really holds.
    EXPECT_TRUE(await(libraries.exists(entries[0].voice)));
}

TEST_F(WorkflowRunner, AutoBookWithVoicingOffTagsNothing)
{
    fiveStepsDone();
    const QStringList ids = setDraft({{u"Arrival"_qs, u"She arrives."_qs, {}}});
    // The text contains dialogue on purpose: with voicing on there would be something to tag, so
    // the absence of requests comes from the switch.
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"“Who’s there?” she called."_qs})));
    scriptChecks();
    runToEnd(AiWorkflow::AutoBook, {}, false);
    EXPECT_EQ(cubit.state().finished, u"Auto-book: done"_qs) << cubit.state().error.value_or(QString()).toStdString();
    // Indexes 0 to 3 are the four kept steps; mid(4, 2) takes the two lines after them.
    EXPECT_EQ(cubit.state().log.mid(4, 2),
              (QStringList{u"Voices and speaker tags: left out"_qs, u"Chapters and scenes: already done, kept"_qs}));
    EXPECT_EQ(ai.projectRequests.size(), 4); // the checks alone
    EXPECT_TRUE(ai.voiceAsks.isEmpty());
}

TEST_F(WorkflowRunner, AutoBookOnANewNovelEndsWithTheProjectRequestFailure)
{
    // Leaves a chapter without scenes, so no step of the book is done yet.
    setDraft({});
    // The style step needs no request, so this failure meets the first step that does. The style
    // is logged and kept, and the run stops there.
    ai.projectSteps.push_back(doubles::Step<ai::ProjectOutcome>::failure(ai::ToolsUnsupportedException(toolsUnsupported)));
    runToEnd(AiWorkflow::AutoBook);
    const WorkflowState &s = cubit.state();
    EXPECT_EQ(s.log, QStringList{u"Style: the usual choices for a novel (change them in Steps ▸ Style)"_qs});
    EXPECT_EQ(s.finished, u"Auto-book: stopped"_qs);
    EXPECT_EQ(s.error, toolsUnsupported);
    const QString styleId = await(stepsStore.ensureNote(StepNote::Style));
    // One paragraph per line of the style's text.
    EXPECT_EQ(await(plan.readNote(styleId)).plainText(),
              plan::StyleChoices::standardFor(format::ProjectType::Novel).noteText().replace(u"\n\n"_qs, u"\n"_qs));
    // The choices are stored beside the note as well, so a later run can find them. The jq default
    // of {} makes a missing `runs` count as 0, just like an empty one.
    EXPECT_NE(jq(u".style"_qs, plan::StepsRepository::sidecarFile), u"null"_qs);
    EXPECT_EQ(jq(u".runs // {} | length"_qs, plan::StepsRepository::sidecarFile), u"0"_qs);
}

TEST_F(WorkflowRunner, AFailingVoicesJobStillReleasesTheDesigner)
{
    character(u"Ada"_qs);
    character(u"Bo"_qs);
    // Ada's answer succeeds and Bo's throws, so the job fails with one voice already made.
    ai.voiceSteps.push_back(value(std::pair{u"Bright."_qs, u"Hi."_qs}));
    ai.voiceSteps.push_back(
        doubles::Step<std::pair<QString, QString>>::failure(ai::LlmException(u"The AI sent back no voice description. Try again?"_qs)));
    runToEnd(AiWorkflow::Voices);
    const WorkflowState &s = cubit.state();
    EXPECT_EQ(s.finished, u"Placeholder voices: stopped"_qs);
    EXPECT_EQ(s.error, u"The AI sent back no voice description. Try again?"_qs);
    // The earlier step's line stays.
    EXPECT_EQ(s.log, QStringList{u"A voice for Ada: Bright."_qs});
    // The release must happen on the failure path too, and listeners must still hear of Ada's
    // voice.
    EXPECT_EQ(studio.designer.releases, 1);
    EXPECT_EQ(voicesChanges, 1);
}

TEST_F(WorkflowRunner, EarlierLinesStayWhenTheLastStepFails)
{
    const QStringList ids = setDraft({{u"A"_qs, u"One."_qs, {}}, {u"B"_qs, u"Two."_qs, {}}});
    ai.sceneSteps.push_back(value(draftOf(ids[0], {u"Text of A."_qs})));
    // Here the error sits inside the outcome instead of being thrown.
    ai.sceneSteps.push_back(value(failedWith(u"The model sent back no text. Try again, or lower Thinking."_qs)));
    runToEnd(AiWorkflow::DraftScenes);
    EXPECT_EQ(cubit.state().log, QStringList{u"Wrote “A”"_qs});
    EXPECT_EQ(cubit.state().finished, u"Draft all scenes: stopped"_qs);
    // The message is prefixed with the scene it belongs to, so the writer knows where the run
    // stopped.
    EXPECT_EQ(cubit.state().error, u"The scene “B”: The model sent back no text. Try again, or lower Thinking."_qs);
}

// Several reasons can hold at once, and the table pins down which is shown. With project requests
// unavailable and no characters, for example, tagging reports the missing requests and not the
// missing characters.
TEST_F(WorkflowRunner, WhyNotAndUnavailableFirstReasonWins)
{
    // An empty `reason` means that the workflow may start. `setUp` runs on a fresh project after
    // the shared settings are restored.
    struct Case
    {
        const char *name;
        AiWorkflow workflow;
        std::function<void()> setUp;
        std::optional<QString> reason;
    };
    // The scene always has dialogue; `tagged` decides whether speaker spans are saved for it. The
    // offsets 0 and 8 enclose "Hello," with both quote marks, which is 8 characters.
    const auto dialogue = [this](bool tagged) {
        const QStringList ids = setDraft({{u"Talk"_qs, {}, line("\"Hello,\" she said.")}});
        if (tagged) {
            voicelib::SpeakerRepository speakers(session);
            await(speakers.save(ids[0], {data::SpeakerSpan{u"p1"_qs, 0, 8, u"x"_qs}}));
        }
    };
    const Case cases[] = {
        {"no project", AiWorkflow::AutoBook, [this] { session.close(); }, u"Open a project first."_qs},
        {"AI off", AiWorkflow::Voices, [this] { settings.aiMode = ai::AiMode::Off; }, u"Turn AI on in Settings ▸ AI."_qs},
        {"drafting in editing mode", AiWorkflow::DraftScenes, [this] { settings.aiMode = ai::AiMode::Editing; },
         u"Needs Full AI (Settings ▸ AI)."_qs},
        {"auto-book in editing mode", AiWorkflow::AutoBook, [this] { settings.aiMode = ai::AiMode::Editing; },
         u"Needs Full AI (Settings ▸ AI)."_qs},
        {"no design pack", AiWorkflow::Voices, [this] { studio.design.reset(); },
         u"Needs the voice designer: download it in Settings ▸ Speech ▸ Voice engines."_qs},
        {"project requests unavailable", AiWorkflow::TagSpeakers, [this] { ai.unavailable = toolsUnsupported; },
         toolsUnsupported},
        {"voices are fine without project requests", AiWorkflow::Voices,
         [this] {
             // Designing voices uses no project requests, so their absence must not block it.
             ai.unavailable = toolsUnsupported;
             character(u"Ada"_qs);
         },
         std::nullopt},
        {"every character voiced", AiWorkflow::Voices, [this] { character(u"Ada"_qs, u"builtin:f2"_qs); },
         u"Every character has a voice of their own."_qs},
        {"no characters", AiWorkflow::Voices, [] {}, u"Every character has a voice of their own."_qs},
        {"no scene waiting", AiWorkflow::DraftScenes, [this] { setDraft({{u"A"_qs, u" \t"_qs, {}}}); },
         u"No scene is waiting: Draft writes scenes that have a synopsis and no text yet."_qs},
        {"a scene waiting", AiWorkflow::DraftScenes, [this] { setDraft({{u"A"_qs, u"One."_qs, {}}}); }, std::nullopt},
        {"no characters to tag with", AiWorkflow::TagSpeakers, [&] { dialogue(false); },
         u"Add your characters first: speakers are tagged with them."_qs},
        {"every dialogue scene tagged", AiWorkflow::TagSpeakers,
         [&] {
             // Without a character the earlier reason, to add characters first, would win and hide
             // the one tested here.
             character(u"Ada"_qs);
             dialogue(true);
         },
         u"No scene is waiting: every scene with dialogue already has its speakers tagged."_qs},
        {"a dialogue scene untagged", AiWorkflow::TagSpeakers,
         [&] {
             // Same scene and character, but no saved spans, so there is work to do and no reason
             // against it.
             character(u"Ada"_qs);
             dialogue(false);
         },
         std::nullopt},
        {"auto-book on an empty novel", AiWorkflow::AutoBook, [] {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new project per case keeps characters and scenes from leaking into the next, and
        // reopens one after the case that closes it.
        openNew(QString::fromUtf8(c.name));
        // The cases change these fixture fields. Left as they were, AI turned off by the second
        // case would answer for the later ones.
        settings.aiMode = ai::AiMode::Full;
        studio.design = voices::VoicePack::Design;
        ai.unavailable.reset();
        c.setUp();
        EXPECT_EQ(await(cubit.whyNot(c.workflow)), c.reason);
    }
    // Without a studio at all.
    plan::AppWorkflowTasks bare{{ai, session, db, projects, plan, steps, [this] { return settings; }, editor, marks,
                                 nullptr, nullptr, [] {}, [] {}, runLog}};
    openNew(u"Bare"_qs);
    // Asked of the tasks directly, with null for both the studio and the libraries; AI is on in
    // full, so the missing studio is what remains to report.
    EXPECT_EQ(bare.unavailable(AiWorkflow::Voices), u"Voices aren’t part of this version of Tolvi."_qs);
}

TEST_F(WorkflowRunner, ClosingMidRunPublishesNothingMore)
{
    const QStringList ids = setDraft({{u"A"_qs, u"One."_qs, {}}});
    ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
    int published = 0;
    const Subscription sub = cubit.listen([&](const WorkflowState &) { ++published; });
    bool ended = false;
    startRun(cubit, AiWorkflow::DraftScenes, &ended);
    QTRY_VERIFY(!ai.sceneWrites.isEmpty());
    // Counted after the request is parked, so the states published on the way there are not
    // mistaken for late ones.
    const int before = published;
    const WorkflowState during = cubit.state();
    // Closing ends the run without a release() from the test. The last state stays frozen as it
    // was mid-run, with no stopped state after it.
    cubit.close();
    QTRY_VERIFY(ended);
    EXPECT_EQ(published, before);
    EXPECT_EQ(cubit.state(), during);
    EXPECT_EQ(changesetRows(), 0);
}

TEST_F(WorkflowRunner, ARunOutlivingItsHolderAndTasksCallsNothingInThem)
{
    // Made and destroyed as the root does: the tasks first, then the holder
    // over them, which goes first.
    character(u"Ada"_qs);
    // Wired to the same callbacks as the fixture's tasks, so a late call would show up in the
    // counters.
    auto ownTasks = std::make_unique<plan::AppWorkflowTasks>(plan::AppWorkflowTasks::Collaborators{
        ai, session, db, projects, plan, steps, [this] { return settings; }, editor, marks, &studio, &libraries,
        [this] { ++refreshes; }, [this] { ++voicesChanges; }, runLog, clock, [this] { return nextSeed++; }});
    auto ownCubit = std::make_unique<plan::WorkflowCubit>(*ownTasks);
    ai.voiceSteps.push_back(doubles::Step<std::pair<QString, QString>>::hold());
    // This answer is ready after the hold, so the run could go on to design a voice if it ignored
    // that its holder is gone.
    ai.voiceSteps.push_back(value(std::pair{u"Bright."_qs, u"Hi."_qs}));
    bool ended = false;
    startRun(*ownCubit, AiWorkflow::Voices, &ended);
    QTRY_VERIFY(!ai.voiceAsks.isEmpty());
    // The held coroutine outlives both objects. It resumes at release() and must end without
    // touching either.
    ownCubit.reset();
    ownTasks.reset();
    ai.release();
    QTRY_VERIFY(ended);
    // The designer was never taken, and nothing reloaded through the gone tasks.
    EXPECT_TRUE(studio.designer.designs.isEmpty());
    EXPECT_EQ(voicesChanges, 0);
    // The description came back, yet Ada still has no voice, so nothing was written to the
    // project.
    EXPECT_FALSE(await(plan.codex())[0].voice.has_value());
}

} // namespace
