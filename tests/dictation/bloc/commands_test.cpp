// Voice commands and their chips over a real project and editor: text
// commands, the application's commands, the fall-through, the chip buttons
// and timers, and edits that must not be undone by someone else's button.

#include "blocfixture.h"

#include "editor/editorops.h"

using namespace blocfixture;

namespace {

using VoiceCommands = DictationFixture;

// Follows one text through dictation: "hello comma world period" becomes "Hello, world.", and the
// words after the paragraph break get their own capital.
TEST_F(VoiceCommands, DictationWithSpokenPunctuationAndTextCommands)
{
    start();
    say(u"hello comma world period"_s);
    EXPECT_EQ(text(), u"Hello, world."_s);
    EXPECT_FALSE(chip());
    say(u"edit new paragraph"_s);
    say(u"the rain had not stopped"_s);
    EXPECT_EQ(text(), u"Hello, world.\nThe rain had not stopped"_s);
    // Takes back the last utterance and no more. The paragraph break, made by a command, stays,
    // and the second attempt does not reach over it to the first sentence.
    say(u"scratch that"_s);
    EXPECT_EQ(text(), u"Hello, world.\n"_s);
    EXPECT_EQ(chip()->kind, ChipKind::Destructive);
    // Nothing dictated is left to scratch.
    say(u"scratch that"_s);
    EXPECT_EQ(chip()->kind, ChipKind::Info);
    EXPECT_TRUE(chip()->offerTypeIt);
    EXPECT_EQ(text(), u"Hello, world.\n"_s);
}

TEST_F(VoiceCommands, ADestructiveChipOffersUndoAndTypingTheUtteranceInstead)
{
    start();
    type(u"Hello world"_s);
    say(u"edit delete word"_s);
    // The space before the deleted word goes too: "Hello world" leaves "Hello", not "Hello ".
    EXPECT_EQ(text(), u"Hello"_s);
    ASSERT_TRUE(chip());
    EXPECT_EQ(chip()->kind, ChipKind::Destructive);
    EXPECT_TRUE(chip()->offerTypeIt);
    EXPECT_EQ(chip()->utterance, u"edit delete word"_s);
    // Typing instead means two steps: the deleted word comes back, then the utterance is added
    // after it as plain words. In the middle of a sentence it gets no capital.
    bloc->add(DictationChipTypeIt{});
    EXPECT_EQ(text(), u"Hello world edit delete word"_s);
    EXPECT_FALSE(chip());

    // This time the deleted word is the last one of the typed utterance, and undo brings back just
    // that.
    say(u"edit delete word"_s);
    bloc->add(DictationChipUndo{});
    EXPECT_EQ(text(), u"Hello world edit delete word"_s);
    EXPECT_FALSE(chip());
}

// The cases share one project and run in order, so earlier effects remain: the second expects the
// name list to hold exactly what the first one added.
TEST_F(VoiceCommands, ApplicationCommandsAndTheirChips)
{
    struct Case
    {
        // Printed by SCOPED_TRACE when an expectation in the loop fails, to tell which row it was.
        const char *name;
        QString before;
        QString utterance;
        ChipKind kind;
        QString chipText;
        // Left empty where the chip itself is the whole outcome; the loop tests it before calling,
        // as an empty std::function throws.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the word before the caret goes to the names without its full stop", u"At the Rookery. "_s,
         u"edit add that to names"_s, ChipKind::Executed, u"✓ added 'Rookery' to names"_s,
         [&] { EXPECT_EQ(await(names.manual()), QStringList{u"Rookery"_s}); }},
        {"punctuation alone is nothing to add", u"At the … "_s, u"edit add that to names"_s, ChipKind::Info,
         u"Nothing to add"_s, [&] { EXPECT_EQ(await(names.manual()), QStringList{u"Rookery"_s}); }},
        {"a speaker with no such character", u""_s, u"edit speaker Zed"_s, ChipKind::Info,
         u"No character called 'Zed'"_s, {}},
        {"a script element in a novel changes nothing", u"Rain."_s, u"edit transition"_s, ChipKind::Info,
         u"Script elements work in screenplays and stage plays"_s, [&] { EXPECT_EQ(text(), u"Rain."_s); }},
        {"read back reads the last paragraph at the playback speed", u"One.\nTwo."_s, u"edit read that back"_s,
         ChipKind::Executed, u"✓ read that back"_s,
         [&] { EXPECT_EQ(tts.said.last(), u"Two. @1.25"_s); }},
        {"a title renames the scene", u""_s, u"edit title the letter"_s, ChipKind::Executed,
         u"Title: the letter"_s, [&] {
             EXPECT_TRUE(waitFor([&] { return session.current()->structure.find(sceneId)->title == u"the letter"; }));
         }},
        {"the AI commands say when nothing is open", u""_s, u"edit accept"_s, ChipKind::Info,
         u"No AI suggestion is open"_s, {}},
        {"pause stops listening", u""_s, u"edit pause"_s, ChipKind::Executed,
         u"✓ paused · tap the mic to resume"_s,
         [&] { EXPECT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; })); }},
    };
    // With AI on but aiReply unset, "edit accept" is recognised as a command and gets the answer
    // that nothing is open.
    aiOn = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for each case so that the row does not depend on the status the previous one
        // left behind.
        start();
        // Replaces the whole text with the row's own and puts the caret at its end, where "add
        // that" and "read that back" look.
        ops()->applyFlat(ops()->flatten(), c.before, int(c.before.size()));
        say(c.utterance);
        // Polled, not read once, because names, speakers and titles are looked up or stored
        // asynchronously before their chip appears.
        ASSERT_TRUE(waitFor([&] { return chip() && chip()->text == c.chipText; })) << chipText().toStdString();
        EXPECT_EQ(chip()->kind, c.kind);
        EXPECT_EQ(fed.last(), c.chipText);
        if (c.check)
            c.check();
    }
    // Added after the table, whose speaker case needs a project without a match. "Mara" is enough
    // to find "Mara Quill". The last row left dictation paused, hence the new start.
    await(plan.createCodexEntry(u"character"_s, u"Mara Quill"_s));
    start();
    say(u"edit speaker Mara"_s);
    EXPECT_TRUE(waitFor([&] { return chipText() == u"✓ speaker Mara"; }));
    // The cheat sheet opens and leaves no chip.
    fed.clear();
    say(u"edit what can i say"_s);
    EXPECT_EQ(cheatSheets, 1);
    EXPECT_TRUE(fed.isEmpty());
}

// Where the table above leaves the reply empty and gets an Info chip, here a reply is set, and its
// text becomes an Executed chip unchanged.
TEST_F(VoiceCommands, TheAiCommandsReachTheRequestAndChipItsAnswer)
{
    const std::pair<QString, ai::AiVoiceCommand> cases[] = {
        {u"edit accept"_s, ai::AiVoiceCommand::Accept}, {u"edit reject"_s, ai::AiVoiceCommand::Reject},
        {u"edit try again"_s, ai::AiVoiceCommand::TryAgain}, {u"edit send"_s, ai::AiVoiceCommand::Send},
        {u"edit cancel"_s, ai::AiVoiceCommand::Cancel},
    };
    aiOn = true;
    aiReply = u"✓ Sending"_s;
    start();
    for (const auto &[utterance, asked] : cases) {
        SCOPED_TRACE(utterance.toStdString());
        // Cleared in each round, or a command that never arrived could pass on the value of an
        // earlier one.
        aiAsked.reset();
        say(utterance);
        EXPECT_EQ(aiAsked, asked);
        EXPECT_EQ(chip()->kind, ChipKind::Executed);
        EXPECT_EQ(chipText(), u"✓ Sending"_s);
    }
    // A command outside the AI group maps to no value, so the conversion also tells the two groups
    // apart.
    EXPECT_EQ(aiVoiceCommandOf(Undo{}), std::nullopt);
    EXPECT_EQ(text(), u""_s);
}

TEST_F(VoiceCommands, AnUnmatchedCommandStartsAVoiceRequestOnlyWithAiOn)
{
    start();
    // Switched after the start on purpose: the grammar asks for the setting when an utterance
    // comes, so a change takes effect without restarting dictation.
    aiOn = true;
    say(u"edit make it darker"_s);
    EXPECT_EQ(aiStarted, QStringList{u"make it darker"_s});
    ASSERT_TRUE(chip());
    EXPECT_EQ(chip()->kind, ChipKind::NotCommand);
    EXPECT_EQ(chipText(), u"AI request: 'make it darker' · say \"edit send\" or \"edit cancel\""_s);
    EXPECT_TRUE(chip()->offerTypeIt);
    EXPECT_FALSE(chip()->offerCommands);

    aiOn = false;
    say(u"edit make it darker"_s);
    // Still the one request from before; with AI off the same words become a chip and start
    // nothing.
    EXPECT_EQ(aiStarted.size(), 1);
    EXPECT_EQ(chipText(), u"Not a command: 'make it darker'"_s);
    EXPECT_TRUE(chip()->offerTypeIt);
    EXPECT_TRUE(chip()->offerCommands);
    EXPECT_EQ(text(), u""_s);
    // The unmatched words stayed out of the document until now. They go in as spoken, with the
    // word "edit" and without a capital, although the text is empty.
    bloc->add(DictationChipTypeIt{});
    EXPECT_EQ(text(), u"edit make it darker"_s);
}

// Checks the two display times to the millisecond: 1.8 s for a plain command chip and 7 s for one
// that asks the user to choose.
TEST_F(VoiceCommands, ChipsDismissThemselvesOnOneTimer)
{
    start();
    say(u"edit undo"_s);
    const int first = chip()->id;
    // The second chip comes 1000 ms after the first and starts the time afresh. It is due at 2800
    // ms; had the first timer kept running, the second chip would vanish at 1800 ms.
    clock.advance(1000ms);
    say(u"edit redo"_s);
    const int second = chip()->id;
    EXPECT_EQ(second, first + 1);
    // The first chip's dismissal names it, not the chip now on screen.
    bloc->add(DictationChipDismissed{first});
    EXPECT_EQ(chip()->id, second);
    // Stops at 2799 ms, past the moment the first chip was due and one millisecond before the
    // second is.
    clock.advance(1799ms);
    settle(10);
    EXPECT_EQ(chip()->id, second);
    clock.advance(1ms);
    // The advance makes the timer due; the dismissal itself runs in the event loop, so the chip
    // must not be checked before this.
    settle(10);
    EXPECT_FALSE(chip());

    // Near misses, not-a-command chips and offers stay 7 s.
    say(u"edit scene brake"_s);
    EXPECT_EQ(chip()->kind, ChipKind::NearMiss);
    clock.advance(6999ms);
    settle(10);
    EXPECT_TRUE(chip());
    clock.advance(1ms);
    settle(10);
    EXPECT_FALSE(chip());
    say(u"edit make it darker"_s);
    clock.advance(6999ms);
    settle(10);
    EXPECT_EQ(chip()->kind, ChipKind::NotCommand);
    clock.advance(1ms);
    settle(10);
    EXPECT_FALSE(chip());
}

// A near miss is written into the text at once, as the speaker may have meant the words. Accepting
// the suggestion therefore has to take them out before it runs the command.
TEST_F(VoiceCommands, ANearMissDoItRemovesItsWordsAndRunsTheCommand)
{
    start();
    type(u"Rain."_s);
    say(u"edit scene brake"_s);
    // Written like any dictated sentence: after "Rain." it gets a space and a capital.
    EXPECT_EQ(text(), u"Rain. Edit scene brake"_s);
    EXPECT_EQ(chip()->suggestionCommand, Command(SceneBreak{}));
    bloc->add(DictationChipDoIt{});
    EXPECT_FALSE(text().contains(u"brake"));
    EXPECT_TRUE(text().startsWith(u"Rain."_s));
    // Compared with the editor's own separator, so the test holds whatever sign the scene break
    // uses.
    EXPECT_TRUE(text().contains(ops()->sceneSeparator())) << text().toStdString();
}

// ---- the buttons act only on their own edit ----------------------------------

TEST_F(VoiceCommands, AChipsButtonsLeaveLaterDictationAlone)
{
    start();
    type(u"Hello world"_s);
    say(u"edit delete word"_s);
    // Dictated after the deletion: "Hello world" became "Hello", then "Hello the rain". Undoing
    // the latest step now would remove the new words instead of restoring the old one, so the
    // button has to refuse.
    say(u"the rain"_s);
    const QString after = text();
    EXPECT_EQ(after, u"Hello the rain"_s);
    // Plain dictation leaves the chip on screen, which is why its button can still be pressed
    // after the text has moved on.
    ASSERT_EQ(chip()->kind, ChipKind::Destructive);
    bloc->add(DictationChipUndo{});
    EXPECT_EQ(text(), after);
    EXPECT_EQ(chip()->kind, ChipKind::Info);
    EXPECT_EQ(chipText(), u"That changed since, so nothing was undone."_s);

    say(u"edit delete word"_s);
    // Typing by hand counts as a change just as dictation does. The deletion left "Hello the", and
    // neither the old word nor the utterance may be added after " typed".
    type(u" typed"_s);
    bloc->add(DictationChipTypeIt{});
    EXPECT_EQ(text(), u"Hello the typed"_s);
    EXPECT_EQ(chipText(), u"That changed since, so nothing was undone."_s);

    say(u"edit scene brake"_s);
    // The suggestion's words are no longer the last edit, so removing them could take "more words"
    // along.
    say(u"more words"_s);
    const QString withNearMiss = text();
    bloc->add(DictationChipDoIt{});
    EXPECT_EQ(text(), withNearMiss);
    EXPECT_EQ(chipText(), u"That changed since, so nothing was undone."_s);
}

// A chip that says the scene is there must not come before the editor can take words for it, and
// must not come at all when the scene could not be stored.
TEST_F(VoiceCommands, ANewSceneChipComesOnceTheSceneIsOpenOrSaysWhyNot)
{
    start();
    say(u"edit new scene"_s);
    ASSERT_TRUE(waitFor([&] { return chipText() == u"✓ new scene"; }));
    // Checked without another wait: by the time the chip shows, the editor has already moved to
    // the new scene.
    EXPECT_NE(editor.state().docId, sceneId);
    EXPECT_EQ(editor.state().status, editor::EditorStatus::Ready);

    const std::optional<QString> opened = editor.state().docId;
    // Makes storing the project's structure fail, so the second scene cannot be created and the
    // editor has to stay on the one opened before.
    failPaths->append(u"structure.json"_s);
    // Empties the record of chips, which still holds the first success and would hide whether the
    // second attempt wrongly reported one.
    fed.clear();
    say(u"edit new scene"_s);
    ASSERT_TRUE(waitFor([&] { return chip() && chip()->kind == ChipKind::Info; }));
    EXPECT_FALSE(fed.contains(u"✓ new scene"_s));
    EXPECT_FALSE(chipText().isEmpty());
    EXPECT_EQ(editor.state().docId, opened);
}

// Each utterance is a separate read and write of the same notes; run out of order or over each
// other, they would swap or lose paragraphs.
TEST_F(VoiceCommands, NotesUtterancesLandInOrderAndAFailureSaysSo)
{
    start();
    say(u"edit go to notes"_s);
    engine->say(u"first thought"_s);
    settle(10);
    engine->say(u"second thought"_s);
    settle(10);
    // Sent without a settle, so the test waits for the count of stored paragraphs instead of a
    // fixed time.
    engine->say(u"third thought"_s);
    const auto notes = [&] { return notesOf(sceneId); };
    ASSERT_TRUE(waitFor([&] { return notes().size() == 3; }));
    EXPECT_EQ(notes(), (QStringList{u"First thought"_s, u"Second thought"_s, u"Third thought"_s}));

    // From here the notes of this scene cannot be written, while the rest of the project still
    // can.
    failPaths->append(data::BinderRepository::notesPath(sceneId));
    say(u"lost thought"_s);
    ASSERT_TRUE(waitFor([&] { return chipText().startsWith(u"Couldn't add that to the notes: "); }));
    // The prefix alone would tell the writer nothing, so some reason has to follow it.
    EXPECT_GT(chipText().size(), QString(u"Couldn't add that to the notes: "_s).size());
    failPaths->clear();
    say(u"edit go to synopsis"_s);
    // The synopsis is a field of the scene in the project structure, not part of the notes, and a
    // new target replaces the previous one without "go back" in between.
    say(u"she leaves"_s);
    EXPECT_TRUE(waitFor([&] { return session.current()->structure.find(sceneId)->synopsis == u"She leaves"; }));
}

// ---- bad input ------------------------------------------------------------------

TEST_F(VoiceCommands, BadInputNeverCrashesOrChangesWhatWasNotAskedFor)
{
    start();
    QString huge;
    for (int i = 0; i < 10000; ++i)
        huge += u"word "_s;
    say(huge);
    // 10000 times "word " is 50000 characters; the trailing space is trimmed, which leaves 49999.
    // The capital does not change the length.
    EXPECT_EQ(text().size(), huge.size() - 1);
    // However long, an utterance is one undo step, so a single undo empties the document.
    say(u"edit undo"_s);
    EXPECT_EQ(text(), u""_s);

    // No document open: skipped quietly, while an AI request still takes it.
    editor.add(editor::EditorOpenRequested{u"missing"_s, false, std::nullopt, 0.0});
    ASSERT_TRUE(waitFor([&] { return editor.state().status == editor::EditorStatus::Missing; }));
    // Guards the lines below: without operations to edit through, a text command has nothing to
    // act on and must not reach for them.
    ASSERT_FALSE(target.ops());
    fed.clear();
    say(u"hello there"_s);
    say(u"edit delete word"_s);
    say(u"edit transition"_s);
    EXPECT_TRUE(fed.isEmpty());
    say(u"edit add that to names"_s);
    EXPECT_EQ(chipText(), u"Nothing to add"_s);
    // An open AI request takes the words before a document is looked for, so it works even with
    // none open.
    aiComposing = true;
    say(u"darker"_s);
    EXPECT_EQ(aiRequestText.size(), 1);
    aiComposing = false;

    // The project closes in the middle of a new scene.
    open(sceneId);
    const int before = int(session.current()->structure.flatten().size());
    // Sent straight through the engine, without the settle that say() adds, so that closing the
    // session falls while the scene is still being made.
    engine->say(u"edit new scene"_s);
    session.close();
    ASSERT_TRUE(waitFor([&] { return chip() && chip()->kind == ChipKind::Info; })) << chipText().toStdString();
    Q_UNUSED(before);
}

// Finds no speaker, a fake second after it was asked.
class SlowSpeakerTarget : public AppVoiceTarget
{
public:
    SlowSpeakerTarget(Parts parts, Clock &clock) : AppVoiceTarget(std::move(parts)), m_clock(clock) {}
    QCoro::Task<std::optional<QString>> tagSpeaker(QString) override
    {
        // The sleep is on the fake clock, so the lookup stays pending until the test advances it,
        // and the test decides what happens in between.
        auto waiting = m_clock.sleep(1s);
        co_await waiting;
        // No value means no matching character, which the holder turns into the "No character
        // called" chip.
        co_return std::nullopt;
    }

private:
    Clock &m_clock;
};

// The target stands before the holders using it and so outlives them. The utterances are injected,
// so neither holder has to start an engine.
TEST_F(VoiceCommands, ALookupThatEndsAfterCloseRaisesNoChip)
{
    SlowSpeakerTarget slow({&editor, &session, &binder, &plan, &names, &tts, {}, {}}, clock);
    DictationBloc::Inputs in = inputs();
    in.voiceTarget = &slow;
    auto closing = std::make_unique<DictationBloc>(in);
    closing->add(DictationUtteranceInjected{u"edit speaker Zed"_s});
    EXPECT_FALSE(closing->state().chip);
    // The lookup is still asleep at this point. Advancing the clock afterwards wakes it with its
    // holder already closed, and its result has to be dropped.
    await(closing->closeDictation());
    clock.advance(1s);
    settle();
    EXPECT_FALSE(closing->state().chip);
    EXPECT_TRUE(fed.isEmpty());

    // The same lookup on a holder still open does raise its chip.
    auto open = std::make_unique<DictationBloc>(in);
    // Shows that the silence above comes from closing: same target, same words, and a chip once
    // the second has passed.
    open->add(DictationUtteranceInjected{u"edit speaker Zed"_s});
    clock.advance(1s);
    EXPECT_TRUE(waitFor([&] { return open->state().chip.has_value(); }));
    EXPECT_EQ(open->state().chip->text, u"No character called 'Zed'"_s);
    await(open->closeDictation());
}

} // namespace
