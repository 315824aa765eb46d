/*
 * Turns WAV bytes into mono float samples and back, and cuts voice clips down to 24000 Hz. Both
 * decoders walk the chunks from offset 12 with the same Chunk and Format helpers. decodeWav16 is
 * strict and decodes as soon as it meets a data chunk; decodeWav and loadVoiceClip have readLayout
 * check the file first, then let decodeFrames read as many frames as they need. resample and
 * loadVoiceClip share resampleFirst, so a clip made from the start of a file gets the values the
 * whole file would give. Unreadable input ends in an AudioFormatError.
 */
#include "wav.h"

#include "audioformaterror.h"
#include "voices_p.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace tolvi::voices {

namespace {

using detail::le16;
using detail::le32;

constexpr int clipRate = 24000;
constexpr qsizetype clipLimit = 480000; // 20 s at 24000 Hz
// Both readers check the file's rate against these bounds, so the rate they hand on is never zero
// when it divides and fits an int.
constexpr std::uint32_t minRate = 8000;
constexpr std::uint32_t maxRate = 384000;

const QString unusableRate = QStringLiteral("That WAV file has an unusable sample rate.");

// The size test must come first: sliced(8, 4) needs at least 12 bytes.
bool hasRiffWave(const QByteArray &bytes)
{
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && QByteArrayView(bytes).sliced(8, 4) == "WAVE";
}

// A chunk header as the file states it: size is unchecked, so each reader compares it with the
// bytes present. id points into the file's bytes and is valid only while they live.
struct Chunk
{
    qint64 offset; // of the chunk id
    std::uint32_t size;
    const char *id;

    qint64 dataOffset() const { return offset + 8; }
    bool is(const char *name) const { return std::memcmp(id, name, 4) == 0; }
};

// Offsets are 64-bit: a chunk that claims 0xFFFFFFFF bytes must end the walk,
// not wrap around.
qint64 nextChunk(const Chunk &c)
{
    // A chunk of odd size is followed by a pad byte: one at 12 with size 5 ends at 25, and the
    // next starts at 26.
    return c.offset + 8 + qint64(c.size) + (c.size & 1);
}

// The fmt fields both readers share. Returns false when the chunk's fields do
// not lie within the bytes.
struct Format
{
    std::uint32_t tag = 0;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
};

bool readFormat(const QByteArray &bytes, const Chunk &c, Format &f)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (c.size < 16 || c.dataOffset() + 16 > bytes.size())
        return false;
    // Bytes 8 to 13, the byte rate and block size, are skipped; the readers work out frame sizes
    // from bits and channels.
    const unsigned char *d = p + c.dataOffset();
    f.tag = le16(d);
    f.channels = le16(d + 2);
    f.rate = le32(d + 4);
    f.bits = le16(d + 14);
    return true;
}

// The tolerant reader's view of a file: where its samples are and how they
// are stored.
struct Layout
{
    Format format;
    bool isFloat = false;
    qint64 dataOffset = 0;
    qint64 frames = 0;
    int frameSize = 0;
};

// The walk stops at the first data chunk, so a fmt chunk counts only when it comes before it; of
// several, the last one wins.
Layout readLayout(const QByteArray &bytes)
{
    if (!hasRiffWave(bytes))
        throw AudioFormatError(QStringLiteral("That is not a WAV file."));
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    std::optional<Format> format;
    std::optional<Chunk> data;
    for (qint64 at = 12; !data;) {
        // nextChunk can put at beyond the end; the difference is then negative and ends the walk
        // here too.
        if (bytes.size() - at < 8)
            throw AudioFormatError(QStringLiteral("That WAV file has no sound in it."));
        const Chunk c{at, le32(p + at + 4), bytes.constData() + at};
        if (c.is("fmt ")) {
            Format f;
            if (!readFormat(bytes, c, f))
                throw AudioFormatError(QStringLiteral("That WAV file has no format description."));
            // An extensible format keeps its real tag in the first two bytes of the sub-format, at
            // offset 24. A chunk too short to hold it keeps 0xFFFE and is refused below as
            // compressed.
            if (f.tag == 0xFFFE && c.size > 25) {
                if (c.dataOffset() + 26 > bytes.size())
                    throw AudioFormatError(QStringLiteral("That WAV file has no format description."));
                f.tag = le16(p + c.dataOffset() + 24);
            }
            format = f;
        } else if (c.is("data")) {
            data = c;
        }
        at = nextChunk(c);
    }
    if (!format || format->channels == 0)
        throw AudioFormatError(QStringLiteral("That WAV file has no format description."));
    Layout l;
    l.format = *format;
    // Tag 3 is floating point, tag 1 integer PCM.
    l.isFloat = format->tag == 3;
    if (format->tag != 1 && format->tag != 3)
        throw AudioFormatError(QStringLiteral("That WAV file is compressed; save it as plain PCM."));
    const std::uint32_t bits = format->bits;
    const bool supported = l.isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (!supported)
        throw AudioFormatError(QString::number(bits) + QStringLiteral("-bit WAV files are not supported."));
    if (format->rate < minRate || format->rate > maxRate)
        throw AudioFormatError(unusableRate);
    // 24-bit stereo gives 3 * 2 = 6 bytes. The checks above leave bits and channels above zero, so
    // the division below is sound.
    l.frameSize = int(bits / 8 * format->channels);
    l.dataOffset = data->dataOffset();
    // A size beyond the end counts only the bytes present, and an incomplete last frame is
    // dropped: 103 bytes of 4-byte frames give 25 frames.
    const qint64 length = std::min<qint64>(data->size, std::max<qint64>(0, bytes.size() - l.dataOffset));
    l.frames = length / l.frameSize;
    return l;
}

// Integers are divided by half their range, giving -1 up to just under 1. readLayout has already
// limited bits, so the default case is 32-bit.
double sampleValue(const unsigned char *s, int bits, bool isFloat)
{
    if (isFloat) {
        if (bits == 32) {
            const std::uint32_t u = le32(s);
            float f;
            std::memcpy(&f, &u, 4);
            return f;
        }
        const std::uint64_t u = std::uint64_t(le32(s)) | std::uint64_t(le32(s + 4)) << 32;
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    switch (bits) {
    case 8:
        // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives about 0.992.
        return (int(s[0]) - 128) / 128.0;
    case 16:
        return std::int16_t(le16(s)) / 32768.0;
    case 24: {
        std::int32_t v = std::int32_t(s[0] | s[1] << 8 | s[2] << 16);
        // Extends the sign from bit 23: 0xFFFFFF is 16777215, less 16777216 is -1.
        if (v & 0x800000)
            v -= 0x1000000;
        return v / 8388608.0;
    }
    default:
        return std::int32_t(le32(s)) / 2147483648.0;
    }
}

// The first count frames of the layout, mixed to mono and clamped.
QList<float> decodeFrames(const QByteArray &bytes, const Layout &l, qint64 count)
{
    // count must not exceed l.frames, as no read below is checked against the size of bytes.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + l.dataOffset;
    const int bits = int(l.format.bits);
    const int step = bits / 8;
    const std::uint32_t channels = l.format.channels;
    QList<float> out(count);
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char *frame = p + i * l.frameSize;
        double sum = 0;
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            sum += sampleValue(frame + ch * step, bits, l.isFloat);
        double v = sum / channels;
        // NaN is handled apart because clamp would let it through. The mix is clamped, not each
        // channel: 1.5 and -0.5 give 0.5.
        v = std::isnan(v) ? 1.0 : std::clamp(v, -1.0, 1.0);
        out[i] = float(v);
    }
    return out;
}

// resample's output index i reads input position rate * i / 24000.
double sourcePosition(qint64 i, int rate)
{
    return double(rate) * double(i) / double(clipRate);
}

// resample with at most limit outputs, where length is the full input's
// length (it fixes the output count) and x may hold only its first samples.
// x must reach two samples past the last position read, so that every value
// is the one the whole input would give.
QList<float> resampleFirst(const QList<float> &x, qint64 length, int rate, qint64 limit)
{
    const qint64 m = std::min<qint64>(qint64(std::floor(double(length) * clipRate / rate)), limit);
    QList<float> out(m);
    const qsizetype n = x.size();
    for (qint64 i = 0; i < m; ++i) {
        const double pos = sourcePosition(i, rate);
        const qint64 k = qint64(std::floor(pos));
        // Past the last pair the final sample is repeated. Two samples at 8000 Hz make six
        // outputs; from i = 3 on, k is 1 and there is no x[2], so x[1] is used.
        if (k + 1 < n) {
            const double t = pos - double(k);
            out[i] = float(x[k] * (1 - t) + x[k + 1] * t);
        } else {
            out[i] = x[n - 1];
        }
    }
    return out;
}

} // namespace

QByteArray encodeWav16(const QList<float> &samples, int sampleRate)
{
    const std::uint32_t n = std::uint32_t(samples.size());
    QByteArray out(44 + 2 * qsizetype(n), Qt::Uninitialized);
    char *h = out.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus two bytes a sample.
    detail::putLe32(h + 4, 2 * n + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    detail::putLe32(h + 16, 16);
    detail::putLe16(h + 20, 1);
    detail::putLe16(h + 22, 1);
    detail::putLe32(h + 24, std::uint32_t(sampleRate));
    detail::putLe32(h + 28, 2 * std::uint32_t(sampleRate));
    detail::putLe16(h + 32, 2);
    detail::putLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    detail::putLe32(h + 40, 2 * n);
    char *d = h + 44;
    for (float s : samples) {
        detail::putLe16(d, std::uint16_t(detail::toInt16(s)));
        d += 2;
    }
    return out;
}

DecodedAudio decodeWav16(const QByteArray &bytes)
{
    if (!hasRiffWave(bytes))
        throw AudioFormatError(QStringLiteral("not a WAV file"));
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    std::optional<Format> format;
    for (qint64 at = 12; bytes.size() - at >= 8;) {
        const Chunk c{at, le32(p + at + 4), bytes.constData() + at};
        if (c.is("fmt ")) {
            Format f;
            if (!readFormat(bytes, c, f))
                throw AudioFormatError(QStringLiteral("WAV format chunk is too short"));
            if (f.tag != 1)
                throw AudioFormatError(QStringLiteral("WAV is not PCM"));
            format = f;
        } else if (c.is("data")) {
            // fmt must come before data here too, since the samples are decoded on the spot.
            if (!format || format->bits != 16)
                throw AudioFormatError(QStringLiteral("WAV must be 16-bit PCM"));
            if (format->channels == 0)
                throw AudioFormatError(QStringLiteral("WAV has no channels"));
            if (format->rate < minRate || format->rate > maxRate)
                throw AudioFormatError(unusableRate);
            // Unlike readLayout, a data chunk that runs past the end is an error, not shortened.
            if (qint64(c.size) > bytes.size() - c.dataOffset())
                throw AudioFormatError(QStringLiteral("WAV data is cut short"));
            const qint64 channels = format->channels;
            const qint64 frames = c.size / (2 * channels);
            const unsigned char *d = p + c.dataOffset();
            QList<float> samples(frames);
            for (qint64 i = 0; i < frames; ++i) {
                qint64 sum = 0;
                for (qint64 ch = 0; ch < channels; ++ch)
                    sum += std::int16_t(le16(d + 2 * (i * channels + ch)));
                // The mean of 16-bit values cannot leave -1..1, so no clamp is needed: 16384 and 0
                // average 8192, which gives 0.25.
                samples[i] = float(double(sum) / double(channels) / 32768.0);
            }
            return {samples, int(format->rate)};
        }
        at = nextChunk(c);
    }
    // Reached only when no data chunk was met; one of size zero returns an empty list instead.
    throw AudioFormatError(QStringLiteral("WAV has no data"));
}

DecodedAudio decodeWav(const QByteArray &bytes)
{
    const Layout l = readLayout(bytes);
    return {decodeFrames(bytes, l, l.frames), int(l.format.rate)};
}

QList<float> resample(const QList<float> &samples, int rate)
{
    if (samples.isEmpty() || rate == clipRate)
        return samples;
    Q_ASSERT(rate > 0);
    return resampleFirst(samples, samples.size(), rate, std::numeric_limits<qint64>::max());
}

VoiceAudio loadVoiceClip(const QByteArray &bytes)
{
    const Layout l = readLayout(bytes);
    const int rate = int(l.format.rate);
    if (rate == clipRate)
        return VoiceAudio(decodeFrames(bytes, l, std::min(l.frames, clipLimit)), clipRate);
    // The last output kept reads input k and k + 1 at most.
    const qint64 needed = qint64(std::floor(sourcePosition(clipLimit - 1, rate))) + 2;
    const QList<float> head = decodeFrames(bytes, l, std::min(l.frames, needed));
    // A file without one whole frame gives an empty clip, not an error.
    if (head.isEmpty())
        return VoiceAudio({}, clipRate);
    // l.frames, not the size of head, sets the output count, so it is that of the whole file up to
    // the limit.
    return VoiceAudio(resampleFirst(head, l.frames, rate, clipLimit), clipRate);
}

} // namespace tolvi::voices
