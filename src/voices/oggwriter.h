#pragma once

#include <QByteArray>

#include <cstdint>

namespace tolvi::voices {

// One logical Ogg stream being written, page by page. A packet is never split
// across pages, so no page is ever a continuation (header type 0x01 is never
// set) and one packet is at most maxPacket bytes.
class OggWriter
{
public:
    // 255 lacing values: 254 of 255 and one of 254.
    static constexpr qsizetype maxPacket = 255 * 255 - 1;
    // A page is closed once its body holds more than this many bytes.
    static constexpr qsizetype pageTarget = 4000;

    explicit OggWriter(std::uint32_t serial, bool first = true, std::uint32_t sequence = 0);

    // Adds one whole packet whose last sample has this granule position. The
    // page is closed after it when endPage or last is set (last marks the end
    // of the stream) or when the page body passed pageTarget. Throws
    // std::length_error for a packet over maxPacket bytes: callers check their
    // sizes first, and a page with more than 255 lacing values would be corrupt.
    void packet(const QByteArray &data, std::int64_t granule, bool endPage = false, bool last = false);
    // The finished pages written so far; empties the output.
    QByteArray bytes();

    std::uint32_t sequence() const { return m_sequence; }

    // Ogg's CRC-32: polynomial 0x04C11DB7, initial value 0, no reflection, no
    // final XOR, over the page with its CRC field zero.
    static std::uint32_t _crc(const char *data, qsizetype size);
    static std::uint32_t _crc(const QByteArray &page) { return _crc(page.constData(), page.size()); }
    // The count lowest bytes of value, least significant first.
    static QByteArray _le(std::uint64_t value, int count);

private:
    void _flush(bool last);

    std::uint32_t m_serial;
    QByteArray m_output;
    QByteArray m_segments;
    QByteArray m_body;
    std::uint32_t m_sequence;
    std::int64_t m_granule = 0;
    bool m_first;
};

} // namespace tolvi::voices
