/*
 * Drives the voice strip, the microphone button and the command chip over the real dictation
 * holder, and checks what the user would see. A test mounts a view, changes state through clicks,
 * events or spoken lines, lets the event loop settle, then reads labels, colours and buttons.
 * Starting and stopping are asynchronous, so tests wait for a status, or hold the start at a gate
 * to look at the moment in between. Chip timers run on the fixture's clock, which tests move by
 * hand.
 */
#include "dictationuifixture.h"

#include "dictation/ui/commandchipview.h"
#include "dictation/ui/micbutton.h"
#include "dictation/ui/voicecontrols.h"
#include "shell/ui/tolvitheme.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QStyleHints>

using namespace dictationui;

namespace {

using Strip = DictationViewTest;

// `at` is in the widget's own units, while the grabbed image is in device pixels, hence the
// factor: at a ratio of 2 the point (7, 20) is read at (14, 40).
QColor colourAt(QWidget *w, QPoint at)
{
    return w->grab().toImage().pixelColor(at * w->devicePixelRatioF());
}

} // namespace

TEST_F(Strip, TheHintFollowsEveryStatusAndThePrefix)
{
    // The two empty functions are the read-back and keyboard actions, which this test does not
    // use.
    mount(new ui::VoiceControls(deps(), {}, {}));
    EXPECT_EQ(labelText(u"voice.hint"_s), u"Tap the mic to dictate"_s);
    EXPECT_EQ(find<QAbstractButton>(u"strip.help"_s)->text(), u"edit \u2026"_s);

    // Holds the engine's preparation, so that the Starting status lasts long enough to be read.
    doubles::Gate gate;
    engine->prepareGate = &gate;
    bloc->add(DictationStartRequested{});
    settle();
    EXPECT_EQ(labelText(u"voice.hint"_s), u"Starting\u2026"_s);
    gate.open();
    // Cleared so that the starts further down no longer go through this gate.
    engine->prepareGate = nullptr;
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Listening; }));
    EXPECT_EQ(labelText(u"voice.hint"_s), u"Listening \u00b7 say \"edit\" before a command"_s);

    // The prefix changes while dictation is listening; the help chip and the hint must both follow
    // without a restart.
    settings.setGrammarConfigJson(uR"({"prefix":"write"})"_s);
    settle(10);
    EXPECT_EQ(find<QAbstractButton>(u"strip.help"_s)->text(), u"write \u2026"_s);
    EXPECT_EQ(labelText(u"voice.hint"_s), u"Listening \u00b7 say \"write\" before a command"_s);

    // Stopping leads to Paused, not back to Idle, yet the hint is the one shown at first.
    bloc->add(DictationStopRequested{});
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
    EXPECT_EQ(labelText(u"voice.hint"_s), u"Tap the mic to dictate"_s);

    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        bool engineUnavailable;
        DictationStatus status;
        QString hint;
    };
    // The first two failures throw the same kind of exception and differ in the engine's state:
    // Unavailable means there is no recogniser, Ready means a start that failed. The third is told
    // apart by its permission flag, not by its words.
    const Case cases[] = {
        {"failed start", std::make_exception_ptr(DictationException(u"The recogniser did not load."_s)), false,
         DictationStatus::Error, u"Dictation stopped. Tap the mic to try again."_s},
        {"no recogniser", std::make_exception_ptr(DictationException(u"No recogniser."_s)), true,
         DictationStatus::Unavailable, u"This device has no speech recogniser"_s},
        {"microphone refused",
         std::make_exception_ptr(DictationException(u"The microphone may not be used."_s, {.permission = true})),
         false, DictationStatus::PermissionDenied, u"Microphone blocked"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine->prepareFailure = c.failure;
        // Set for each case, so the state from the case before does not decide this one. The
        // holder itself is not reset, so each start also begins from the status the last one left.
        engine->setState(c.engineUnavailable ? EngineState::Unavailable : EngineState::Ready);
        bloc->add(DictationStartRequested{});
        ASSERT_TRUE(waitFor([&] { return bloc->state().status == c.status; })) << int(bloc->state().status);
        settle(10);
        EXPECT_EQ(labelText(u"voice.hint"_s), c.hint);
    }
}

TEST_F(Strip, ChipsInjectTheirWordsWithTheMicrophoneOff)
{
    mount(new ui::VoiceControls(deps(), {}, {}));
    type(u"Rain"_s);
    // The chips must work without a running recogniser, so this is made certain before the first
    // click.
    ASSERT_FALSE(bloc->state().active());
    click(u"strip.comma"_s);
    EXPECT_EQ(shown(), u"Rain,|"_s);
    click(u"strip.quote"_s);
    // The same chip opens and closes a quotation, and this flag tells which comes next.
    ASSERT_TRUE(bloc->state().quoteOpen);
    EXPECT_NE(find(u"strip.quote"_s), nullptr);
    // Words put in as if spoken; inside the new quotation they get a capital, "It fell".
    bloc->add(DictationUtteranceInjected{u"it fell"_s});
    settle(10);
    // The open quotation is closed, not opened again.
    click(u"strip.quote"_s);
    EXPECT_FALSE(bloc->state().quoteOpen);
    // The quotation is closed already, yet the full stop goes inside it: the text ends in a stop
    // followed by the closing mark.
    click(u"strip.period"_s);
    const QString said = u"Rain, \u201cIt fell.\u201d"_s;
    EXPECT_EQ(text(), said);
    click(u"strip.newPara"_s);
    EXPECT_EQ(shown(), said + u"\n|"_s);
    // The shortcut went to the commands, as if it had been said.
    click(u"strip.scratch"_s);
    // A chip appears only because the words were handled as a command; typed as text they would
    // leave none.
    ASSERT_TRUE(chip());
    EXPECT_EQ(chip()->utterance.value_or(QString()), u"scratch that"_s);
    click(u"strip.help"_s);
    EXPECT_EQ(sheetsOpened, 1);
}

TEST_F(Strip, EmptyWordListsLeaveEmptyChipsAndTheFixedWordsWork)
{
    // Set before mounting, so the strip is built with no words to show on these chips.
    settings.setGrammarConfigJson(
        uR"({"prefix":"","shortcutWords":{"scratchThat":[],"deleteThat":[],"newParagraph":[],"newLine":[]}})"_s);
    mount(new ui::VoiceControls(deps(), {}, {}));
    EXPECT_EQ(find<QAbstractButton>(u"strip.scratch"_s)->text(), u""_s);
    EXPECT_EQ(find<QAbstractButton>(u"strip.newPara"_s)->text(), u""_s);
    type(u"Rain"_s);
    // The two empty chips are clicked first and leave no trace in the text. The comma, the opening
    // and closing quote and the full stop then give the result below, with the stop inside the
    // quotation.
    for (const QString &key : {u"strip.scratch"_s, u"strip.newPara"_s, u"strip.comma"_s, u"strip.quote"_s,
                              u"strip.quote"_s, u"strip.period"_s})
        click(key);
    EXPECT_EQ(text(), u"Rain, \u201c.\u201d"_s);
}

TEST_F(Strip, ReadBackTypeAndLongPresses)
{
    int readBacks = 0;
    int typed = 0;
    mount(new ui::VoiceControls(deps(), [&] { ++readBacks; }, [&] { ++typed; }));
    click(u"voice.readBack"_s);
    click(u"voice.keyboard"_s);
    EXPECT_EQ(readBacks, 1);
    EXPECT_EQ(typed, 1);

    // Held for the platform's interval, and the right button: no tap.
    const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    for (const QString &key : {u"voice.readBack"_s, u"voice.bigMic"_s}) {
        QWidget *w = find(key);
        // A long press and a right click each open the settings, so two buttons give four routes.
        // The release after the long press must not count as a tap as well.
        QTest::mousePress(w, Qt::LeftButton);
        QTest::qWait(hold + 200);
        QTest::mouseRelease(w, Qt::LeftButton);
        QTest::mouseClick(w, Qt::RightButton);
        settle(10);
    }
    EXPECT_EQ(pushed, (QStringList{u"/settings/speech?at=readAloud"_s, u"/settings/speech?at=readAloud"_s,
                                   u"/settings/speech?at=dictation"_s, u"/settings/speech?at=dictation"_s}));
    // Still the one from the plain click above.
    EXPECT_EQ(readBacks, 1);
    // The big microphone was pressed twice and dictation did not start.
    EXPECT_EQ(bloc->state().status, DictationStatus::Idle);
}

TEST_F(Strip, TheSmallMicrophoneFillsWhileActiveAndShowsTheQuote)
{
    auto *mic = mount(new ui::MicButton(deps(), ui::MicButton::smallSize, false));
    ASSERT_EQ(mic->objectName(), u"kb.mic"_s);
    const QColor accent = shell::tolviColor(shell::TolviThemeX::colors().primary);
    // Inside the disc, clear of the icon.
    const QPoint disc(7, 20);
    // Both lambdas look again at each call, so they give the current picture and not an earlier
    // one.
    auto filled = [&] { return colourAt(mic, disc) == accent; };
    // The badge exists from the start and is only hidden, so it can be asked without a null check.
    auto badge = [&] { return find(u"voice.quoteBadge"_s)->isVisible(); };
    EXPECT_FALSE(filled());
    EXPECT_EQ(mic->accessibleName(), u"Start dictation"_s);

    doubles::Gate gate;
    engine->prepareGate = &gate;
    QTest::mouseClick(mic, Qt::LeftButton);
    settle();
    ASSERT_EQ(bloc->state().status, DictationStatus::Starting);
    // The disc fills as soon as the start is asked for, before the engine listens, and a tap would
    // now stop it.
    EXPECT_TRUE(filled());
    EXPECT_EQ(mic->accessibleName(), u"Stop dictation"_s);
    gate.open();
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Listening; }));
    EXPECT_TRUE(filled());
    EXPECT_FALSE(badge());
    say(u"quote"_s);
    EXPECT_TRUE(badge());
    say(u"unquote"_s);
    EXPECT_FALSE(badge());

    QTest::mouseClick(mic, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Paused; }));
    settle(10);
    EXPECT_FALSE(filled());
    EXPECT_EQ(mic->accessibleName(), u"Start dictation"_s);

    // The strip's big one is always in the accent colour.
    auto *big = mount(new ui::MicButton(deps(), ui::MicButton::bigSize, true));
    // Dictation is paused here, so the colour cannot come from an active state.
    EXPECT_EQ(colourAt(big, QPoint(12, 42)), accent);
}

TEST_F(Strip, TenQuickTapsLeaveDictationSettled)
{
    auto *mic = mount(new ui::MicButton(deps(), ui::MicButton::smallSize, false));
    // The taps do not wait for a start or stop to complete, so they land in the middle of each
    // other's work.
    for (int i = 0; i < 10; ++i)
        QTest::mouseClick(mic, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        const DictationStatus s = bloc->state().status;
        // Both ends are accepted, because it depends on timing which taps take effect; what counts
        // is that it does not stay in between.
        return s == DictationStatus::Listening || s == DictationStatus::Paused;
    }));
    // Checked once more after settling, so that a status merely passed through is not taken for
    // the final one.
    settle();
    const DictationStatus s = bloc->state().status;
    EXPECT_TRUE(s == DictationStatus::Listening || s == DictationStatus::Paused);
    // Holder and engine must agree: both listening or both not.
    EXPECT_EQ(engine->state() == EngineState::Listening, s == DictationStatus::Listening);
}

TEST_F(Strip, ChipButtonsFollowTheKind)
{
    auto *view = mount(new ui::CommandChipView(deps()));
    start();
    // Gives the commands something to act on: "griffin" is not in it, and there is a sentence to
    // delete.
    type(u"The dragon slept"_s);
    struct Case
    {
        const char *name;
        QString utterance;
        ChipKind kind;
        QStringList buttons;
    };
    // The destructive case stands last because the undo below needs its chip still on show.
    const Case cases[] = {
        {"near miss", u"edit scene brake"_s, ChipKind::NearMiss, {u"doIt=Do it"_s}},
        {"not a command, AI off", u"edit make it darker"_s, ChipKind::NotCommand,
         {u"typeIt=Type it"_s, u"commands=Commands"_s}},
        {"nothing found", u"edit delete griffin"_s, ChipKind::Info, {u"typeIt=Type it"_s}},
        {"executed", u"edit go to end"_s, ChipKind::Executed, {}},
        {"destructive", u"edit delete sentence"_s, ChipKind::Destructive, {u"undo=Undo"_s, u"typeIt=Type it instead"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        say(c.utterance);
        ASSERT_TRUE(chip());
        EXPECT_EQ(chip()->kind, c.kind) << chipText().toStdString();
        // The view's label is compared with the holder's own text for the chip.
        EXPECT_EQ(labelText(u"chip.text"_s), chipText());
        EXPECT_EQ(chipButtons(), c.buttons);
    }
    // Undo takes the deleted sentence back; the chip stays made once per chip.
    const int builds = view->builds();
    // No chip shown here has this id, so the dismissal changes nothing and the view must not build
    // its chip again.
    bloc->add(DictationChipDismissed{-1});
    settle(10);
    EXPECT_EQ(view->builds(), builds);
    // Taken after the deletion, so a click on undo that did nothing would be noticed.
    const QString deleted = text();
    click(u"chip.undo"_s);
    EXPECT_NE(text(), deleted);
    EXPECT_TRUE(text().startsWith(u"The dragon slept"_s));

    // Brings back the chip with the Commands button, which opens the cheat sheet through the deps.
    say(u"edit make it darker"_s);
    click(u"chip.commands"_s);
    EXPECT_EQ(sheetsOpened, 1);
}

TEST_F(Strip, ChipsGoByThemselvesOnTheirTimers)
{
    mount(new ui::CommandChipView(deps()));
    start();
    struct Case
    {
        const char *name;
        QString utterance;
        std::chrono::milliseconds stays;
    };
    // The two chips stay for different times: 1.8 seconds for a command that was carried out, 7
    // for a near miss that waits for an answer.
    const Case cases[] = {
        {"executed", u"edit go to end"_s, 1800ms},
        {"near miss", u"edit scene brake"_s, 7000ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        say(c.utterance);
        QWidget *box = find(u"voice.chip"_s);
        ASSERT_TRUE(box && box->isVisible());
        // One millisecond short of its time the chip must still be there, and with the last one it
        // must go: at 1799 ms shown, at 1800 ms gone.
        clock.advance(c.stays - 1ms);
        settle(10);
        EXPECT_TRUE(find(u"voice.chip"_s) && find(u"voice.chip"_s)->isVisible());
        clock.advance(1ms);
        settle(10);
        // Looked up again, since the box may have been deleted and the earlier pointer would
        // dangle. Hidden and deleted both count as gone.
        EXPECT_FALSE(find(u"voice.chip"_s) && find(u"voice.chip"_s)->isVisible());
    }
}

TEST_F(Strip, ALongChipTextWrapsAndKeepsItsButtons)
{
    // Given the window as parent but not mounted, so no layout changes the width of 400 set by
    // hand.
    auto *view = new ui::CommandChipView(deps(), &window);
    view->setGeometry(0, 0, 400, 10);
    view->show();
    start();
    // Fifty words of ten letters with 49 spaces are 549 characters, cut to 495; with "edit "
    // before them the utterance is 500 long.
    const QString words = QStringList(50, u"lighthouse"_s).join(u' ');
    say(u"edit "_s + words.left(495));
    ASSERT_TRUE(chip());
    // The height can be asked only now, when the chip with its long text exists.
    view->setGeometry(0, 0, 400, view->sizeHint().height());
    settle(10);
    auto *label = find<QLabel>(u"chip.text"_s);
    // The text must have come through nearly whole, or the wrapping below would prove little.
    ASSERT_GT(label->text().size(), 400);
    EXPECT_GT(label->height(), 3 * label->fontMetrics().height());
    const QRect box = find(u"voice.chip"_s)->geometry();
    for (auto *button : find(u"voice.chip"_s)->findChildren<QPushButton *>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->isVisible());
        EXPECT_GE(button->width(), button->sizeHint().width());
        // A button's geometry is relative to the box, so the box's rectangle is moved to the
        // origin before comparing.
        EXPECT_TRUE(QRect(QPoint(), box.size()).contains(button->geometry()));
    }
}
