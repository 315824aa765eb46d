// Screenshots of the speech settings' screens, in the paper and dark themes,
// written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/speech.sh runs this under a virtual X display): the
// voice engines screen during a download, the key dialog, the speech screen
// opened at its read-aloud section with the picker's sheet, My voices with
// three voices and with none, and the pronunciations sheet.

#include "../speechworld.h"

#include "gallery.h"

#include "data/settingsrepository.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/ui/enginepicker.h"
#include "voicelib/ui/myvoicesscreen.h"
#include "voicelib/ui/pronunciationslist.h"
#include "voicelib/ui/speechscreen.h"
#include "voicelib/ui/voiceenginesscreen.h"
#include "doubles/fakenarration.h"

#include <QDir>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::waitUntil;
using tolvi::voicelib::test::FakeReply;
using tolvi::voicelib::test::SpeechWorld;
using voices::VoicePack;

namespace {

// The tests loop over this pair; the second part goes into the file names, as in
// "myvoices-none-dark.png".
const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                             {shell::TolviThemeKind::Dark, u"dark"_s}};

class SpeechShots : public ::testing::Test
{
protected:
    // A skip or a fatal failure here keeps the test's body from running, so an ordinary test run
    // without the variable writes no pictures, and none are taken in a substitute font if the
    // shipped ones fail to register.
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        // Creates missing parent folders too, and succeeds if the folder is already there.
        QDir().mkpath(out);
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
    }
    // The theme is set on the application and not on one window, so it lasts until the next call;
    // the loops set it before they build the screen to be shot.
    static void theme(shell::TolviThemeKind kind) { shell::applyTheme(*qApp, shell::buildTheme(kind)); }
    // The wait runs the event loop, so pending layout and painting are done before the window is
    // grabbed. A failed save is a fatal failure, but it returns from this method alone: the
    // calling test goes on to its next picture.
    void shoot(SpeechWorld &w, const QString &name)
    {
        QTest::qWait(150);
        ASSERT_TRUE(w.window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
};

// Hands out a plain pointer to the world's own holder, so the world must outlive whatever is given
// the result. The other holders keep their defaults.
SpeechHolders holdersOf(SpeechWorld &w)
{
    SpeechHolders holders;
    holders.voices = w.voices.get();
    return holders;
}

TEST_F(SpeechShots, VoiceEngines)
{
    for (const auto &[kind, name] : themes) {
        // A new world for each theme, so the download and the dialog of the first round are not
        // there in the second.
        SpeechWorld w;
        theme(kind);
        w.window.resize(760, 1100);
        w.install(VoicePack::Light4);
        // The pack is put in place first and then loaded, so the holder knows of it before the
        // screen is drawn.
        QCoro::waitFor(w.voices->load());
        const voices::VoicePackFile &pack = w.fileOf(VoicePack::Light);
        FakeReply stall = w.good(pack);
        // The host goes silent after two fifths of the pack. Multiplying first keeps the
        // whole-number division useful: 1000 bytes give 400, while 2 / 5 alone would be 0.
        stall.stallAfter = pack.bytes * 2 / 5;
        w.serve(pack, stall);
        w.show(new ui::VoiceEnginesScreen(holdersOf(w)));
        ASSERT_TRUE(w.click(u"speech.engine.qwen-light.download"_s));
        // The limit of 0.3 lies below the 0.4 at which the reply stalls, so it is sure to be
        // passed and the bar then stands still for the picture.
        ASSERT_TRUE(waitUntil([&] { return w.voices->state().progress > 0.3; }));
        shoot(w, u"engines-downloading-"_s + name);
        ASSERT_TRUE(w.click(u"speech.engine.elevenlabs.addKey"_s));
        ASSERT_TRUE(w.waitFor(u"speech.key.field"_s));
        QTest::keyClicks(w.find(u"speech.key.field"_s), u"sk-0123456789"_s);
        shoot(w, u"engines-key-dialog-"_s + name);
        // A stalled reply would not end by itself, so the download is stopped before the world
        // goes.
        w.voices->cancelDownload();
    }
}

TEST_F(SpeechShots, SpeechScreenAndPicker)
{
    for (const auto &[kind, name] : themes) {
        SpeechWorld w;
        theme(kind);
        w.window.resize(760, 760);
        w.install(VoicePack::Light);
        QCoro::waitFor(w.voices->load());
        data::SettingsRepository repo(w.prefs, true);
        shell::SettingsCubit settings(repo);
        w.show(new ui::SpeechScreen(holdersOf(w), settings, {}, SpeechSection::ReadAloud));
        // The screen opens at its read-aloud section; this leaves time for the scroll to reach it
        // before the picture.
        QTest::qWait(400);
        shoot(w, u"speech-read-aloud-"_s + name);
        ASSERT_TRUE(w.click(u"speech.read.engine"_s));
        ASSERT_TRUE(w.waitFor(u"engine.sheet"_s));
        // The sheet can be found as soon as it exists, so a further wait lets it come to rest.
        QTest::qWait(300);
        shoot(w, u"speech-picker-sheet-"_s + name);
        QTest::keyClick(w.find(u"engine.sheet"_s), Qt::Key_Escape);
    }
}

// 12000 samples at 24000 a second are half a second, enough for a voice that is saved but not
// played here.
voices::VoiceAudio tone()
{
    QList<float> samples(12000);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(double(i) * 0.05));
    return voices::VoiceAudio(samples, 24000);
}

TEST_F(SpeechShots, MyVoices)
{
    for (const auto &[kind, name] : themes) {
        {
            // The inner block ends this world, with its empty shelf, before the next one is made.
            SpeechWorld w;
            theme(kind);
            w.window.resize(760, 640);
            w.show(new ui::MyVoicesScreen(*w.voices));
            ASSERT_TRUE(w.waitFor(u"myVoices.empty"_s));
            shoot(w, u"myvoices-none-"_s + name);
        }
        SpeechWorld w;
        theme(kind);
        w.window.resize(760, 640);
        QCoro::waitFor(w.shelf.save(u"low, warm and slow, with a little gravel"_s, u"Grandfather"_s, tone(), 1,
                                    u"Hello there."_s));
        QCoro::waitFor(w.shelf.save(u"bright, quick, a city accent"_s, u"Marta"_s, tone(), 2, u"Hello there."_s));
        // No description and a name of 500 letters without a space, so the picture shows how a row
        // copes with both.
        QCoro::waitFor(w.shelf.save(QString(), QString(500, u'n'), tone(), 3, u"Hello there."_s));
        w.show(new ui::MyVoicesScreen(*w.voices));
        // Waits on the holder's count, so the picture is not taken with part of the shelf loaded.
        ASSERT_TRUE(waitUntil([&] { return w.voices->state().shelf.size() == 3; }));
        shoot(w, u"myvoices-three-"_s + name);
    }
}

TEST_F(SpeechShots, Pronunciations)
{
    for (const auto &[kind, name] : themes) {
        SpeechWorld w;
        theme(kind);
        w.window.resize(760, 760);
        const data::ProjectSummary summary = QCoro::waitFor(w.projects.create(u"Novel"_s, format::ProjectType::Novel));
        QCoro::waitFor(w.session.open(summary));
        voicelib::PronunciationRepository repo(w.session);
        // The entries are stored one after the other, each awaited, so they are in the project
        // before the list is built.
        QCoro::waitFor(repo.set(u"Julio"_s, u"Hoolio"_s));
        QCoro::waitFor(repo.set(u"Siobhan"_s, u"Shiv-awn"_s));
        QCoro::waitFor(repo.set(u"C++"_s, u"see plus plus"_s));
        doubles::FakeReadAloud reader;
        // A plain page to lie behind the sheet, which is opened over the window itself below.
        w.show(new QWidget);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(16, 0, 16, 16);
        auto *heading = new QLabel(u"Pronunciations"_s, body);
        heading->setProperty("tolviRole", u"heading"_s);
        column->addWidget(heading);
        // The list belongs to `body`, so it goes wherever the sheet takes the body.
        column->addWidget(new ui::PronunciationsList(w.session, &reader, body));
        auto sheet = shell::showSheet(&w.window, body);
        ASSERT_TRUE(w.waitFor(u"pron.Julio"_s));
        shoot(w, u"pronunciations-sheet-"_s + name);
        // The row has no use for Escape to speak of, and Qt passes an unaccepted key on to the
        // parent widgets, which is how it can reach the sheet.
        QTest::keyClick(w.find(u"pron.Julio"_s), Qt::Key_Escape);
    }
}

} // namespace
