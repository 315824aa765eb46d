/*
 * Uses the Steps screen as a writer would and checks the texts and controls shown, the requests
 * the AI double recorded, the Style note's file and the steps sidecar. Tests set up notes and a
 * draft first and then open the screen, because the cards depend on them. Results of clicks are
 * mostly waited for with QTRY_ checks, as saves, loads and requests finish later. The summary card
 * and the write-from-synopsis entry are tested from the plan page, without opening the screen
 * first.
 */
#include "stepsfixture.h"

#include "ai/values/aicommand.h"

#include <QScrollArea>

using namespace tolvi;
using namespace tolvi::test;
using plan::StepNote;
using plan::StoryStep;
using plan::ui::StepsSummaryCard;

namespace {

QString cmd(const ai::AiStart &s) { return s.command ? s.command->id : u"(none)"_s; }

// One start as a line: command, scope, project-wide, sent, document.
QString line(const ai::AiStart &s)
{
    // Indexed by the scope's number, so the names must stay in the order of the enum. A step for
    // the whole book reads "stepOutline book wide sent -", where "-" means that no document was
    // given.
    static const char *scopes[] = {"scene", "chapter", "book"};
    return cmd(s) + u' ' + QString::fromLatin1(scopes[int(s.scope)]) + (s.projectWide ? u" wide"_s : u" local"_s)
           + (s.send ? u" sent"_s : u" held"_s) + u' ' + s.docId.value_or(u"-"_s);
}

class StepsScreenTest : public StepsUiTest
{
protected:
    // Style and synopsis written, one chapter whose second scene is the next
    // one to write: every control of every card is shown.
    QStringList everyControlShown()
    {
        // The notes matter for the controls: without a synopsis, for example, the button that
        // expands it is not shown.
        writeNote(StepNote::Style, u"Tense: past tense."_s);
        writeNote(StepNote::Synopsis, u"A keeper finds a ship."_s);
        // Lamp has text, so Arrival, at index 1 of the returned ids, is the next to write. Storm
        // has none either, which shows that the first such scene is taken.
        return setDraft({{u"Lamp"_s, u"She lights it."_s, "Dusk came.\n"},
                         {u"Arrival"_s, u"She arrives."_s, {}},
                         {u"Storm"_s, u"Rain."_s, {}}});
    }
    // The keys of the enabled controls, in card order.
    QStringList enabledControls() const
    {
        static const char *keys[] = {"steps.style.choose", "steps.synopsis.write", "steps.synopsis.expand",
                                     "steps.outline.run", "steps.cast.run", "steps.chapters.run",
                                     "steps.chapters.redo", "steps.scenes.next", "steps.checks.continuity",
                                     "steps.checks.style", "steps.checks.plan", "steps.checks.threads"};
        QStringList on;
        // A missing control is a failure, so it cannot pass for a disabled one. The six characters
        // of "steps." are cut off: "steps.style.choose" gives "style.choose".
        for (const char *k : keys) {
            QWidget *w = find(QString::fromLatin1(k));
            if (!w)
                ADD_FAILURE() << k << " is not shown";
            else if (w->isEnabled())
                on << QString::fromLatin1(k).mid(6);
        }
        return on;
    }
    QStringList reasons() const
    {
        // One entry per step, in the order of storySteps; a card without a reason gives
        // "(hidden)".
        QStringList out;
        for (StoryStep s : plan::storySteps)
            out << textOf(u"steps."_s + plan::nameOf(s) + u".reason"_s);
        return out;
    }
};

TEST_F(StepsScreenTest, WhatEachAiModeBlocks)
{
    everyControlShown();
    openSteps();
    const QString off = u"Turn on AI in Settings to run this step."_s;
    const QString full = u"Writing scenes needs Full AI (Settings ▸ AI)."_s;
    const QString none = u"(hidden)"_s;
    struct Case
    {
        ai::AiMode mode;
        QStringList enabled;
        QStringList reasons;
    };
    const QStringList every = {u"style.choose"_s, u"synopsis.write"_s, u"synopsis.expand"_s, u"outline.run"_s,
                               u"cast.run"_s, u"chapters.run"_s, u"chapters.redo"_s, u"scenes.next"_s,
                               u"checks.continuity"_s, u"checks.style"_s, u"checks.plan"_s, u"checks.threads"_s};
    // Editing mode differs from Full in one control only, the one that writes a scene.
    QStringList editing = every;
    editing.removeAll(u"scenes.next"_s);
    // The reasons run in card order: style, synopsis, outline, cast, chapters, scenes, checks.
    // With AI off the synopsis card gives a reason although its write button works, because
    // expanding is blocked. The scenes card asks for Full AI in both lower modes, so turning AI on
    // is not presented as enough.
    const Case cases[] = {
        {ai::AiMode::Off, {u"style.choose"_s, u"synopsis.write"_s}, {none, off, off, off, off, full, off}},
        {ai::AiMode::Editing, editing, {none, none, none, none, none, full, none}},
        {ai::AiMode::Full, every, {none, none, none, none, none, none, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ai::label(c.mode).toStdString());
        // The mode changes while the screen is open, so the cards must follow the setting without
        // being opened again.
        settings.setAiMode(c.mode);
        settle();
        EXPECT_EQ(enabledControls(), c.enabled);
        EXPECT_EQ(reasons(), c.reasons);
    }
}

TEST_F(StepsScreenTest, ANewProjectStartsAtTheStyleAndMovesOnOnceItIsSaved)
{
    openSteps();
    EXPECT_TRUE(find(u"steps.style.todo"_s));
    EXPECT_TRUE(find(u"steps.style.next"_s)) << "the Style card is the next card";
    EXPECT_FALSE(find(u"steps.synopsis.next"_s));
    EXPECT_EQ(textOf(u"steps.style.choose"_s), u"Choose"_s);
    // The button's emphasis is read from this property: "filled" while the step is next, and not
    // set at all once the step is done.
    EXPECT_EQ(button(u"steps.style.choose"_s)->property("tolviRole").toString(), u"filled"_s);
    EXPECT_EQ(textOf(u"steps.synopsis.write"_s), u"Write it"_s);
    EXPECT_FALSE(find(u"steps.synopsis.expand"_s)) << "nothing to expand yet";

    click(u"steps.style.choose"_s);
    QTRY_VERIFY(find(u"steps.style.sheet"_s));
    // The key ends in the question and the number of the option. Only this question is answered,
    // so the saved note has a single line.
    click(u"steps.style.tense.0"_s);
    click(u"steps.style.save"_s);
    QTRY_VERIFY(!find(u"steps.style.sheet"_s));
    EXPECT_EQ(styleNoteOnDisk(), u"Tense: past tense."_s);
    QTRY_VERIFY(find(u"steps.style.done"_s));
    EXPECT_EQ(textOf(u"steps.style.choose"_s), u"Change"_s);
    EXPECT_FALSE(button(u"steps.style.choose"_s)->property("tolviRole").isValid()) << "outlined";
    EXPECT_FALSE(find(u"steps.style.next"_s));
    EXPECT_TRUE(find(u"steps.synopsis.next"_s));
}

TEST_F(StepsScreenTest, TheStyleSheetPicksClearsAndReplacesTheNote)
{
    await(steps.saveStyle(plan::StyleChoices{}.pick(u"tense"_s, 0).pick(u"pov"_s, 1)));
    // A hand edit of the note, which the next save replaces.
    const auto note = await(stepsStore.note(StepNote::Style));
    // This text drops the point of view line but leaves the stored picks alone, so the note and
    // the sidecar now disagree.
    await(plan.setNoteText(note->id, u"Tense: past tense.\n\nMara never swears."_s));
    openSteps();

    click(u"steps.style.choose"_s);
    QTRY_VERIFY(find(u"steps.style.sheet"_s));
    auto *past = find<QAbstractButton>(u"steps.style.tense.0"_s);
    auto *present = find<QAbstractButton>(u"steps.style.tense.1"_s);
    EXPECT_TRUE(past->isChecked());
    click(u"steps.style.tense.1"_s);
    EXPECT_TRUE(present->isChecked());
    EXPECT_FALSE(past->isChecked()) << "one pick per question";
    // A second click on the checked chip leaves the question without an answer, which differs from
    // picking the other option.
    click(u"steps.style.tense.1"_s);
    EXPECT_FALSE(present->isChecked()) << "the selected chip clears its question";
    EXPECT_EQ(styleNoteOnDisk(), u"Tense: past tense.\n\nMara never swears."_s) << "nothing saved yet";

    click(u"steps.style.save"_s);
    QTRY_VERIFY(!find(u"steps.style.sheet"_s));
    // The edited note had no point of view line, yet the save writes one: the sheet starts from
    // the stored picks, not from the note's text. Tense was cleared, so only pov 1 is left, and
    // the line about Mara is gone because the note is replaced whole.
    EXPECT_EQ(styleNoteOnDisk(), u"Point of view: close third person, one viewpoint character per scene."_s);
    EXPECT_EQ(jq(u".style.picks"_s, plan::StepsRepository::sidecarFile), u"{\"pov\":1}"_s);
}

TEST_F(StepsScreenTest, AStyleNoteOfBlankLinesIsStillToDo)
{
    // The note exists and is not empty, but it holds only white space, so the step must be judged
    // by its content and not by whether there is a note.
    writeNote(StepNote::Style, u"\n\n   \n\t\n"_s);
    openSteps();
    EXPECT_TRUE(find(u"steps.style.todo"_s));
    EXPECT_EQ(textOf(u"steps.style.choose"_s), u"Choose"_s);
    EXPECT_TRUE(find(u"steps.style.next"_s));
}

TEST_F(StepsScreenTest, AFailedSaveKeepsTheSheetOpenAndSaysWhy)
{
    openSteps();
    click(u"steps.style.choose"_s);
    QTRY_VERIFY(find(u"steps.style.sheet"_s));
    click(u"steps.style.tense.1"_s);
    // Closing the project under the open sheet makes the save fail, with a message that is known
    // beforehand.
    session.close();
    click(u"steps.style.save"_s);
    QTRY_VERIFY(find(u"steps.style.error"_s));
    EXPECT_EQ(textOf(u"steps.style.error"_s), u"No project open"_s);
    EXPECT_TRUE(find(u"steps.style.sheet"_s)) << "the sheet stays open";
    EXPECT_TRUE(find<QAbstractButton>(u"steps.style.tense.1"_s)->isChecked()) << "with the writer's choices";
    // Enabled again after the failure, so the writer can try once more without making the choices
    // anew.
    EXPECT_TRUE(button(u"steps.style.save"_s)->isEnabled());
}

TEST_F(StepsScreenTest, EscapeClosesTheStyleSheetWithoutSaving)
{
    openSteps();
    click(u"steps.style.choose"_s);
    QTRY_VERIFY(find(u"steps.style.sheet"_s));
    // A chip and typed text are both changed, so there is something that a wrong save would write.
    click(u"steps.style.voice.2"_s);
    auto *extra = find<shell::SafeTextField>(u"steps.style.extra"_s);
    extra->editor()->setFocus();
    QTest::keyClicks(extra->editor(), u"No epilogue."_s);
    // Sent to the text field that has the focus, so the test also shows that the field does not
    // keep Escape to itself.
    QTest::keyClick(extra->editor(), Qt::Key_Escape);
    QTRY_VERIFY(!find(u"steps.style.sheet"_s));
    EXPECT_EQ(styleNoteOnDisk(), QString());
    EXPECT_TRUE(find(u"steps.style.todo"_s));
}

TEST_F(StepsScreenTest, TheScenesCardNamesWhatComesNext)
{
    struct Case
    {
        const char *name;
        QList<Doc> scenes;
        QString shown;
    };
    const Case cases[] = {
        {"nothing planned", {}, u"Plan the chapters and scenes first."_s},
        {"all written",
         {{u"Lamp"_s, u"She lights it."_s, "Dusk.\n"}, {u"Storm"_s, u"Rain."_s, "It rained.\n"}},
         u"Every planned scene has text. Rewrite one from Contents or Write."_s},
        {"the first without text",
         {{u"Lamp"_s, u"She lights it."_s, "Dusk.\n"}, {u"Arrival"_s, u"She arrives."_s, {}},
          {u"Storm"_s, u"Rain."_s, {}}},
         u"Write “Arrival”"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A project of its own keeps each case free of the draft before it.
        openNew(QString::fromUtf8(c.name));
        setDraft(c.scenes);
        openSteps();
        // The card shows a button when there is a scene to write and a line of text when there is
        // none, so whichever is visible is read.
        EXPECT_EQ(textOf(find(u"steps.scenes.next"_s) ? u"steps.scenes.next"_s : u"steps.scenes.none"_s), c.shown);
        // Takes the page off again, so the next case opens a new one on its own project.
        router->pop();
        settle();
    }
}

TEST_F(StepsScreenTest, EachActionSendsItsStepsRequestToTheWholeBook)
{
    const QStringList scenes = everyControlShown();
    openSteps();
    struct Case
    {
        const char *key;
        const char16_t *command;
    };
    const Case cases[] = {
        {"steps.synopsis.expand", u"stepSynopsis"},  {"steps.outline.run", u"stepOutline"},
        {"steps.cast.run", u"stepCast"},             {"steps.chapters.run", u"stepChapters"},
        {"steps.checks.continuity", u"checkContinuity"}, {"steps.checks.style", u"checkStyle"},
        {"steps.checks.plan", u"checkPlan"},         {"steps.checks.threads", u"checkThreads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // The double keeps adding to this list, so it is emptied to let a size of 1 mean one
        // request from this click.
        request.starts.clear();
        click(QString::fromLatin1(c.key));
        QTRY_COMPARE(request.starts.size(), 1);
        const ai::AiStart &s = request.starts.front();
        const ai::AiCommand &command = ai::aiCommand(QStringView(c.command));
        EXPECT_EQ(line(s), command.id + u" book wide sent -"_s);
        // The text sent is the command's own, without additions from the screen.
        EXPECT_EQ(s.text, command.text());
    }

    request.starts.clear();
    click(u"steps.scenes.next"_s);
    QTRY_COMPARE(request.starts.size(), 1);
    // Unlike the steps above, this one names a document and has the scope of a scene, yet it is
    // still project-wide. scenes[1] is Arrival, the first scene without text.
    EXPECT_EQ(line(request.starts.front()), u"writeScene scene wide sent "_s + scenes[1]);
    EXPECT_EQ(request.starts.front().text, u"Write this scene from its synopsis."_s);
    // jq would print null here if the run had not been recorded at all.
    EXPECT_EQ(jq(u".runs.scenes.input"_s, plan::StepsRepository::sidecarFile), u"\"\""_s)
        << "the scenes step's run is recorded without a hash";
}

TEST_F(StepsScreenTest, TheOutlineRunsWithAnEmptySynopsis)
{
    // A new project has no synopsis and its next card is Style, so the outline button depends on
    // neither the synopsis nor the suggested order.
    openSteps();
    ASSERT_TRUE(button(u"steps.outline.run"_s)->isEnabled());
    click(u"steps.outline.run"_s);
    QTRY_COMPARE(request.starts.size(), 1);
    EXPECT_EQ(cmd(request.starts.front()), u"stepOutline"_s);
}

TEST_F(StepsScreenTest, RewritingEverySynopsisAsksFirst)
{
    everyControlShown();
    openSteps();
    click(u"steps.chapters.redo"_s);
    QTRY_VERIFY(find(u"steps.chapters.redo.confirm"_s));
    QTest::keyClick(find(u"steps.chapters.redo.confirm"_s), Qt::Key_Escape);
    QTRY_VERIFY(!find(u"steps.chapters.redo.confirm"_s));
    // There is no event to wait for when nothing should happen, so a request sent by mistake gets
    // a moment to arrive.
    settle(50);
    EXPECT_TRUE(request.starts.isEmpty()) << "dismissed: nothing sent";

    click(u"steps.chapters.redo"_s);
    QTRY_VERIFY(find(u"steps.chapters.redo.ok"_s));
    click(u"steps.chapters.redo.ok"_s);
    QTRY_COMPARE(request.starts.size(), 1);
    // Rewriting is a command of its own, not the stepChapters that the card's run button sends.
    EXPECT_EQ(line(request.starts.front()), u"stepChaptersRedo book wide sent -"_s);
}

TEST_F(StepsScreenTest, TheSynopsisIsMadeAndOpenedOnTheWriteTab)
{
    openSteps();
    EXPECT_EQ(await(stepsStore.note(StepNote::Synopsis)), std::nullopt);
    click(u"steps.synopsis.write"_s);
    // Index 1 is the "/write" branch, second in the fixture's list. Nothing left to pop means that
    // the Steps page was closed and does not lie over the Write tab.
    QTRY_VERIFY(router->shell().currentIndex() == 1 && !router->canPop());
    const auto note = await(stepsStore.note(StepNote::Synopsis));
    ASSERT_TRUE(note);
    // The editor opens the note later than the tab changes, hence the wait. Plan notes are named
    // "note:" and their id, to tell them from scenes.
    QTRY_COMPARE(editorBloc->state().docId, std::optional(u"note:"_s + note->id));
}

TEST_F(StepsScreenTest, AnOutOfDateOutlineAndTheSummaryCard)
{
    writeNote(StepNote::Style, u"Tense: past tense."_s);
    writeNote(StepNote::Synopsis, u"A keeper finds a ship."_s);
    setDraft({});
    auto *card = new StepsSummaryCard(steps, planPage);
    // Before its first load the card has no counts to show, so it carries a general title and
    // subtitle.
    EXPECT_EQ(card->title(), u"Steps"_s);
    EXPECT_EQ(card->subtitle(), u"From a synopsis to written scenes, one step at a time"_s);
    planPage->layout()->addWidget(card);
    card->show();
    QTRY_VERIFY(steps.state().loaded); // the card loads the steps when first shown
    // The two done steps are Style and Synopsis, written above.
    EXPECT_EQ(card->title(), u"Steps · 2 of 6 done"_s);
    EXPECT_EQ(card->subtitle(), u"Next: Plot outline"_s);

    // The order matters: the run is recorded against the first synopsis, the outline is then
    // written by hand in place of a reply, and only after that does the synopsis change. The
    // outline still counts as done, so 2 becomes 3 and the next step is the cast, with 1 out of
    // date.
    await(steps.request(StoryStep::Outline));
    writeNote(StepNote::Outline, u"1. The ship."_s);
    writeNote(StepNote::Synopsis, u"A keeper finds two ships."_s);
    QTRY_COMPARE(card->title(), u"Steps · 3 of 6 done"_s);
    EXPECT_EQ(card->subtitle(), u"Next: Characters and places · 1 out of date"_s);

    QTest::mouseClick(card, Qt::LeftButton);
    QTRY_VERIFY(find(u"steps.screen"_s));
    QTRY_VERIFY(find(u"steps.outline.outOfDate"_s));
    EXPECT_EQ(textOf(u"steps.outline.run"_s), u"Run again"_s);
    EXPECT_EQ(textOf(u"steps.outline.detail"_s), u"The Synopsis or Style changed since this ran"_s);
    EXPECT_EQ(find(u"steps.outline.detail"_s)->palette().color(QPalette::WindowText),
              shell::tolviColor(shell::TolviThemeX::colors().warning));
    // A new theme colours it again.
    shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Dark));
    settle();
    // Compared with the Dark theme's own colours by name, so a label that kept its Paper colour
    // would be caught wherever the two themes differ.
    EXPECT_EQ(find(u"steps.outline.detail"_s)->palette().color(QPalette::WindowText),
              shell::tolviColor(shell::TolviColors::of(shell::TolviThemeKind::Dark).warning));
    EXPECT_EQ(find(u"steps.cast.next"_s)->palette().color(QPalette::WindowText),
              shell::tolviColor(shell::TolviColors::of(shell::TolviThemeKind::Dark).primary));
    EXPECT_EQ(find(u"steps.synopsis.detail"_s), nullptr);
    EXPECT_TRUE(find(u"steps.cast.next"_s)) << "an out-of-date step is never the next one";
}

TEST_F(StepsScreenTest, WithoutAProjectOnlyTheIntroShows)
{
    // Closed before the screen opens, so there are no earlier cards that could linger.
    session.close();
    auto *screen = openSteps();
    EXPECT_TRUE(screen->cards().isEmpty());
    EXPECT_TRUE(find(u"steps.intro"_s));
    EXPECT_EQ(find(u"steps.style"_s), nullptr);
}

TEST_F(StepsScreenTest, WithoutTheStepsHolderThePageSaysSo)
{
    // An empty set of providers on a second window keeps the fixture's holders out of reach. The
    // page is made without a parent and put under that window before it is shown. `other` is
    // declared last, so it and the page go before `bare`.
    Providers bare;
    QWidget other;
    bare.attachTo(&other);
    auto *page = plan::ui::makeStepsPage();
    page->setParent(&other);
    other.show();
    settle();
    auto *line = page->findChild<QLabel *>(u"steps.unavailable"_s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), u"The Steps screen is not available in this build yet."_s);
}

TEST_F(StepsScreenTest, TheWriteFromSynopsisLabel)
{
    const QStringList ids = setDraft({{u"Lamp"_s, u"She lights it."_s, "Dusk.\n"}, {u"Bare"_s, u"  \n"_s, {}}});
    const QString note = writeNote(StepNote::Synopsis, u"A keeper."_s);
    struct Case
    {
        const char *name;
        ai::AiMode mode;
        QString id;
        // What the caller knows about the scene's text; empty means that it does not know yet.
        std::optional<bool> hasText;
        std::optional<QString> label;
    };
    // No label means that the entry is not offered. The first three cases ask about the same
    // scene, whose file has text, with true, false and unknown, so the wording follows the
    // argument and not the file. Each later case gives one reason to offer nothing.
    const Case cases[] = {
        {"with text", ai::AiMode::Full, ids[0], true, u"✨ Continue this scene from its synopsis"_s},
        {"without text", ai::AiMode::Full, ids[0], false, u"✨ Write this scene from its synopsis"_s},
        {"not known", ai::AiMode::Full, ids[0], std::nullopt, u"✨ Write from its synopsis"_s},
        {"a plan note", ai::AiMode::Full, u"note:"_s + note, true, std::nullopt},
        {"AI editing", ai::AiMode::Editing, ids[0], true, std::nullopt},
        {"a blank synopsis", ai::AiMode::Full, ids[1], true, std::nullopt},
        {"a folder, no file", ai::AiMode::Full, folderId, true, std::nullopt},
        {"no such node", ai::AiMode::Full, u"zzzz9999"_s, true, std::nullopt},
        {"no id", ai::AiMode::Full, QString(), true, std::nullopt},
    };
    const plan::WriteFromSynopsisEntry entry = plan::ui::writeFromSynopsisEntry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAiMode(c.mode);
        EXPECT_EQ(entry.label(planPage, c.id, c.hasText), c.label);
    }
    // The last case left Full mode on, but setting it here makes sure that only the closed project
    // can explain the missing label.
    settings.setAiMode(ai::AiMode::Full);
    session.close();
    EXPECT_EQ(entry.label(planPage, ids[0], true), std::nullopt) << "no project";
}

TEST_F(StepsScreenTest, WritingFromTheSynopsisThroughTheEntry)
{
    const QStringList ids = setDraft({{u"Lamp"_s, u"She lights it."_s, {}}});
    const plan::WriteFromSynopsisEntry entry = plan::ui::writeFromSynopsisEntry();
    // Started from the plan page with no Steps screen open; the request has the same form as the
    // one from the scenes card.
    entry.write(planPage, ids[0]);
    QTRY_COMPARE(request.starts.size(), 1);
    EXPECT_EQ(line(request.starts.front()), u"writeScene scene wide sent "_s + ids[0]);

    // Without a project the holder refuses: nothing is sent, and the
    // refusal is shown.
    session.close();
    entry.write(planPage, ids[0]);
    QTRY_VERIFY(!snack().isEmpty());
    EXPECT_EQ(snack(), u"No project open"_s);
    // Still the one request from before the project was closed.
    EXPECT_EQ(request.starts.size(), 1);
}

} // namespace
