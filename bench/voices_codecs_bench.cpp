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

#include "benchmain.h"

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
class BareLame
{
public:
    BareLame() : m_buf(Mp3Stream::outSize)
    {
        m_gf = lame_init();
        lame_set_in_samplerate(m_gf, 24000);
        lame_set_num_channels(m_gf, 1);
        lame_set_mode(m_gf, MONO);
        lame_set_brate(m_gf, 64);
        lame_set_quality(m_gf, 2);
        lame_set_bWriteVbrTag(m_gf, 0);
        lame_set_write_id3tag_automatic(m_gf, 0);
        lame_init_params(m_gf);
    }
    void add(const QList<float> &m)
    {
        for (qsizetype at = 0; at < m.size(); at += Mp3Stream::runSamples) {
            const int run = int(std::min<qsizetype>(Mp3Stream::runSamples, m.size() - at));
            bytes += lame_encode_buffer_ieee_float(m_gf, m.constData() + at, m.constData() + at, run, m_buf.data(),
                                                   Mp3Stream::outSize);
        }
    }
    void finish()
    {
        bytes += lame_encode_flush(m_gf, m_buf.data(), Mp3Stream::outSize);
        lame_close(m_gf);
    }
    qint64 bytes = 0;

private:
    lame_t m_gf;
    std::vector<unsigned char> m_buf;
};

// libopus as OpusStream sets it up: 20 ms frames, packets kept, no Ogg.
class BareOpus
{
public:
    BareOpus()
    {
        int error = 0;
        m_enc = opus_encoder_create(24000, 1, OPUS_APPLICATION_AUDIO, &error);
        opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(32000));
    }
    void add(const QList<float> &m)
    {
        QByteArray packets;
        for (qsizetype at = 0; at + 480 <= m.size(); at += 480) {
            const int n = opus_encode_float(m_enc, m.constData() + at, 480, m_buf, sizeof m_buf);
            packets.append(reinterpret_cast<const char *>(m_buf), n);
        }
        bytes += packets.size();
    }
    void finish() { opus_encoder_destroy(m_enc); }
    qint64 bytes = 0;

private:
    OpusEncoder *m_enc;
    unsigned char m_buf[4000];
};

struct Timing
{
    double bareSeconds = 0;
    double ourSeconds = 0;
    qint64 bareBytes = 0;
    qint64 ourBytes = 0;
};

// The bare library and our stream take turns, a minute each, so that a
// change in the machine's load or clock falls on both alike. Run one after the
// other on a machine shared with builds, the bare hour once came out 16 %
// faster than both our stream and ffmpeg making the same calls.
template<typename Bare, typename Stream>
Timing race()
{
    Timing timing;
    Bare bare;
    Stream stream(QString(), 24000);
    QElapsedTimer t;
    for (qsizetype k = 0; k < minutes(); ++k) {
        t.start();
        bare.add(minute());
        timing.bareSeconds += since(t);
        t.start();
        stream.add(minute());
        timing.ourBytes += stream.takeBody().size();
        timing.ourSeconds += since(t);
    }
    t.start();
    bare.finish();
    timing.bareSeconds += since(t);
    t.start();
    timing.ourBytes += stream.finish().size();
    timing.ourBytes += stream.header(AudioTags{}).size();
    timing.ourSeconds += since(t);
    timing.bareBytes = bare.bytes;
    return timing;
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
        const Timing timing = race<BareLame, Mp3Stream>();
        const double ourSeconds = timing.ourSeconds;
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
        state.counters["bare_lame_s"] = timing.bareSeconds;
        state.counters["overhead_ratio"] = ourSeconds / timing.bareSeconds;
        state.counters["ffmpeg_s"] = ffmpegSeconds;
        state.counters["ffmpeg_ratio"] = ourSeconds / ffmpegSeconds;
        state.counters["size_ratio_bare"] = double(timing.ourBytes) / double(timing.bareBytes);
        state.counters["size_ratio_ffmpeg"] = double(timing.ourBytes) / double(QFileInfo(out).size());
    }
}
BENCHMARK(Mp3HourAgainstLameAndFfmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void OpusHourAgainstLibopus(benchmark::State &state)
{
    for (auto _ : state) {
        const Timing timing = race<BareOpus, OpusStream>();
        state.SetIterationTime(timing.ourSeconds);
        state.counters["realtime_x"] = double(minutes()) * 60 / timing.ourSeconds;
        state.counters["bare_opus_s"] = timing.bareSeconds;
        state.counters["overhead_ratio"] = timing.ourSeconds / timing.bareSeconds;
        // Our bytes over the bare packets: the Ogg pages' share.
        state.counters["size_ratio_bare"] = double(timing.ourBytes) / double(timing.bareBytes);
    }
}
BENCHMARK(OpusHourAgainstLibopus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return tolvi::bench::benchmarkMain(&argc, argv);
}
