// The system voice and the stream player, each against the outside program
// that does the same work, in one run on the tests' private PulseAudio daemon:
// run it with bench/voices_readaloud.sh.
//
// - SystemVoiceRealTime: a 2,042-word chapter (fixtures/readaloud-chapter.txt,
//   written for this benchmark) synthesised to memory through the espeak-ng
//   channel at its normal rate, against `espeak-ng -q -w` with the same text,
//   voice and rate ("-q" synthesises but writes nothing), and `espeak-ng -w`,
//   which writes the file. Real-time factor: synthesis time over audio time.
// - PartsUnderrunsUnderLoad: playParts fed by a producer that makes each
//   second of audio in 0.5 s, for TOLVI_BENCH_SECONDS (60 by default) while
//   `stress-ng --cpu 0` loads every core, against paplay of the same PCM under
//   the same load; zero-filled periods per minute, counted as the audio
//   library's underrun benchmark counts them.
#include "voices/espeakspeechchannel.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"

#include "common/clock.h"
#include "underruns.h"

#include <QCoreApplication>
#include <QCoro/QCoroAsyncGenerator>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "benchmain.h"

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;
using namespace tolvi::bench;

namespace {

// Under TOLVI_SOURCE_DIR (the script sets it), or the current folder.
QString chapterFile()
{
    const QString root = qEnvironmentVariableIsEmpty("TOLVI_SOURCE_DIR") ? QStringLiteral(".")
                                                                        : qEnvironmentVariable("TOLVI_SOURCE_DIR");
    return root + QStringLiteral("/bench/fixtures/readaloud-chapter.txt");
}

int benchSeconds()
{
    const int s = qEnvironmentVariableIntValue("TOLVI_BENCH_SECONDS");
    return s > 0 ? s : 60;
}

QCoro::Task<void> setNormalRate(EspeakSpeechChannel &channel)
{
    auto t = channel.invokeMethod(QStringLiteral("setSpeechRate"), 0.5);
    co_await t;
}

void SystemVoiceRealTime(benchmark::State &state)
{
    QFile file(chapterFile());
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the chapter fixture is missing");
        return;
    }
    const QString chapter = QString::fromUtf8(file.readAll());
    EspeakSpeechChannel channel(systemClock());
    QCoro::waitFor(setNormalRate(channel));
    // Loads the library and its voice outside the timing, as the CLI's own
    // start-up is inside its timing only once per run.
    (void)QCoro::waitFor(channel.synthesise(QStringLiteral("Ready.")));
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("cli.wav"));

    double ours = 0, quiet = 0, theirs = 0, oursAudio = 0, theirsAudio = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto synthesis = QCoro::waitFor(channel.synthesise(chapter));
        ours = double(timer.nsecsElapsed()) / 1e9;
        oursAudio = double(synthesis.samples.size()) / EspeakSpeechChannel::sampleRate;

        // "-q" makes the program synthesise without writing the file, so it
        // is timed as asked and again without "-q", which writes the audio
        // whose length both runs share.
        const auto runCli = [&](bool quiet) {
            QStringList args{QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"), QStringLiteral("175"),
                             QStringLiteral("-w"), wav, QStringLiteral("-f"), chapterFile()};
            if (quiet)
                args.prepend(QStringLiteral("-q"));
            QElapsedTimer t;
            t.start();
            QProcess cli;
            cli.start(QStringLiteral("espeak-ng"), args);
            cli.waitForFinished(600000);
            return double(t.nsecsElapsed()) / 1e9;
        };
        quiet = runCli(true);
        theirs = runCli(false);
        theirsAudio = double(QFileInfo(wav).size() - 44) / 2 / EspeakSpeechChannel::sampleRate;
    }
    const double oursRtf = ours / oursAudio, quietRtf = quiet / theirsAudio, theirsRtf = theirs / theirsAudio;
    state.counters["ours_rtf"] = oursRtf;
    state.counters["cli_q_rtf"] = quietRtf;
    state.counters["cli_rtf"] = theirsRtf;
    state.counters["ratio"] = oursRtf / quietRtf;
    std::printf("system voice, 2,042 words: channel %.3f s for %.1f s of audio (real-time factor %.5f); "
                "espeak-ng -q -w %.3f s (%.5f), ratio %.2f; espeak-ng -w %.3f s for %.1f s (%.5f), ratio %.2f\n",
                ours, oursAudio, oursRtf, quiet, quietRtf, oursRtf / quietRtf, theirs, theirsAudio, theirsRtf,
                oursRtf / theirsRtf);
}

QList<float> tone(qsizetype from, qsizetype n)
{
    QList<float> v(n);
    for (qsizetype i = 0; i < n; ++i)
        v[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(from + i) / StreamPlayer::sampleRate));
    return v;
}

// Each 100 ms part takes 50 ms to make: a voice at twice real time.
QCoro::AsyncGenerator<VoiceAudio> producer(int seconds)
{
    const qsizetype part = StreamPlayer::sampleRate / 10;
    for (qsizetype made = 0; made < qsizetype(seconds) * StreamPlayer::sampleRate; made += part) {
        auto making = systemClock().sleep(50ms);
        co_await making;
        co_yield VoiceAudio(tone(made, part), StreamPlayer::sampleRate);
    }
}

void PartsUnderrunsUnderLoad(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        state.SkipWithError("run through bench/voices_readaloud.sh, which starts the sound server");
        return;
    }
    std::unique_ptr<StreamPlayer> player = StreamPlayer::open(std::nullopt);
    if (!player) {
        state.SkipWithError("no audio output");
        return;
    }
    StreamAudioOut out(std::move(player));
    const int seconds = benchSeconds();
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string pcmFile = folder + "/tone.f32";
    {
        const QList<float> pcm = tone(0, qsizetype(seconds) * StreamPlayer::sampleRate);
        QFile f(QString::fromStdString(pcmFile));
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char *>(pcm.constData()), pcm.size() * qsizetype(sizeof(float)));
    }

    const pid_t stress = spawn({"stress-ng", "--cpu", "0", "--quiet", "--timeout", std::to_string(3 * seconds + 30)}, "");
    Gaps ours, theirs;
    for (auto _ : state) {
        ours = countGaps(recordWhile(folder + "/ours.f32", [&] { QCoro::waitFor(out.playParts(producer(seconds), 1.0)); }));
        theirs = countGaps(recordWhile(folder + "/paplay.f32", [&] {
            finish(spawn({"paplay", "--raw", "--rate=24000", "--channels=1", "--format=float32le", "--latency-msec=20",
                          pcmFile},
                         ""));
        }));
    }
    if (stress > 0) {
        kill(stress, SIGTERM);
        finish(stress);
    }
    auto perMinute = [](const Gaps &g) { return g.toneSeconds > 0 ? g.gaps * 60.0 / g.toneSeconds : -1.0; };
    state.counters["ours_per_min"] = perMinute(ours);
    state.counters["paplay_per_min"] = perMinute(theirs);
    std::printf("zero-filled periods per minute under stress-ng: playParts %.2f (%d in %.1f s), "
                "paplay %.2f (%d in %.1f s)\n",
                perMinute(ours), ours.gaps, ours.toneSeconds, perMinute(theirs), theirs.gaps, theirs.toneSeconds);
}

} // namespace

BENCHMARK(SystemVoiceRealTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(PartsUnderrunsUnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
