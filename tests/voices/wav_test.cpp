/*
 * Checks WAV reading and writing against byte layouts built by hand, files from sox and ffmpeg,
 * and the encoder's own output. encodeWav16 and the strict decodeWav16 deal in 16-bit PCM,
 * decodeWav takes more sample formats and accepts a cut-off data chunk, and loadVoiceClip gives at
 * most 20 seconds at 24 kHz. Refusals are compared by message text through failureOf. Two tests
 * run the tools themselves, so they need sox and ffmpeg installed.
 */
#include "voices/wav.h"

#include "tools.h"
#include "voices/audioformaterror.h"
#include "wavbuilder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvi::voices;
using namespace tolvi::voices::test;
using namespace Qt::StringLiterals;

namespace {

// A decode that does not throw yields a text that no case expects, so the comparison fails and
// shows it. Other exception types pass through.
QString failureOf(const std::function<void()> &decode)
{
    try {
        decode();
    } catch (const AudioFormatError &e) {
        return e.message();
    }
    return u"(no failure)"_s;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

quint16 formatTag(const QByteArray &wav)
{
    // A chunk starts with a four-letter name and a four-byte size, so the format tag, the first
    // field of the body, lies 8 bytes in. The file must contain a format chunk.
    const qsizetype fmt = wav.indexOf("fmt ");
    return qFromLittleEndian<quint16>(wav.constData() + fmt + 8);
}

// A mono 16-bit WAV of the given samples.
QByteArray pcm16(const QList<qint16> &samples, std::uint32_t rate = 24000, std::uint32_t channels = 1)
{
    // Two bytes a sample, left unset because the next line fills them all. With more channels the
    // samples are interleaved: {1000, 3000} at two channels is a single frame.
    QByteArray data(samples.size() * 2, Qt::Uninitialized);
    qToLittleEndian<qint16>(samples.constData(), samples.size(), data.data());
    return wavFile(1, channels, rate, 16, data);
}

} // namespace

TEST(EncodeWav16, WritesTheFortyFourByteHeaderAndRoundsAwayFromZero)
{
    const QByteArray empty = encodeWav16({}, 24000);
    EXPECT_EQ(empty.size(), 44);
    EXPECT_EQ(empty, wavFile(1, 1, 24000, 16, {}));

    // The scale is 32767, so 0.5 gives 16383.5 and is written as 16384, and -0.5 as -16384.
    // Out-of-range values are clamped, so -7.0 ends at -32767 and not -32768, and NaN is written
    // as positive full scale.
    const QByteArray wav = encodeWav16({1.0f, -1.0f, 0.5f, NAN, -0.5f, 2.0f, -7.0f}, 22050);
    ASSERT_EQ(wav.size(), 44 + 14);
    EXPECT_EQ(wav.left(44), wavFile(1, 1, 22050, 16, QByteArray(14, '\0')).left(44));
    const QList<qint16> written = int16Samples(wav.mid(44));
    EXPECT_EQ(written, (QList<qint16>{32767, -32767, 16384, 32767, -16384, 32767, -32767}));
}

TEST(DecodeWav16, ReadsOwnFilesAndMixesChannels)
{
    // Writing scales by 32767 but reading divides by 32768. 0.25 becomes 8191.75, is rounded to
    // 8192 and comes back exact, while -1.0 comes back as -32767/32768.
    const auto [samples, rate] = decodeWav16(encodeWav16({0.0f, 0.25f, -1.0f}, 24000));
    EXPECT_EQ(rate, 24000);
    EXPECT_EQ(samples, (QList<float>{0.0f, 8192.0f / 32768, -32767.0f / 32768}));

    // Channels are averaged without rounding to whole steps: 5 and 6 give 5.5, and two samples of
    // -32768 give exactly -1.0.
    const auto [mixed, mixedRate] = decodeWav16(pcm16({1000, 3000, -32768, -32768, 5, 6}, 16000, 2));
    EXPECT_EQ(mixedRate, 16000);
    EXPECT_EQ(mixed, (QList<float>{2000.0f / 32768, -1.0f, 5.5f / 32768}));
}

TEST(DecodeWav16, SkipsOtherChunksAndPadBytes)
{
    // The LIST body has 7 bytes, and RIFF pads odd chunks with a byte that the size leaves out;
    // stepping 7 bytes instead of 8 would misread the next chunk's name. The second data chunk is
    // ignored.
    const QByteArray file = riff(chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("LIST", "INFOabc")
                                 + chunk("data", le16(100) + le16(quint16(-100))) + chunk("data", le16(7)));
    const QList<float> expected{100.0f / 32768, -100.0f / 32768};
    EXPECT_EQ(decodeWav16(file).first, expected);
    EXPECT_EQ(decodeWav(file).first, expected);
}

TEST(DecodeWav16, RefusesWhatIsNotSixteenBitPcm)
{
    struct Case { const char *name; QByteArray bytes; QString message; };
    // In "data past the end" the header claims 4000 bytes with 2 present, which this decoder
    // refuses although decodeWav reads such files as far as they go. Data ahead of the format is
    // refused as not 16-bit.
    const Case cases[] = {
        {"too short", "RIFF\0\0\0\0WAV", u"not a WAV file"_s},
        {"not RIFF", QByteArray("RIFX") + pcm16({1}).mid(4), u"not a WAV file"_s},
        {"float", wavFile(3, 1, 24000, 32, QByteArray(8, '\0')), u"WAV is not PCM"_s},
        {"24-bit", wavFile(1, 1, 24000, 24, QByteArray(6, '\0')), u"WAV must be 16-bit PCM"_s},
        {"data before fmt", riff(chunk("data", le16(1)) + chunk("fmt ", fmtBody(1, 1, 24000, 16))), u"WAV must be 16-bit PCM"_s},
        {"no data", riff(chunk("fmt ", fmtBody(1, 1, 24000, 16))), u"WAV has no data"_s},
        {"zero channels", wavFile(1, 0, 24000, 16, le16(1)), u"WAV has no channels"_s},
        {"data past the end", riff(chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("data", le16(1), 4000)), u"WAV data is cut short"_s},
        {"rate 0", wavFile(1, 1, 0, 16, le16(1)), u"That WAV file has an unusable sample rate."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { decodeWav16(c.bytes); }), c.message);
    }
}

TEST(DecodeWav, ReadsEverySampleFormatSoxWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(u"source.wav"_s);
    // Two different channels, loud enough to reach the clamp on one side.
    ASSERT_EQ(runTool(u"sox"_s, {u"-n"_s, u"-r"_s, u"16000"_s, u"-c"_s, u"2"_s, u"-b"_s, u"32"_s, u"-e"_s, u"floating-point"_s,
                                 source, u"synth"_s, u"0.05"_s, u"sine"_s, u"440"_s, u"square"_s, u"97"_s, u"vol"_s, u"0.9"_s})
                  .exitCode,
              0);

    struct Case { const char *name; QStringList format; int channels; };
    const Case cases[] = {
        {"8-bit", {u"-e"_s, u"unsigned-integer"_s, u"-b"_s, u"8"_s}, 1},
        {"16-bit", {u"-e"_s, u"signed-integer"_s, u"-b"_s, u"16"_s}, 1},
        {"24-bit", {u"-e"_s, u"signed-integer"_s, u"-b"_s, u"24"_s}, 1},
        {"32-bit", {u"-e"_s, u"signed-integer"_s, u"-b"_s, u"32"_s}, 1},
        {"32-bit float", {u"-e"_s, u"floating-point"_s, u"-b"_s, u"32"_s}, 1},
        {"64-bit float", {u"-e"_s, u"floating-point"_s, u"-b"_s, u"64"_s}, 1},
        {"stereo 16-bit", {u"-e"_s, u"signed-integer"_s, u"-b"_s, u"16"_s}, 2},
        {"stereo 24-bit", {u"-e"_s, u"signed-integer"_s, u"-b"_s, u"24"_s}, 2},
    };
    bool sawExtensible = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_') + u".wav"_s);
        ASSERT_EQ(runTool(u"sox"_s, QStringList{source} + c.format + QStringList{u"-c"_s, QString::number(c.channels), path}).exitCode, 0);
        // sox reads its own file back as raw 64-bit floats, the reference for decodeWav. The
        // channels are still apart there, so the loop below averages them and then clamps, as the
        // decoder must.
        const ToolResult raw = runTool(u"sox"_s, {path, u"-t"_s, u"f64"_s, u"-"_s});
        ASSERT_EQ(raw.exitCode, 0);
        const QList<double> interleaved = doubleSamples(raw.out);

        const QByteArray bytes = readFile(path);
        sawExtensible = sawExtensible || formatTag(bytes) == 0xFFFE;
        const auto [samples, rate] = decodeWav(bytes);
        EXPECT_EQ(rate, 16000);
        ASSERT_EQ(samples.size() * c.channels, interleaved.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            double mean = 0;
            for (int ch = 0; ch < c.channels; ++ch)
                mean += interleaved[i * c.channels + ch];
            mean = std::clamp(mean / c.channels, -1.0, 1.0);
            // sox carries every sample as a 32-bit integer on the way.
            ASSERT_NEAR(samples[i], mean, 1e-6) << "sample " << i;
        }
    }
    EXPECT_TRUE(sawExtensible) << "sox wrote no WAVE_FORMAT_EXTENSIBLE file";
}

TEST(DecodeWav, SkipsTheListChunkFfmpegWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"tagged.wav"_s);
    ASSERT_EQ(runTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=0.05:sample_rate=24000"_s,
                                    u"-metadata"_s, u"title=x"_s, u"-c:a"_s, u"pcm_s16le"_s, path})
                  .exitCode,
              0);
    const QByteArray bytes = readFile(path);
    ASSERT_GT(bytes.indexOf("LIST"), 0);
    ASSERT_LT(bytes.indexOf("LIST"), bytes.indexOf("data"));
    const QList<double> expected = doubleSamples(runTool(u"sox"_s, {path, u"-t"_s, u"f64"_s, u"-"_s}).out);
    const auto [samples, rate] = decodeWav(bytes);
    EXPECT_EQ(rate, 24000);
    ASSERT_EQ(samples.size(), expected.size());
    // Exact equality holds here, unlike in the sox test: a 16-bit value divided by 32768 fits a
    // float without loss.
    for (qsizetype i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], float(expected[i])) << i;
    EXPECT_EQ(decodeWav16(bytes).first, samples);
}

TEST(DecodeWav, ReadsEdgeValuesAndHandBuiltLayouts)
{
    // 8-bit samples are unsigned with 128 as silence: 0x80 gives 0, 0x00 gives -128/128 and 0xff
    // gives 127/128 = 0.9921875. The explicit length is needed because of the zero byte.
    EXPECT_EQ(decodeWav(wavFile(1, 1, 24000, 8, QByteArray("\x80\x00\xff", 3))).first, (QList<float>{0.0f, -1.0f, 0.9921875f}));
    // Channels mixed before the clamp; NaN becomes 1.
    QByteArray floats;
    for (float f : {0.75f, 0.75f, NAN, 0.0f, -3.0f, -3.0f}) {
        quint32 u;
        std::memcpy(&u, &f, 4);
        floats += le32(u);
    }
    EXPECT_EQ(decodeWav(wavFile(3, 2, 24000, 32, floats)).first, (QList<float>{0.75f, 1.0f, -1.0f}));
    // Extensible with a float sub-format, and a truncated data chunk read as far as it goes.
    const QByteArray ext = riff(chunk("fmt ", extensibleFmtBody(3, 1, 24000, 32)) + chunk("data", floats.left(10), 1000));
    // left(10) holds two whole 4-byte samples and half of a third; the header claims 1000 bytes,
    // and the two odd bytes are dropped.
    EXPECT_EQ(decodeWav(ext).first, (QList<float>{0.75f, 0.75f}));
    // Little-endian and signed: 00 00 80 is -8388608, the lowest 24-bit value, and ff ff 7f is
    // 8388607, the highest.
    const QByteArray ext24 = riff(chunk("fmt ", extensibleFmtBody(1, 1, 24000, 24)) + chunk("data", QByteArray("\x00\x00\x80\xff\xff\x7f", 6)));
    EXPECT_EQ(decodeWav(ext24).first, (QList<float>{-1.0f, 8388607.0f / 8388608}));
}

TEST(DecodeWav, RefusesWithSentencesForTheWriter)
{
    struct Case { const char *name; QByteArray bytes; QString message; };
    // A claimed size of 0xFFFFFFFF puts the next chunk past the end, so the data behind it is not
    // found. An extensible file is judged by its sub-format, so ADPCM is refused there as well.
    const Case cases[] = {
        {"empty", {}, u"That is not a WAV file."_s},
        {"not WAVE", "RIFF\4\0\0\0AVI ", u"That is not a WAV file."_s},
        {"no data", riff(chunk("fmt ", fmtBody(1, 1, 24000, 16))), u"That WAV file has no sound in it."_s},
        {"huge chunk ends the walk", riff(chunk("fmt ", fmtBody(1, 1, 24000, 16)) + chunk("JUNK", "ab", 0xFFFFFFFF) + chunk("data", "ab")),
         u"That WAV file has no sound in it."_s},
        {"data before fmt", riff(chunk("data", "ab") + chunk("fmt ", fmtBody(1, 1, 24000, 16))), u"That WAV file has no format description."_s},
        {"zero channels", wavFile(1, 0, 24000, 16, "ab"), u"That WAV file has no format description."_s},
        {"short fmt", riff(chunk("fmt ", QByteArray(6, '\1')) + chunk("data", "ab")), u"That WAV file has no format description."_s},
        {"ADPCM", wavFile(2, 1, 24000, 4, "ab"), u"That WAV file is compressed; save it as plain PCM."_s},
        {"extensible ADPCM", riff(chunk("fmt ", extensibleFmtBody(2, 1, 24000, 16)) + chunk("data", "ab")),
         u"That WAV file is compressed; save it as plain PCM."_s},
        {"12-bit", wavFile(1, 1, 24000, 12, "ab"), u"12-bit WAV files are not supported."_s},
        {"16-bit float", wavFile(3, 1, 24000, 16, "ab"), u"16-bit WAV files are not supported."_s},
        {"rate 0", wavFile(1, 1, 0, 16, "ab"), u"That WAV file has an unusable sample rate."_s},
        {"rate 7999", wavFile(1, 1, 7999, 16, "ab"), u"That WAV file has an unusable sample rate."_s},
        {"rate 384001", wavFile(1, 1, 384001, 16, "ab"), u"That WAV file has an unusable sample rate."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { decodeWav(c.bytes); }), c.message);
        EXPECT_EQ(failureOf([&] { loadVoiceClip(c.bytes); }), c.message);
    }
    // Both limits are themselves allowed; 7999 and 384001 are refused above.
    EXPECT_EQ(decodeWav(wavFile(1, 1, 8000, 16, "ab")).second, 8000);
    EXPECT_EQ(decodeWav(wavFile(1, 1, 384000, 16, "ab")).second, 384000);
}

TEST(Resample, InterpolatesLinearlyToTwentyFourKilohertz)
{
    const QList<float> x{0.0f, 1.0f, 0.0f, -1.0f};
    // Comparing addresses shows that audio already at 24 kHz comes back sharing the same data, not
    // as a copy.
    EXPECT_EQ(resample(x, 24000).constData(), x.constData());
    EXPECT_TRUE(resample({}, 12000).isEmpty());
    // Doubling: every second value halfway, the tail held at the last sample.
    EXPECT_EQ(resample(x, 12000), (QList<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.0f}));
    // Halving reads positions 0 and 2 and passes over 1.0 and -1.0, so the skipped samples are not
    // averaged in.
    EXPECT_EQ(resample(x, 48000), (QList<float>{0.0f, 0.0f}));
}

TEST(LoadVoiceClip, CutsToTwentySecondsAtTwentyFourKilohertz)
{
    // A fast ramp of distinct values, so that every output sample depends on
    // exactly which input samples were read.
    auto clip = [](int rate, double seconds) {
        QList<qint16> s(qsizetype(rate * seconds));
        // 7919 is odd, so the values repeat only after 65536 samples, and subtracting 32768 fits
        // them into 16 bits. For the longer clips i * 7919 passes 32 bits, which the wide index
        // type holds.
        for (qsizetype i = 0; i < s.size(); ++i)
            s[i] = qint16((i * 7919) % 65536 - 32768);
        return pcm16(s, std::uint32_t(rate));
    };
    EXPECT_EQ(loadVoiceClip(clip(16000, 1)).samples().size(), 24000);
    EXPECT_EQ(loadVoiceClip(clip(24000, 25)).samples().size(), 480000);

    // Decoding only what the first 20 s need gives exactly the samples that
    // resampling the whole clip and then cutting it gives.
    for (const auto &[rate, seconds] : {std::pair{48000, 30.0}, {44100, 21.0}, {11025, 20.5}, {8000, 20.0}, {22050, 3.0}, {96000, 20.01}}) {
        SCOPED_TRACE(rate);
        const QByteArray bytes = clip(rate, seconds);
        const QList<float> whole = resample(decodeWav(bytes).first, rate);
        const VoiceAudio audio = loadVoiceClip(bytes);
        EXPECT_EQ(audio.sampleRate(), 24000);
        // 480000 is 20 s at 24 kHz. The 3 s clip resamples to 72000 samples and stays whole, which
        // the min allows for.
        EXPECT_EQ(audio.samples(), whole.first(std::min<qsizetype>(whole.size(), 480000)));
        if (rate == 48000) {
            EXPECT_EQ(whole.size(), 720000);
        }
    }
    // An empty data chunk is a clip without samples, not an error, unlike a file with no data
    // chunk.
    EXPECT_TRUE(loadVoiceClip(wavFile(1, 1, 44100, 16, {})).samples().isEmpty());
}
