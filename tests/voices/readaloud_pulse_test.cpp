// Runs under a private PulseAudio daemon with a null sink: what the player
// and the system voice play is recorded from the sink's monitor with parecord
// and measured with sox.
#include "voices/espeakspeechchannel.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/systemttsservice.h"
#include "voices/voiceengine.h"
#include "voices/voicettsservice.h"

#include "common/clock.h"
#include "data/awaiting.h"
#include "tools.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <numbers>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::voices::test::runTool;

namespace {

struct Measure
{
    double seconds = 0;
    double rms = 0;
    double frequency = 0;
};

// The clip without its leading and trailing silence, measured by sox.
Measure measure(const QString &wav, const QString &scratch, const QStringList &cut = {})
{
    const QString trimmed = scratch + u"-trimmed.wav"_s;
    QStringList args{wav, trimmed, u"silence"_s, u"1"_s, u"0.01"_s, u"1%"_s, u"reverse"_s,
                     u"silence"_s, u"1"_s, u"0.01"_s, u"1%"_s, u"reverse"_s};
    args.append(cut);
    EXPECT_EQ(runTool(u"sox"_s, args).exitCode, 0);
    Measure m;
    m.seconds = QString::fromUtf8(runTool(u"soxi"_s, {u"-D"_s, trimmed}).out).trimmed().toDouble();
    const QString stat = QString::fromUtf8(runTool(u"sox"_s, {trimmed, u"-n"_s, u"stat"_s}).err);
    m.rms = QRegularExpression(uR"(RMS\s+amplitude:\s+([0-9.]+))"_s).match(stat).captured(1).toDouble();
    m.frequency = QRegularExpression(uR"(Rough\s+frequency:\s+(\d+))"_s).match(stat).captured(1).toDouble();
    return m;
}

double decibels(double rms)
{
    return 20 * std::log10(std::max(rms, 1e-9));
}

// Sound in real time on a loaded machine: a sound server or player thread held
// back past its buffer leaves a gap in the recording, which makes the clip
// longer and its rough frequency higher (a 38 ms gap and 454 Hz for 440 were
// seen beside a CPU hog). A take so disturbed is played again, three takes at
// most; a fault of ours is in every take, and the last one's expectations are
// the test's. `take(last)` says whether its figures held.
void inOneOfThreeTakes(const std::function<bool(bool last)> &take)
{
    for (int i = 0; i < 2; ++i)
        if (take(false))
            return;
    take(true);
}

// Whether `got` is within `tolerance` of `want`; an expectation on the last take.
bool near(bool last, double got, double want, double tolerance, const std::string &what)
{
    if (last) {
        EXPECT_NEAR(got, want, tolerance) << what;
    }
    return std::abs(got - want) <= tolerance;
}

// The null sink's monitor, recorded to a WAV file while it lives.
class Recording
{
public:
    explicit Recording(const QString &file) : m_file(file)
    {
        m_recorder.start(u"parecord"_s, {u"--device=tolvi_null.monitor"_s, u"--rate=48000"_s, u"--channels=1"_s,
                                         u"--format=s16le"_s, u"--file-format=wav"_s, u"--latency-msec=20"_s, file});
        EXPECT_TRUE(m_recorder.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && runTool(u"pactl"_s, {u"list"_s, u"short"_s, u"source-outputs"_s}).out.trimmed().isEmpty())
            QThread::msleep(10);
        QThread::msleep(100);
    }
    // Ends the recording after the server's buffers have drained into it.
    void finish()
    {
        tolvi::test::await(systemClock().sleep(400ms));
        ::kill(pid_t(m_recorder.processId()), SIGINT);
        EXPECT_TRUE(m_recorder.waitForFinished(5000));
    }

private:
    QString m_file;
    QProcess m_recorder;
};

QList<float> toneSamples(int n, double hz = 440.0)
{
    QList<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * i / 24000.0));
    return v;
}

QCoro::AsyncGenerator<VoiceAudio> toneParts(int parts, int samplesEach)
{
    for (int i = 0; i < parts; ++i) {
        auto nap = systemClock().sleep(50ms);
        co_await nap;
        co_yield VoiceAudio(toneSamples(samplesEach), 24000);
    }
}

// The command-line program's audio of text at its default rate, trimmed.
Measure cliMeasure(const QString &text, const QTemporaryDir &dir)
{
    const QString wav = dir.filePath(u"cli.wav"_s);
    EXPECT_EQ(runTool(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"175"_s, u"-w"_s, wav, text}).exitCode, 0);
    return measure(wav, dir.filePath(u"cli"_s));
}

class OnTheSoundServer : public testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_FAIL() << "run through tests/native/with-pulse.sh, which starts the private sound server";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(OnTheSoundServer, PartsPlayForTheirLengthAndKeepTheirPitch)
{
    std::unique_ptr<StreamPlayer> player = StreamPlayer::open(std::nullopt);
    ASSERT_TRUE(player);
    StreamAudioOut out(std::move(player));
    for (const double speed : {1.0, 1.5}) {
        inOneOfThreeTakes([&](bool last) {
            const QString wav = dir.filePath(u"parts-%1.wav"_s.arg(speed));
            Recording recording(wav);
            tolvi::test::await(out.playParts(toneParts(3, 12000), speed)); // 1.5 s of tone
            recording.finish();
            const Measure m = measure(wav, wav);
            const std::string at = "at speed " + std::to_string(speed);
            return near(last, m.seconds, 1.5 / speed, 1.5 / speed * 0.03, at)
                & near(last, m.frequency, 440.0, 440.0 * 0.02, at);
        });
    }
}

TEST_F(OnTheSoundServer, TheSystemVoiceSoundsLikeTheCommandLineProgram)
{
    EspeakSpeechChannel channel(systemClock());
    tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
    const QString text = u"The lighthouse keeper climbed the stairs at dusk. Nobody remembered a night without the lamp."_s;
    QList<QVariantMap> words;
    channel.setMethodCallHandler([&](const QString &, const QVariant &argument) { words.append(argument.toMap()); });

    const QString wav = dir.filePath(u"voice.wav"_s);
    Recording recording(wav);
    tolvi::test::await(channel.invokeMethod(u"speak"_s, text));
    recording.finish();

    const Measure cli = cliMeasure(text, dir);
    const Measure heard = measure(wav, wav);
    EXPECT_NEAR(heard.seconds, cli.seconds, cli.seconds * 0.03);
    EXPECT_NEAR(decibels(heard.rms), decibels(cli.rms), 1.0);

    // Every word once, in text order, each slicing itself out of the text.
    QStringList said;
    qsizetype previousEnd = 0;
    for (const QVariantMap &w : words) {
        const qsizetype start = w.value(u"start"_s).toString().toLongLong();
        const qsizetype end = w.value(u"end"_s).toString().toLongLong();
        EXPECT_GE(start, previousEnd);
        EXPECT_EQ(text.mid(start, end - start), w.value(u"word"_s).toString());
        said.append(w.value(u"word"_s).toString());
        previousEnd = end;
    }
    QString expected = text;
    expected.remove(u'.');
    EXPECT_EQ(said, expected.split(u' '));
}

TEST_F(OnTheSoundServer, StopSilencesTheSystemVoiceAtOnce)
{
    EspeakSpeechChannel channel(systemClock());
    tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
    const QString wav = dir.filePath(u"stopped.wav"_s);
    Recording recording(wav);
    bool done = false;
    QElapsedTimer sinceStop;
    qint64 endedAfterStop = -1;
    // Named, so that the captures outlive the coroutine.
    const auto speak = [&]() -> QCoro::Task<void> {
        auto t = channel.invokeMethod(u"speak"_s, u"This sentence is long enough to take several seconds to say, "
                                                  u"and it will be cut off well before its end."_s);
        co_await t;
        endedAfterStop = sinceStop.elapsed();
        done = true;
    };
    auto speaking = speak();
    tolvi::test::await(systemClock().sleep(1s));
    sinceStop.start();
    tolvi::test::await(channel.invokeMethod(u"stop"_s));
    while (!done)
        tolvi::test::await(systemClock().sleep(5ms));
    EXPECT_LT(endedAfterStop, 100);
    recording.finish();
    // About a second of speech, then nothing: the rest never sounds.
    const Measure heard = measure(wav, wav);
    EXPECT_GT(heard.seconds, 0.5);
    EXPECT_LT(heard.seconds, 1.35);
}

namespace {

// Sentence one is a 440 Hz tone in three parts; every later sentence fails.
class ToneThenFailingEngine : public StreamingVoiceEngine
{
public:
    int calls = 0;
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString, VoiceReference, SpeakOptions) override
    {
        if (++calls > 1)
            throw VoiceEngineException(u"The voice ran out of memory."_s);
        for (int i = 0; i < 3; ++i) {
            auto nap = systemClock().sleep(30ms);
            co_await nap;
            co_yield VoiceAudio(toneSamples(9600), 24000);
        }
    }
    QCoro::Task<VoiceAudio> speak(QString, VoiceReference, SpeakOptions) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<VoiceAudio> design(QString, int, QString, QString) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

} // namespace

TEST_F(OnTheSoundServer, TheSystemVoiceReadsOnWhereTheEngineFailed)
{
    std::unique_ptr<StreamPlayer> player = StreamPlayer::open(std::nullopt);
    ASSERT_TRUE(player);
    StreamAudioOut out(std::move(player));
    EspeakSpeechChannel channel(systemClock());
    SystemTtsService system(channel);
    const QString rest = u"The rest is read by the system voice instead."_s;

    const double toneSeconds = 3 * 9600 / 24000.0;
    const Measure cli = cliMeasure(rest, dir);
    inOneOfThreeTakes([&](bool last) {
        // A service of its own each take: none keeps the last one's sentences.
        ToneThenFailingEngine engine;
        QStringList errors;
        VoiceTtsService tts([&]() -> VoiceEngine * { return &engine; }, system,
                            [&](const QString &e) { errors.append(e); }, out,
                            []() -> QCoro::Task<std::optional<VoiceReference>> { co_return VoiceReference{}; });
        const QString wav = dir.filePath(u"chain.wav"_s);
        Recording recording(wav);
        tolvi::test::await(tts.speak(u"A tone first. "_s + rest));
        recording.finish();
        EXPECT_EQ(errors, QStringList{u"The voice ran out of memory."_s});

        const Measure heard = measure(wav, wav);
        // The tone first, then a voice that is no tone.
        const Measure first = measure(wav, dir.filePath(u"first"_s), {u"trim"_s, u"0"_s, u"1.0"_s});
        const Measure after = measure(wav, dir.filePath(u"after"_s), {u"trim"_s, QString::number(toneSeconds + 0.3)});
        EXPECT_GT(after.seconds, cli.seconds * 0.8);
        EXPECT_GT(std::abs(after.frequency - 440.0), 440.0 * 0.1);
        return near(last, heard.seconds, toneSeconds + cli.seconds, (toneSeconds + cli.seconds) * 0.05, "the whole")
            & near(last, first.frequency, 440.0, 440.0 * 0.02, "the tone");
    });
}
