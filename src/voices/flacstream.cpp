/*
 * Turns mono samples into FLAC frames block by block. add fills m_block, and each full block goes
 * through _emit, _frame and _subframe into m_body, where takeBody collects it. _emit also tracks
 * the frame count and the smallest and largest frame, which header later writes with the total, so
 * header gives final values only after finish. _subframe picks the coding per block, and both CRCs
 * run over bytes already written, so the order of writes in _frame matters.
 */
#include "flacstream.h"

#include "voices_p.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tolvi::voices {

namespace {

// Entry b is the CRC of the single byte b, so crc8 needs one lookup per byte: 1 shifts up to 0x80,
// then overflows into 0x07.
constexpr std::array<std::uint8_t, 256> crc8Table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        unsigned crc = unsigned(b);
        for (int i = 0; i < 8; ++i)
            crc = ((crc << 1) & 0xFF) ^ ((crc & 0x80) ? 0x07 : 0);
        t[b] = std::uint8_t(crc);
    }
    return t;
}();

// The byte starts in the high half of the register, which is why crc16 indexes with crc >> 8.
constexpr std::array<std::uint16_t, 256> crc16Table = [] {
    std::array<std::uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        unsigned crc = unsigned(b) << 8;
        for (int i = 0; i < 8; ++i)
            crc = ((crc << 1) & 0xFFFF) ^ ((crc & 0x8000) ? 0x8005 : 0);
        t[b] = std::uint16_t(crc);
    }
    return t;
}();

// The residual of the fixed predictor of the given order at sample j >= order,
// in 64 bits so that no 32-bit input can overflow it.
inline std::int64_t residual(const std::int32_t *x, qsizetype j, int order)
{
    const auto s = [x, j](int back) { return std::int64_t(x[j - back]); };
    switch (order) {
    case 0:
        return s(0);
    case 1:
        return s(0) - s(1);
    case 2:
        return s(0) - 2 * s(1) + s(2);
    case 3:
        return s(0) - 3 * s(1) + 3 * s(2) - s(3);
    default:
        return s(0) - 4 * s(1) + 6 * s(2) - 4 * s(3) + s(4);
    }
}

} // namespace

std::uint8_t crc8(const QByteArray &bytes)
{
    std::uint8_t crc = 0;
    for (char c : bytes)
        crc = crc8Table[crc ^ std::uint8_t(c)];
    return crc;
}

std::uint16_t crc16(const QByteArray &bytes)
{
    std::uint16_t crc = 0;
    for (char c : bytes)
        crc = std::uint16_t((crc << 8) ^ crc16Table[(crc >> 8) ^ std::uint8_t(c)]);
    return crc;
}

QByteArray _metaHeader(int type, std::uint32_t length, bool last)
{
    QByteArray out(4, Qt::Uninitialized);
    out[0] = char(type | (last ? 0x80 : 0));
    out[1] = char((length >> 16) & 0xFF);
    out[2] = char((length >> 8) & 0xFF);
    out[3] = char(length & 0xFF);
    return out;
}

// n bytes carry 5n + 1 bits for n from 2 to 7. 300 needs two: 0xC0 | 4 gives 0xC4, then 0x80 | 44
// gives 0xAC.
void _utf8Number(BitWriter &writer, std::uint64_t v)
{
    if (v <= 127) {
        writer.write(v, 8);
        return;
    }
    int n = 2;
    while (n < 7 && v >= (std::uint64_t(1) << (5 * n + 1)))
        ++n;
    writer.write(((0xFFu << (8 - n)) & 0xFF) | (v >> (6 * (n - 1))), 8);
    for (int k = n - 2; k >= 0; --k)
        writer.write(0x80 | ((v >> (6 * k)) & 0x3F), 8);
}

void _subframe(BitWriter &writer, std::span<const std::int32_t> samples)
{
    const std::int32_t *x = samples.data();
    const qsizetype n = qsizetype(samples.size());
    // Needs at least one sample, since x[0] is read. A one-sample block always ends here, so n is
    // at least 2 below.
    if (std::all_of(samples.begin(), samples.end(), [&](std::int32_t v) { return v == x[0]; })) {
        writer.write(0, 8); // zero bit, CONSTANT, no wasted bits
        writer.writeSigned(x[0]);
        return;
    }

    // All five costs in one pass over the block: cost[p] sums |e_p(j)| for j >= p.
    const int maxOrder = int(std::min<qsizetype>(4, n - 1));
    std::int64_t cost[5] = {0, 0, 0, 0, 0};
    const qsizetype head = std::min<qsizetype>(4, n);
    // The first samples lack full history: at j = 2 only orders 0 to 2 can predict.
    for (qsizetype j = 0; j < head; ++j) {
        for (int p = 0; p <= j && p <= maxOrder; ++p)
            cost[p] += std::abs(residual(x, j, p));
    }
    for (qsizetype j = 4; j < n; ++j) {
        const std::int64_t a = x[j], b = x[j - 1], c = x[j - 2], d = x[j - 3], e = x[j - 4];
        cost[0] += std::abs(a);
        cost[1] += std::abs(a - b);
        cost[2] += std::abs(a - 2 * b + c);
        cost[3] += std::abs(a - 3 * b + 3 * c - d);
        cost[4] += std::abs(a - 4 * b + 6 * c - 4 * d + e);
    }
    int order = 0;
    // A tie keeps the lower order, which stores fewer raw samples. For 10, 20, 30, 40, 50 the
    // costs are 150, 40, 0, 0, 0, so order 2 wins.
    for (int p = 1; p <= maxOrder; ++p) {
        if (cost[p] < cost[order])
            order = p;
    }
    const std::int64_t bestCost = cost[order];

    writer.write(0, 1);
    writer.write(8 | order, 6);
    writer.write(0, 1);
    // The decoder needs these raw samples to start predicting; the mask drops the sign extension,
    // so -1 becomes 0xFFFF.
    for (int i = 0; i < order; ++i)
        writer.write(std::uint64_t(x[i]) & 0xFFFF, 16);

    const qsizetype count = n - order;
    const double mean = count > 0 ? double(bestCost) / double(count) : 0.0;
    int k = 0;
    // Finds the largest k with 2^k <= mean, or 0 for a mean below 2: a mean of 10 gives 3.
    while (k < 30 && double(std::uint64_t(1) << (k + 1)) <= mean)
        ++k;
    // In the 4-bit form 15 is an escape code, so a k above 14 needs the 5-bit form.
    const bool wide = k > 14;
    writer.write(wide ? 1 : 0, 2);
    writer.write(0, 4);
    writer.write(std::uint64_t(k), wide ? 5 : 4);

    const std::uint64_t lowMask = (std::uint64_t(1) << k) - 1;
    for (qsizetype j = order; j < n; ++j) {
        const std::int64_t r = residual(x, j, order);
        // Interleaves the signs so small residuals stay small: 0, -1, 1, -2 become 0, 1, 2, 3.
        // With k = 3, r = 10 gives u = 20, q = 2 and low bits 4, written as 001100.
        const std::uint64_t u = r >= 0 ? std::uint64_t(2 * r) : std::uint64_t(-2 * r - 1);
        std::uint64_t q = u >> k;
        // Unary quotient, stop bit and low bits in one write when they fit.
        if (q + 1 + std::uint64_t(k) <= 56) {
            writer.write((std::uint64_t(1) << k) | (u & lowMask), int(q) + 1 + k);
            continue;
        }
        while (q > 31) {
            writer.write(0, 32);
            q -= 32;
        }
        writer.write(1, int(q) + 1);
        if (k > 0)
            writer.write(u & lowMask, k);
    }
}

QByteArray _frame(std::span<const std::int32_t> samples, qint64 number)
{
    BitWriter w;
    w.write(0x3FFE, 14);
    w.write(0, 1);  // reserved
    w.write(0, 1);  // fixed block size
    w.write(7, 4);  // block size - 1 follows in 16 bits
    w.write(0, 4);  // sample rate from STREAMINFO
    w.write(0, 4);  // one channel
    w.write(4, 3);  // 16 bits per sample
    w.write(0, 1);  // reserved
    _utf8Number(w, std::uint64_t(number));
    w.write(std::uint64_t(samples.size() - 1), 16);
    // The fields so far fill whole bytes, and this CRC covers just them.
    w.write(crc8(w.bytes()), 8);
    _subframe(w, samples);
    // Padding comes first because the CRC-16 covers it too.
    w.alignByte();
    w.write(crc16(w.bytes()), 16);
    return w.bytes();
}

FlacStream::FlacStream(int sampleRate)
    : m_sampleRate(sampleRate)
    , m_block(blockSize, 0)
{
}

// A partial block waits across calls: 5000 samples emit one frame and leave 904.
void FlacStream::add(std::span<const float> samples)
{
    for (float s : samples) {
        m_block[m_fill++] = detail::toInt16(s);
        if (m_fill == blockSize)
            _emit(blockSize);
    }
    m_total += qint64(samples.size());
}

void FlacStream::_emit(int count)
{
    const QByteArray frame = _frame(std::span<const std::int32_t>(m_block.data(), std::size_t(count)), m_frameNumber);
    ++m_frameNumber;
    m_minFrameSize = std::min(m_minFrameSize, std::uint32_t(frame.size()));
    m_maxFrameSize = std::max(m_maxFrameSize, std::uint32_t(frame.size()));
    m_body += frame;
    m_fill = 0;
}

QByteArray FlacStream::takeBody()
{
    QByteArray out;
    out.swap(m_body);
    return out;
}

QByteArray FlacStream::finish()
{
    // After exactly 4096 samples add has already emitted the block, so nothing is flushed.
    if (m_fill > 0 || m_frameNumber == 0) {
        if (m_fill == 0)
            m_block[0] = 0;
        _emit(std::max(m_fill, 1));
    }
    return takeBody();
}

QByteArray FlacStream::header(const AudioTags &tags) const
{
    BitWriter w;
    w.write(blockSize, 16);
    w.write(blockSize, 16);
    w.write(m_minFrameSize, 24);
    w.write(m_maxFrameSize, 24);
    w.write(std::uint64_t(m_sampleRate), 20);
    w.write(0, 3);  // channels - 1
    w.write(15, 5); // bits per sample - 1
    w.write(std::uint64_t(m_total) >> 32, 4);
    w.write(std::uint64_t(m_total) & 0xFFFFFFFF, 32);
    QByteArray info = w.bytes();
    // The fields above take 18 bytes; the 16 zeros mark the MD5 as not computed.
    info.append(34 - info.size(), '\0');

    const QByteArray comment = vorbisComment(tags);
    return QByteArray("fLaC") + _metaHeader(0, 34, false) + info
        + _metaHeader(4, std::uint32_t(comment.size()), true) + comment;
}

} // namespace tolvi::voices
