/*
 * Checks the FLAC encoder from single bits up to whole files. The lower tests call BitWriter, the
 * checksums and _subframe directly and take the resulting bits apart with BitReader. The upper
 * ones drive FlacStream, mostly through encode(), and let the flac and metaflac programs judge the
 * file. The order of calls matters: add() and takeBody() may repeat, finish() gives what is left,
 * and header() comes last because its sizes and totals are known only then.
 */
#include "voices/flacstream.h"

#include "tools.h"
#include "voices/wav.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace tolvi::voices;
using namespace tolvi::voices::test;
using namespace Qt::StringLiterals;

namespace {

// Reads bits most significant first, to take our frames apart.
class BitReader
{
public:
    explicit BitReader(QByteArray bytes, qint64 bit = 0) : m_bytes(std::move(bytes)), m_bit(bit) {}
    quint64 read(int n)
    {
        quint64 v = 0;
        for (int i = 0; i < n; ++i, ++m_bit)
            v = (v << 1) | ((quint8(m_bytes[m_bit / 8]) >> (7 - m_bit % 8)) & 1);
        return v;
    }
    qint64 position() const { return m_bit; }

private:
    QByteArray m_bytes;
    qint64 m_bit;
};

QByteArray subframeBits(std::span<const std::int32_t> samples, qint64 *bits = nullptr)
{
    BitWriter w;
    _subframe(w, samples);
    // Counted before alignByte(), whose padding of up to 7 bits would otherwise be part of the
    // length.
    if (bits)
        *bits = w.bitCount();
    w.alignByte();
    return w.bytes();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The default chunk of 12,305 samples is three blocks and 17 samples, so block boundaries drift
// through the chunks and the stream has to carry a remainder from one add() to the next.
QByteArray encode(const QList<float> &samples, const AudioTags &tags, qsizetype chunk = 4096 * 3 + 17)
{
    FlacStream stream(24000);
    QByteArray body;
    for (qsizetype at = 0; at < samples.size(); at += chunk) {
        stream.add(samples.sliced(at, std::min(chunk, samples.size() - at)));
        body += stream.takeBody();
    }
    body += stream.finish();
    return stream.header(tags) + body;
}

} // namespace

TEST(BitWriter, MatchesABitByBitWriterOverRandomWrites)
{
    std::mt19937_64 gen(7);
    BitWriter fast;
    QByteArray reference;
    int refBits = 0;
    quint8 refByte = 0;
    for (int i = 0; i < 20000; ++i) {
        const int n = int(gen() % 57);
        // The bits of value above the lowest n are random too; write() has to drop them, as the
        // reference loop does.
        const quint64 value = gen();
        fast.write(value, n);
        for (int b = n - 1; b >= 0; --b) {
            refByte = quint8((refByte << 1) | ((value >> b) & 1));
            if (++refBits == 8) {
                reference += char(refByte);
                refBits = 0;
                refByte = 0;
            }
        }
        // The reference holds whole bytes only, so bytes() must leave out a byte that is still
        // being filled.
        if (i % 997 == 0) {
            ASSERT_EQ(fast.bytes(), reference) << "after write " << i;
        }
    }
    EXPECT_EQ(fast.bytes(), reference);
    // Padding goes below the pending bits: 101 becomes 10100000. With nothing pending, no byte may
    // be added.
    fast.alignByte();
    if (refBits)
        reference += char(refByte << (8 - refBits));
    EXPECT_EQ(fast.bytes(), reference);
    fast.writeSigned(-2);
    EXPECT_EQ(fast.bytes().right(2), QByteArray("\xff\xfe", 2));
}

TEST(FlacFrame, ChecksumsAndNumbersUseFlacsCodings)
{
    EXPECT_EQ(crc8("123456789"), 0xF4);
    EXPECT_EQ(crc16("123456789"), 0xFEE8);
    EXPECT_EQ(_metaHeader(4, 32, true), QByteArray("\x84\x00\x00\x20", 4));
    EXPECT_EQ(_metaHeader(0, 34, false), QByteArray("\x00\x00\x00\x22", 4));

    struct Case { quint64 value; QByteArray bytes; };
    // The values sit where the coding grows: 127 is the last to fit one byte, 128 needs two, 2048
    // three and 65536 four. The largest fills six continuation bytes of six bits after the lead
    // byte 0xFE. Zero is given with a length because a QByteArray made from a literal stops at the
    // first null.
    const Case cases[] = {
        {0, QByteArray(1, '\0')},
        {127, "\x7f"},
        {128, "\xc2\x80"},
        {2047, "\xdf\xbf"},
        {2048, "\xe0\xa0\x80"},
        {65536, "\xf0\x90\x80\x80"},
        {(quint64(1) << 36) - 1, "\xfe\xbf\xbf\xbf\xbf\xbf\xbf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        BitWriter w;
        _utf8Number(w, c.value);
        EXPECT_EQ(w.bytes(), c.bytes);
    }
}

TEST(FlacFrame, PicksTheCheapestFixedPredictor)
{
    // Silence and a single sample are CONSTANT: 8 + 16 bits.
    qint64 bits = 0;
    const std::vector<std::int32_t> silence(4096, -3);
    EXPECT_EQ(subframeBits(silence, &bits), QByteArray("\x00\xff\xfd", 3));
    EXPECT_EQ(bits, 24);

    // Two samples: orders 0 and 1 only, the lower one on a tie.
    const std::vector<std::int32_t> opposite{5, -7}, close{100, 101};
    // The header byte is 0x10 plus twice the order. From 5 to -7 the step is 12, larger than
    // either sample, so order 1 gains nothing; from 100 to 101 it is 1, so order 1 wins.
    EXPECT_EQ(quint8(subframeBits(opposite)[0]), 0x10);
    EXPECT_EQ(quint8(subframeBits(close)[0]), 0x12);

    // A ramp: order 2 has no residual; k = 0 codes each as the single bit 1.
    std::vector<std::int32_t> ramp(4096);
    for (int j = 0; j < 4096; ++j)
        ramp[j] = 3 * j - 6000;
    const QByteArray r = subframeBits(ramp, &bits);
    // Type byte, two warm-up samples of 16 bits, method, partition order, k, and one bit for each
    // of the 4096 - 2 residuals: 4144 bits.
    EXPECT_EQ(bits, 8 + 2 * 16 + 2 + 4 + 4 + 4094);
    BitReader rr(r);
    EXPECT_EQ(rr.read(8), 0x14u);
    EXPECT_EQ(std::int16_t(rr.read(16)), -6000);
    EXPECT_EQ(std::int16_t(rr.read(16)), -5997);
    EXPECT_EQ(rr.read(10), 0u); // method 0, partition order 0, k 0
    EXPECT_EQ(rr.read(32), 0xFFFFFFFFu);
}

TEST(FlacFrame, LargeResidualsSwitchToTheFiveBitParameter)
{
    struct Case { std::int32_t amplitude; int method; quint64 k; };
    // In the 4-bit field 15 is the escape code, so k stops at 14 there; the 5-bit field goes up to
    // 30.
    const Case cases[] = {{32767, 0, 14}, {40000, 1, 15}, {0x7FFFFFFF, 1, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amplitude);
        std::vector<std::int32_t> x(64);
        // With alternating signs each step is twice the amplitude, so higher orders cost more and
        // order 0 is chosen. It stores no 16-bit warm-up samples, which is why amplitudes beyond
        // 16 bits can be tried here.
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = j % 2 ? c.amplitude : -c.amplitude;
        BitReader r(subframeBits(x));
        EXPECT_EQ(r.read(8), 0x10u);
        EXPECT_EQ(int(r.read(2)), c.method);
        EXPECT_EQ(r.read(4), 0u);
        EXPECT_EQ(r.read(c.method ? 5 : 4), c.k);
        // The first residual, -amplitude, as u = 2a - 1: quotient in unary, then k low bits.
        const quint64 u = 2 * quint64(c.amplitude) - 1;
        // For 40000, u is 79999 and k is 15: two zeros, a 1, then the low bits 79999 - 2 * 32768 =
        // 14463. The loop also consumes the 1, which leaves the reader at the low bits.
        quint64 zeros = 0;
        while (r.read(1) == 0)
            ++zeros;
        EXPECT_EQ(zeros, u >> c.k);
        EXPECT_EQ(r.read(int(c.k)), u & ((quint64(1) << c.k) - 1));
    }
}

TEST(FlacStream, WritesTheStreamLayout)
{
    // No samples: both metadata blocks and one frame of one zero sample, total 0.
    FlacStream empty(24000);
    const QByteArray frames = empty.finish();
    const QByteArray head = empty.header(AudioTags{});
    // The magic, then two blocks with 4-byte headers. The 32 bytes of the second are a length and
    // the five-letter vendor name, a count, and a length and "GENRE=Audiobook": 4 + 5 + 4 + 4 +
    // 15.
    EXPECT_EQ(head.size(), 4 + 4 + 34 + 4 + 32);
    EXPECT_EQ(head.left(8), QByteArray("fLaC\x00\x00\x00\x22", 8));
    BitReader info(head.mid(8, 34));
    EXPECT_EQ(info.read(16), 4096u);
    EXPECT_EQ(info.read(16), 4096u);
    EXPECT_EQ(info.read(24), quint64(frames.size()));
    EXPECT_EQ(info.read(24), quint64(frames.size()));
    EXPECT_EQ(info.read(20), 24000u);
    EXPECT_EQ(info.read(3), 0u);
    EXPECT_EQ(info.read(5), 15u);
    EXPECT_EQ(info.read(36), 0u);
    // The fields read so far take 144 bits, or 18 bytes. The MD5 after them is all zero, which in
    // FLAC means that none was computed.
    EXPECT_EQ(head.mid(8 + 18, 16), QByteArray(16, '\0'));
    EXPECT_EQ(head.mid(42, 4), QByteArray("\x84\x00\x00\x20", 4));
    // Sync, block size code 7, number 0, block size - 1 = 0, then CONSTANT 0.
    EXPECT_EQ(frames.left(6), QByteArray("\xff\xf8\x70\x08\x00\x00", 6));
    EXPECT_EQ(frames.size(), 8 + 3 + 2);
    EXPECT_EQ(empty.totalSamples(), 0);

    // 4097 samples: a full frame, then a one-sample frame.
    FlacStream stream(24000);
    QList<float> samples(4097);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(i * 0.01));
    stream.add(samples);
    // The first 4096 samples complete a block, so its frame is ready at once; the last sample
    // waits for finish().
    const QByteArray first = stream.takeBody();
    const QByteArray last = stream.finish();
    EXPECT_EQ(first.left(4), QByteArray("\xff\xf8\x70\x08", 4));
    EXPECT_EQ(first.mid(4, 3), QByteArray("\x00\x0f\xff", 3));
    EXPECT_EQ(last.left(7), QByteArray("\xff\xf8\x70\x08\x01\x00\x00", 7));
    // Byte 7 is the CRC-8 of the frame header, so the subframe begins at byte 8.
    EXPECT_EQ(quint8(last[8]), 0x00); // CONSTANT subframe
    EXPECT_TRUE(stream.finish().isEmpty());
}

TEST(FlacStream, SpecialSamplesDecodeWithFlac)
{
    QTemporaryDir dir;
    const QList<float> samples{1.0f, -1.0f, NAN, 0.5f, -0.5f, 3.0f, 0.0f, 1e-5f};
    const QString path = dir.filePath(u"edge.flac"_s);
    writeFile(path, encode(samples, AudioTags{}, 3));
    const ToolResult raw = runTool(u"flac"_s, {u"-d"_s, u"-s"_s, u"-c"_s, u"--force-raw-format"_s, u"--endian=little"_s,
                                               u"--sign=signed"_s, path});
    ASSERT_EQ(raw.exitCode, 0) << raw.err.toStdString();
    // Both signs scale by 32767, so -1.0 is not -32768. 0.5 gives 16383.5 and rounds away from
    // zero, 3.0 is clamped, 1e-5 gives about 0.33 and becomes 0, and NAN comes out as full scale.
    EXPECT_EQ(int16Samples(raw.out), (QList<qint16>{32767, -32767, 32767, 16384, -16384, 32767, 0, 0}));
}

TEST(FlacStream, TenMinutesOfSpeechPassFlacAndMetaflac)
{
    QTemporaryDir dir;
    const QString spoken = dir.filePath(u"spoken.wav"_s);
    const QString speech = dir.filePath(u"speech.wav"_s);
    ASSERT_EQ(runTool(u"espeak-ng"_s, {u"-w"_s, spoken,
                                       u"Every writer knows the feeling of a page that will not come right. You read it aloud, "
                                       u"and the sentences that looked fine on the screen trip over each other. That is why we "
                                       u"listen to our drafts: the ear catches what the eye forgives."_s})
                  .exitCode,
              0);
    ASSERT_EQ(runTool(u"sox"_s, {spoken, u"-r"_s, u"24000"_s, speech}).exitCode, 0);
    const QList<float> sentence = decodeWav(readFile(speech)).first;
    ASSERT_GT(sentence.size(), 24000 * 5);

    // Ten minutes and a part block, from the synthesised passage over and over
    // at slowly changing gain, so that frames differ.
    const qsizetype total = 24000 * 600 + 1234;
    // These 14,401,234 samples make 3515 full blocks and one of 3794, so frame numbers pass 2047
    // and take three bytes.
    QList<float> samples(total);
    for (qsizetype i = 0; i < total; ++i)
        samples[i] = sentence[i % sentence.size()] * float(0.6 + 0.4 * std::sin(double(i) / 600000));

    AudioTags tags;
    tags.title = u"Chapter Ünë"_s;
    tags.artist = u"A. Writer"_s;
    tags.chapters = {{u"Start"_s, 0}, {u"Middle"_s, 36012}};
    const QString path = dir.filePath(u"speech.flac"_s);
    writeFile(path, encode(samples, tags));

    const ToolResult test = runTool(u"flac"_s, {u"-t"_s, u"-s"_s, path});
    EXPECT_EQ(test.exitCode, 0) << test.err.toStdString();

    const ToolResult raw = runTool(u"flac"_s, {u"-d"_s, u"-s"_s, u"-c"_s, u"--force-raw-format"_s, u"--endian=little"_s,
                                               u"--sign=signed"_s, path});
    ASSERT_EQ(raw.exitCode, 0) << raw.err.toStdString();
    const QList<qint16> decoded = int16Samples(raw.out);
    QList<qint16> expected(total);
    for (qsizetype i = 0; i < total; ++i)
        expected[i] = qint16(std::round(std::clamp(double(samples[i]), -1.0, 1.0) * 32767));
    if (decoded != expected) {
        // With both ends given, mismatch stops at the shorter list, so a decode that breaks off
        // early is reported at the place where it ends.
        const auto [at, _] = std::mismatch(expected.begin(), expected.end(), decoded.begin(), decoded.end());
        FAIL() << "flac -d differs at sample " << (at - expected.begin()) << " of " << total << " (decoded " << decoded.size() << ")";
    }

    const ToolResult info = runTool(u"metaflac"_s, {u"--show-min-blocksize"_s, u"--show-max-blocksize"_s,
                                                    u"--show-total-samples"_s, u"--show-sample-rate"_s,
                                                    u"--show-vendor-tag"_s, u"--export-tags-to=-"_s, path});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    // The second chapter starts at 36012 / 24000 = 1.5005 s, which rounds up to 1.501. The short
    // last block does not lower the minimum block size, and the empty last entry comes from the
    // final line break.
    EXPECT_EQ(QString::fromUtf8(info.out).split(u'\n'),
              (QStringList{u"4096"_s, u"4096"_s, QString::number(total), u"24000"_s, u"Tolvi"_s, u"TITLE=Chapter Ünë"_s,
                           u"ARTIST=A. Writer"_s, u"ALBUMARTIST=A. Writer"_s, u"GENRE=Audiobook"_s,
                           u"CHAPTER001=00:00:00.000"_s, u"CHAPTER001NAME=Start"_s, u"CHAPTER002=00:00:01.501"_s,
                           u"CHAPTER002NAME=Middle"_s, u""_s}));
    // Speech compresses: well under the 2 bytes a sample of the PCM.
    EXPECT_LT(QFileInfo(path).size(), total * 2 * 3 / 4);
}
