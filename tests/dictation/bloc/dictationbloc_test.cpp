// The dictation holder over a real project and editor: starting and stopping
// the engine, live words, dictated text and where it goes, and the names it
// notices.

#include "blocfixture.h"

#include "editor/editorops.h"
#include "format/projectfolder.h"

#include <QFile>

using namespace blocfixture;

namespace {

using DictationHolder = DictationFixture;

// With an empty order the start ends at the placeholder, which opens the voice models and leaves a
// notice; the scripted engine, though registered, is not touched. The next successful start has to
// clear that notice.
TEST_F(DictationHolder, OnlyThePlaceholderAsksForAModelUntilAStartSucceeds)
{
    registry.setOrder({});
    bloc->add(DictationStartRequested{});
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Idle; }));
    EXPECT_EQ(bloc->state().notice, DictationBloc::needsModelNotice());
    EXPECT_EQ(voiceModelsOpened, 1);
    EXPECT_EQ(engine->prepares, 0);

    registry.setOrder({engine->id()});
    start();
    EXPECT_EQ(bloc->state().notice, std::nullopt);
    EXPECT_EQ(bloc->state().engineLabel, u"Scripted engine"_s);
    EXPECT_TRUE(bloc->state().voiceMode);
}

// Each case first listens with live words on screen and then asks for another start that fails, so
// there is something to clean up: the words must go while "Hello" stays.
TEST_F(DictationHolder, EveryFailedStartEndsWithItsStatusAndNoLiveWords)
{
    struct Case
    {
        const char *name;
        // A pointer to member picks which of the engine's failure fields the row sets, so one loop
        // covers preparing, the key terms and starting.
        std::exception_ptr ScriptedEngine::*step;
        std::exception_ptr failure;
        DictationStatus status;
        // Only the refused microphone switches voice mode off; after the other failures it stays
        // on and a notice gives the reason.
        bool voiceMode;
        std::optional<QString> notice;
    };
    // A UserError's text is expected in the notice word for word, prefix included.
    const QString refused = u"MoonshineException: set_keyterms failed: the key terms were refused"_s;
    const Case cases[] = {
        {"the microphone refused", &ScriptedEngine::startFailure,
         std::make_exception_ptr(DictationException(u"The microphone may not be used."_s, {.permission = true})),
         DictationStatus::PermissionDenied, false, std::nullopt},
        {"a plain engine failure", &ScriptedEngine::prepareFailure,
         std::make_exception_ptr(DictationException(u"The recogniser did not load."_s)), DictationStatus::Error, true,
         u"The recogniser did not load."_s},
        {"the recogniser refusing the key terms", &ScriptedEngine::vocabularyFailure,
         std::make_exception_ptr(UserError(refused)), DictationStatus::Error, true, refused},
    };
    type(u"Hello"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        engine->hear(u"wor"_s);
        settle(10);
        // Without this the later check for no live words would pass even if none had ever been
        // shown.
        ASSERT_TRUE(ops()->hasPartial());
        (*engine).*c.step = c.failure;
        // Added directly, since start() waits for Listening and this request is meant to end
        // elsewhere.
        bloc->add(DictationStartRequested{});
        ASSERT_TRUE(waitFor([&] { return bloc->state().status == c.status; }));
        EXPECT_EQ(bloc->state().voiceMode, c.voiceMode);
        EXPECT_EQ(bloc->state().notice, c.notice);
        EXPECT_EQ(bloc->state().partial, u""_s);
        EXPECT_FALSE(ops()->hasPartial());
        EXPECT_EQ(text(), u"Hello"_s);
        (*engine).*c.step = nullptr;
    }
}

// The system slot holding a working recogniser, as the set-up registers it.
class ScriptedSystemEngine : public ScriptedEngine
{
public:
    // A different id lets the registry hold this engine beside the plain scripted one and lets the
    // holder find it as the system's.
    QString id() const override { return EngineIds::system(); }
    QString label() const override { return u"Scripted system"_s; }
};

// The system engine is a second try for a failure that belongs to the chosen engine. A refused
// microphone would stop both, and a missing model is answered with the download notice, so in
// those cases it is left alone.
TEST_F(DictationHolder, AChosenEngineThatFailsToStartGivesWayToTheSystemOne)
{
    struct Case
    {
        const char *name;
        std::exception_ptr chosenFailure;
        std::exception_ptr systemFailure;
        EngineState systemState;
        DictationStatus status;
        // Names the engine tried last: if the system one fails too, label and notice are its own,
        // not those of the chosen engine.
        QString label;
        std::optional<QString> notice;
        // Tells a second try that failed from one that was never made: 1 where the holder turned
        // to the system engine, 0 where it did not.
        int systemPrepares;
    };
    const auto plain = [](const char *text) { return std::make_exception_ptr(DictationException(QString::fromUtf8(text))); };
    const Case cases[] = {
        {"the system engine takes over", plain("Tiny failed to load"), nullptr, EngineState::Idle,
         DictationStatus::Listening, u"Scripted system"_s, std::nullopt, 1},
        {"the system engine fails as well", plain("Tiny failed to load"), plain("System failed to load"),
         EngineState::Idle, DictationStatus::Error, u"Scripted system"_s, u"System failed to load"_s, 1},
        {"an unavailable system engine is not tried", plain("Tiny failed to load"), nullptr,
         EngineState::Unavailable, DictationStatus::Error, u"Scripted engine"_s, u"Tiny failed to load"_s, 0},
        {"a blocked microphone blocks both",
         std::make_exception_ptr(DictationException(u"Microphone blocked"_s, {.permission = true})), nullptr,
         EngineState::Idle, DictationStatus::PermissionDenied, u"Scripted engine"_s, std::nullopt, 0},
        {"a missing model asks for the download",
         std::make_exception_ptr(DictationException(u"Download Tiny"_s, {.needsModel = true})), nullptr,
         EngineState::Idle, DictationStatus::Idle, u"Scripted engine"_s, DictationBloc::needsModelNotice(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each round, so the counts, states and failures of one case cannot leak
        // into the next.
        std::vector<std::unique_ptr<DictationEngine>> list;
        auto system = std::make_unique<ScriptedSystemEngine>();
        ScriptedSystemEngine *sys = system.get();
        auto chosen = std::make_unique<ScriptedEngine>();
        ScriptedEngine *first = chosen.get();
        list.push_back(std::move(system));
        list.push_back(std::move(chosen));
        DictationEngineRegistry withSystem(std::move(list));
        // The order names just the chosen engine; the fallback is reached through its
        // registration, not through the order.
        withSystem.setOrder({first->id()});
        first->prepareFailure = c.chosenFailure;
        sys->prepareFailure = c.systemFailure;
        // Set before the holder exists, because the holder must know the engine is unavailable
        // when it decides whether to try it.
        sys->setState(c.systemState);
        DictationBloc::Inputs in = inputs();
        in.registry = &withSystem;
        DictationBloc holder(std::move(in));
        holder.add(DictationStartRequested{});
        ASSERT_TRUE(waitFor([&] { return holder.state().status == c.status; }));
        // A wanted status can also be a passing one. The pause gives a late fallback time to show
        // itself before the status is checked a second time.
        settle();
        EXPECT_EQ(holder.state().status, c.status);
        EXPECT_EQ(holder.state().engineLabel, c.label);
        EXPECT_EQ(holder.state().notice, c.notice);
        EXPECT_EQ(sys->prepares, c.systemPrepares);
        // The registry and both engines end with this round, so the holder must have let go of
        // them by then.
        await(holder.closeDictation());
    }
}

// The engine gets help in two forms: the project's names as key terms, and the words before the
// caret as context, cut to the last 80 characters.
TEST_F(DictationHolder, StartGivesTheEngineTheNamesAndTheTextBeforeTheCaret)
{
    await(names.addManual(u"Quill"_s));
    // 30 times five characters makes 150, more than the limit, so the context must be the last 80:
    // "word " sixteen times.
    const QString before = QString(u"word "_s).repeated(30);
    type(before);
    start();
    // Looks for the name without comparing the whole list, so other key terms may be there as
    // well.
    EXPECT_TRUE(engine->vocabulary.contains(u"Quill"_s));
    ASSERT_FALSE(engine->context.isEmpty());
    EXPECT_EQ(engine->context.last(), before.right(80));
    // The caret is followed: a move gives the engine the new context.
    ops()->placeCaret(editor::kit::DocumentPosition::text(ops()->caret().nodeId, 4));
    EXPECT_EQ(engine->context.last(), u"word"_s);
}

// Here the engine itself reports trouble after a good start, with no exception to catch; the half
// sentence must still disappear and must not be kept as text.
TEST_F(DictationHolder, EngineFailuresWhileListeningEndWithoutLiveWords)
{
    const std::pair<EngineState, DictationStatus> cases[] = {
        {EngineState::Error, DictationStatus::Error},
        {EngineState::PermissionDenied, DictationStatus::PermissionDenied},
    };
    for (const auto &[reported, status] : cases) {
        SCOPED_TRACE(toString(reported).toStdString());
        // Also shows that neither failure is final: the second round starts again from the Error
        // left by the first.
        start();
        engine->hear(u"half a sen"_s);
        settle(10);
        ASSERT_TRUE(ops()->hasPartial());
        engine->setState(reported);
        settle(10);
        EXPECT_EQ(bloc->state().status, status);
        EXPECT_EQ(bloc->state().partial, u""_s);
        EXPECT_FALSE(ops()->hasPartial());
        EXPECT_EQ(text(), u""_s);
    }
    // An error reported while not dictating changes nothing.
    const DictationState before = bloc->state();
    engine->setState(EngineState::Error);
    settle(10);
    EXPECT_EQ(bloc->state(), before);
}

TEST_F(DictationHolder, NotificationActions)
{
    start();
    bloc->add(DictationNotificationAction{u"newParagraph"_s});
    EXPECT_EQ(text(), u"\n"_s);
    // An unknown action is ignored; dictation goes on listening.
    bloc->add(DictationNotificationAction{u"louder"_s});
    EXPECT_EQ(bloc->state().status, DictationStatus::Listening);
    // Both names lead to Paused. Each round starts again, since the first has already paused.
    for (const QString &action : {u"pause"_s, u"stop"_s}) {
        start();
        bloc->add(DictationNotificationAction{action});
        EXPECT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
    }
    bloc->add(DictationModeSet{false});
    EXPECT_FALSE(bloc->state().voiceMode);
}

// Live words are provisional and go when dictation stops, but a final that arrives during the stop
// is still wanted. Taking both would write the sentence twice, taking neither would lose it.
TEST_F(DictationHolder, StopPausesAndRemovesLiveWordsWhileFinalsStillGoIn)
{
    start();
    engine->hear(u"the end"_s);
    settle(10);
    // Live words are shown as heard, in lower case; the capital comes with the final text.
    EXPECT_EQ(caretParagraph(), u"the end"_s);
    EXPECT_EQ(bloc->state().partial, u"the end"_s);
    // Sent from within the engine's stop, before it reports Ready.
    engine->finalsOnStop = {u"the end"_s};
    bloc->add(DictationStopRequested{});
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
    settle();
    EXPECT_EQ(bloc->state().partial, u""_s);
    EXPECT_FALSE(ops()->hasPartial());
    EXPECT_EQ(text(), u"The end"_s);
    EXPECT_EQ(engine->stops, 1);
    // From Paused a toggle starts, from Listening it stops, so one button serves both.
    bloc->add(DictationToggled{});
    EXPECT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Listening; }));
    bloc->add(DictationToggled{});
    EXPECT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
}

// The gate holds the engine inside prepare, which makes the short time between the request and
// listening long enough to press the button again.
TEST_F(DictationHolder, AStopWhileStartingWins)
{
    doubles::Gate gate;
    engine->prepareGate = &gate;
    bloc->add(DictationToggled{});
    EXPECT_EQ(bloc->state().status, DictationStatus::Starting);
    bloc->add(DictationToggled{});
    // Paused is reached with the gate still shut, so the stop does not wait for the preparation to
    // end.
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
    // The abandoned start now continues. It may finish preparing but must not go on to listen, or
    // the microphone would be on while the holder shows Paused.
    gate.open();
    settle();
    EXPECT_EQ(bloc->state().status, DictationStatus::Paused);
    EXPECT_NE(engine->state(), EngineState::Listening);
    // The gate belongs to this test, so the engine must stop pointing at it; the last start shows
    // that the cancelled one left nothing blocked.
    engine->prepareGate = nullptr;
    start();
}

// The engine's "  world " is trimmed, and a space goes in front when the text needs one: "Hello"
// gains it, "Hello " already has it, and an empty text gets none.
TEST_F(DictationHolder, LiveWordsJoinTheTextBeforeTheCaret)
{
    const std::pair<QString, QString> cases[] = {
        {u"Hello"_s, u"Hello world"_s},
        {u"Hello "_s, u"Hello world"_s},
        {u""_s, u"world"_s},
    };
    start();
    for (const auto &[before, shownText] : cases) {
        SCOPED_TRACE(before.toStdString());
        // The previous round's live words are taken out before the text under them is replaced.
        ops()->clearPartial();
        ops()->applyFlat(ops()->flatten(), before, int(before.size()));
        engine->hear(u"  world "_s);
        settle(10);
        EXPECT_EQ(caretParagraph(), shownText);
        EXPECT_EQ(bloc->state().partial, u"world"_s);
        // The flattened text stays as it was, so live words are on display without being part of
        // the writing.
        EXPECT_EQ(text(), before);
    }
    // A final of blanks only clears.
    say(u"   "_s);
    EXPECT_FALSE(ops()->hasPartial());
    EXPECT_EQ(bloc->state().partial, u""_s);
    EXPECT_EQ(text(), u""_s);
    EXPECT_FALSE(chip());
}

TEST_F(DictationHolder, DictatedTextGoesInAtTheCaretEvenOverASelection)
{
    start();
    type(u"One two three"_s);
    // Selects characters 4 to 7, the word "two", with the caret at the selection's end.
    ops()->applyFlat(ops()->flatten(), text(), 7, 4, 7);
    say(u"and"_s);
    // "and" goes in after the selected word, with its space, and the selection is dropped.
    // Replacing it would have given "One and three", losing a word to dictation.
    EXPECT_EQ(shown(), u"One two and| three"_s);
    EXPECT_FALSE(ops()->flatten().selStart);
    // One undo step of its own.
    target.undo();
    EXPECT_EQ(text(), u"One two three"_s);
}

// Three destinations in turn: notes, document and AI request. Live words appear in the document
// just when the final ones would go there.
TEST_F(DictationHolder, WordsGoToTheNotesOrAVoiceRequestInsteadOfTheDocument)
{
    start();
    type(u"Rain."_s);
    say(u"edit go to notes"_s);
    EXPECT_EQ(bloc->state().target, DictationTarget::Notes);
    engine->hear(u"she hides"_s);
    settle(10);
    EXPECT_FALSE(ops()->hasPartial());
    say(u"she hides the letter"_s);
    ASSERT_TRUE(waitFor([&] { return !notesOf(sceneId).isEmpty(); }));
    EXPECT_EQ(notesOf(sceneId), QStringList{u"She hides the letter"_s});
    EXPECT_EQ(text(), u"Rain."_s);
    // A near miss still goes into the document.
    say(u"edit scene brake"_s);
    EXPECT_EQ(text(), u"Rain. Edit scene brake"_s);
    EXPECT_EQ(chipText(), u"Did you mean \"edit scene break\"?"_s);
    say(u"edit go back"_s);

    aiComposing = true;
    engine->hear(u"make it"_s);
    settle(10);
    // With a request open the live words are kept in the holder's state but not drawn in the
    // document.
    EXPECT_EQ(bloc->state().partial, u"make it"_s);
    EXPECT_FALSE(ops()->hasPartial());
    say(u"make it darker"_s);
    // The request gets the words with a leading space and without a capital, ready to be added to
    // what it already holds.
    EXPECT_EQ(aiRequestText, QStringList{u" make it darker"_s});
    EXPECT_EQ(text(), u"Rain. Edit scene brake"_s);
}

// The microphone would pick up the app's own voice. Live words already on screen are cleared and a
// final is dropped, even for a sentence that began before the speaking did.
TEST_F(DictationHolder, WhileTheAppSpeaksNothingHeardGetsIn)
{
    start();
    engine->hear(u"one"_s);
    settle(10);
    speaking = true;
    engine->hear(u"one two"_s);
    say(u"one two three"_s);
    EXPECT_FALSE(ops()->hasPartial());
    EXPECT_EQ(bloc->state().partial, u""_s);
    EXPECT_EQ(text(), u""_s);
    // The strip's buttons are not heard, so they still act.
    bloc->add(DictationUtteranceInjected{u"edit new paragraph"_s});
    EXPECT_EQ(text(), u"\n"_s);
}

// A change of engines must not disturb a running session, so the event leaves the whole state
// equal while listening. Once paused, the same event shows the engine that would be used next,
// here the placeholder.
TEST_F(DictationHolder, EnginesChangedOnlyWhileNotActive)
{
    start();
    const DictationState listening = bloc->state();
    registry.setOrder({});
    bloc->add(DictationEnginesChanged{});
    EXPECT_EQ(bloc->state(), listening);
    bloc->add(DictationStopRequested{});
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
    bloc->add(DictationEnginesChanged{});
    EXPECT_EQ(bloc->state().engineLabel, ModelRequiredEngine().label());
}

// The offer comes with the third mention: none after two sentences with "Quill", one after the
// next.
TEST_F(DictationHolder, ARecurringNameIsOfferedOnceAndAcceptedAsACharacter)
{
    start();
    say(u"The letter came for Quill at dawn."_s);
    say(u"Nobody told Quill the truth."_s);
    EXPECT_FALSE(chip());
    say(u"They found Quill by the river."_s);
    ASSERT_TRUE(waitFor([&] { return chip().has_value(); }));
    EXPECT_EQ(chip()->kind, ChipKind::Offer);
    EXPECT_EQ(chipText(), u"Add Quill to Characters?"_s);
    EXPECT_EQ(chip()->offerName, u"Quill"_s);
    bloc->add(DictationChipAccept{});
    EXPECT_FALSE(chip());
    // Accepting clears the chip at once, while the entry is still being written, so the stored
    // entry has to be waited for.
    ASSERT_TRUE(waitFor([&] { return !await(plan.codex()).isEmpty(); }));
    const format::CodexEntry entry = await(plan.codex()).first();
    EXPECT_EQ(entry.name, u"Quill"_s);
    // Looks on the disk as well, to show the entry reached the project folder and not just the
    // list in memory.
    EXPECT_TRUE(QFile::exists(project.path + u'/' + format::ProjectFolder::codexPath(entry.id)));
    // Never offered twice, even while it keeps coming.
    await(plan.deleteCodexEntry(entry.id));
    say(u"Then Quill left."_s);
    settle();
    EXPECT_FALSE(chip());
}

// Mentions are counted in recent text, so two old ones must not add up with a new one much later.
TEST_F(DictationHolder, TheRecentTextKeepsOnlyItsNewest4000Characters)
{
    start();
    say(u"The letter came for Quill at dawn."_s);
    say(u"Nobody told Quill the truth."_s);
    // Over 4000 characters later the first two are forgotten.
    const QString filler = u"the rain had not stopped and nobody came to the door "_s.repeated(80);
    bloc->add(DictationUtteranceInjected{filler});
    // The third mention overall but the first in the kept text, so no offer is made. The two
    // sentences after it bring the count to three, and then it comes.
    say(u"They found Quill by the river."_s);
    settle();
    EXPECT_FALSE(chip());
    say(u"Then Quill left."_s);
    say(u"So Quill was gone."_s);
    EXPECT_TRUE(waitFor([&] { return chipText() == u"Add Quill to Characters?"; }));
}

} // namespace
