// Voice audio formats against the outside tools, measured in the same run:
//  - FLAC: one hour of 24 kHz speech through FlacStream against `flac -0` on the
//    same 16-bit PCM (time and size ratios);
//  - time stretch at speed 1.25 against `soundstretch -tempo=+25` on ten
//    minutes of the same speech.
// Run from the source folder, or set TOLVI_SOURCE_DIR: the input is the
// committed tests/fixtures/voices/speech.wav, tiled.

#include "voices/flacstream.h"
#include "voices/timestretch.h"
#include "voices/wav.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "benchmain.h"

#include <cstdlib>
#include <cstring>

using namespace tolvi::voices;

namespace {

// Decoded on the first call and kept for the rest of the run. An unreadable file ends the process
// here, because tiled divides by the number of samples and could do nothing with an empty passage.
const QList<float> &speech()
{
    static const QList<float> samples = [] {
        const QByteArray root = qgetenv("TOLVI_SOURCE_DIR");
        QFile f(QString::fromLocal8Bit(root.isEmpty() ? QByteArray(".") : root) + QStringLiteral("/tests/fixtures/voices/speech.wav"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "voices_bench: cannot read %s; run from the source folder or set TOLVI_SOURCE_DIR\n",
                         qPrintable(f.fileName()));
            std::exit(1);
        }
        return decodeWav(f.readAll()).first;
    }();
    return samples;
}

// Repeats the passage from its start until n samples are filled: with a passage of 100,000
// samples, sample 250,000 is a copy of sample 50,000.
QList<float> tiled(qsizetype n)
{
    const QList<float> &s = speech();
    QList<float> out(n);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = s[i % s.size()];
    return out;
}

// Wall time of an outside tool, in seconds; -1 when it failed.
double runTimed(const QString &program, const QStringList &arguments)
{
    // The time covers starting the process and its own file reading and writing, not just its
    // signal work. The wait has no time limit, as an hour of audio may take longer than QProcess's
    // default of 30 s. A program that cannot be started also ends in -1, which then shows as a
    // negative time ratio.
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

// In samples: 24,000 x 3,600 = 86,400,000.
constexpr qsizetype hour = 24000LL * 3600;

void FlacHourAgainstFlac0(benchmark::State &state)
{
    // The hour is fed in pieces of the passage, as the audiobook encoder gets
    // it, so that no hour-long float buffer is needed.
    const QList<float> piece = tiled(24000 * 60);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("hour.raw"));
    {
        // The inner block closes the file, and so flushes it, before flac reads it.
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        const QByteArray wav = encodeWav16(piece, 24000);
        // The piece is encoded once and its samples written 60 times, skipping the 44 bytes of WAV
        // header each time, so that raw holds nothing but PCM. A minute is 1,440,000 samples or
        // 2,880,000 bytes, which makes 172,800,000 bytes for the hour. The minute divides the hour
        // exactly, so this loop and the encoding loop below cover the same length.
        for (qsizetype done = 0; done < hour; done += piece.size())
            f.write(wav.constData() + 44, wav.size() - 44);
    }
    qint64 ourBytes = 0;
    double ourSeconds = 0, flacSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        FlacStream stream(24000);
        qint64 bytes = 0;
        for (qsizetype done = 0; done < hour; done += piece.size()) {
            stream.add(piece);
            // The encoded bytes are counted and dropped, so our time includes no disk writing,
            // while flac's does.
            bytes += stream.takeBody().size();
        }
        // The header is asked for last: a FLAC header has fields for the total sample count and a
        // checksum of all the audio, which are known only at the end.
        bytes += stream.finish().size();
        bytes += stream.header(AudioTags{}).size();
        ourSeconds = double(t.nsecsElapsed()) / 1e9;
        ourBytes = bytes;
        state.SetIterationTime(ourSeconds);

        const QString out = dir.filePath(QStringLiteral("hour.flac"));
        // Raw PCM carries no description of itself, so byte order, sign, channels, bit depth and
        // rate are all spelled out and must match what encodeWav16 wrote. The -f lets flac
        // overwrite an earlier output.
        flacSeconds = runTimed(QStringLiteral("flac"),
                               {QStringLiteral("-0"), QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--force-raw-format"),
                                QStringLiteral("--endian=little"), QStringLiteral("--sign=signed"), QStringLiteral("--channels=1"),
                                QStringLiteral("--bps=16"), QStringLiteral("--sample-rate=24000"), QStringLiteral("-o"), out, raw});
        const qint64 flacBytes = QFileInfo(out).size();
        // The counters are assigned, not summed, so with more iterations they would hold the last
        // one's values. A ratio below 1 means ours was faster or smaller.
        state.counters["samples_per_s"] = double(hour) / ourSeconds;
        state.counters["flac0_s"] = flacSeconds;
        state.counters["time_ratio"] = ourSeconds / flacSeconds;
        state.counters["size_ratio"] = double(ourBytes) / double(flacBytes);
        state.counters["our_MB"] = double(ourBytes) / 1e6;
        state.counters["flac0_MB"] = double(flacBytes) / 1e6;
    }
}
BENCHMARK(FlacHourAgainstFlac0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Speed 1.25 and a tempo of +25 % ask for the same change: 600 s of input becomes about 480 s.
// Ours works on floats in memory, while soundstretch reads a 16-bit WAV file and writes another,
// and its time includes that.
void StretchAgainstSoundstretch(benchmark::State &state)
{
    const QList<float> input = tiled(24000 * 600);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.wav"));
    {
        QFile f(in);
        f.open(QIODevice::WriteOnly);
        f.write(encodeWav16(input, 24000));
    }
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QList<float> out = timeStretch(input, 24000, 1.25);
        // Keeps the compiler from dropping the stretch, whose output is not used otherwise.
        benchmark::DoNotOptimize(out.constData());
        const double ours = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(ours);
        const double theirs = runTimed(QStringLiteral("soundstretch"),
                                       {in, dir.filePath(QStringLiteral("out.wav")), QStringLiteral("-tempo=+25")});
        state.counters["samples_per_s"] = double(input.size()) / ours;
        state.counters["soundstretch_s"] = theirs;
        state.counters["time_ratio"] = ours / theirs;
    }
}
BENCHMARK(StretchAgainstSoundstretch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return tolvi::bench::benchmarkMain(&argc, argv);
}
