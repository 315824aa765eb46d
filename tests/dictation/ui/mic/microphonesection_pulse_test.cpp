// The microphone section over the real capture library beside this program,
// against the private PulseAudio daemon of with-pulse.sh: paplay plays tones
// into the null sink, whose monitor the section tests; sox measures what was
// played and jq reads the preferences file the choices are stored in. The
// dictation holder is the real one with a scripted engine.

#include "../dictationuifixture.h"

#include "dictation/miccapture.h"
#include "dictation/nativeaudioinput.h"
#include "dictation/ui/levelbar.h"
#include "dictation/ui/microphonesection.h"
#include "voices/desktopvoicehost.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>

#include <algorithm>
#include <cmath>

using namespace dictationui;

namespace {

// Gives standard output and standard error together, because sox writes its statistics to the
// latter. No failure is recorded here: callers check the exit code or the text themselves.
QString run(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(20000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

class MicSectionPulse : public DictationViewTest
{
protected:
    // Finds the monitor of the null sink by its name. Without one there is nothing to capture
    // from, so the test body is not run.
    void SetUp() override
    {
        DictationViewTest::SetUp();
        for (const QString &name : MicCapture::instance().devices())
            if (name.contains(u"Monitor"_s))
                monitor = name;
        ASSERT_FALSE(monitor.isEmpty());
    }
    void TearDown() override
    {
        // A tone still playing is ended and waited for, so it neither sounds into the next test
        // nor leaves its process running.
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished();
        }
        DictationViewTest::TearDown();
    }

    // Without an argument the section uses the fixture's own input. The window owns the section,
    // though a test may delete it early.
    ui::MicrophoneSection *open(dictation::NativeAudioInputPort *with = nullptr)
    {
        ui::MicrophoneSection::Deps d{with ? with : &input, &settings, bloc.get()};
        return mount(new ui::MicrophoneSection(d));
    }
    QComboBox *menu() const { return find<QComboBox>(u"speech.mic.device.menu"_s); }
    ui::LevelBar *meter() const { return find<ui::LevelBar>(u"speech.mic.meter"_s); }
    QPushButton *testButton() const { return find<QPushButton>(u"speech.mic.test"_s); }
    bool rowShown(const QString &key) const
    {
        QWidget *w = find(key);
        return w && w->isVisible();
    }
    // Gives an empty string for a label that is hidden as well as for one that is absent, so "not
    // shown" is one comparison.
    QString shownText(const QString &key) const
    {
        auto *l = find<QLabel>(key);
        return l && l->isVisible() ? l->text() : QString();
    }
    // A 1 kHz sine of `seconds` at `volume` (peak); gives sox's RMS of it.
    double tone(const QString &name, double volume, double seconds = 3.0)
    {
        const QString wav = dir.filePath(name);
        int code = -1;
        const QString made = run(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav,
                                            u"synth"_s, QString::number(seconds), u"sine"_s, u"1000"_s, u"vol"_s,
                                            QString::number(volume)},
                                 &code);
        EXPECT_EQ(code, 0) << made.toStdString();
        // The level is measured from the finished file rather than worked out from `volume`, so
        // the meter is held against what was really played.
        const QString stat = run(u"sox"_s, {wav, u"-n"_s, u"stat"_s});
        const QRegularExpressionMatch m = QRegularExpression(uR"(RMS\s+amplitude:\s+([0-9.]+))"_s).match(stat);
        EXPECT_TRUE(m.hasMatch()) << stat.toStdString();
        return m.captured(1).toDouble();
    }
    // Returns once the player has started, while the tone still sounds. There is one player, so a
    // tone must have ended before the next is begun.
    void play(const QString &name)
    {
        player.start(u"paplay"_s, {dir.filePath(name)});
        ASSERT_TRUE(player.waitForStarted());
    }
    // Presses the button and waits until capture runs; if it does not, the section's own error
    // goes into the message.
    void test(ui::MicrophoneSection *section)
    {
        QTest::mouseClick(testButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return section->isTesting(); })) << shownText(u"speech.mic.error"_s).toStdString();
    }
    QString storedDevice() const
    {
        return run(u"jq"_s, {u"-r"_s, u".micDevice // \"<none>\""_s, prefsFolder + u"/preferences.json"_s}).trimmed();
    }
    // Picks the menu's entry of `device` ("System default" for none) with the keys.
    void choose(const std::optional<QString> &device)
    {
        // Home goes to the first entry, whose data is empty, so for no device the loop ends at
        // once. Otherwise Down is pressed until the data matches, at most once for each entry, so
        // an unknown name cannot loop forever.
        menu()->setFocus();
        QTest::keyClick(menu(), Qt::Key_Home);
        for (int i = 0; i < menu()->count() && menu()->currentData().toString() != device.value_or(QString()); ++i)
            QTest::keyClick(menu(), Qt::Key_Down);
        settle(10);
    }

    voices::DesktopVoiceHost host;
    // Built from `host`, which must therefore be declared first.
    NativeAudioInput input{host};
    QString monitor;
    QProcess player;
};

// The fill the bar should show: -60 dB is 0, full scale is 1. A tone with its peak at -12 dB has
// an RMS near 0.178, about -15 dB, so the fill is (60 - 15) / 60 = 0.75. An RMS of zero gives
// minus infinity, which the clamp turns into 0.
double meterOf(double rms)
{
    return std::clamp(20.0 * std::log10(rms) + 60.0, 0.0, 60.0) / 60.0;
}

} // namespace

TEST_F(MicSectionPulse, ListsTheDevicesAndStoresTheChoice)
{
    // A stored device that is not among those connected: the menu must fall back to its first
    // entry and say so.
    settings.setMicDevice(u"USB Headset (unplugged)"_s);
    open();
    ASSERT_GE(menu()->count(), 2);
    EXPECT_EQ(menu()->itemText(0), u"System default"_s);
    QStringList listed;
    // Starts at 1 to leave out "System default", which is no device.
    for (int i = 1; i < menu()->count(); ++i)
        listed << menu()->itemData(i).toString();
    EXPECT_EQ(listed, MicCapture::instance().devices());
    EXPECT_TRUE(listed.contains(monitor));
    EXPECT_EQ(menu()->currentIndex(), 0);
    EXPECT_EQ(shownText(u"speech.mic.notConnected"_s),
              u"\"USB Headset (unplugged)\" is not connected, so dictation uses the system default."_s);

    choose(monitor);
    // Asked repeatedly, because the file may be written some time after the choice.
    EXPECT_TRUE(waitFor([&] { return storedDevice() == monitor; })) << storedDevice().toStdString();
    EXPECT_EQ(shownText(u"speech.mic.notConnected"_s), QString());
    choose(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return storedDevice() == u"<none>"_s; })) << storedDevice().toStdString();
}

TEST_F(MicSectionPulse, TheMeterShowsTheToneAndEmptiesWhenStopped)
{
    // -12 dB as a factor is about 0.25.
    const double rms = tone(u"tone.wav"_s, std::pow(10.0, -12.0 / 20.0));
    settings.setMicDevice(monitor);
    auto *section = open();
    EXPECT_EQ(shownText(u"speech.mic.levelTitle"_s), u"Input level"_s);
    test(section);
    EXPECT_EQ(testButton()->text(), u"Stop"_s);
    EXPECT_EQ(shownText(u"speech.mic.levelTitle"_s), u"Speak: the bar should move."_s);
    play(u"tone.wav"_s);
    // Past the stream's fade in, the bar reads the tone.
    QTest::qWait(1000);
    QList<double> fills;
    for (int i = 0; i < 8; ++i) {
        QTest::qWait(100);
        fills << meter()->fill();
    }
    // The median of eight readings, so that a single odd block does not decide the result.
    std::sort(fills.begin(), fills.end());
    const double fill = fills.at(fills.size() / 2);
    RecordProperty("meterFill", std::to_string(fill));
    // The bar spans 60 dB, so one sixtieth of it is 1 dB.
    EXPECT_NEAR(fill, meterOf(rms), 1.0 / 60.0) << "within 1 dB of the played level";
    EXPECT_FALSE(meter()->isClipping());

    QTest::mouseClick(testButton(), Qt::LeftButton);
    EXPECT_FALSE(section->isTesting());
    EXPECT_EQ(meter()->fill(), 0.0);
    // Stopping empties the bar but not the level the section holds.
    EXPECT_GT(section->level().rms, 0.0) << "the last level is kept";
    EXPECT_EQ(testButton()->text(), u"Test"_s);
}

TEST_F(MicSectionPulse, SilenceShowsTheMutedRowUntilSoundComes)
{
    tone(u"tone.wav"_s, 0.1, 2.0);
    settings.setMicDevice(monitor);
    auto *section = open();
    test(section);
    // With nothing playing, the monitor gives silence. Ten silent blocks in a row are the point at
    // which the muted row must be on show.
    ASSERT_TRUE(waitFor([&] { return section->silentBlocks() >= 10; }));
    settle(10);
    EXPECT_TRUE(rowShown(u"speech.mic.muted"_s));
    play(u"tone.wav"_s);
    // A block with sound sets the count back to zero, and the row goes with it.
    ASSERT_TRUE(waitFor([&] { return section->silentBlocks() == 0; }));
    EXPECT_FALSE(rowShown(u"speech.mic.muted"_s));
    // After the tone the count starts again from nothing.
    ASSERT_TRUE(player.waitForFinished(10000));
    ASSERT_TRUE(waitFor([&] { return section->silentBlocks() > 0; }));
    // A count that had gone on from before the tone would be above ten. The margin of five allows
    // for blocks that arrive between two looks.
    EXPECT_LT(section->silentBlocks(), 10 + 5);
}

TEST_F(MicSectionPulse, TheGainIsAppliedAsStoredAndLoudInputClips)
{
    struct Case
    {
        const char *name;
        double stored;
        double volume;
        QString title;
        int slider;
        double peak;
        bool clipping;
    };
    // The slider counts half steps, so 8.0 is 16, its highest place. In the first case 0.5 times 8
    // is 4, cut to a peak of 1.0. In the second the slider stays at 16, but the gain of 10 is
    // applied in full: 0.01 times 10 is 0.1.
    const Case cases[] = {
        {"gain 8 on a loud tone", 8.0, 0.5, u"Input gain \u00d78.0"_s, 16, 1.0, true},
        {"gain 10, past the slider, applied whole", 10.0, 0.01, u"Input gain \u00d710.0"_s, 16, 0.1, false},
    };
    settings.setMicDevice(monitor);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tone(u"tone.wav"_s, c.volume);
        settings.setMicGain(c.stored);
        auto *section = open();
        EXPECT_EQ(shownText(u"speech.mic.gainTitle"_s), c.title);
        EXPECT_EQ(find<QSlider>(u"speech.mic.gain"_s)->value(), c.slider);
        test(section);
        play(u"tone.wav"_s);
        // Long enough to be past the stream's fade in, and well inside the three seconds of the
        // tone.
        QTest::qWait(1200);
        EXPECT_NEAR(section->level().peak, c.peak, 0.02);
        EXPECT_EQ(rowShown(u"speech.mic.clipping"_s), c.clipping);
        EXPECT_EQ(meter()->isClipping(), c.clipping);
        player.kill();
        player.waitForFinished();
        // Removed before the next case, or find() could return the widgets of this section instead
        // of the new one.
        delete section;
    }
}

TEST_F(MicSectionPulse, TheSliderStoresEveryStepWithinItsRange)
{
    settings.setMicGain(1.0);
    open();
    auto *slider = find<QSlider>(u"speech.mic.gain"_s);
    QList<double> stored;
    // Listens only after the gain has been set to 1.0, so the list holds what the keys store.
    const Subscription sub = settings.listen([&](const data::AppSettings &s) { stored << s.micGain; });
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Home);
    // Home stores 0.5, fifteen presses climb to 8.0, and the last five are at the end and must
    // store nothing. That makes sixteen values, from 0.5 to 8.0.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    QList<double> expected;
    for (int step = 1; step <= 16; ++step)
        expected << step * 0.5;
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(shownText(u"speech.mic.gainTitle"_s), u"Input gain \u00d78.0"_s);
}

TEST_F(MicSectionPulse, WhileDictationListensTheTestWaitsButARunningOneGoesOn)
{
    settings.setMicDevice(monitor);
    auto *section = open();
    test(section);
    // Dictation starts while the test is running: the button is locked, but the capture under way
    // is not cut off.
    start();
    settle(10);
    EXPECT_FALSE(testButton()->isEnabled());
    EXPECT_EQ(shownText(u"speech.mic.levelTitle"_s), u"Stop dictating to test the microphone."_s);
    EXPECT_TRUE(section->isTesting());
    bloc->add(DictationStopRequested{});
    ASSERT_TRUE(waitFor([&] { return testButton()->isEnabled(); }));
}

TEST_F(MicSectionPulse, ALibraryThatWillNotLoadLeavesTheListEmpty)
{
    voices::DesktopVoiceHost other;
    const QString missing = dir.filePath(u"no-capture.so"_s);
    // The input asks this function for its capture library, so the failed load reaches the section
    // as it would with a real one.
    NativeAudioInput broken(other, [missing]() -> MicCapture & {
        MicCapture::load(missing);
        return MicCapture::instance();
    });
    open(&broken);
    // "System default" alone remains.
    EXPECT_EQ(menu()->count(), 1);
    const QString error = shownText(u"speech.mic.error"_s);
    // Only both ends are checked, since the words in the brackets are the loader's own and vary.
    EXPECT_TRUE(error.startsWith(u"Could not list the microphones ("_s)) << error.toStdString();
    EXPECT_TRUE(error.endsWith(u")."_s)) << error.toStdString();
}

TEST_F(MicSectionPulse, LeavingMidTestStopsTheCapture)
{
    settings.setMicDevice(monitor);
    auto *section = open();
    test(section);
    // Shows that capture was really running before the section is deleted.
    ASSERT_TRUE(waitFor([&] { return section->level().count > 0; }));
    delete section;
    // Empties what had been captured up to now. A capture still running would gather new samples
    // in the 300 ms that follow, and the second read would find them.
    MicCapture::instance().read();
    QTest::qWait(300);
    EXPECT_TRUE(MicCapture::instance().read().isEmpty()) << "the capture still runs";
}

// Last: it ends the sound server. The device goes while it is being tested:
// stopping that test must not hang the window, and the next test cannot open.
TEST_F(MicSectionPulse, ADeviceGoneMidTestLeavesTheSectionUsableAndTheNextTestCannotOpen)
{
    settings.setMicDevice(monitor);
    auto *section = open();
    ASSERT_EQ(menu()->currentData().toString(), monitor);
    test(section);
    ASSERT_TRUE(waitFor([&] { return section->level().count > 0; }));
    // Asks the sound server to end, which takes the device away under the running test.
    run(u"pactl"_s, {u"exit"_s});
    QTest::qWait(500);
    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(testButton(), Qt::LeftButton);
    // With the server gone the stop may take a while, so it is waited for and timed instead of
    // being checked at once.
    ASSERT_TRUE(waitFor([&] { return !section->isTesting(); }));
    EXPECT_LT(stopping.elapsed(), 30000) << "stopping the test held the window";
    QTest::qWait(300);
    // A second press starts a new test, which must fail with a message and leave the button at
    // "Test".
    QTest::mouseClick(testButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !shownText(u"speech.mic.error"_s).isEmpty(); }));
    EXPECT_EQ(shownText(u"speech.mic.error"_s),
              u"This microphone could not be opened. Pick another, or check it is plugged in."_s);
    EXPECT_FALSE(section->isTesting());
    EXPECT_EQ(testButton()->text(), u"Test"_s);
    // The section still answers.
    auto *slider = find<QSlider>(u"speech.mic.gain"_s);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    // The gain was at its default of 1.0, and one press adds half a step of the scale, 0.5.
    EXPECT_EQ(settings.state().micGain, 1.5);
}
