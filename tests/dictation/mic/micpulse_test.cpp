// The dictation microphone on the real capture library, loaded from beside
// this program as the application loads it, against the private PulseAudio
// daemon of with-pulse.sh: paplay plays a tone into the null sink, the sink's
// monitor hears it, and sox measures the file that was played.
#include "dictation/audiolevel.h"
#include "dictation/configuredmic.h"
#include "dictation/miccapture.h"
#include "dictation/nativeaudioinput.h"
#include "dictation/base/speechgate.h"

#include "common/fakeclock.h"
#include "common/preferences/preferencesstore.h"
#include "voices/desktopvoicehost.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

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

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// What a source gave while paplay played the file, polled every 100 ms as the
// dictation engine does, with the reads' lengths.
struct Heard
{
    QList<float> samples;
    QList<qsizetype> reads;
};

Heard listen(MicSource &source, const QString &wav)
{
    Heard heard;
    source.start(16000);
    QTest::qWait(300); // the stream is running before the tone starts
    source.read();
    QProcess player;
    player.start(u"paplay"_s, {wav});
    EXPECT_TRUE(player.waitForStarted());
    while (player.state() != QProcess::NotRunning) {
        QTest::qWait(100);
        const QList<float> block = source.read();
        heard.reads.append(block.size());
        heard.samples.append(block);
    }
    QTest::qWait(300);
    const QList<float> tail = source.read();
    heard.reads.append(tail.size());
    heard.samples.append(tail);
    source.stop();
    EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    return heard;
}

// The level of the steady tone: from 0.25 s after the first loud sample to
// 0.25 s before the last, so that the fades of the stream's start and end
// are left out.
std::optional<AudioLevel> toneLevel(const QList<float> &samples, float loud)
{
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > loud) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0 || last - first < 16000)
        return std::nullopt;
    return AudioLevel::of(samples.mid(first + 4000, last - first - 8000));
}

class PulseMic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wav = dir.filePath(u"tone.wav"_s);
        int code = -1;
        // 2 s of 1 kHz at -20 dBFS (peak 0.1).
        const QString made = run(u"sox"_s, {u"-n"_s, u"-r"_s, u"48000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav,
                                            u"synth"_s, u"2"_s, u"sine"_s, u"1000"_s, u"vol"_s, u"0.1"_s}, &code);
        ASSERT_EQ(code, 0) << made.toStdString();
        const QString stat = run(u"sox"_s, {wav, u"-n"_s, u"stat"_s});
        const QRegularExpressionMatch m = QRegularExpression(uR"(RMS\s+amplitude:\s+([0-9.]+))"_s).match(stat);
        ASSERT_TRUE(m.hasMatch()) << stat.toStdString();
        fileRms = m.captured(1).toDouble();
        ASSERT_NEAR(decibels(fileRms), -23.0, 0.5);

        // A second, silent sink whose monitor is the default input, so only
        // the device chosen by its name hears the tone.
        module = run(u"pactl"_s, {u"load-module"_s, u"module-null-sink"_s, u"sink_name=tolvi_other"_s,
                                  u"sink_properties=device.description=Other"_s}).trimmed();
        ASSERT_FALSE(module.isEmpty());
        run(u"pactl"_s, {u"set-default-source"_s, u"tolvi_other.monitor"_s});
        run(u"pactl"_s, {u"set-default-sink"_s, u"tolvi_null"_s});

        MicCapture &capture = MicCapture::instance();
        const QStringList devices = capture.devices();
        for (const QString &name : devices) {
            if (name.contains(u"Monitor"_s) && !name.contains(u"Other"_s))
                monitor = name;
            if (name.contains(u"Other"_s))
                otherMonitor = name;
        }
        ASSERT_FALSE(monitor.isEmpty()) << devices.join(u", "_s).toStdString();
        ASSERT_FALSE(otherMonitor.isEmpty()) << devices.join(u", "_s).toStdString();
    }

    void TearDown() override
    {
        if (!module.isEmpty())
            run(u"pactl"_s, {u"unload-module"_s, module});
        run(u"pactl"_s, {u"set-default-source"_s, u"tolvi_null.monitor"_s});
    }

    void store(const QString &device, double gain)
    {
        preferences.write(data::PreferencesStore::Changes()
                              .setString(ConfiguredMic::deviceKey.toString(), device)
                              .setDouble(ConfiguredMic::gainKey.toString(), gain));
    }

    QTemporaryDir dir;
    QString wav;
    double fileRms = 0;
    QString module;
    QString monitor, otherMonitor;
    data::PreferencesStore preferences{dir.filePath(u"preferences.json"_s)};
    FakeClock clock;
    SpeechGate gate{clock};
};

} // namespace

TEST_F(PulseMic, TheStoredMonitorAtGainTwoHearsTheToneSixDecibelsUp)
{
    store(monitor, 2.0);
    ConfiguredMic mic(preferences, gate);
    const Heard heard = listen(mic, wav);
    const std::optional<AudioLevel> level = toneLevel(heard.samples, 0.05f);
    ASSERT_TRUE(level) << "no tone in " << heard.samples.size() << " samples";
    RecordProperty("gainDecibels", std::to_string(decibels(level->rms / fileRms)));
    EXPECT_NEAR(decibels(level->rms / fileRms), 6.02, 1.0);
    EXPECT_NEAR(level->peak, 0.2, 0.03);
}

TEST_F(PulseMic, WhileTheGateIsClosedTheReadsAreZerosOfTheSameLength)
{
    store(monitor, 2.0);
    ConfiguredMic mic(preferences, gate);
    gate.begin();
    const Heard heard = listen(mic, wav);
    // About 16,000 samples a second came, every one of them silence.
    EXPECT_GT(heard.samples.size(), 16000 * 2);
    EXPECT_EQ(heard.samples, QList<float>(heard.samples.size(), 0.0f));

    // The same device without the gate: the tone is there.
    gate.end();
    clock.advance(std::chrono::milliseconds(700));
    ASSERT_FALSE(gate.closed());
    EXPECT_TRUE(toneLevel(listen(mic, wav).samples, 0.05f));
}

TEST_F(PulseMic, AStoredDeviceNoLongerConnectedIsTheSystemDefault)
{
    // Chosen by name, the other monitor hears only silence.
    store(otherMonitor, 1.0);
    ConfiguredMic other(preferences, gate);
    EXPECT_FALSE(toneLevel(listen(other, wav).samples, 0.02f));

    // Its sink is gone: the stored name selects nothing and the default
    // input, the monitor of the sink that plays, hears the tone.
    run(u"pactl"_s, {u"unload-module"_s, std::exchange(module, QString())});
    run(u"pactl"_s, {u"set-default-source"_s, u"tolvi_null.monitor"_s});
    const QStringList devices = MicCapture::instance().devices();
    EXPECT_EQ(deviceIndexOf(devices, otherMonitor), -1) << devices.join(u", "_s).toStdString();
    ConfiguredMic mic(preferences, gate);
    const std::optional<AudioLevel> level = toneLevel(listen(mic, wav).samples, 0.02f);
    ASSERT_TRUE(level);
    EXPECT_NEAR(decibels(level->rms / fileRms), 0.0, 1.0);
}

TEST_F(PulseMic, ThePlainInputReadsWithoutGainOrGate)
{
    store(monitor, 8.0);
    gate.begin();
    voices::DesktopVoiceHost host;
    NativeAudioInput input(host);
    EXPECT_TRUE(input.devices().contains(monitor));
    std::unique_ptr<MicSource> source = input.open(monitor);
    const std::optional<AudioLevel> level = toneLevel(listen(*source, wav).samples, 0.02f);
    ASSERT_TRUE(level);
    RecordProperty("plainDecibels", std::to_string(decibels(level->rms / fileRms)));
    EXPECT_NEAR(decibels(level->rms / fileRms), 0.0, 1.0);
}
