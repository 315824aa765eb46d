/*
 * Runs AppWorkflowTasks over a project whose AI answers come from a script. A test queues answers
 * in ai.projectSteps or ai.voiceSteps, awaits a task, and then checks the value or WorkflowFailure
 * it gives, the requests the AI double recorded, and the notes, voices and run log lines left
 * behind. An answer has to be queued before the task that takes it is awaited, and the recorded
 * requests add up over a whole test, so later checks count earlier ones too. Several cases sit
 * right at a limit, such as 199 against 200 characters, and their numbers belong together.
 */
#include "workflowfixture.h"

#include "data/printers.h"

#include "ai/values/airequests.h"
#include "voicelib/stores/speakerrepository.h"
#include "testsupport.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

#include <cstdlib>

using namespace tolvi;
using namespace tolvi::test;
using plan::AppWorkflowTasks;
using plan::StoryCheck;
using plan::StoryStep;
using plan::WorkflowFailure;
using plan::WorkflowItem;

namespace {

QByteArray line(const char *text) { return QByteArray(text) + '\n'; }

QStringList titles(const QList<WorkflowItem> &items)
{
    QStringList out;
    for (const WorkflowItem &i : items)
        out << i.title;
    return out;
}

// The id comes from the name alone, so two calls of one tool in the same outcome share an id. A
// text in unreadable stands for arguments that could not be parsed; the trace then shows it in
// place of the input.
ai::ToolCall call(const QString &name, json::Object input, std::optional<QString> unreadable = std::nullopt)
{
    ai::ToolCall c;
    c.id = u"c-"_qs + name;
    c.name = name;
    c.input = std::move(input);
    c.argumentsError = std::move(unreadable);
    return c;
}

// The transcript holds the assistant message alone, with no tool answers after it, which is why
// the traces below end in "(no result)".
ai::ProjectOutcome withCalls(QList<ai::ToolCall> calls)
{
    ai::ChatMessage m;
    m.role = ai::ChatRole::Assistant;
    m.toolCalls = std::move(calls);
    ai::ProjectOutcome out;
    out.result.transcript = {m};
    return out;
}

using tolvi::test::LocalZone;

class WorkflowTasks : public WorkflowProject
{
protected:
    ai::CancelToken token;
};

TEST_F(WorkflowTasks, WhichScenesAreWaiting)
{
    // The rows differ in one condition at a time, and the ids come back in row order, so ids[10]
    // is "Tagged" and ids[11] is "Empty tags". The tabs, spaces and no-break space in the first
    // row make a synopsis that still counts as blank.
    const QStringList ids = setDraft(
        {{u"Blank synopsis"_qs, u" \t\u00a0"_qs, {}},
         {u"Blank lines"_qs, u"Something happens."_qs, QByteArray("  \n\n\t\n")},
         {u"Written"_qs, u"Done."_qs, line("Rain came.")},
         {u"Kept out"_qs, u"Private."_qs, {}, format::NodeKind::Text, true},
         {u"No file"_qs, u"Planned."_qs, {}, format::NodeKind::Text, false, true},
         {u"Group"_qs, u"A folder's synopsis."_qs, {}, format::NodeKind::Folder},
         {u"Single quotes"_qs, {}, line("'Hello,' she said.")},
         {u"Closing curly"_qs, {}, line("Hello,” she said.")},
         {u"Straight"_qs, {}, line("\"Hello,\" she said.")},
         {u"Opening curly"_qs, {}, line("“Hello,” she said.")},
         {u"Tagged"_qs, {}, line("“Hi.”")},
         {u"Empty tags"_qs, {}, line("“Hi.”")}},
        {{format::NodeKind::TrashRoot, {u"Trashed"_qs, u"Cut."_qs, line("“Gone,” he said.")}},
         {format::NodeKind::ResearchRoot, {u"Research"_qs, u"Notes."_qs, line("“Quoted.”")}}});
    voicelib::SpeakerRepository speakers(session);
    // One stored span is enough to take "Tagged" off the untagged list. Saving an empty list for
    // the next scene leaves it on the list, so having been saved does not count as being tagged.
    await(speakers.save(ids[10], {data::SpeakerSpan{u"p1"_qs, 0, 3, u"x"_qs}}));
    await(speakers.save(ids[11], {}));
    // A scene is waiting when it has a synopsis but its text is only white space. "Written" has
    // text, and the rows that are kept out, have no file or are folders stay off the list although
    // their synopsis is filled in.
    EXPECT_EQ(titles(await(tasks.unwrittenScenes())), (QStringList{u"Blank lines"_qs}));
    // A straight double quote or an opening curly one marks dialogue. Single quotes do not, nor
    // does a closing curly quote alone, and the quoted scenes under Trash and Research are passed
    // over.
    EXPECT_EQ(titles(await(tasks.untaggedDialogueScenes())),
              (QStringList{u"Straight"_qs, u"Opening curly"_qs, u"Empty tags"_qs}));
    // The lists depend on what the scene files hold, so typed text has to be flushed to them. The
    // test asks for at least one flush and leaves the exact number open.
    EXPECT_GE(editor.flushes, 1);

    // With no project open both lists come back empty instead of throwing.
    session.close();
    EXPECT_TRUE(await(tasks.unwrittenScenes()).isEmpty());
    EXPECT_TRUE(await(tasks.untaggedDialogueScenes()).isEmpty());
}

TEST_F(WorkflowTasks, TagSpeakersAsksOnlyWithDialogueAndACharacter)
{
    const QStringList ids = setDraft({{u"Talk"_qs, {}, line("“Hi,” she said.")}, {u"Quiet"_qs, {}, line("She sat.")}});
    // This scene has dialogue, but the project has no character yet who could be speaking.
    EXPECT_FALSE(await(tasks.tagSpeakers(ids[0], token)));
    character(u"Ada"_qs);
    // Now there is a character but the scene has no dialogue. Both refusals come before the AI is
    // asked, as the empty request list below shows.
    EXPECT_FALSE(await(tasks.tagSpeakers(ids[1], token)));
    EXPECT_TRUE(ai.projectRequests.isEmpty());

    // An answer with nothing to apply gives false without failing.
    ai.projectSteps.push_back(value(nothing(u"Nobody speaks."_qs)));
    EXPECT_FALSE(await(tasks.tagSpeakers(ids[0], token)));
    // Stops the test here if the count is wrong, since the next lines index into the list.
    ASSERT_EQ(ai.projectRequests.size(), 1);
    EXPECT_EQ(ai.projectRequests[0].text, ai::AiRequests::tagSpeakers());
    EXPECT_EQ(ai.projectRequests[0].scope->kind, ai::ScopeKind::Scene);
    EXPECT_EQ(ai.scopeAsks.last().second, ids[0]);
}

TEST_F(WorkflowTasks, AWrittenSynopsisIsKeptFromTwoHundredCharacters)
{
    setDraft({});
    const QString text199 = QString(199, u'a');
    // This is 203 characters as sent and exactly 200 once the two spaces and the newline are
    // trimmed, so it passes only if the ends don't matter and 200 itself is long enough.
    const QString text200 = u"  "_qs + QString(200, u'b') + u"\n"_qs;
    // 199 characters: nothing proposed for the Synopsis.
    ai.projectSteps.push_back(value(withCalls({call(u"propose_plan_note"_qs, {{u"text"_qs, text199}})})));
    EXPECT_EQ(awaitError<WorkflowFailure>(tasks.writeSynopsis({}, token)), u"The AI proposed nothing for the Synopsis."_qs);
    // 200 after trimming, from a list of paragraphs beside a shorter text.
    ai.projectSteps.push_back(value(withCalls(
        {call(u"propose_insert_paragraphs"_qs, {{u"paragraphs"_qs, json::Array{QString(98, u'c'), QString(98, u'd')}}}),
         call(u"propose_plan_note"_qs, {{u"text"_qs, text200}})})));
    await(tasks.writeSynopsis(u"a lighthouse"_qs, token));
    const QString noteId = await(steps.synopsisNote());
    EXPECT_EQ(await(plan.readNote(noteId)).plainText(), QString(200, u'b'));
    // The count covers both attempts: the one that failed refreshed nothing.
    EXPECT_EQ(refreshes, 1);
    // keys_unsorted keeps the keys in the order they were written, so the order of the fields is
    // checked too. The 199-character attempt is not among these lines, because a failure is logged
    // under another event name.
    const QStringList kept =
        runLogLines(u"select(.event == \"workflow\") | [keys_unsorted, .what, .kept, .chars, .skipped, (.calls | length)]"_qs);
    ASSERT_EQ(kept.size(), 1);
    // chars is the trimmed length, 200 and not 203, and the last number counts both tool calls,
    // including the one whose text was not used.
    EXPECT_EQ(kept[0], u"[[\"at\",\"event\",\"what\",\"kept\",\"chars\",\"skipped\",\"calls\"],\"the Synopsis\","
                       "\"what the model wrote, as the note\",200,[],2]"_qs);
}

TEST_F(WorkflowTasks, ResultsThatCannotBeAppliedFailAsTheySayAndAreLogged)
{
    setDraft({});
    // Long enough to show that the summary goes into the failure message whole, without being cut.
    const QString longSummary(100000, u's');
    struct Case
    {
        const char *name;
        ai::ProjectOutcome outcome;
        QString failure;
    };
    // A changeset without changes is treated like no changeset at all. The spaces around the
    // summary are there to show that the message trims it.
    ai::ProjectOutcome emptyChangeset = nothing(u"  Kept it as it was.  "_qs);
    emptyChangeset.changeset = data::Changeset{u"ai-1"_qs, data::ChangesetSource::Ai, u"x"_qs, u"the whole book"_qs, {}};
    // Two ways for a call to yield no text: arguments that could not be parsed, and a text that is
    // a number instead of a string. The step then has nothing to fall back on and fails.
    ai::ProjectOutcome unreadable = withCalls({call(u"propose_plan_note"_qs, {}, u"bad JSON at 3"_qs),
                                               call(u"propose_plan_note"_qs, {{u"text"_qs, 5}})});
    QList<Case> cases = {
        {"error", failedWith(u"The AI service is busy."_qs), u"The Plot outline step: The AI service is busy."_qs},
        {"empty changeset", emptyChangeset, u"The AI proposed nothing for the Plot outline step: Kept it as it was."_qs},
        {"no transcript, no summary", nothing(), u"The AI proposed nothing for the Plot outline step."_qs},
        {"unreadable arguments", unreadable, u"The AI proposed nothing for the Plot outline step."_qs},
        {"a long summary", nothing(longSummary), u"The AI proposed nothing for the Plot outline step: "_qs + longSummary},
    };
    // The reason the loop stopped does not alter the message the user gets; it is only told apart
    // in the log, which is checked further down.
    for (ai::LoopStop stop : {ai::LoopStop::ModelEnded, ai::LoopStop::MaxTurns, ai::LoopStop::CostCap,
                              ai::LoopStop::CutOff, ai::LoopStop::Cancelled, ai::LoopStop::Error})
        cases.append({"a loop stop", nothing(std::nullopt, stop), u"The AI proposed nothing for the Plot outline step."_qs});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One answer is queued for each run, so the cases cannot take each other's answers and the
        // log lines come in the order of the list.
        ai.projectSteps.push_back(value(c.outcome));
        EXPECT_EQ(awaitError<WorkflowFailure>(tasks.runStep(StoryStep::Outline, token)), c.failure);
    }
    // The slice drops the first two keys, the time and the event name, and leaves those that
    // describe the failure. There is one line for each of the 5 + 6 = 11 cases.
    const QStringList logged =
        runLogLines(u"select(.event == \"workflow failed\") | [keys_unsorted[2:], .error, .stop, .calls] "_qs);
    ASSERT_EQ(logged.size(), cases.size());
    EXPECT_EQ(logged[0], u"[[\"what\",\"error\",\"summary\",\"answer\",\"items\",\"proposals\",\"skipped\",\"stop\","
                         "\"calls\"],\"The AI service is busy.\",\"error\",[]]"_qs);
    // Here error is null because the request itself went through. A call with unreadable arguments
    // is logged with the parser's complaint, a readable one with its input.
    EXPECT_EQ(logged[3], u"[[\"what\",\"error\",\"summary\",\"answer\",\"items\",\"proposals\",\"skipped\",\"stop\","
                         "\"calls\"],null,\"finished\",[\"propose_plan_note(UNREADABLE: bad JSON at 3) → (no result)\","
                         "\"propose_plan_note({text: 5}) → (no result)\"]]"_qs);
    // Skipping the five named cases leaves the six stops, in the order in which the loop above
    // added them.
    EXPECT_EQ(runLogLines(u"select(.event == \"workflow failed\") | .stop"_qs).mid(5),
              (QStringList{u"\"modelEnded\""_qs, u"\"maxTurns\""_qs, u"\"costCap\""_qs, u"\"cutOff\""_qs,
                           u"\"cancelled\""_qs, u"\"error\""_qs}));
    // A cancelled token applies nothing and fails nothing.
    token.cancel();
    ai.projectSteps.push_back(value(nothing()));
    // Cancelling comes out as its own exception and not as a WorkflowFailure, so a caller can tell
    // a stopped step from one that went wrong.
    EXPECT_THROW(await(tasks.runStep(StoryStep::Outline, token)), ai::LlmCancelledException);
}

TEST_F(WorkflowTasks, TraceInputsAreCutAfter240Characters)
{
    const auto traced = [](qsizetype chars) {
        // "{text: " and "}" take 8 of the characters.
        ai::ProjectOutcome o = withCalls({call(u"propose_plan_note"_qs, {{u"text"_qs, QString(chars - 8, u'x')}})});
        return AppWorkflowTasks::_trace(o.result).value(0);
    };
    // 7 characters of "{text: ", 232 x's and the closing brace make 240, which still fits whole.
    EXPECT_EQ(traced(240), u"propose_plan_note({text: "_qs + QString(232, u'x') + u"}) → (no result)"_qs);
    // With 233 x's the input is 241 characters long. The first 240 are the 7 of the opening and
    // all the x's, so only the brace is lost and the ellipsis takes its place.
    EXPECT_EQ(traced(241), u"propose_plan_note({text: "_qs + QString(233, u'x') + u"…) → (no result)"_qs);
    const ai::ProjectOutcome o = withCalls({call(u"propose_plan_note"_qs, {{u"text"_qs, json::Object{{u"a"_qs, 1}}}}),
                                            call(u"propose_insert_paragraphs"_qs, {{u"paragraphs"_qs, json::Array{}}}),
                                            call(u"other"_qs, {{u"text"_qs, u"ignored"_qs}})});
    // Both proposing tools give an entry even when there is no usable text, here an object and an
    // empty list, and the entry is then an empty string. A call to another tool gives none,
    // although its text is a proper string.
    EXPECT_EQ(AppWorkflowTasks::_written(o.result), (QStringList{QString(), QString()}));
}

TEST_F(WorkflowTasks, TheChecksNoteIsTitledByTheLocalDate)
{
    const LocalZone zone("Pacific/Auckland");
    // 6 March 2025, 23:30 UTC is already 7 March in Auckland.
    clock.setWallMicros(QDateTime(QDate(2025, 3, 6), QTime(23, 30), QTimeZone::utc()).toMSecsSinceEpoch() * 1000);
    const QList<std::pair<StoryCheck, QString>> answers = {{StoryCheck::Continuity, u"One.\n\n  \nTwo."_qs},
                                                           {StoryCheck::Threads, u"No answer."_qs}};
    EXPECT_EQ(await(tasks.saveChecks(answers)), u"Checks, 2025-03-07"_qs);
    // Saving again on the same day gives the same title but adds a second note, and the first one
    // is not overwritten.
    EXPECT_EQ(await(tasks.saveChecks(answers)), u"Checks, 2025-03-07"_qs);
    EXPECT_EQ(jq(u"[.notes[] | select(.title == \"Checks, 2025-03-07\")] | length"_qs, u"plan/notes.json"_qs), u"2"_qs);
    const auto notes = await(plan.notes());
    const format::DocumentText text = await(plan.readNote(notes.last().id));
    // The lines of an answer become paragraphs, and the empty line and the one of two spaces are
    // dropped. Two headings, two lines and "No answer." make the five ids below.
    EXPECT_EQ(text.plainText(), u"## Continuity\nOne.\nTwo.\n## Loose threads\nNo answer."_qs);
    EXPECT_EQ(text.ids().size(), 5);
    // The headings are plain body paragraphs that begin with "## ", not a paragraph kind of their
    // own.
    for (const format::Paragraph &p : text.paragraphs())
        EXPECT_EQ(p.kind(), format::ParagraphKind::Body);
    EXPECT_EQ(AppWorkflowTasks::_two(7), u"07"_qs);
    EXPECT_EQ(AppWorkflowTasks::_two(12), u"12"_qs);
}

TEST_F(WorkflowTasks, ChecksAskWithoutAFlushAndApplyNothing)
{
    ai.projectSteps.push_back(value(failedWith(u"Too long."_qs)));
    ai.projectSteps.push_back(value(nothing(u"All fine."_qs)));
    // A failed check returns its error text as the answer, where runStep would throw, so one
    // failed check need not end a run.
    EXPECT_EQ(await(tasks.runCheck(StoryCheck::Plan, token)), u"Too long."_qs);
    // The summary "All fine." is not taken for an answer; without answer text the check reports
    // "No answer."
    EXPECT_EQ(await(tasks.runCheck(StoryCheck::Style, token)), u"No answer."_qs);
    EXPECT_EQ(editor.flushes, 0);
    EXPECT_EQ(ai.projectRequests[0].text, await(steps.request(StoryStep::Checks, StoryCheck::Plan)));
}

TEST_F(WorkflowTasks, AStaleVoiceIsReplacedAndTheOldOneDeletedUnlessBuiltIn)
{
    auto &project = projectLibrary();
    // Ada starts with a real voice in the project library, Bo with an id that no library holds,
    // and Cy with a built-in voice.
    const voicelib::SavedVoice old =
        await(project.save(u"Old."_qs, u"Ada"_qs, voices::VoiceAudio({0.1f}, 24000), 1, u"Hi."_qs));
    const QString ada = character(u"Ada"_qs, old.id);
    const QString bo = character(u"Bo"_qs, u"gone-voice"_qs);
    const QString cy = character(u"Cy"_qs, u"builtin:m2"_qs);
    await(plan.updateCodexEntry(ada, [](const format::CodexEntry &e) {
        auto out = e;
        out.aliases = {u"Addie"_qs, u"A."_qs};
        return out;
    }));
    // A character counts as voiceless when no library knows the voice id, not just when the id is
    // empty, so Bo is listed.
    EXPECT_EQ(titles(await(tasks.charactersWithoutVoices())), (QStringList{u"Bo"_qs}));

    // The description carries the character's id, so the comparison below also shows that each
    // character got their own answer.
    for (const QString &id : {ada, bo, cy})
        ai.voiceSteps.push_back(value(std::pair{u"Voice of "_qs + id, u"Line."_qs}));
    for (const QString &id : {ada, bo, cy})
        EXPECT_EQ(await(tasks.makeVoice(id, token)), u"Voice of "_qs + id);
    // The aliases, then the entry's body (a new entry's sheet).
    const QString body = await(plan.codex()).first().body.plainText();
    EXPECT_EQ(ai.voiceAsks[0], (std::pair{u"Ada"_qs, u"Also called: Addie, A.\n"_qs + body}));
    EXPECT_EQ(ai.voiceAsks[1], (std::pair{u"Bo"_qs, body}));
    // Three names for three new voices: had Ada's old voice stayed, her name would appear twice.
    QStringList kept;
    for (const voicelib::SavedVoice &v : project.voices)
        kept << v.name;
    EXPECT_EQ(kept, (QStringList{u"Ada"_qs, u"Bo"_qs, u"Cy"_qs})); // the old Ada voice went
    const auto codex = await(plan.codex());
    // The entries must point at voices that exist, so replacing a voice also has to store the new
    // id in the codex.
    for (const format::CodexEntry &e : codex)
        EXPECT_TRUE(await(libraries.exists(e.voice))) << e.name.toStdString();
    EXPECT_EQ(studio.designer.designs.size(), 3);
    EXPECT_EQ(studio.designer.designs[0].seed, 7);
    EXPECT_TRUE(await(tasks.charactersWithoutVoices()).isEmpty());
}

TEST_F(WorkflowTasks, VoiceMakingFailures)
{
    const QString ada = character(u"Ada"_qs);
    EXPECT_EQ(awaitError<WorkflowFailure>(tasks.makeVoice(u"nobody"_qs, token)),
              u"A character went missing while their voice was being made."_qs);

    ai.voiceSteps.push_back(
        doubles::Step<std::pair<QString, QString>>::failure(ai::LlmException(u"The AI sent back no voice description. Try again?"_qs)));
    EXPECT_EQ(awaitError<WorkflowFailure>(tasks.makeVoice(ada, token)),
              u"The AI sent back no voice description. Try again?"_qs);

    // The entry goes while its voice is described.
    ai.voiceSteps.push_back(doubles::Step<std::pair<QString, QString>>::hold());
    ai.voiceSteps.push_back(value(std::pair{u"Bright."_qs, u"Hi."_qs}));
    std::optional<QString> failure;
    bool ended = false;
    // Started without being awaited, so that the test can act while the voice is being made. The
    // lambda captures nothing and takes parameters instead: the coroutine frame keeps those, while
    // the lambda object is gone after this statement. The two pointers refer to locals, so the
    // test waits for ended before it leaves.
    [](AppWorkflowTasks *t, QString id, ai::CancelToken c, std::optional<QString> *out, bool *done) -> QCoro::Task<void> {
        try {
            auto making = t->makeVoice(id, c);
            co_await making;
        } catch (const WorkflowFailure &e) {
            *out = e.message();
        }
        *done = true;
    }(&tasks, ada, token, &failure, &ended);
    // The second ask is the held one and the first belongs to the failed description above. The
    // unknown id at the start never got as far as asking.
    QTRY_VERIFY(ai.voiceAsks.size() == 2);
    await(plan.deleteCodexEntry(ada));
    ai.release();
    QTRY_VERIFY(ended);
    EXPECT_EQ(failure, u"A character went missing while their voice was being made."_qs);

    // No engine, or no project library.
    const QString bo = character(u"Bo"_qs);
    studio.hasEngine = false;
    EXPECT_EQ(awaitError<WorkflowFailure>(tasks.makeVoice(bo, token)), u"The voice designer isn’t available."_qs);
    studio.hasEngine = true;
    // The same parts as the fixture's own tasks, with a null pointer where the libraries go. The
    // fields are filled by position, so their order matters here.
    plan::AppWorkflowTasks noLibraries{{ai, session, db, projects, plan, steps, [this] { return settings; }, editor,
                                        marks, &studio, nullptr, [] {}, [] {}, runLog}};
    EXPECT_EQ(awaitError<WorkflowFailure>(noLibraries.makeVoice(bo, token)), u"The voice designer isn’t available."_qs);
    // A cancelled token designs and saves nothing.
    token.cancel();
    ai.voiceSteps.push_back(value(std::pair{u"Calm."_qs, u"Hi."_qs}));
    // Earlier cases may have designed voices, so the count is compared with its value at this
    // point and not with zero.
    const qsizetype designs = studio.designer.designs.size();
    // The description is still asked for and returned after a cancel, unlike runStep, which
    // throws.
    EXPECT_EQ(await(tasks.makeVoice(bo, token)), u"Calm."_qs);
    EXPECT_EQ(studio.designer.designs.size(), designs);
}

} // namespace
