// The voice screen offscreen over the real voice screen holder, the real
// voices holder, real voice libraries and a real project, with the scripted
// studio of the holder's own tests.
#include "screen/screenfixture.h"
#include "fakeaiservice.h"
#include "fakemicrophone.h"
#include "voicelib/screen/voicerecorder.h"
#include "../../shell/fakefileservice.h"
#include "ai/values/llmexception.h"
#include "common/providers.h"
#include "editor/ui/charactervoice.h"
#include "format/codexentry.h"
#include "format/snapshotmanifest.h"
#include "plan/plannotescubit.h"
#include "format/ids.h"
#include "testsupport.h"

#include "shell/ui/motion.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "voicelib/ui/enginepicker.h"
#include "voicelib/ui/voicescreen.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicetakescubit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;
using tolvi::test::waitUntil;
using tolvi::voicelib::screentest::run;

namespace {

// Drives the voice screen through its widgets, found by object name, with real clicks and keys,
// then checks both what is shown and what reached the shelf, the project folder or the scripted
// studio. The fixture's open() builds the page in a new window and hands it a factory for its own
// holder, while the voices, the takes and the studio belong to the fixture and live on when a
// window is closed. That lets a test leave one screen and open another on the same takes. Latches
// stop the studio in the middle of its work, so that a test can look at a half-done state, and
// waitUntil covers steps that finish later.
class VoiceScreenView : public screentest::ScreenFixture
{
protected:
    // The screen for a subject in a shown window, loaded.
    ui::VoiceScreen *open(VoiceSubject subject, bool loaded = true)
    {
        // A test that needs another studio, AI mode or store value sets it before calling open(),
        // because the page is built and loaded in here.
        ui::VoiceScreen::Parts parts;
        parts.voices = &voices;
        parts.takes = &takes;
        parts.ai = &aiService;
        parts.plan = &plan;
        // The flag is read through the fixture when the page asks, not copied, so a test can set
        // aiOn between two screens.
        parts.aiOn = [this] { return aiOn; };
        parts.files = &files;
        parts.microphone = &mic;
        parts.clock = &clock;
        // The subject is captured by value because the page may call this after open() has
        // returned. The callbacks touch counters of the fixture, not of the page, so they still
        // count after the window is gone: `changes` is what the tests wait on to know that a voice
        // was put to use.
        parts.make = [this, subject] {
            return std::make_unique<VoiceScreenCubit>([this] { ++holds; }, [this] { ++releases; }, session, speakers,
                                                      libraries, &studio, subject, [this] { ++changes; });
        };
        window = std::make_unique<QWidget>();
        window->resize(900, 1000);
        auto *layout = new QVBoxLayout(window.get());
        // The window owns the page. Resetting `window` deletes both, and the pointer returned from
        // here dangles from then on.
        auto *page = new ui::VoiceScreen(std::move(parts), window.get());
        layout->addWidget(page);
        window->show();
        // An EXPECT and not an ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. If loading times out, the test goes on with the unloaded page.
        if (loaded) {
            EXPECT_TRUE(waitUntil([page] { return page->holder()->state().loaded; }));
        }
        // Lets queued updates and layout run, so the first check of a test sees settled widgets.
        QApplication::processEvents();
        return page;
    }
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        // The search goes through the whole widget tree and needs both the object name and the
        // type T to match. It gives null when nothing does, also when the name exists on a widget
        // of another type.
        return window->findChild<T *>(key);
    }
    QString text(const QString &key) const
    {
        auto *label = find<QLabel>(key);
        return label ? label->text() : u"<none: "_s + key + u'>';
    }
    bool shown(const QString &key) const
    {
        // Asks whether the widget and its parents up to the window are unhidden. A widget that
        // doesn't exist counts as not shown, so a false answer can't tell hidden from absent, and
        // a mistyped key would pass an EXPECT_FALSE.
        QWidget *w = find(key);
        return w && w->isVisibleTo(window.get());
    }
    shell::PromptDialog *prompt() const
    {
        // A dialog may be a window of its own or a child inside the test window, so both places
        // are searched. The visibility test skips a dialog that is closed but not yet deleted,
        // which is what lets a test wait for null after Escape.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<shell::PromptDialog *>(w); d && d->isVisible())
                return d;
        for (auto *d : window->findChildren<shell::PromptDialog *>())
            if (d->isVisible())
                return d;
        return nullptr;
    }

    VoicesCubit voices{&studio, &libraries};
    // The function stands in for chance: it answers half of the bound, 500 for 1000, so what the
    // takes draw from it is the same on each run. The store is the fixture's, where tests read and
    // plant the remembered choice of engine.
    VoiceTakesCubit takes{&studio, store, [](quint32 bound) { return bound / 2; }, clock, {}};
    std::unique_ptr<QWidget> window;
    doubles::ScriptedAiService aiService;
    bool aiOn = true;
    // The scripted dialog; with `oversized`, the picked file is larger than
    // any limit and refused before it is read, as the system dialog does.
    struct Files : tolvi::test::FakeFileService
    {
        bool oversized = false;
        // Holds the limit the screen passed in, and stays empty until a pick has been refused.
        // Tests use it both as the sign that the refusal happened and to check the limit itself.
        std::optional<qint64> refusedLimit;
        QCoro::Task<std::optional<shell::PickedFile>> pickAtMost(QStringList allowed, qint64 maxBytes,
                                                                 QString tooLarge) override
        {
            // The refusal comes before the base class is asked, so no entry of `picks` is used up
            // and the next normal pick gets the file that was already next in line. As this is a
            // coroutine, the exception reaches the screen when it awaits the task, not at the
            // call.
            if (oversized) {
                refusedLimit = maxBytes;
                throw UserError(tooLarge);
            }
            auto picking = FakeFileService::pickAtMost(std::move(allowed), maxBytes, std::move(tooLarge));
            co_return co_await picking;
        }
    } files;
    // Runs on the same clock as the screen, so advancing that clock moves the recorder and the
    // microphone together, without real waiting.
    doubles::FakeMicrophone mic{clock};

    // A WAV made by sox: a tone of the length, rate and channels given.
    shell::PickedFile wav(const QString &name, double seconds, int rate = 24000, int channels = 1)
    {
        const QString path = dir.filePath(name);
        // For the defaults and 30 seconds this runs `sox -n -r 24000 -c 1 -b 16 <path> synth 30
        // sine 220 vol 0.5`. There is no input file (-n), and the half volume gives a signal that
        // is neither silent nor clipped. The tests that pick a recording therefore need sox
        // installed.
        screentest::tool(u"sox"_s, {u"-n"_s, u"-r"_s, QString::number(rate), u"-c"_s, QString::number(channels),
                                    u"-b"_s, u"16"_s, path, u"synth"_s, QString::number(seconds), u"sine"_s,
                                    u"220"_s, u"vol"_s, u"0.5"_s});
        return shell::PickedFile{name, screentest::readAll(path)};
    }
};

TEST(VoiceScreenAbout, SaysSecondsAsSpokenTime)
{
    // The pairs sit close to the points where the wording changes: 12 goes down to 10 and 13 up to
    // 15, 47 still counts in fives while 50 is a minute, and 90 seconds, one and a half minutes,
    // rounds up to 2, as 150 does to 3. A small number such as 3 is said as it is.
    const struct
    {
        int seconds;
        const char16_t *text;
    } cases[] = {{3, u"about 3 s"},        {10, u"about 10 s"},       {12, u"about 10 s"},
                 {13, u"about 15 s"},      {47, u"about 45 s"},       {50, u"about a minute"},
                 {89, u"about a minute"},  {90, u"about 2 minutes"},  {150, u"about 3 minutes"}};
    for (const auto &c : cases)
        EXPECT_EQ(ui::aboutText(c.seconds), QString::fromUtf16(c.text)) << c.seconds;
}

TEST(VoiceScreenUnavailable, WithoutVoicesOnlyTheVoicePageShows)
{
    // With empty parts the page has to settle for its title and one sentence. It must not build
    // the stage or a holder, so holder() being null is a valid answer that code using the page has
    // to expect.
    ui::VoiceScreen page(ui::VoiceScreen::Parts{});
    page.show();
    auto *text = page.findChild<QLabel *>(u"voice.unavailable"_s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), u"Voices aren’t part of this version of Tolvi."_s);
    EXPECT_EQ(page.findChild<QLabel *>(u"voice.title"_s)->text(), u"Voice"_s);
    EXPECT_FALSE(page.findChild<QWidget *>(u"voice.stage"_s));
    EXPECT_FALSE(page.holder());
}

TEST_F(VoiceScreenView, EachSubjectShowsItsTextsAndNoVoiceTile)
{
    // A new shelf voice starts with nothing to hear and has no tile for "no voice", because it
    // isn't anyone's voice yet. The other subjects can be heard at once, as the narrator or a
    // character is read by something even without a voice of their own. An id that matches no
    // codex entry falls back to "Voice" and "them".
    const struct
    {
        const char *what;
        VoiceSubject subject;
        QString title;
        QString hear;
        bool hearEnabled;
        QString use;
        bool noneTile;
    } cases[] = {
        {"a new shelf voice", ShelfVoice{}, u"New voice"_s, u"Hear"_s, false, u"Save"_s, false},
        {"the narrator", NarratorVoice{}, u"Narrator’s voice"_s, u"Hear the narrator"_s, true,
         u"Use for the narrator"_s, true},
        {"a character", CharacterVoice{ada}, u"Ada’s voice"_s, u"Hear Ada"_s, true, u"Use for Ada"_s, true},
        {"a deleted character", CharacterVoice{u"gone-entry"_s}, u"Voice"_s, u"Hear them"_s, true,
         u"Use for them"_s, true},
    };
    // A new window for each subject, closed at the end of the round, so nothing staged or shown
    // for one can leak into the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        open(c.subject);
        EXPECT_EQ(text(u"voice.title"_s), c.title);
        auto *hear = find<QAbstractButton>(u"voice.hear"_s);
        EXPECT_EQ(hear->accessibleName(), c.hear);
        EXPECT_EQ(hear->isEnabled(), c.hearEnabled);
        EXPECT_EQ(find<QAbstractButton>(u"voice.use"_s)->text(), c.use);
        EXPECT_EQ(shown(u"voice.none"_s), c.noneTile);
        if (c.noneTile) {
            EXPECT_EQ(text(u"voice.none.title"_s), u"No voice of their own"_s);
            EXPECT_TRUE(shown(u"voice.none.onStage"_s)) << "nothing is staged";
        }
        // Nothing was saved in this test, so the empty-shelf hint stands next to the built-in
        // voices, which don't depend on the shelf.
        EXPECT_TRUE(shown(u"voice.shelf.empty"_s));
        EXPECT_TRUE(shown(u"voice.builtin.m2"_s));
        EXPECT_TRUE(shown(u"voice.builtin.f2"_s));
        window.reset();
    }
    open(CharacterVoice{ada});
    EXPECT_EQ(text(u"voice.none.readsInstead"_s), u"Read as the narrator"_s);
}

TEST_F(VoiceScreenView, AStagedBuiltInVoiceIsReadOnlyByItsEngine)
{
    // Saved before the screen opens, so that it is already on the shelf when the holder loads.
    onShelf(u"Calm"_s);
    ui::VoiceScreen *page = open(NarratorVoice{});
    QTest::mouseClick(find(u"voice.builtin.m2"_s), Qt::LeftButton);
    ASSERT_TRUE(page->holder()->state().staged);
    EXPECT_TRUE(find(u"voice.builtin.m2"_s)->property("staged").toBool());
    EXPECT_TRUE(shown(u"voice.builtin.m2.onStage"_s));
    EXPECT_FALSE(shown(u"voice.none.onStage"_s));
    auto *picker = find<ui::EnginePicker>(u"voice.readBy"_s);
    EXPECT_FALSE(picker->isEnabled());
    // Staging a built-in voice cuts the list of readers down to the one engine that can read it
    // and locks the picker, so there is no choice left that the voice couldn't follow.
    ASSERT_EQ(picker->inputs().engines.size(), 1);
    EXPECT_EQ(picker->inputs().chosen, page->holder()->builtinEngine()->id);
    EXPECT_EQ(text(u"voice.readBy.note"_s),
              u"The built-in voices are always read by Ultralight, the same on every device."_s);

    // A saved voice puts the readers back.
    const QString calm = page->holder()->state().shelf.first().voice.id;
    QTest::mouseClick(find(u"voice.shelf."_s + calm), Qt::LeftButton);
    EXPECT_TRUE(picker->isEnabled());
    // The full list has to return along with the enabled state. A picker that was unlocked but
    // still held the single built-in engine would pass the check above and fail here.
    EXPECT_EQ(picker->inputs().engines, page->holder()->readers());
    EXPECT_FALSE(shown(u"voice.readBy.note"_s));
    EXPECT_FALSE(shown(u"voice.shelf.empty"_s));
    EXPECT_EQ(text(u"voice.staged"_s), u"Calm"_s);

    // The no-voice tile takes the stage again.
    QTest::mouseClick(find(u"voice.none.tap"_s), Qt::LeftButton);
    // No voice is stored as an empty `staged`, not as a candidate of its own, and the stage then
    // takes its title from noVoice().
    EXPECT_FALSE(page->holder()->state().staged);
    EXPECT_EQ(text(u"voice.staged"_s), page->holder()->noVoice());
}

TEST_F(VoiceScreenView, WhileALineIsMadeHearAndKeepWaitThenHearStops)
{
    screentest::Latch latch;
    // Two separate brakes: the latch holds the line while it is being made, and the held speaker
    // keeps playback from ending by itself. Without the second, Playing could be over before the
    // test presses Stop.
    studio.graph.pause = &latch;
    studio.speaker.held = true;
    // An earlier measurement for the wait text to estimate from. With it, the ten words typed
    // below come to "about 5 s".
    studio.speed().record(12s, 10s);
    const SavedVoice slow = onShelf(u"Slow"_s);
    ui::VoiceScreen *page = open(NarratorVoice{});
    QTest::mouseClick(find(u"voice.shelf."_s + slow.id), Qt::LeftButton);
    auto *line = find<QPlainTextEdit>(u"voice.line"_s);
    line->setPlainText(u"one two three four five six seven eight nine ten"_s);
    // Typing has to reach the holder straight away, since Hear reads the line from its state and
    // not from the widget.
    EXPECT_EQ(page->holder()->state().line, line->toPlainText());
    auto *hear = find<QAbstractButton>(u"voice.hear"_s);
    auto *use = find<QAbstractButton>(u"voice.use"_s);
    EXPECT_TRUE(use->isEnabled());
    QTest::mouseClick(hear, Qt::LeftButton);
    // One waiter means that the line has reached the studio and is stopped there, so the checks
    // that follow look at the state during the making and not before it.
    ASSERT_TRUE(waitUntil([&] { return latch.waiting() == 1; }));
    EXPECT_FALSE(hear->isEnabled());
    EXPECT_FALSE(use->isEnabled());
    EXPECT_TRUE(shown(u"voice.hear.wait"_s));
    EXPECT_EQ(text(u"voice.hear.wait.text"_s), u"Reading the line: about 5 s"_s);
    // Opening with true leaves the latch open for good. A plain open() lets one waiter through and
    // stops the next, as the tests on making takes rely on.
    latch.open(true);
    ASSERT_TRUE(waitUntil([&] { return page->holder()->state().hear == HearPhase::Playing; }));
    EXPECT_EQ(hear->accessibleName(), u"Stop"_s);
    EXPECT_TRUE(hear->isEnabled());
    EXPECT_FALSE(shown(u"voice.hear.wait"_s));
    // Hear and Stop are one button whose accessible name follows the phase, so the same widget is
    // clicked again and must then go back to its first name.
    QTest::mouseClick(hear, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->holder()->state().hear == HearPhase::Idle; }));
    EXPECT_EQ(hear->accessibleName(), u"Hear the narrator"_s);
}

TEST_F(VoiceScreenView, ATakeSavedToMyVoicesAsWarmGetsItsTile)
{
    ui::VoiceScreen *page = open(CharacterVoice{ada});
    // Staged through the holder directly, which skips describing and making. The events are then
    // processed so that the save button has caught up with the state before it is checked.
    page->holder()->stage(take(u"A warm low voice"_s, 2));
    QApplication::processEvents();
    auto *save = find<QAbstractButton>(u"voice.saveToShelf"_s);
    ASSERT_TRUE(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
    shell::PromptDialog *dialog = prompt();
    EXPECT_EQ(dialog->titleLabel()->text(), u"Save to my voices"_s);
    EXPECT_EQ(dialog->field()->text(), page->holder()->shelfName());
    // The suggested name must come up selected, so that the first typed letter replaces it.
    // Otherwise "Warm" would be added to the suggestion.
    EXPECT_EQ(dialog->field()->lineEdit()->selectedText(), dialog->field()->text()) << "the name is all selected";
    dialog->field()->selectAll();
    QTest::keyClicks(dialog->field()->lineEdit(), u"Warm"_s);
    QTest::keyClick(dialog->field()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.saved"_s); }));
    EXPECT_EQ(text(u"voice.saved"_s), u"“Warm” is in My voices."_s);
    // A copy, because the holder's state may change while the test waits for the tile. The tile's
    // object name is built from the id of the saved voice.
    const QList<SavedCandidate> shelfNow = page->holder()->state().shelf;
    ASSERT_EQ(shelfNow.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.shelf."_s + shelfNow.first().voice.id); }));
    // Reads the shelf's file on disk with a separate program, so the check doesn't rest on the
    // library's own reading of what it wrote. One saved voice gives the single line "Warm"; a
    // second would add a line and fail the comparison.
    const QString names = screentest::tool(
        u"jq"_s, {u"-r"_s, u".voices[].name"_s, shelf.folder() + u"/voices.json"_s});
    EXPECT_EQ(names, u"Warm"_s);

    // Escape cancels the dialog and saves nothing more.
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
    QTest::keyClick(prompt()->field()->lineEdit(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return prompt() == nullptr; }));
    // The count comes from the library and is still the one voice saved before, so Escape wrote
    // nothing.
    EXPECT_EQ(QCoro::waitFor(shelf.all()).size(), 1);
}

TEST_F(VoiceScreenView, ANewShelfVoiceIsNamedBeforeItIsKept)
{
    ui::VoiceScreen *page = open(ShelfVoice{});
    page->holder()->stage(take(u"Bright quick voice"_s));
    QApplication::processEvents();
    // For a shelf voice the main button can't save at once, as there is no character or narrator
    // to name the voice after. It asks for a name first and saves when the dialog is confirmed.
    QTest::mouseClick(find(u"voice.use"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
    EXPECT_EQ(prompt()->titleLabel()->text(), u"New voice"_s);
    // The spaces around the name are there to be trimmed: "  Bright  " has to be stored as
    // "Bright".
    prompt()->field()->setText(u"  Bright  "_s);
    QTest::keyClick(prompt()->field()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return QCoro::waitFor(shelf.all()).size() == 1; }));
    EXPECT_EQ(QCoro::waitFor(shelf.all()).first().name, u"Bright"_s);
}

TEST_F(VoiceScreenView, TabGoesThroughTheStageInOrder)
{
    ui::VoiceScreen *page = open(NarratorVoice{});
    page->holder()->stage(take(u"A voice to tab through"_s));
    QApplication::processEvents();
    // Key focus needs an active window, and without it focusWidget() could be null in the lines
    // below.
    window->activateWindow();
    find(u"voice.hear"_s)->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 4; ++i) {
        // Tab goes to whichever widget has the focus now, so four presses add four names to the
        // first. A plain text edit types a tab character by default, so reaching voice.use after
        // voice.line also proves that the line field passes Tab on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(order, (QStringList{u"voice.hear"_s, u"voice.readBy"_s, u"voice.line"_s, u"voice.use"_s,
                                  u"voice.saveToShelf"_s}));
}

TEST_F(VoiceScreenView, LeavingDuringUseLetsItsWritesFinish)
{
    ui::VoiceScreen *page = open(CharacterVoice{ada});
    page->holder()->stage(take(u"A voice kept while leaving"_s));
    QApplication::processEvents();
    QTest::mouseClick(find(u"voice.use"_s), Qt::LeftButton);
    window.reset(); // the route is popped at once
    // The page was destroyed right after the click, so the copy of the recording and the change to
    // the project have to finish without it. `page` must not be used from here on.
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    ASSERT_TRUE(waitUntil([&] { return QDir(projectVoices()).entryList({u"*.wav"_s}).size() == 1; }));
}

TEST_F(VoiceScreenView, WithoutADesignEngineDescribeSaysWhatToAdd)
{
    // The screen on "/voice" behind the real router, the engines screen a
    // bare page.
    std::vector<shell::Route> pushed;
    // Only the parts this test needs are filled in. The AI, plan, file, microphone and clock parts
    // are left out, and the holder gets empty callbacks in place of the counters.
    pushed.push_back({u"/voice"_s, [this](const shell::RouteState &) {
                          ui::VoiceScreen::Parts parts;
                          parts.voices = &voices;
                          parts.takes = &takes;
                          parts.make = [this] {
                              return std::make_unique<VoiceScreenCubit>([] {}, [] {}, session, speakers, libraries,
                                                                        &studio, NarratorVoice{}, [] {});
                          };
                          return new ui::VoiceScreen(std::move(parts));
                      },
                      true});
    pushed.push_back({u"/settings/speech/engines"_s, [](const shell::RouteState &) {
                          auto *page = new QLabel(u"Voice engines"_s);
                          page->setObjectName(u"engines.page"_s);
                          return page;
                      },
                      false});
    // The router starts on the engines page and the voice screen is pushed over it, so the button
    // has to leave "/voice" for a route that is already there.
    shell::Router router(std::vector<shell::Route>{}, shell::ShellBuilder{}, pushed, u"/settings/speech/engines"_s);
    window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    layout->addWidget(router.view());
    window->resize(900, 1000);
    window->show();
    auto pushing = router.push(u"/voice"_s, std::any(VoiceSubject(NarratorVoice{})));
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.tabs"_s); }));
    // Clicked twice on purpose: pressing the tab that is already open must leave it open and not
    // toggle it away.
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    EXPECT_TRUE(shown(u"voice.tab.describe"_s));
    EXPECT_EQ(text(u"voice.describe.noEngine"_s), u"Nothing on this device makes voices from a description yet. "
                                                  u"Voice engines lists what can be added."_s);
    EXPECT_TRUE(shown(u"voice.describe.engines"_s));
    EXPECT_FALSE(find<QAbstractButton>(u"voice.make"_s)->isEnabled());
    EXPECT_FALSE(shown(u"voice.madeWith"_s));
    // Pins the starting point, so the change of path below can only come from the button.
    ASSERT_EQ(router.path(), u"/voice"_s);
    QTest::mouseClick(find(u"voice.describe.engines"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return router.path() == u"/settings/speech/engines"; }));
    // The window is a member of the fixture and would outlive the local router whose view it
    // shows, so it has to go first.
    window.reset();
}

TEST_F(VoiceScreenView, MakeThreeThenSaveTakeTwoToMyVoicesAsWarm)
{
    // The installed design pack gives the screen an engine that can make voices from a
    // description. This is what swaps the "nothing on this device" text for the choice of maker.
    studio.packs.installed = {voices::VoicePack::Design};
    studio.graph.designs = true;
    screentest::Latch latch;
    studio.graph.designPause = &latch;
    ui::VoiceScreen *page = open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    ASSERT_TRUE(shown(u"voice.madeWith"_s));
    EXPECT_FALSE(shown(u"voice.describe.noEngine"_s));
    find<QPlainTextEdit>(u"voice.describe.text"_s)->setPlainText(u"A warm low voice"_s);
    // The description lives in the takes holder, which the screens share, and not in the holder of
    // this one screen.
    EXPECT_EQ(takes.state().description, u"A warm low voice"_s);
    auto *make = find<QAbstractButton>(u"voice.make"_s);
    ASSERT_TRUE(make->isEnabled());
    QTest::mouseClick(make, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return latch.waiting() == 1; }));
    EXPECT_TRUE(text(u"voice.making"_s).startsWith(u"Making take 1 of 3"_s)) << text(u"voice.making"_s).toStdString();
    EXPECT_FALSE(find<QAbstractButton>(u"voice.make"_s)->isEnabled());
    EXPECT_TRUE(shown(u"voice.making.bar"_s));
    latch.open();
    // Both conditions are needed. The latch having one waiter is also true of the first take
    // before it moves on, so made == 1 is what proves that the first is done and the waiter is the
    // second.
    ASSERT_TRUE(waitUntil([&] { return latch.waiting() == 1 && takes.state().made == 1; }));
    EXPECT_TRUE(text(u"voice.making"_s).startsWith(u"Making take 2 of 3"_s)) << text(u"voice.making"_s).toStdString();
    latch.open(true);
    ASSERT_TRUE(waitUntil([&] { return takes.state().making == 0; }));
    EXPECT_EQ(studio.graph.designCalls, 3);
    for (const char *n : {"1", "2", "3"})
        EXPECT_TRUE(shown(u"voice.take."_s + QLatin1StringView(n))) << n;
    EXPECT_EQ(text(u"voice.take.2.title"_s), u"Take 2"_s);
    EXPECT_TRUE(shown(u"voice.takes.note"_s));
    EXPECT_FALSE(shown(u"voice.making"_s));

    QTest::mouseClick(find(u"voice.take.2"_s), Qt::LeftButton);
    ASSERT_TRUE(page->holder()->state().staged);
    EXPECT_TRUE(shown(u"voice.take.2.onStage"_s));
    QTest::mouseClick(find(u"voice.saveToShelf"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return prompt() != nullptr; }));
    prompt()->field()->setText(u"Warm"_s);
    QTest::keyClick(prompt()->field()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.saved"_s); }));
    EXPECT_EQ(text(u"voice.saved"_s), u"“Warm” is in My voices."_s);
    // value(0) gives an empty voice if the shelf is empty, so a failed save shows up as a failed
    // check instead of an out-of-range access.
    const QString id = page->holder()->state().shelf.value(0).voice.id;
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.shelf."_s + id) || find(u"voice.shelf."_s + id); }));
    // Joins id and name on one line, which ties the name "Warm" to the very voice the screen lists
    // and not just to some voice in the file.
    EXPECT_EQ(screentest::tool(u"jq"_s, {u"-r"_s, u".voices[] | .id + \" \" + .name"_s,
                                         shelf.folder() + u"/voices.json"_s}),
              id + u" Warm"_s);
}

TEST_F(VoiceScreenView, AnOpenMadeWithSheetSurvivesTheTakesAndStageChanging)
{
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    studio.packs.installed = {voices::VoicePack::Design};
    studio.graph.designs = true;
    screentest::Latch latch;
    studio.graph.designPause = &latch;
    ui::VoiceScreen *page = open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    QTest::mouseClick(find(u"voice.make"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return latch.waiting() == 1; }));
    QTest::mouseClick(find(u"voice.madeWith"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"engine.sheet"_s) != nullptr; }));
    // A QPointer turns null when its widget is deleted. If a rebuild of the screen took the sheet
    // down, the check below would see it, where a plain pointer would dangle.
    const QPointer<QWidget> sheet = find(u"engine.sheet"_s);
    const QPointer<QWidget> focused = QApplication::focusWidget();

    // Three different changes follow while the sheet is open: a finished take, a newly staged
    // voice and a new line. Each one updates the screen, and none may rebuild the picker that the
    // sheet belongs to or move the focus.
    latch.open(); // the first take arrives
    ASSERT_TRUE(waitUntil([&] { return takes.state().made == 1; }));
    page->holder()->stage(take(u"Another voice"_s));
    page->holder()->setLine(u"A new line."_s);
    QApplication::processEvents();
    EXPECT_TRUE(text(u"voice.making"_s).startsWith(u"Making take 2 of 3"_s));
    ASSERT_TRUE(sheet) << "the sheet was dropped";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), focused.data());

    // The sheet still answers, through the picker's current choice.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !find(u"engine.sheet"_s); }));
    // Return accepts the focused choice, and the choice is written to the store even though it
    // equals the default. That shows the sheet's answer still reached the picker after all the
    // updates.
    ASSERT_TRUE(waitUntil([&] { return store.contains(VoiceTakesCubit::madeWithKey.toString()); }));
    EXPECT_EQ(takes.madeWith(), page->holder()->defaultMaker(std::nullopt));
    // The remaining takes have to finish before the test ends, because the studio waits on a latch
    // that is local to it.
    latch.open(true);
    ASSERT_TRUE(waitUntil([&] { return takes.state().making == 0; }));
    // The source is shared by the whole process, so an empty one takes its place again before the
    // next test runs.
    shell::Motion::setSource({});
}

TEST_F(VoiceScreenView, TakesMadeForAnotherVoiceKeepThisScreenWaiting)
{
    studio.packs.installed = {voices::VoicePack::Design};
    studio.graph.designs = true;
    screentest::Latch latch;
    studio.graph.designPause = &latch;
    open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    QTest::mouseClick(find(u"voice.make"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return latch.waiting() == 1; }));
    // Closing Ada's screen doesn't stop the making, as the takes belong to the fixture. The
    // narrator's screen then opens while Ada's first take is still held at the latch: it has to
    // say that takes are being made elsewhere, keep Make disabled and show none of Ada's takes as
    // its own.
    window.reset();
    open(NarratorVoice{});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    EXPECT_TRUE(shown(u"voice.takes.elsewhere"_s));
    EXPECT_FALSE(find<QAbstractButton>(u"voice.make"_s)->isEnabled());
    EXPECT_FALSE(find(u"voice.take.1"_s));
    latch.open(true);
    ASSERT_TRUE(waitUntil([&] { return takes.state().making == 0; }));
}

TEST_F(VoiceScreenView, AStaleMadeWithChoiceShowsTheDefaultMaker)
{
    studio.packs.installed = {voices::VoicePack::Design};
    // An id that no installed engine has, as if the engine chosen earlier had been removed. The
    // picker has to show the first of the makers instead, and Make must stay usable.
    store.setValue(VoiceTakesCubit::madeWithKey.toString(), u"gone-engine"_s);
    ui::VoiceScreen *page = open(NarratorVoice{});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    auto *picker = find<ui::EnginePicker>(u"voice.madeWith"_s);
    ASSERT_TRUE(picker);
    ASSERT_FALSE(page->holder()->makers().isEmpty());
    EXPECT_EQ(picker->inputs().chosen, page->holder()->makers().first().id);
    EXPECT_TRUE(find<QAbstractButton>(u"voice.make"_s)->isEnabled());
}

TEST_F(VoiceScreenView, TheNotesButtonIsOfferedOnlyForACharacterTheAiMaySee)
{
    const QString mara = await(plan.createCodexEntry(u"character"_s, u"Mara"_s));
    const QString hidden = await(plan.createCodexEntry(u"character"_s, u"Quiet"_s));
    // The update takes a function from the old entry to the new one. The entry passed in is const,
    // so a copy is changed and returned.
    run(plan.updateCodexEntry(hidden, [](const format::CodexEntry &e) {
        auto kept = e;
        kept.keepOutOfAi = true;
        return kept;
    }));
    const struct
    {
        const char *what;
        VoiceSubject subject;
        bool ai;
        std::optional<QString> button;
    } cases[] = {
        {"Mara", CharacterVoice{mara}, true, u"Mara’s notes"_s},
        {"the narrator", NarratorVoice{}, true, std::nullopt},
        {"the AI mode off", CharacterVoice{mara}, false, std::nullopt},
        {"an entry kept out of the AI", CharacterVoice{hidden}, true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        aiOn = c.ai;
        open(c.subject);
        QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
        if (c.button) {
            // The button appears only after the codex has been read, so its presence can be waited
            // for.
            ASSERT_TRUE(waitUntil([&] { return shown(u"voice.describe.ai"_s); }));
            EXPECT_TRUE(find<QAbstractButton>(u"voice.describe.ai"_s)->text().endsWith(u"From "_s + *c.button));
        } else {
            // Absence can't be waited for in the same way. Checked at once, the button would be
            // missing in a broken screen too, simply because the codex hadn't been read yet.
            QTest::qWait(50); // the codex is read before the button shows
            EXPECT_FALSE(shown(u"voice.describe.ai"_s));
        }
        window.reset();
    }
    // Showing the button must cost nothing: the AI is asked when it is clicked, not when the
    // screen opens.
    EXPECT_TRUE(aiService.voiceAsks.isEmpty());
}

TEST_F(VoiceScreenView, DescribingFromNotesSendsTheAliasesAndBodyAndFillsTheField)
{
    // Long enough to reveal a cut: the alias line of 33 characters, counting its line break, and
    // this body have to arrive together as 5033 characters.
    const QString body = QString(5000, u'x');
    run(plan.updateCodexEntry(ada, [&body](const format::CodexEntry &e) {
        auto entry = e;
        entry.aliases = {u"Addie"_s, u"The Countess"_s};
        entry.body = format::DocumentText({format::Paragraph(format::newParagraphId(), {format::Run(body)})});
        return entry;
    }));
    using Answer = doubles::Step<std::pair<QString, QString>>;
    // The answers are used in order, so the first click fails and the second succeeds. This shows
    // that a failure leaves the button ready for another try.
    aiService.voiceSteps.push_back(Answer::failure(ai::LlmException(u"The model is busy: try again soon."_s)));
    aiService.voiceSteps.push_back(Answer::value({u"A dry, bright alto"_s, u"Well then."_s}));
    open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.describe.ai"_s); }));
    auto *field = find<QPlainTextEdit>(u"voice.describe.text"_s);
    field->setPlainText(u"Mine"_s);

    QTest::mouseClick(find(u"voice.describe.ai"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find<QAbstractButton>(u"voice.describe.ai"_s)->isEnabled(); }));
    EXPECT_FALSE(shown(u"voice.describe.ai.busy"_s)) << "the spinner ends after a failure";
    // The writer's own text survives a failed request. It is replaced only once an answer has
    // come.
    EXPECT_EQ(field->toPlainText(), u"Mine"_s);
    const auto notices = window->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](QLabel *l) {
        return l->text().contains(u"The model is busy: try again soon."_s);
    })) << "the failure shows in a snack bar";

    QTest::mouseClick(find(u"voice.describe.ai"_s), Qt::LeftButton);
    // Only the first half of the answer, the description, belongs in this field.
    ASSERT_TRUE(waitUntil([&] { return field->toPlainText() == u"A dry, bright alto"; }));
    EXPECT_EQ(takes.state().description, u"A dry, bright alto"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"voice.describe.ai.busy"_s); }));
    ASSERT_EQ(aiService.voiceAsks.size(), 2);
    EXPECT_EQ(aiService.voiceAsks[1].first, u"Ada"_s);
    EXPECT_EQ(aiService.voiceAsks[1].second, u"Also called: Addie, The Countess\n"_s + body);
}

TEST_F(VoiceScreenView, APickedRecordingShowsItsLengthAndNeedsItsWords)
{
    // The fake dialog hands these out in order, one for each pick that isn't refused: too long,
    // not a WAV, then a good one in another rate and with two channels.
    files.picks.push_back(wav(u"long.wav"_s, 30));
    files.picks.push_back(shell::PickedFile{u"notes.wav"_s, QByteArray("not a wave file at all")});
    files.picks.push_back(wav(u"short.wav"_s, 7.5, 44100, 2));
    ui::VoiceScreen *page = open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.recording"_s), Qt::LeftButton);
    EXPECT_TRUE(shown(u"voice.recording.prompt"_s));
    EXPECT_FALSE(shown(u"voice.recording.clip"_s));
    auto *pick = find<QAbstractButton>(u"voice.recording.pick"_s);
    EXPECT_EQ(pick->text(), u"Choose a file"_s);

    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.recording.clip"_s); }));
    EXPECT_EQ(files.pickedWith.back(), QStringList{u"wav"_s});
    // The recording is 30 seconds long. The clip keeps the first 20 and says so, where the 7.5
    // second file further down shows its plain length.
    EXPECT_EQ(text(u"voice.recording.clip.length"_s), u"20.0 s (the first 20 s)"_s);
    EXPECT_EQ(text(u"voice.recording.clip.name"_s), u"long.wav"_s);
    EXPECT_EQ(pick->text(), u"Choose another file"_s);
    EXPECT_FALSE(shown(u"voice.recording.prompt"_s));
    auto *use = find<QAbstractButton>(u"voice.recording.use"_s);
    auto *confirm = find<QAbstractButton>(u"voice.recording.confirm"_s);
    // Use keeps the voice for Ada, while confirm only puts it on the stage to be heard. Both need
    // the words, because the clip alone isn't enough to go on.
    EXPECT_FALSE(use->isEnabled());
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(text(u"voice.recording.next"_s), u"Write what is said in the recording to go on."_s);
    EXPECT_EQ(text(u"voice.recording.use.label"_s), u"Use for Ada"_s);

    auto *words = find<QPlainTextEdit>(u"voice.recording.words"_s);
    words->setPlainText(u"   \n  "_s);
    EXPECT_FALSE(use->isEnabled()) << "blanks are no words";
    words->setPlainText(u"Hello from the hills."_s);
    EXPECT_TRUE(use->isEnabled());
    EXPECT_TRUE(confirm->isEnabled());

    // A file over the size limit is refused before it is read; the clip stays.
    files.oversized = true;
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return files.refusedLimit.has_value(); }));
    // The limit is 256 MiB, 268,435,456 bytes, and goes to the file dialog so that a larger file
    // is turned down without being loaded.
    EXPECT_EQ(*files.refusedLimit, qint64(256) * 1024 * 1024);
    // The message sits in a label whose object name the test doesn't know, so the whole window is
    // searched for its text.
    ASSERT_TRUE(waitUntil([&] {
        const auto labels = window->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->text() == u"That file is too large for a voice recording: choose 5 to 20 seconds of one "
                                u"person speaking.";
        });
    }));
    EXPECT_EQ(text(u"voice.recording.clip.name"_s), u"long.wav"_s);
    // The refused pick used up nothing, so the next click gets notes.wav and the one after it
    // short.wav.
    files.oversized = false;

    // A file that is no WAV keeps the clip and its words.
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return page->holder()->state().error.has_value(); }));
    EXPECT_TRUE(shown(u"voice.error"_s));
    EXPECT_EQ(text(u"voice.recording.clip.name"_s), u"long.wav"_s);
    EXPECT_EQ(words->toPlainText(), u"Hello from the hills."_s);

    QTest::mouseClick(pick, Qt::LeftButton);
    // Waits for the name and not for the clip to be shown, since the clip of the first file has
    // been on the screen all along.
    ASSERT_TRUE(waitUntil([&] { return text(u"voice.recording.clip.name"_s) == u"short.wav"; }));
    EXPECT_EQ(text(u"voice.recording.clip.length"_s), u"7.5 s"_s);
    EXPECT_TRUE(words->toPlainText().isEmpty()) << "a new clip needs its own words";

    words->setPlainText(u"Seven and a half seconds."_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(page->holder()->state().staged);
    // The staged voice has the key of the recording, so it is this clip that went on the stage and
    // not another candidate.
    EXPECT_EQ(candidateKey(*page->holder()->state().staged), page->holder()->state().recording->key);
    EXPECT_TRUE(text(u"voice.recording.next"_s).startsWith(u"It is at the top of this screen now"_s));
    EXPECT_TRUE(QDir(projectVoices()).entryList({u"*.wav"_s}).isEmpty()) << "hearing first keeps nothing";

    QTest::mouseClick(find(u"voice.recording.clip.clear"_s), Qt::LeftButton);
    EXPECT_FALSE(shown(u"voice.recording.clip"_s));
    EXPECT_TRUE(shown(u"voice.recording.prompt"_s));
}

TEST_F(VoiceScreenView, AFileThatCannotBeUsedShowsItsSentenceAndKeepsTheClipAndWords)
{
    const shell::PickedFile good = wav(u"good.wav"_s, 8);
    const QByteArray eight = wav(u"eight.wav"_s, 8).bytes;
    // A format chunk that says 0 channels, over a second of data.
    QByteArray noChannels = eight.left(44);
    noChannels[22] = 0;
    noChannels[23] = 0;
    noChannels += eight.mid(44, 48000);
    const struct
    {
        const char *what;
        QByteArray bytes;
        QString sentence;
    } cases[] = {
        {"0 channels", noChannels, u"That WAV file has no format description."_s},
        {"cut short in its header", eight.left(30), u"That WAV file has no format description."_s},
        {"cut short after a second", eight.left(44 + 48000), VoiceScreenCubit::shortClipText()},
    };
    // The good file is first in line, so its clip and words are in place before the bad ones
    // arrive in the order of the table.
    files.picks.push_back(good);
    for (const auto &c : cases)
        files.picks.push_back(shell::PickedFile{u"bad.wav"_s, c.bytes});
    open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.recording"_s), Qt::LeftButton);
    auto *pick = find<QAbstractButton>(u"voice.recording.pick"_s);
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.recording.clip"_s); }));
    auto *words = find<QPlainTextEdit>(u"voice.recording.words"_s);
    words->setPlainText(u"The words of the good clip."_s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t left = files.picks.size();
        QTest::mouseClick(pick, Qt::LeftButton);
        // The error of the round before may still be on the screen, so its being shown doesn't
        // prove that this file was picked. The shorter list of picks does.
        ASSERT_TRUE(waitUntil([&] { return files.picks.size() == left - 1 && shown(u"voice.error"_s); }));
        EXPECT_EQ(text(u"voice.error"_s), c.sentence);
        EXPECT_EQ(text(u"voice.recording.clip.name"_s), u"good.wav"_s);
        EXPECT_EQ(text(u"voice.recording.clip.length"_s), u"8.0 s"_s);
        EXPECT_EQ(words->toPlainText(), u"The words of the good clip."_s);
        EXPECT_TRUE(find<QAbstractButton>(u"voice.recording.use"_s)->isEnabled());
    }
}

TEST_F(VoiceScreenView, ALongPastedDescriptionIsKeptAndSentWhole)
{
    studio.packs.installed = {voices::VoicePack::Design};
    studio.graph.designs = true;
    QString description;
    // Whole sentences are added until there are at least 5000 characters, then the text is cut to
    // exactly 5000.
    while (description.size() < 5000)
        description += u"A slow, warm voice with a northern lilt and a laugh under every line. "_s;
    description.truncate(5000);
    open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.describe"_s), Qt::LeftButton);
    auto *field = find<QPlainTextEdit>(u"voice.describe.text"_s);
    field->setFocus();
    QApplication::clipboard()->setText(description);
    // Pasted with the key sequence rather than set from code, so the text takes the same way in as
    // a writer's paste, where a limit on the field would cut it.
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->toPlainText(), description);
    EXPECT_EQ(takes.state().description, description);
    QTest::mouseClick(find(u"voice.make"_s), Qt::LeftButton);
    // `making` is 0 before the work starts as well, so the number of design calls is needed to
    // know that the three takes are over.
    ASSERT_TRUE(waitUntil([&] { return takes.state().making == 0 && studio.graph.designCalls == 3; }));
    ASSERT_EQ(studio.graph.descriptions.size(), 3);
    for (const QString &sent : std::as_const(studio.graph.descriptions))
        EXPECT_EQ(sent, description);
}

TEST_F(VoiceScreenView, AKeptStereoWavIsTheCharactersVoiceAndTheirEditorRowHearsIt)
{
    // Counts the project's snapshots by their note. The number is taken before and after, because
    // the setup may have left some of its own, and keeping a voice must add exactly one.
    const auto editsOfAda = [this] {
        const QList<format::SnapshotManifest> all = session.folder().snapshots().list();
        return std::count_if(all.begin(), all.end(), [](const auto &m) { return m.note == u"Edit Ada"_s; });
    };
    const auto editsBefore = editsOfAda();
    files.picks.push_back(wav(u"ada.wav"_s, 8, 44100, 2));
    open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.recording"_s), Qt::LeftButton);
    QTest::mouseClick(find(u"voice.recording.pick"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.recording.clip"_s); }));
    find<QPlainTextEdit>(u"voice.recording.words"_s)->setPlainText(u"The words of the clip."_s);
    QTest::mouseClick(find(u"voice.recording.use"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return QDir(projectVoices()).entryList({u"*.wav"_s}).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    const QString file = projectVoices() + u'/' + QDir(projectVoices()).entryList({u"*.wav"_s}).first();
    // The picked file had 44100 samples a second and two channels. soxi reads the kept file
    // independently and must find 24000, one channel and 16 bits, so the clip was converted and
    // not merely copied.
    EXPECT_EQ(screentest::tool(u"soxi"_s, {u"-r"_s, file}), u"24000"_s);
    EXPECT_EQ(screentest::tool(u"soxi"_s, {u"-c"_s, file}), u"1"_s);
    EXPECT_EQ(screentest::tool(u"soxi"_s, {u"-b"_s, file}), u"16"_s);
    const QList<format::CodexEntry> codex = await(plan.codex());
    const auto entry = std::find_if(codex.begin(), codex.end(), [&](const auto &e) { return e.id == ada; });
    ASSERT_NE(entry, codex.end());
    ASSERT_TRUE(entry->voice);
    // The codex entry stores the file's name without folder or ending, and that is how the
    // character finds their recording again.
    EXPECT_TRUE(file.endsWith(*entry->voice + u".wav"_s)) << file.toStdString();
    EXPECT_EQ(editsOfAda(), editsBefore + 1);
    window.reset();

    // Ada's row under the Write screen's header, its holder made as the
    // application makes it.
    run(voices.load());
    plan::PlanNotesCubit notes(plan, session);
    run(notes.load());
    // The row makes its holder through this factory, from the inputs it passes in. Only the
    // libraries come from the fixture.
    VoiceScreenCubitFactory factory{[this](const VoiceScreenInputs &in) -> std::unique_ptr<VoiceScreenCubitPort> {
        return std::make_unique<VoiceScreenCubit>([] {}, [] {}, in.session, in.speakerVoices, libraries, &in.studio,
                                                  in.subject, [] {});
    }};
    Providers providers;
    providers.provide<VoicesCubitPort>(voices);
    providers.provide(session);
    providers.provide<SpeakerVoicesPort>(speakers);
    providers.provide(notes);
    providers.provide(factory);
    window = std::make_unique<QWidget>();
    // Has to happen before the section is created below, so that it finds its holders through the
    // window it is placed in.
    providers.attachTo(window.get());
    auto *layout = new QVBoxLayout(window.get());
    layout->addWidget(new editor::CharacterVoiceSection(u"codex:"_s + ada, window.get()));
    window->resize(600, 120);
    window->show();
    auto *hear = find<QAbstractButton>(u"character.voice.hear"_s);
    ASSERT_TRUE(hear);
    // Taken just before the click, so that exactly one new reading is asked for, whatever the
    // studio has read before.
    const int spoken = studio.graph.speaks;
    QTest::mouseClick(hear, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return studio.graph.speaks == spoken + 1 && !studio.speaker.heard.isEmpty(); }));
    // The reference handed to the studio starts with the id of the kept voice and a colon, which
    // proves that the row reads in Ada's voice and not in the narrator's.
    EXPECT_TRUE(studio.graph.references.last().startsWith(*entry->voice + u':'))
        << "read in the kept voice, not " << studio.graph.references.last().toStdString();
    // The section uses the notes, the factory and the providers, which are locals of this test, so
    // the window must go before they do.
    window.reset();
}

TEST_F(VoiceScreenView, ARecordingMadeHereComesWithThePromptAsItsWords)
{
    // Ten seconds at 24000 samples a second. The tone is about 229 Hz and its strength swings
    // slowly between 0.15 and 0.45, so it stays well inside the range of -1 to 1 and has a level
    // to show.
    QList<float> voice(24000 * 10);
    for (qsizetype i = 0; i < voice.size(); ++i)
        voice[i] = float(0.3 * std::sin(double(i) * 0.06) * (1.0 + 0.5 * std::sin(double(i) * 0.0003)));
    mic.audio = voice;
    ui::VoiceScreen *page = open(CharacterVoice{ada});
    QTest::mouseClick(find(u"voice.tabs.recording"_s), Qt::LeftButton);
    auto *record = find<QAbstractButton>(u"voice.recording.record"_s);
    EXPECT_EQ(record->text(), u"Record"_s);
    EXPECT_FALSE(shown(u"voice.recording.stop"_s));
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.recording.stop"_s); }));
    EXPECT_EQ(mic.startedRate, 24000);
    // 75 ticks make the 7.5 seconds shown, so one tick is a tenth of a second. The ten seconds of
    // sound above are more than the recording needs.
    for (int i = 0; i < 75; ++i)
        clock.advance(VoiceRecorder::tick);
    EXPECT_EQ(text(u"voice.recording.elapsed"_s), u"7.5 s of 20"_s);
    EXPECT_GT(find<QProgressBar>(u"voice.recording.level"_s)->value(), 0);
    QTest::mouseClick(find(u"voice.recording.stop"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.recording.clip"_s); }));
    EXPECT_EQ(text(u"voice.recording.clip.length"_s), u"7.5 s"_s);
    // The speaker was asked to read the prompt, so its sentence is filled in as the words and both
    // buttons work at once. A picked file starts with empty words instead.
    EXPECT_EQ(find<QPlainTextEdit>(u"voice.recording.words"_s)->toPlainText(), ui::VoiceScreen::promptSentence());
    EXPECT_TRUE(find<QAbstractButton>(u"voice.recording.use"_s)->isEnabled());
    EXPECT_TRUE(find<QAbstractButton>(u"voice.recording.confirm"_s)->isEnabled());
    EXPECT_EQ(record->text(), u"Record again"_s);
    EXPECT_FALSE(page->holder()->state().error) << page->holder()->state().error.value_or(QString()).toStdString();

    // The microphone refused: its sentence shows in the error colour.
    mic.permitted = false;
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"voice.recording.micError"_s); }));
    EXPECT_EQ(text(u"voice.recording.micError"_s), VoiceRecorder::refusedText());
}

} // namespace
