// Dictation latency into a real project, on the tests' private PulseAudio
// daemon (run it with bench/dictation_latency.sh): for 20 utterances played
// with paplay into the null sink that the microphone hears, the time from the
// end of speech (the last sample above the silence threshold in the played
// WAV, placed at the moment paplay started) to the editor change that puts
// the words into the document. The recogniser is the tests' stand-in on
// pocketsphinx, whose own end-of-speech silence (its voice activity
// detector's hang-over) is part of every figure; our share is the latency
// less that silence, against a budget of 300 ms.
#include "dictationrig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include "benchmain.h"
#include <pocketsphinx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;
using namespace tolvi::dictation::rig;

namespace {

constexpr double budgetMs = 300.0;
constexpr int utterances = 20;
// A sample counts as speech above 1 % of full scale, as sox's silence effect
// is used elsewhere in these tests.
constexpr int silenceThreshold = 328;

const QStringList phrases{u"the rain had not stopped for three days"_s, u"she opened the letter by the window"_s,
                          u"nobody answered the door that night"_s, u"the lanterns swayed on the quay"_s,
                          u"mara counted the ropes again"_s};

// Milliseconds from the start of a 16-bit mono WAV to its last sample above
// the threshold, or -1 when the file cannot be read.
double speechEndMs(const QString &wav)
{
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (bytes.size() < 44 || data < 0)
        return -1;
    const quint32 rate = qFromLittleEndian<quint32>(bytes.constData() + 24);
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData() + data + 8);
    const qsizetype count = (bytes.size() - data - 8) / 2;
    qsizetype last = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (std::abs(int(qFromLittleEndian(samples[i]))) > silenceThreshold)
            last = i;
    }
    return 1000.0 * double(last + 1) / double(rate);
}

// pocketsphinx's hang-over after speech before it ends an utterance, in ms.
double endpointingSilenceMs()
{
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, nullptr);
    if (!config)
        return 0;
    const double frames = cmd_ln_int32_r(config, "-vad_postspeech");
    const double rate = cmd_ln_int32_r(config, "-frate");
    cmd_ln_free_r(config);
    return rate > 0 ? 1000.0 * frames / rate : 0;
}

double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return 0;
    const qsizetype at = std::min(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void DictationLatency(benchmark::State &state)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    QStringList wavs;
    QList<double> ends;
    for (int i = 0; i < phrases.size(); ++i) {
        const QString wav = dir.filePath(u"phrase%1.wav"_s.arg(i));
        if (runTool(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, wav, phrases[i]}).first != 0) {
            state.SkipWithError("espeak-ng failed");
            return;
        }
        wavs << wav;
        ends << speechEndMs(wav);
    }
    QTemporaryDir home;
    DictationRig dictation(home.path(), phrases);
    if (const QString failure = dictation.setUp(); !failure.isEmpty()) {
        state.SkipWithError(failure.toStdString().c_str());
        return;
    }
    QList<double> latencies;
    for (auto _ : state) {
        if (!dictation.startListening()) {
            state.SkipWithError("dictation did not start");
            return;
        }
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        qint64 changedAt = -1;
        QString before = dictation.text();
        const int key = dictation.editor.state().ops->editor().addListener([&](const auto &) {
            const QString now = dictation.text();
            if (changedAt < 0 && now != before)
                changedAt = clock.nsecsElapsed();
        });
        for (int i = 0; i < utterances; ++i) {
            changedAt = -1;
            before = dictation.text();
            const qint64 playedAt = clock.nsecsElapsed();
            if (!DictationRig::play(wavs[i % wavs.size()]))
                break;
            waitFor([&] { return changedAt >= 0; }, 5000);
            if (changedAt >= 0)
                latencies << double(changedAt - playedAt) / 1e6 - ends[i % ends.size()];
            QTest::qWait(400);
        }
        dictation.editor.state().ops->editor().removeListener(key);
        dictation.stopListening();
    }
    const double silence = endpointingSilenceMs();
    const double p50 = percentile(latencies, 0.5);
    const double p95 = percentile(latencies, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["heard"] = double(latencies.size());
    std::printf("dictation into the editor, %lld of %d utterances heard: end of speech to the editor change "
                "p50 %.0f ms, p95 %.0f ms; the stand-in recogniser's end-of-speech silence %.0f ms; our share "
                "p50 %.0f ms, p95 %.0f ms against a %.0f ms budget (ratio %.2f at p95)\n",
                static_cast<long long>(latencies.size()), utterances, p50, p95, silence, p50 - silence, p95 - silence,
                budgetMs, (p95 - silence) / budgetMs);
}

} // namespace

BENCHMARK(DictationLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TOLVI_MOONSHINE_LIB", QByteArrayLiteral(TOLVI_RECOGNISER_STANDIN));
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
