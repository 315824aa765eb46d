// Real sound-server path: run by with-pulse.sh against a private PulseAudio
// daemon whose null sink is the default output and its monitor the default
// input. Outside tools (parecord, sox) check what really came out.
#include "tolvi_audio.h"
#include "tolvi_capture.h"

#include "nativetest.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

using namespace std::chrono_literals;
using tolvi::test::pollUntil;
using tolvi::test::tone;

namespace {

// Runs a tool to its end; the text it wrote to both streams.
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

bool recorderIsLive()
{
    return !run("pactl", {"list", "short", "source-outputs"}).trimmed().isEmpty();
}

// Frequency from the median distance between rising zero crossings, so that
// a glitch of a loaded machine (the server running late for a few
// milliseconds) does not move it.
double crossingFrequency(const std::vector<float> &s, size_t from, size_t to, int rate)
{
    std::vector<double> periods;
    double previous = -1;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double at = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (previous >= 0)
                periods.push_back(at - previous);
            previous = at;
        }
    }
    if (periods.empty())
        return 0;
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

} // namespace

class PulseServer : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_FAIL() << "run through tests/native/with-pulse.sh, which starts the private sound server";
    }
};

TEST_F(PulseServer, PlaysATempoChangedToneThatKeepsItsPitch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString recording = dir.filePath("monitor.wav");
    const QString trimmed = dir.filePath("trimmed.wav");

    QProcess recorder;
    recorder.start("parecord", {"--device=tolvi_null.monitor", "--rate=24000", "--channels=1",
                                "--format=float32le", "--file-format=wav", "--latency-msec=20", recording});
    ASSERT_TRUE(recorder.waitForStarted(5000));
    ASSERT_TRUE(pollUntil(recorderIsLive, 5000ms)) << "parecord never connected";

    ta_player *player = ta_open(24000, 0);
    ASSERT_NE(player, nullptr) << ta_error();
    ta_set_tempo(player, 1.5);
    const std::vector<float> input = tone(36000, 24000); // 1.5 s
    const std::vector<float> after(12000, 0.0f);          // so the tail is recorded for sure
    ta_write(player, input.data(), int32_t(input.size()));
    ta_write(player, after.data(), int32_t(after.size()));
    EXPECT_TRUE(pollUntil([&] { return ta_position(player) == ta_written(player); }, 5000ms))
        << ta_position(player) << " of " << ta_written(player);
    ta_close(player);

    ::kill(pid_t(recorder.processId()), SIGINT);
    ASSERT_TRUE(recorder.waitForFinished(5000));

    int code = -1;
    const QString soxOut = run("sox", {recording, trimmed, "silence", "1", "0.01", "1%", "reverse", "silence",
                                       "1", "0.01", "1%", "reverse"}, &code);
    ASSERT_EQ(code, 0) << soxOut.toStdString();
    const double seconds = run("soxi", {"-D", trimmed}).trimmed().toDouble();
    // 1.5 s of tone at tempo 1.5. A loaded machine can stretch the recording
    // by a late period or two, never shorten it; a wrong tempo (1 or 2)
    // gives 1.5 s or 0.75 s and still fails.
    EXPECT_GE(seconds, 1.5 / 1.5 - 0.03);
    EXPECT_LE(seconds, 1.5 / 1.5 + 0.2);

    const QString stat = run("sox", {trimmed, "-n", "stat"});
    const QRegularExpressionMatch m = QRegularExpression(R"(Rough\s+frequency:\s+(\d+))").match(stat);
    ASSERT_TRUE(m.hasMatch()) << stat.toStdString();
    EXPECT_NEAR(m.captured(1).toDouble(), 440.0, 440.0 * 0.02);
}

TEST_F(PulseServer, CapturesFromTheMonitorWhatIsPlayed)
{
    const int32_t count = tolvi_capture_device_count();
    ASSERT_GE(count, 1);
    bool monitorListed = false;
    for (int32_t i = 0; i < count; ++i)
        monitorListed = monitorListed || std::string(tolvi_capture_device_name(i)).find("Monitor") != std::string::npos;
    EXPECT_TRUE(monitorListed);
    EXPECT_EQ(tolvi_capture_device_name(count), nullptr);

    // An index past the listing opens the default input: the monitor.
    ASSERT_EQ(tolvi_capture_start(16000, count + 5), 0);
    EXPECT_EQ(tolvi_capture_start(48000, 0), 0); // already running: unchanged

    // The tone, then 0.3 s of silence for what is still in the server's buffers
    // when the player has handed out its last sample.
    ta_player *player = ta_open(24000, 0);
    ASSERT_NE(player, nullptr) << ta_error();
    auto playAndWait = [&](int toneSamples) {
        const std::vector<float> input = tone(toneSamples, 24000);
        const std::vector<float> after(7200, 0.0f);
        ta_write(player, input.data(), int32_t(input.size()));
        ta_write(player, after.data(), int32_t(after.size()));
        return pollUntil([&] { return ta_position(player) == ta_written(player); }, 5000ms);
    };
    ASSERT_TRUE(playAndWait(14400)); // 0.6 s

    // Stopped, the ring still gives what was captured before the stop.
    tolvi_capture_stop();
    std::vector<float> captured(TOLVI_CAPTURE_RING_SAMPLES);
    captured.resize(size_t(tolvi_capture_read(captured.data(), int32_t(captured.size()))));
    EXPECT_EQ(tolvi_capture_dropped(), 0u);

    size_t first = 0, last = 0;
    for (size_t i = 0; i < captured.size(); ++i) {
        if (std::abs(captured[i]) > 0.05f) {
            if (first == 0)
                first = i;
            last = i;
        }
    }
    ASSERT_GT(last, first) << "nothing audible was captured from " << captured.size() << " samples";
    EXPECT_NEAR(double(last - first) / 16000, 0.6, 0.03);
    EXPECT_NEAR(crossingFrequency(captured, first + 800, last - 800, 16000), 440.0, 440.0 * 0.02);

    // A new start forgets what the last one left unread: after a tone that
    // nobody read, a fresh start holds nothing loud.
    ASSERT_EQ(tolvi_capture_start(16000, -1), 0);
    ASSERT_TRUE(playAndWait(4800));
    tolvi_capture_stop();
    ASSERT_EQ(tolvi_capture_start(16000, -1), 0);
    std::vector<float> fresh(TOLVI_CAPTURE_RING_SAMPLES);
    fresh.resize(size_t(tolvi_capture_read(fresh.data(), int32_t(fresh.size()))));
    tolvi_capture_stop();
    EXPECT_LT(fresh.size(), 16000u);
    for (float sample : fresh)
        ASSERT_LT(std::abs(sample), 0.05f);
    ta_close(player);
}
