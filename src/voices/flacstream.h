#pragma once

#include "audiotags.h"
#include "bitwriter.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <span>
#include <vector>

namespace tolvi::voices {

// Mono float audio as a FLAC stream, all in our own code: 16-bit samples,
// fixed 4096-sample blocks, a constant subframe or the fixed predictor of the
// cheapest order 0..4, Rice residuals in one partition, no MD5.
//
// Use: add (and takeBody) as audio arrives, finish once, then header, which
// goes in front of every body byte. Only one block and the frames not yet
// taken are held. One thread.
class FlacStream
{
public:
    static constexpr int blockSize = 4096;

    explicit FlacStream(int sampleRate);

    // Samples are clamped to -1..1 (NaN as 1) and scaled by 32767, halves
    // away from zero.
    void add(std::span<const float> samples);
    void add(const QList<float> &samples) { add(std::span<const float>(samples.constData(), samples.size())); }
    // The frames written since the last take.
    QByteArray takeBody();
    // Flushes the last, possibly shorter, block and returns the rest of the
    // frames. A stream given no samples gets one frame of one zero sample.
    QByteArray finish();
    // "fLaC", STREAMINFO and the Vorbis comment; call after finish, when the
    // frame sizes and the total are final.
    QByteArray header(const AudioTags &tags) const;

    qint64 totalSamples() const { return m_total; }

private:
    void _emit(int count);

    int m_sampleRate;
    std::vector<std::int32_t> m_block;
    int m_fill = 0;
    qint64 m_frameNumber = 0;
    qint64 m_total = 0;
    std::uint32_t m_minFrameSize = 0xFFFFFF;
    std::uint32_t m_maxFrameSize = 0;
    QByteArray m_body;
};

// The pieces of the stream, exposed for tests.

// One frame: header, subframe, padding and CRC-16. samples are 16-bit values.
QByteArray _frame(std::span<const std::int32_t> samples, qint64 number);
void _subframe(BitWriter &writer, std::span<const std::int32_t> samples);
// FLAC's extended UTF-8 coding of up to 36 bits.
void _utf8Number(BitWriter &writer, std::uint64_t value);
QByteArray _metaHeader(int type, std::uint32_t length, bool last);
// Polynomial 0x07 and 0x8005, starting at 0, no reflection, no final XOR.
std::uint8_t crc8(const QByteArray &bytes);
std::uint16_t crc16(const QByteArray &bytes);

} // namespace tolvi::voices
