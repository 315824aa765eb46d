// Screenshots of the voice screen, in the paper and dark themes, written to
// TOLVI_SHOTS_DIR: the stage with a take on it while its line is made, the
// Describe tab while takes are made, the Recording tab with a clip and its
// words, a character's My voices tab and the page
// of a build without voices.

#include "screen/screenfixture.h"
#include "../shell/fakefileservice.h"

#include "gallery.h"
#include "testsupport.h"

#include "shell/ui/tolvitheme.h"
#include "voicelib/ui/voicescreen.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicetakescubit.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::waitUntil;

namespace {

class VoiceScreenShots : public screentest::ScreenFixture
{
protected:
    // The checks come before the base fixture's own set-up, so a skipped run does none of that
    // work.
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
        ScreenFixture::SetUp();
    }
    // Builds a window around a new voice screen and waits until its subject is loaded. Without
    // voices the parts stay empty, and there is no holder to wait for. The page belongs to
    // `window`, so the returned pointer is good until the window is reset or the next call
    // replaces it.
    ui::VoiceScreen *show(VoiceSubject subject, bool withVoices = true)
    {
        ui::VoiceScreen::Parts parts;
        if (withVoices) {
            parts.voices = &voices;
            parts.takes = &takes;
            parts.files = &files;
            // The subject is captured by value, because the page keeps this function after show()
            // has returned.
            parts.make = [this, subject] {
                return std::make_unique<VoiceScreenCubit>([] {}, [] {}, session, speakers, libraries, &studio,
                                                          subject, [] {});
            };
        }
        window = std::make_unique<QWidget>();
        window->resize(760, 1000);
        window->setProperty("tolviRole", u"page"_s);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *page = new ui::VoiceScreen(std::move(parts), window.get());
        layout->addWidget(page);
        window->show();
        if (withVoices) {
            // A fatal assertion needs a function that returns void, so this one is not fatal and
            // the page is returned even if the wait fails.
            EXPECT_TRUE(waitUntil([page] { return page->holder()->state().loaded; }));
        }
        return page;
    }
    // The folder must exist already, since nothing here creates it and saving a picture does not.
    void shoot(const QString &name)
    {
        QTest::qWait(150);
        ASSERT_TRUE(window->grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
    VoicesCubit voices{&studio, &libraries};
    // In place of a random choice, half the bound is given, 5 for a bound of 10, so the takes come
    // out alike from run to run.
    VoiceTakesCubit takes{&studio, store, [](quint32 bound) { return bound / 2; }, clock, {}};
    tolvi::test::FakeFileService files;
    // Declared last and so destroyed first, while the holders and the file service that the page
    // points to still exist.
    std::unique_ptr<QWidget> window;
};

const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                             {shell::TolviThemeKind::Dark, u"dark"_s}};

// One window per theme is taken through the tabs. Work is held at latches, so the pictures of
// unfinished states don't depend on how fast the machine is.
TEST_F(VoiceScreenShots, Screens)
{
    studio.packs.installed = {voices::VoicePack::Design};
    studio.graph.designs = true;
    studio.speed().record(12s, 10s);
    // Gives the shelf one voice, so the character's My voices tab has something to show.
    onShelf(u"Calm"_s);
    for (const auto &[kind, name] : themes) {
        shell::applyTheme(*qApp, shell::buildTheme(kind));

        screentest::Latch reading;
        // Set before the click below, so the making of the line is sure to stop at the latch.
        studio.graph.pause = &reading;
        ui::VoiceScreen *page = show(CharacterVoice{ada});
        page->holder()->stage(take(u"A warm low voice with a slow, dry delivery"_s, 2));
        page->holder()->setLine(u"one two three four five six seven eight nine ten"_s);
        QTest::mouseClick(window->findChild<QWidget *>(u"voice.hear"_s), Qt::LeftButton);
        // One waiter means the line is being made and held, so the stage is shot in its waiting
        // state.
        ASSERT_TRUE(waitUntil([&] { return reading.waiting() == 1; }));
        shoot(u"voice-stage-waiting-"_s + name);
        reading.open(true);
        studio.graph.pause = nullptr;
        // Lets the line finish before another part of the page is clicked, so its end does not
        // disturb the next picture.
        ASSERT_TRUE(waitUntil([&] { return page->holder()->state().hear != HearPhase::Making; }));
        QTest::mouseClick(window->findChild<QWidget *>(u"voice.none.tap"_s), Qt::LeftButton);
        shoot(u"voice-shelf-character-"_s + name);

        screentest::Latch designing;
        studio.graph.designPause = &designing;
        QTest::mouseClick(window->findChild<QWidget *>(u"voice.tabs.describe"_s), Qt::LeftButton);
        window->findChild<QPlainTextEdit *>(u"voice.describe.text"_s)->setPlainText(u"A bright, quick voice"_s);
        QTest::mouseClick(window->findChild<QWidget *>(u"voice.make"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return designing.waiting() == 1; }));
        designing.open();
        // One take has been let through and the next is held at the latch, so the picture has a
        // finished take beside one still being made. Checking both avoids the moment between the
        // two.
        ASSERT_TRUE(waitUntil([&] { return designing.waiting() == 1 && takes.state().made == 1; }));
        shoot(u"voice-describe-making-"_s + name);
        designing.open(true);
        ASSERT_TRUE(waitUntil([&] { return takes.state().making == 0; }));
        // Cleared once no take is being made and before the latch goes out of scope at the end of
        // the round.
        studio.graph.designPause = nullptr;

        // The clip of 7.5 seconds is given straight to the holder, so no microphone is needed.
        page->holder()->loadRecorded(screentest::tone(7.5, 180));
        QTest::mouseClick(window->findChild<QWidget *>(u"voice.tabs.recording"_s), Qt::LeftButton);
        window->findChild<QPlainTextEdit *>(u"voice.recording.words"_s)->setPlainText(ui::VoiceScreen::promptSentence());
        shoot(u"voice-recording-clip-"_s + name);
        // The page goes before the round's latches do; `page` must not be used after this.
        window.reset();

        // No parts are passed, which gives the page of a build without voices.
        show(NarratorVoice{}, false);
        shoot(u"voice-unavailable-"_s + name);
        window.reset();
    }
}

} // namespace
