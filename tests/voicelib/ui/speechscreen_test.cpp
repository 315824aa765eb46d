// The speech settings screen, the engine picker and the better-voices line
// over the real voices holder, the real settings in a real preferences file
// and the real pack repository on a loopback host.
#include "speechworld.h"

#include "data/settingsrepository.h"
#include "shell/settingscubit.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "voicelib/ui/bettervoicesline.h"
#include "voicelib/ui/enginepicker.h"
#include "voicelib/ui/speechscreen.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::waitUntil;
using tolvi::voicelib::test::FakeReply;
using tolvi::voicelib::test::SpeechWorld;
using voices::VoicePack;

namespace {

struct Settings
{
    // The cubit is built on the repository, so `repo` has to stay declared before it: members are
    // made in the order of their declaration.
    explicit Settings(SpeechWorld &w, bool voiceOn) : repo(w.prefs, voiceOn), cubit(repo) {}
    data::SettingsRepository repo;
    shell::SettingsCubit cubit;
};

// Without `at` the screen opens at its top, and without `views` it has no microphone section. The
// world's voices holder is the one holder given, so there is nothing that could take dictation.
ui::SpeechScreen *showSpeech(SpeechWorld &w, Settings &s, std::optional<SpeechSection> at = std::nullopt,
                             ui::SpeechSlots views = {})
{
    SpeechHolders holders;
    holders.voices = w.voices.get();
    return w.show(new ui::SpeechScreen(holders, s.cubit, views, at));
}

bool visible(const SpeechWorld &w, const char *key)
{
    return w.find(QString::fromUtf8(key)) != nullptr;
}

// Shows the screen in a low window, once for a section that exists and three times for requests
// that name none, and compares where it has scrolled to.
TEST(SpeechScreen, OpensAtTheSectionItIsGivenAndAtTheTopForAnyOther)
{
    struct Case
    {
        std::optional<QString> at;
        bool scrolled;
    };
    // An unknown name, one of 1000 letters and no name at all must each end at the top, without an
    // error.
    const Case cases[] = {{u"readAloud"_s, true}, {u"nowhere"_s, false}, {QString(1000, u'r'), false}, {{}, false}};
    for (const Case &c : cases) {
        // Cut to 20 characters, so the name of 1000 letters does not flood a failure message.
        SCOPED_TRACE(c.at.value_or(u"(none)"_s).left(20).toStdString());
        SpeechWorld w;
        w.window.resize(760, 420);
        Settings s(w, true);
        ui::SpeechScreen *screen = showSpeech(w, s, speechSectionNamed(c.at));
        QScrollBar *bar = screen->scrollArea()->verticalScrollBar();
        // If everything fitted into the window there would be nothing to scroll, and the cases
        // below would prove nothing.
        ASSERT_GT(bar->maximum(), 0);
        QLabel *header = screen->header(SpeechSection::ReadAloud);
        // The header's top is mapped into the viewport, and the whole header has to fit. In a
        // viewport 420 high, a header 30 high at y = 400 does not count, as it would end at 430.
        const auto headerInView = [&] {
            const int y = header->mapTo(screen->scrollArea()->viewport(), QPoint(0, 0)).y();
            return y >= 0 && y + header->height() <= screen->scrollArea()->viewport()->height();
        };
        if (c.scrolled) {
            EXPECT_TRUE(waitUntil(headerInView));
        } else {
            // That nothing scrolls cannot be waited for, so a fixed time is given in which a wrong
            // scroll would show.
            QTest::qWait(400);
            EXPECT_EQ(bar->value(), 0);
            // The header starts out of view, which also shows that the first case can pass only by
            // scrolling.
            EXPECT_FALSE(headerInView());
        }
    }
}

// Starts with dictation off, where one line stands in for all its controls, then turns it on while
// the screen is open and expects the controls to come in, with a picker that has no engine to
// offer.
TEST(SpeechScreen, DictationOffHidesItsControlsAndNoHolderMeansNothingDictates)
{
    // The source is not tied to one screen, so it is set back at the end for the tests that
    // follow.
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    SpeechWorld w;
    Settings s(w, false);
    // The stub has an object name, so the test can tell whether the screen put the section in.
    MicrophoneSectionFactory microphone{[](QWidget *parent) -> QWidget * {
        auto *stub = new QLabel(u"Microphone"_s, parent);
        stub->setObjectName(u"mic.section"_s);
        return stub;
    }};
    ui::SpeechSlots views;
    // The slot takes a pointer to the factory, which must still be there later: the section is
    // missing now and comes in when dictation is turned on.
    views.microphone = &microphone;
    showSpeech(w, s, std::nullopt, views);
    // The notice that nothing can take dictation is in this list too: while dictation is off, it
    // would be one explanation too many.
    for (const char *key : {"speech.dictation.engine", "mic.section", "speech.commandWords", "speech.autoPunctuation",
                            "speech.earcons", "speech.spokenConfirmation", "speech.dictation.none"})
        EXPECT_FALSE(visible(w, key)) << key;
    EXPECT_EQ(w.text(u"speech.dictation.off.title"_s), u"Dictation is off");
    EXPECT_EQ(w.text(u"speech.dictation.off.subtitle"_s), u"Turn it on at the top of Settings.");
    // The background rendering place stays empty without its owner.
    EXPECT_TRUE(visible(w, "speech.read.engine"));

    // The change is made in the settings holder and not on the screen, so the screen has to follow
    // it without being opened again.
    s.cubit.setVoice(true);
    ASSERT_TRUE(waitUntil([&] { return visible(w, "speech.dictation.engine"); }));
    EXPECT_FALSE(visible(w, "speech.dictation.off"));
    EXPECT_TRUE(visible(w, "mic.section"));
    auto *picker = w.find<ui::EnginePicker>(u"speech.dictation.engine"_s);
    // No engine can be chosen, so the picker asks for a choice and does not name an automatic one.
    EXPECT_EQ(picker->valueText(), u"Choose…");
    EXPECT_TRUE(picker->inputs().engines.isEmpty());
    EXPECT_EQ(w.text(u"speech.dictation.none"_s),
              u"Nothing here can take dictation yet. Voice engines has the downloads.");
    EXPECT_EQ(w.text(u"speech.commandWords.subtitle"_s), u"Say \"edit\" before a command; rename any word");
    shell::Motion::setSource({});
}

// Works the controls as a user would, by click and by key, and reads the preferences file with jq,
// so a value that reached just the screen would fail.
TEST(SpeechScreen, TheSwitchesAndTheSpeedGoToThePreferencesFile)
{
    SpeechWorld w;
    Settings s(w, true);
    showSpeech(w, s);
    struct Switch
    {
        const char *row;
        const char *field;
        // The value before the click, which is why the file must hold its opposite afterwards:
        // automatic punctuation starts as true and is stored as false.
        bool before;
    };
    for (const Switch &sw : {Switch{"speech.autoPunctuation", ".automaticPunctuation", true},
                             Switch{"speech.earcons", ".earcons", false},
                             Switch{"speech.spokenConfirmation", ".spokenConfirmation", false}}) {
        SCOPED_TRACE(sw.row);
        ASSERT_TRUE(w.click(QString::fromUtf8(sw.row)));
        EXPECT_EQ(w.jq(QString::fromUtf8(sw.field)), sw.before ? u"false" : u"true");
    }
    EXPECT_EQ(w.text(u"speech.read.speedRow.title"_s), u"Speed 1.0×");
    auto *slider = w.find<QSlider>(u"speech.read.speed"_s);
    ASSERT_TRUE(slider);
    // The slider counts in tenths, so 10 stands for 1.0×, and one step to the right gives 11,
    // stored as 1.1.
    EXPECT_EQ(slider->value(), 10);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(w.jq(u".playbackSpeed"_s), u"1.1");
    EXPECT_EQ(w.text(u"speech.read.speedRow.title"_s), u"Speed 1.1×");
    // It cannot go past either end, and the file holds the end.
    QTest::keyClick(slider, Qt::Key_End);
    QTest::keyClick(slider, Qt::Key_Right);
    // The step past the end changes nothing. jq prints the whole number without a fraction, so the
    // file gives 3 where the title says 3.0×.
    EXPECT_EQ(w.jq(u".playbackSpeed"_s), u"3");
    EXPECT_EQ(w.text(u"speech.read.speedRow.title"_s), u"Speed 3.0×");
    QTest::keyClick(slider, Qt::Key_Home);
    QTest::keyClick(slider, Qt::Key_Left);
    // Home and one more step to the left stay at 10, the lowest value, which is a speed of 1.
    EXPECT_EQ(w.jq(u".playbackSpeed"_s), u"1");
    EXPECT_EQ(slider->value(), 10);
}

// The radio marks of the sheet's entries, by key.
QString marks(const SpeechWorld &w)
{
    // Collects the marked entries in one string, so a second mark set by mistake would show up as
    // a second key and fail the comparison.
    QStringList on;
    for (QLabel *icon : w.window.findChildren<QLabel *>()) {
        // Dropping the five characters of ".icon" leaves the entry's key: "engine.automatic.icon"
        // becomes "engine.automatic".
        if (icon->isVisible() && icon->objectName().endsWith(u".icon"_s) && icon->text() == QString(QChar(0xE837)))
            on << icon->objectName().chopped(5);
    }
    return on.join(u' ');
}

// The picker reports a choice through its callback, where an empty optional means Automatic. The
// test opens the sheet three times: to leave it, to choose a tile by key and to go back to
// Automatic.
TEST(EnginePicker, TheSheetAnswersByKeysAndAutomaticIsNone)
{
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    SpeechWorld w;
    w.install(VoicePack::Light);
    const QList<voices::EngineInfo> rows = w.voices->speechEngines();
    // Copies the row with this id; the id must be among the engines, as the result of the search
    // is used without a check.
    auto row = [&](const QString &id) { return *std::find_if(rows.begin(), rows.end(), [&](auto &r) { return r.id == id; }); };
    QList<std::optional<QString>> calls;
    ui::EnginePicker::Inputs inputs;
    inputs.label = u"Engine"_s;
    inputs.engines = {row(u"qwen-light"_s), row(u"system"_s)};
    inputs.automatic = row(u"system"_s);
    // This id is not among the engines given, so the picker has to fall back to Automatic and say
    // so, with the automatic engine's label after it.
    inputs.chosen = u"qwen"_s; // no longer ready
    inputs.onChanged = [&](std::optional<QString> id) { calls.append(id); };
    auto *picker = w.show(new ui::EnginePicker(u"picker"_s, inputs));
    EXPECT_EQ(picker->valueText(), u"Automatic: System voice");
    EXPECT_EQ(picker->nameText(), u"this device’s own");

    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(w.waitFor(u"engine.sheet"_s));
    EXPECT_EQ(w.text(u"engine.sheet.heading"_s), u"Engine");
    EXPECT_EQ(w.text(u"engine.automatic.subtitle"_s), u"System voice · this device’s own · in use");
    EXPECT_EQ(marks(w), u"engine.automatic"); // no tile is marked
    EXPECT_TRUE(w.find(u"engine.more"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !w.find(u"engine.sheet"_s); }));
    // Leaves time for a late call. Closing the sheet must report nothing at all, since an empty
    // optional would be taken for the choice of Automatic.
    QTest::qWait(20);
    EXPECT_TRUE(calls.isEmpty());

    // Down to the first tile, Enter.
    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(w.waitFor(u"engine.sheet"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), u"engine.qwen-light");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Waits for exactly one call, so a choice reported twice before the check would not pass.
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls.back(), u"qwen-light"_s);

    // The test acts as the picker's owner here: it puts the reported choice into the inputs and
    // hands them back, and the texts and marks follow from that.
    inputs.chosen = u"qwen-light"_s;
    picker->setInputs(inputs);
    EXPECT_EQ(picker->valueText(), u"Medium · quality speech");
    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(w.waitFor(u"engine.sheet"_s));
    EXPECT_EQ(marks(w), u"engine.qwen-light");
    // With an engine chosen by hand, the Automatic entry still names its engine but no longer says
    // that it is in use.
    EXPECT_FALSE(w.text(u"engine.automatic.subtitle"_s).endsWith(u"in use"_s));
    ASSERT_TRUE(w.click(u"engine.automatic"_s));
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    // Automatic arrives as an empty optional and not as the id of the engine it stands for.
    EXPECT_EQ(calls.back(), std::nullopt);
    shell::Motion::setSource({});
}

// The picker is a page of a real router here, since the sheet's entry for more engines has to push
// another route and come back from it.
TEST(EnginePicker, LongNamesAreCutAndMoreEnginesOpensTheEnginesScreen)
{
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    SpeechWorld w;
    voices::EngineInfo longRow;
    longRow.id = u"system"_s;
    // 500 letters without a space, so the text cannot be wrapped between words and has to be cut.
    longRow.label = QString(500, u'L');
    longRow.name = QString(500, u'N');
    longRow.state = voices::EngineState::BuiltIn;
    int changes = 0;
    std::vector<shell::Route> pushed;
    pushed.push_back({u"/picker"_s,
                      [&](const shell::RouteState &) {
                          ui::EnginePicker::Inputs inputs;
                          inputs.label = u"Engine"_s;
                          inputs.engines = {longRow};
                          inputs.chosen = longRow.id;
                          inputs.onChanged = [&](std::optional<QString>) { ++changes; };
                          return new ui::EnginePicker(u"picker"_s, inputs);
                      },
                      false});
    pushed.push_back({u"/settings/speech/engines"_s,
                      [](const shell::RouteState &) {
                          auto *page = new QLabel(u"Voice engines"_s);
                          page->setObjectName(u"engines.page"_s);
                          return page;
                      },
                      false});
    shell::Router router({}, shell::ShellBuilder{}, pushed, u"/picker"_s);
    w.show(router.view());
    auto *value = w.waitFor<QLabel>(u"picker.value"_s);
    auto *name = w.find<QLabel>(u"picker.name"_s);
    ASSERT_TRUE(value && name);
    // How much fits is known once the labels have their width, so the cut is waited for.
    EXPECT_TRUE(waitUntil([&] { return value->text().endsWith(u'…') && name->text().endsWith(u'…'); }));
    // One line break means two lines: the value may take a second line before it is cut, while the
    // name must stay on one.
    EXPECT_EQ(value->text().count(u'\n'), 1);
    EXPECT_FALSE(name->text().contains(u'\n'));
    // Measures what follows the break, the second line with its ellipsis, which has to fit the
    // label's width.
    EXPECT_LE(value->fontMetrics().horizontalAdvance(value->text().section(u'\n', 1)), value->width());

    ASSERT_TRUE(w.click(u"picker"_s));
    ASSERT_TRUE(w.waitFor(u"engine.more"_s));
    ASSERT_TRUE(w.click(u"engine.more"_s));
    ASSERT_TRUE(w.waitFor(u"engines.page"_s));
    router.pop();
    ASSERT_TRUE(waitUntil([&] { return router.path() == u"/picker"; }));
    QTest::qWait(20);
    // Leaving the sheet for the engines screen is not a choice, so the count stays at 0 even after
    // the short wait for a late call.
    EXPECT_EQ(changes, 0);
    shell::Motion::setSource({});
}

// Follows a choice the whole way, from the sheet to the preferences file and back to the picker's
// text.
TEST(SpeechScreen, ChoosingAReadingEngineStoresItAndAutomaticClearsIt)
{
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    SpeechWorld w;
    w.install(VoicePack::Light);
    // Loaded before the screen is built, so the installed pack is known and is what Automatic
    // stands for at the start.
    QCoro::waitFor(w.voices->load());
    Settings s(w, true);
    showSpeech(w, s);
    auto *picker = w.find<ui::EnginePicker>(u"speech.read.engine"_s);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->valueText(), u"Automatic: Medium · quality speech");
    ASSERT_TRUE(w.click(u"speech.read.engine"_s));
    // The sheet may not be up at the first try; then its entry is waited for and clicked.
    ASSERT_TRUE(w.click(u"engine.system"_s) ||
                (w.waitFor(u"engine.system"_s) && w.click(u"engine.system"_s)));
    ASSERT_TRUE(waitUntil([&] { return picker->valueText() == u"System voice"; }));
    // jq prints a JSON string with its quotes, so a stored engine id cannot be mistaken for a bare
    // null.
    EXPECT_EQ(w.jq(u".readAloudEngine"_s), u"\"system\"");
    ASSERT_TRUE(w.click(u"speech.read.engine"_s));
    ASSERT_TRUE(w.waitFor(u"engine.automatic"_s));
    ASSERT_TRUE(w.click(u"engine.automatic"_s));
    ASSERT_TRUE(waitUntil([&] { return picker->valueText().startsWith(u"Automatic: "_s); }));
    // Automatic is stored as null, not as the id of the engine it picks at the moment, so the
    // choice stays open when the installed engines change.
    EXPECT_EQ(w.jq(u".readAloudEngine"_s), u"null");
    // Just the count is fixed here; the rest of the summary is left open and printed on a
    // mismatch.
    EXPECT_TRUE(w.text(u"speech.engines.summary"_s).startsWith(u"1 installed · "_s))
        << w.text(u"speech.engines.summary"_s).toStdString();
    shell::Motion::setSource({});
}

ui::BetterVoicesLine *showLine(SpeechWorld &w)
{
    SpeechHolders holders;
    holders.voices = w.voices.get();
    return w.show(new ui::BetterVoicesLine(holders));
}

// The line is shown in three starting states, and the offer may appear in the first alone. It has
// to make room for a choice made by hand and for a download that is already running.
TEST(BetterVoicesLine, OffersNothingOnceChosenByHandOrWhileAnotherDownloadRuns)
{
    struct Case
    {
        const char *what;
        // Runs before the line is built, so the line has to read the state it finds and cannot
        // count on being told of a change.
        std::function<void(SpeechWorld &)> before;
        bool offered;
    };
    const Case cases[] = {
        {"nothing chosen", [](SpeechWorld &) {}, true},
        {"chosen by hand", [](SpeechWorld &w) { QCoro::waitFor(w.reader->choose(u"system"_s)); }, false},
        {"another download runs",
         [](SpeechWorld &w) {
             // The reply stops after 10 bytes, so this download is still running when the line is
             // checked.
             FakeReply stall = w.good(w.fileOf(VoicePack::Natural));
             stall.stallAfter = 10;
             w.serve(w.fileOf(VoicePack::Natural), stall);
             w.voices->download(VoicePack::Natural);
             // download() returns before the transfer has ended, so the test waits until the
             // holder reports it; otherwise the line could be built too early.
             EXPECT_TRUE(waitUntil([&] { return w.voices->state().downloading.has_value(); }));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpeechWorld w;
        c.before(w);
        ui::BetterVoicesLine *line = showLine(w);
        EXPECT_EQ(line->isVisible(), c.offered);
        if (c.offered) {
            EXPECT_EQ(w.text(u"readAloud.better.offer"_s), u"Better voices for this computer:");
            EXPECT_EQ(w.text(u"readAloud.better.get"_s), u"Get (993 MB)");
        }
        // Called for each case, also for the two in which no download was started.
        w.voices->cancelDownload();
    }
}

// Uses the same button for three attempts, with the host's reply changed between them, and follows
// the line from the offer to progress, to failure and to the voice that is now reading.
TEST(BetterVoicesLine, ADownloadFromTheLineShowsItsProgressItsFailureAndThenTheNewVoice)
{
    SpeechWorld w;
    // First the pack stalls, then it is cut short, then it comes whole.
    const voices::VoicePackFile &pack = w.fileOf(VoicePack::Light);
    FakeReply stall = w.good(pack);
    // Half the pack arrives and then nothing, so there is progress to show but no end, and the
    // cancel button stays in reach.
    stall.stallAfter = pack.bytes / 2;
    w.serve(pack, stall);
    showLine(w);
    ASSERT_TRUE(w.click(u"readAloud.better.get"_s));
    ASSERT_TRUE(w.waitFor(u"readAloud.better.progress"_s));
    ASSERT_TRUE(waitUntil([&] { return w.voices->state().progress > 0.0; }));
    const QString progress = w.text(u"readAloud.better.progress"_s);
    // The percentage depends on how much has arrived at this moment, so the words on either side
    // of it are compared.
    EXPECT_TRUE(progress.startsWith(u"Getting better voices: "_s) && progress.endsWith(u"%. Reading carries on."_s))
        << progress.toStdString();
    ASSERT_TRUE(w.click(u"readAloud.better.cancel"_s));
    ASSERT_TRUE(w.waitFor(u"readAloud.better.offer"_s));
    // Stopping a download by hand is not a failure: the plain offer is back, without the error
    // text.
    EXPECT_EQ(w.text(u"readAloud.better.offer"_s), u"Better voices for this computer:");

    FakeReply cut = w.good(pack);
    // The connection closes after a third of the pack, short of its full size, and this does count
    // as a failure.
    cut.closeAfter = pack.bytes / 3;
    w.serve(pack, cut);
    ASSERT_TRUE(w.click(u"readAloud.better.get"_s));
    // The error is waited for before the label is read: the offer's label now holds the error
    // text, and it is the same label that showed the plain offer before.
    ASSERT_TRUE(waitUntil([&] { return w.voices->state().error.has_value(); }));
    ASSERT_TRUE(w.waitFor(u"readAloud.better.offer"_s));
    EXPECT_EQ(w.text(u"readAloud.better.offer"_s), u"The download didn’t finish. Check your connection.");

    // Replaces the broken reply with the whole pack, so trying again from the failed state has to
    // work without building the line anew.
    w.serve(pack, w.good(pack));
    ASSERT_TRUE(w.click(u"readAloud.better.get"_s));
    ASSERT_TRUE(w.waitFor(u"readAloud.better.now"_s));
    EXPECT_EQ(w.text(u"readAloud.better.now"_s), u"Now reading with Medium · quality speech · Qwen3-TTS 0.6B");
}

} // namespace
