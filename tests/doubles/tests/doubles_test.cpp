/*
 * Checks the scripted doubles on their own: when their calls wait, end or fail, and what they
 * record. The tests share no objects. A test builds its double, scripts it through public fields,
 * starts a call and looks at the outcome. Where a call must wait, the order is to start it, run
 * `settle()`, check that it is not ready, and then release, cancel or destroy. `await` yields the
 * result of a task, while `awaitError` expects the named exception and yields its sentence.
 */
#include "data/awaiting.h"
#include "fakeaimarks.h"
#include "fakeaiservice.h"
#include "fakeeditordocument.h"
#include "fakenarration.h"
#include "fakevoices.h"

#include "ai/values/llmexception.h"
#include "common/preferences/preferencesstore.h"

#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::doubles;
using test::await;
using test::awaitError;

namespace {

// The paragraph id is fixed, so two texts made here differ by their words alone and can be
// compared whole.
format::DocumentText textOf(const QString &words)
{
    return format::DocumentText({format::Paragraph(u"p1"_s, {format::Run(words)})});
}

void settle()
{
    // Several passes, because a resumed coroutine may queue a further zero timer that only a later
    // pass runs. It is bounded and waits for no clock, so it suits checks that something is still
    // pending; an end that must come is polled for with QTRY instead.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(ScriptedAiService, CancellingTheTokenAbortsTheCallInFlight)
{
    // No scene step is scripted, so the last call below can only answer "Cancelled." if the token
    // is looked at first; reaching its step would give "Nothing scripted for runSceneWrite."
    ScriptedAiService ai;
    // A held call takes the step behind the hold as its answer once released. Here the cancel
    // comes first, so the call ends with the exception instead of that value.
    ai.projectSteps.push_back(Step<ai::ProjectOutcome>::hold());
    ai.projectSteps.push_back(Step<ai::ProjectOutcome>::value({}));
    ai::CancelToken token;
    auto call = ai.runProjectRequest(u"draft it"_s, ai::Scope{ai::ScopeKind::Scene, false}, token, u"asked"_s);
    settle();
    EXPECT_FALSE(call.isReady());
    // The call already has the token and is suspended, so this checks that a cancel wakes it, not
    // just that the token is read at the start.
    token.cancel();
    // A QCoro task can only be moved, so `call` is given up here and must not be used below.
    EXPECT_EQ(awaitError<ai::LlmCancelledException>(std::move(call)), u"Cancelled."_s);
    ASSERT_EQ(ai.projectRequests.size(), 1);
    EXPECT_EQ(ai.projectRequests[0].text, u"draft it"_s);
    EXPECT_EQ(ai.projectRequests[0].scope, (ai::Scope{ai::ScopeKind::Scene, false}));
    EXPECT_EQ(ai.projectRequests[0].asked, u"asked"_s);
    EXPECT_EQ(ai.projectRequests[0].token, token);
    // A call started with a cancelled token never reaches its step.
    EXPECT_EQ(awaitError<ai::LlmCancelledException>(ai.runSceneWrite(u"w"_s, u"s1"_s, token)), u"Cancelled."_s);
}

TEST(ScriptedAiService, AnswersInOrderAndHandsOutcomesBackUnchanged)
{
    ScriptedAiService ai;
    // Two outcomes that are easily confused: this one has no changeset at all, the next has a
    // changeset with nothing in it. A double that turned one into the other would hide how its
    // caller tells them apart.
    ai::ProjectOutcome none;
    none.result.stop = ai::LoopStop::Cancelled;
    ai::ProjectOutcome empty;
    empty.changeset = data::changes::Changeset{u"ai-1"_s, data::changes::ChangesetSource::Ai, u"r"_s,
                                               u"this scene"_s, {}, true, false};
    // Five steps for four answered calls: "a" and "b" take the values, "c" the failure, and "d"
    // takes the hold and, after the release, the value behind it. That leaves nothing for "e",
    // which therefore fails.
    ai.sceneSteps = {Step<ai::ProjectOutcome>::value(none), Step<ai::ProjectOutcome>::value(empty),
                     Step<ai::ProjectOutcome>::failure(ai::ToolsUnsupportedException(u"No tools."_s)),
                     Step<ai::ProjectOutcome>::hold(), Step<ai::ProjectOutcome>::value(none)};
    const ai::ProjectOutcome first = await(ai.runSceneWrite(u"a"_s, u"s1"_s, {}));
    EXPECT_FALSE(first.changeset);
    EXPECT_EQ(first.result.stop, ai::LoopStop::Cancelled);
    const ai::ProjectOutcome second = await(ai.runSceneWrite(u"b"_s, u"s2"_s, {}));
    ASSERT_TRUE(second.changeset);
    EXPECT_EQ(*second.changeset, *empty.changeset);
    EXPECT_EQ(awaitError<ai::ToolsUnsupportedException>(ai.runSceneWrite(u"c"_s, u"s3"_s, {})), u"No tools."_s);
    auto held = ai.runSceneWrite(u"d"_s, u"s4"_s, {});
    settle();
    EXPECT_FALSE(held.isReady());
    ai.release();
    EXPECT_FALSE(await(std::move(held)).changeset);
    EXPECT_EQ(awaitError<ai::LlmException>(ai.runSceneWrite(u"e"_s, u"s5"_s, {})),
              u"Nothing scripted for runSceneWrite."_s);
    // The call that found no step is recorded too, hence five; index 3 is the held one.
    EXPECT_EQ(ai.sceneWrites.size(), 5);
    EXPECT_EQ(ai.sceneWrites[3].sceneId, u"s4"_s);
}

TEST(FakeEditorDocument, ReloadOfTheOpenDocumentEndsAfterItsTextWasReplaced)
{
    // Owned by pointer so that the editor can be destroyed below while calls still wait on it. The
    // reference `editor` dangles from then on and is not used again.
    auto owned = std::make_unique<FakeEditorDocument>();
    FakeEditorDocument &editor = *owned;
    editor.openId = u"s1"_s;
    editor.live[u"s1"_s] = textOf(u"old"_s);
    editor.live[u"s2"_s] = textOf(u"other"_s);
    // The id goes into the text, so "new s1" later shows that the reload asked this function for
    // the right document.
    editor.readFromFolder = [](const QString &id) { return textOf(u"new "_s + id); };
    editor.reloadMode = FakeEditorDocument::ReloadMode::Hold;

    auto held = editor.reload(u"s1"_s);
    settle();
    EXPECT_FALSE(held.isReady());
    EXPECT_EQ(editor.live[u"s1"_s], textOf(u"old"_s));

    // Another id completes at once and changes nothing.
    auto other = editor.reload(u"s2"_s);
    EXPECT_TRUE(other.isReady());
    EXPECT_EQ(editor.live[u"s2"_s], textOf(u"other"_s));

    editor.releaseReloads();
    await(std::move(held));
    EXPECT_EQ(editor.live[u"s1"_s], textOf(u"new s1"_s));
    EXPECT_EQ(editor.reloads, (QStringList{u"s1"_s, u"s2"_s}));

    // In this mode no release is needed: the new text is in place by the time the call ends.
    editor.reloadMode = FakeEditorDocument::ReloadMode::Replace;
    editor.readFromFolder = [](const QString &) { return textOf(u"again"_s); };
    await(editor.reload(u"s1"_s));
    EXPECT_EQ(editor.live[u"s1"_s], textOf(u"again"_s));

    editor.reloadMode = FakeEditorDocument::ReloadMode::NeverReplace;
    // Nothing releases this reload; it stays suspended through the flushes below until the editor
    // is destroyed.
    auto never = editor.reload(u"s1"_s);
    settle();
    EXPECT_FALSE(never.isReady());

    await(editor.flush());
    await(editor.flush());
    EXPECT_EQ(editor.flushes, 2);

    // An editor that goes lets what still waits on it end, touching nothing.
    editor.reloadMode = FakeEditorDocument::ReloadMode::Hold;
    auto heldAtTheEnd = editor.reload(u"s1"_s);
    editor.holdFlush = true;
    auto flushAtTheEnd = editor.flush();
    settle();
    EXPECT_FALSE(heldAtTheEnd.isReady());
    EXPECT_FALSE(flushAtTheEnd.isReady());
    // Three tasks outlive the editor here, so their coroutines may not touch it once they resume.
    // Their ends are polled for while the event loop runs, for up to 20 seconds.
    owned.reset();
    QTRY_VERIFY_WITH_TIMEOUT(never.isReady() && heldAtTheEnd.isReady() && flushAtTheEnd.isReady(), 20000);
}

TEST(Gate, WaitersOfAGateThatGoesGoOnFromTheEventLoop)
{
    auto gate = std::make_unique<Gate>();
    // A QCoro task starts at once, so `wait()` has already put its handle into the gate's list
    // when it returns; both waiters are known before the gate goes.
    auto first = gate->wait();
    auto second = gate->wait();
    // The destructor only queues one zero timer per handle on the application object. The
    // suspended frames belong to `first` and `second`, so resuming them later needs no gate.
    gate.reset();
    EXPECT_FALSE(first.isReady());   // not inside the destructor
    QTRY_VERIFY_WITH_TIMEOUT(first.isReady() && second.isReady(), 20000);

    // An open gate lets only those waiting then go on.
    Gate reused;
    auto early = reused.wait();
    reused.open();
    // `open()` has swapped the list for an empty one, so this handle lands in the new list
    // although `early` has not resumed yet. It needs an `open()` of its own.
    auto late = reused.wait();
    QTRY_VERIFY_WITH_TIMEOUT(early.isReady(), 20000);
    // Gives a resume queued for `late` by mistake the chance to run before the check.
    settle();
    EXPECT_FALSE(late.isReady());
    reused.open();
    QTRY_VERIFY_WITH_TIMEOUT(late.isReady(), 20000);
}

TEST(ScriptedAiService, AServiceThatGoesEndsItsHeldCallAsCancelled)
{
    auto ai = std::make_unique<ScriptedAiService>();
    ai->projectSteps.push_back(Step<ai::ProjectOutcome>::hold());
    bool cancelled = false;
    // Service and flag are parameters, not captures: the closure is a temporary that is gone after
    // this statement, while the coroutine frame lives on and would read captures through a
    // dangling pointer.
    auto call = [](ScriptedAiService &service, bool &flag) -> QCoro::Task<void> {
        try {
            // This token is never cancelled, so the exception can only come from the service going
            // away.
            co_await service.runProjectRequest(u"tighten"_s, ai::Scope{ai::ScopeKind::Scene, false}, ai::CancelToken(), std::nullopt);
        } catch (const ai::LlmCancelledException &) {
            flag = true;
        }
    }(*ai, cancelled);
    settle();
    EXPECT_FALSE(call.isReady());
    ai.reset();
    QTRY_VERIFY_WITH_TIMEOUT(call.isReady(), 20000);
    // Being ready is not enough, since a call that ended normally would be ready too; the flag
    // shows that it ended through the exception.
    EXPECT_TRUE(cancelled);
}

TEST(FakeReadAloud, RunsLoadersInOrderOneAtATime)
{
    FakeReadAloud reader;
    QStringList events;
    int loading = 0;
    const auto page = [&](std::optional<QString> id) -> narration::PageLoader {
        // `id` is copied because the loader runs after `page` has returned. The coroutine reads
        // its captures again after the timer, so the reader must keep the closure alive until the
        // load ends.
        return [&, id]() -> QCoro::Task<std::optional<narration::ReadAloudPage>> {
            events << u"load "_s + id.value_or(u"-"_s);
            // Raised before the wait and lowered after it, so a second loader starting in between
            // would count 2.
            EXPECT_EQ(++loading, 1) << "two loaders ran at once";
            QTimer timer;
            timer.start(5);
            // A real suspension through the event loop; without it each loader would run through
            // in one go and an overlap could not show.
            co_await timer;
            --loading;
            if (!id)
                co_return std::nullopt;
            co_return narration::ReadAloudPage{nullptr, *id};
        };
    };
    // The middle loader yields no page: it still runs in its turn, nothing is read for it, and "c"
    // follows.
    await(reader.playPages({page(u"a"_s), page(std::nullopt), page(u"c"_s)}, u"Chapter"_s));
    EXPECT_EQ(events, (QStringList{u"load a"_s, u"load -"_s, u"load c"_s}));
    EXPECT_EQ(reader.read, (QStringList{u"a"_s, u"c"_s}));
    EXPECT_EQ(reader.skipped, (QList<int>{1}));
    EXPECT_EQ(reader.titles, (QStringList{u"Chapter"_s}));
}

TEST(FakeAiMarks, TakeGivesWhatWasRemovedAndFailuresAreSentences)
{
    FakeAiMarks marks;
    await(marks.add({{u"s1"_s, {u"p1"_s, u"p2"_s}}, {u"s2"_s, {u"p3"_s}}}));
    // Asks for more than is marked: "p9" is not marked and "s3" has no marks, so only "p2" comes
    // back, with no empty entry for "s3".
    const ai::AiMarks taken = await(marks.take({{u"s1"_s, {u"p2"_s, u"p9"_s}}, {u"s3"_s, {u"p1"_s}}}));
    EXPECT_EQ(taken, (ai::AiMarks{{u"s1"_s, {u"p2"_s}}}));
    EXPECT_EQ(await(marks.marksFor(u"s1"_s)), (QSet<QString>{u"p1"_s}));
    // Calls with nothing in them must not save, so the count is compared before and after.
    const int saves = marks.saves;
    EXPECT_TRUE(await(marks.take({})).isEmpty());
    await(marks.add({}));
    EXPECT_EQ(marks.saves, saves);

    marks.failure = u"The marks could not be saved."_s;
    EXPECT_EQ(awaitError<UserError>(marks.add({{u"s1"_s, {u"p5"_s}}})), u"The marks could not be saved."_s);
    // `failure` is still set, yet the closed project decides which error both calls give.
    marks.projectOpen = false;
    EXPECT_EQ(awaitError<StateError>(marks.marksFor(u"s1"_s)), u"No project open"_s);
    EXPECT_EQ(awaitError<StateError>(marks.clear(std::nullopt)), u"No project open"_s);
}

TEST(FakeVoiceStudio, DesignsHalfASecondOfSineAndRecordsIt)
{
    QTemporaryDir dir;
    data::PreferencesStore preferences(dir.filePath(u"preferences.json"_s));
    FakeVoiceStudio studio(preferences);
    ASSERT_NE(studio.engine(), nullptr);
    EXPECT_EQ(studio.designPack(), voices::VoicePack::Design);
    const voices::VoiceAudio audio = await(studio.engine()->design(u"a gruff old sailor"_s, 42, u"Ahoy."_s));
    EXPECT_EQ(audio.sampleRate(), 24000);
    // 12000 samples at 24000 per second are half a second, which `duration()` gives as 500000
    // microseconds.
    EXPECT_EQ(audio.samples().size(), 12000);
    EXPECT_EQ(audio.duration(), 500000);
    // The samples need not hit the very top of the sine, hence the tolerance.
    EXPECT_NEAR(*std::max_element(audio.samples().begin(), audio.samples().end()), 0.5, 0.01);
    ASSERT_EQ(studio.designer.designs.size(), 1);
    EXPECT_EQ(studio.designer.designs[0].description, u"a gruff old sailor"_s);
    EXPECT_EQ(studio.designer.designs[0].seed, 42);
    EXPECT_EQ(studio.designer.designs[0].text, u"Ahoy."_s);

    studio.designer.failure = u"The voice design pack is damaged."_s;
    EXPECT_EQ(awaitError<voices::VoiceEngineException>(studio.engine()->design(u"x"_s, 1, u"y"_s)),
              u"The voice design pack is damaged."_s);
    await(studio.engine()->releaseDesign());
    EXPECT_EQ(studio.designer.releases, 1);

    // Both settings are changed after the studio was built and used, so the getters must read them
    // at each call.
    studio.hasEngine = false;
    studio.design = std::nullopt;
    EXPECT_EQ(studio.engine(), nullptr);
    EXPECT_FALSE(studio.designPack());
}

TEST(InMemoryVoiceLibrary, SavesFindsAndRemoves)
{
    InMemoryVoiceLibrary library;
    const voicelib::SavedVoice saved =
        await(library.save(u"a gruff sailor"_s, u"Sailor"_s, voices::VoiceAudio({0.1f}, 24000), 42, u"Ahoy."_s));
    EXPECT_EQ(saved.id, u"v1"_s);
    EXPECT_EQ(saved.seed, 42);
    EXPECT_EQ(await(library.find(u"v1"_s)), saved);
    await(library.save({}, u"anne"_s, voices::VoiceAudio({}, 24000), 1, {}));
    QStringList names;
    for (const auto &v : await(library.all()))
        names << v.name;
    // "anne" was saved last and "S" sorts before "a" by character code, so the list follows
    // neither the order of saving nor plain code order.
    EXPECT_EQ(names, (QStringList{u"anne"_s, u"Sailor"_s}));
    await(library.remove(u"v1"_s));
    EXPECT_FALSE(await(library.find(u"v1"_s)));
    library.failure = u"The voices folder cannot be read."_s;
    EXPECT_EQ(awaitError<UserError>(library.all()), u"The voices folder cannot be read."_s);
}

} // namespace
