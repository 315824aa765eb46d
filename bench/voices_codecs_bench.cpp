// Ogg Opus and MP3 encoding of one hour of 24 kHz speech, each measured in the
// same run against the bare codec library on the same PCM (the overhead of our
// streams: Ogg framing, buffers, taking the body) and, for MP3, against
// ffmpeg's libmp3lame at the same settings (64 kbit/s CBR, quality 2, mono, no
// Xing frame, no tag).
// Run from the source folder, or set TOLVI_SOURCE_DIR: the input is the
// committed tests/fixtures/voices/speech.wav, tiled. TOLVI_BENCH_SECONDS
// shortens the hour for a quick look.

#include "voices/mp3stream.h"
#include "voices/opusstream.h"
#include "voices/wav.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <lame.h>
#include <opus.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tolvi::voices;

namespace {

const QList<float> &speech()
{
    static const QList<float> samples = [] {
        const QByteArray root = qgetenv("TOLVI_SOURCE_DIR");
        QFile f(QString::fromLocal8Bit(root.isEmpty() ? QByteArray(".") : root)
                + QStringLiteral("/tests/fixtures/voices/speech.wav"));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "voices_codecs_bench: cannot read %s; run from the source folder or set "
                                 "TOLVI_SOURCE_DIR\n",
                         qPrintable(f.fileName()));
            std::exit(1);
        }
        return decodeWav(f.readAll()).first;
    }();
    return samples;
}

// One minute of the passage; the hour is this minute again and again, fed as
// the audiobook encoder gets it, in pieces.
const QList<float> &minute()
{
    static const QList<float> out = [] {
        const QList<float> &s = speech();
        QList<float> m(24000 * 60);
        for (qsizetype i = 0; i < m.size(); ++i)
            m[i] = s[i % s.size()];
        return m;
    }();
    return out;
}

qsizetype minutes()
{
    const int seconds = qEnvironmentVariableIntValue("TOLVI_BENCH_SECONDS");
    return seconds > 0 ? std::max(1, seconds / 60) : 60;
}

double since(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

double runTimed(const QString &program, const QStringList &arguments)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    return since(t);
}

// LAME as Mp3Stream sets it up, with nothing of ours around it.
qint64 bareLame()
{
    lame_t gf = lame_init();
    lame_set_in_samplerate(gf, 24000);
    lame_set_num_channels(gf, 1);
    lame_set_mode(gf, MONO);
    lame_set_brate(gf, 64);
    lame_set_quality(gf, 2);
    lame_set_bWriteVbrTag(gf, 0);
    lame_set_write_id3tag_automatic(gf, 0);
    lame_init_params(gf);
    std::vector<unsigned char> buf(Mp3Stream::outSize);
    qint64 bytes = 0;
    const QList<float> &m = minute();
    for (qsizetype k = 0; k < minutes(); ++k) {
        for (qsizetype at = 0; at < m.size(); at += Mp3Stream::runSamples) {
            const int run = int(std::min<qsizetype>(Mp3Stream::runSamples, m.size() - at));
            bytes += lame_encode_buffer_ieee_float(gf, m.constData() + at, m.constData() + at, run, buf.data(),
                                                   Mp3Stream::outSize);
        }
    }
    bytes += lame_encode_flush(gf, buf.data(), Mp3Stream::outSize);
    lame_close(gf);
    return bytes;
}

// libopus as OpusStream sets it up: 20 ms frames, packets kept, no Ogg.
qint64 bareOpus()
{
    int error = 0;
    OpusEncoder *enc = opus_encoder_create(24000, 1, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    unsigned char buf[4000];
    QByteArray packets;
    qint64 bytes = 0;
    const QList<float> &m = minute();
    for (qsizetype k = 0; k < minutes(); ++k) {
        for (qsizetype at = 0; at + 480 <= m.size(); at += 480) {
            const int n = opus_encode_float(enc, m.constData() + at, 480, buf, sizeof buf);
            packets.append(reinterpret_cast<const char *>(buf), n);
        }
        bytes += packets.size();
        packets.clear();
    }
    opus_encoder_destroy(enc);
    return bytes;
}

template<typename Stream>
qint64 ours()
{
    Stream stream(QString(), 24000);
    qint64 bytes = 0;
    for (qsizetype k = 0; k < minutes(); ++k) {
        stream.add(minute());
        bytes += stream.takeBody().size();
    }
    bytes += stream.finish().size();
    return bytes + stream.header(AudioTags{}).size();
}

void Mp3HourAgainstLameAndFfmpeg(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("hour.f32"));
    {
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        for (qsizetype k = 0; k < minutes(); ++k)
            f.write(reinterpret_cast<const char *>(minute().constData()), minute().size() * qsizetype(sizeof(float)));
    }
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const qint64 bareBytes = bareLame();
        const double bareSeconds = since(t);
        t.restart();
        const qint64 ourBytes = ours<Mp3Stream>();
        const double ourSeconds = since(t);
        state.SetIterationTime(ourSeconds);

        const QString out = dir.filePath(QStringLiteral("hour.mp3"));
        const double ffmpegSeconds = runTimed(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("f32le"), QStringLiteral("-ar"), QStringLiteral("24000"), QStringLiteral("-ac"),
             QStringLiteral("1"), QStringLiteral("-i"), raw, QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
             QStringLiteral("-b:a"), QStringLiteral("64k"), QStringLiteral("-compression_level"), QStringLiteral("2"),
             QStringLiteral("-write_xing"), QStringLiteral("0"), QStringLiteral("-id3v2_version"),
             QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("mp3"), out});
        const double audioSeconds = double(minutes()) * 60;
        state.counters["realtime_x"] = audioSeconds / ourSeconds;
        state.counters["bare_lame_s"] = bareSeconds;
        state.counters["overhead_ratio"] = ourSeconds / bareSeconds;
        state.counters["ffmpeg_s"] = ffmpegSeconds;
        state.counters["ffmpeg_ratio"] = ourSeconds / ffmpegSeconds;
        state.counters["size_ratio_bare"] = double(ourBytes) / double(bareBytes);
        state.counters["size_ratio_ffmpeg"] = double(ourBytes) / double(QFileInfo(out).size());
    }
}
BENCHMARK(Mp3HourAgainstLameAndFfmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void OpusHourAgainstLibopus(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const qint64 bareBytes = bareOpus();
        const double bareSeconds = since(t);
        t.restart();
        const qint64 ourBytes = ours<OpusStream>();
        const double ourSeconds = since(t);
        state.SetIterationTime(ourSeconds);
        state.counters["realtime_x"] = double(minutes()) * 60 / ourSeconds;
        state.counters["bare_opus_s"] = bareSeconds;
        state.counters["overhead_ratio"] = ourSeconds / bareSeconds;
        // Our bytes over the bare packets: the Ogg pages' share.
        state.counters["size_ratio_bare"] = double(ourBytes) / double(bareBytes);
    }
}
BENCHMARK(OpusHourAgainstLibopus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
