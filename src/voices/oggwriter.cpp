/*
 * Packs whole packets into Ogg pages. Each packet adds its lacing values and bytes to a pending
 * page; _flush puts the page header in front, fills in the checksum, appends the page to the
 * output and starts a new pending page. bytes hands over closed pages only, so a stream's final
 * packet has to be added with endPage or last to come out.
 */
#include "oggwriter.h"

#include "voices_p.h"

#include <array>
#include <stdexcept>

namespace tolvi::voices {

namespace {

const std::array<std::uint32_t, 256> &crcTable()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            // Works from the top bit down, giving each byte value's remainder for the table lookup
            // in _crc.
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

constexpr int headerSize = 27;

} // namespace

OggWriter::OggWriter(std::uint32_t serial, bool first, std::uint32_t sequence)
    : m_serial(serial), m_sequence(sequence), m_first(first)
{
}

void OggWriter::packet(const QByteArray &data, std::int64_t granule, bool endPage, bool last)
{
    if (data.size() > maxPacket)
        throw std::length_error("Ogg packet longer than one page can hold");
    // The final lacing value must be below 255, so 510 bytes need three: 255, 255 and 0.
    const qsizetype lacing = data.size() / 255 + 1;
    // Closes the pending page before m_granule changes, so that page carries the position of the
    // last packet on it.
    if (m_segments.size() + lacing > 255)
        _flush(false);
    m_segments.append(data.size() / 255, char(255));
    m_segments.append(char(data.size() % 255));
    m_body += data;
    m_granule = granule;
    if (endPage || last || m_body.size() > pageTarget)
        _flush(last);
}

QByteArray OggWriter::bytes()
{
    QByteArray out;
    out.swap(m_output);
    return out;
}

void OggWriter::_flush(bool last)
{
    if (m_segments.isEmpty() && !last)
        return;
    const qsizetype start = m_output.size();
    m_output.reserve(start + headerSize + m_segments.size() + m_body.size());
    m_output += "OggS";
    m_output += char(0);
    // 0x02 marks the stream's first page, 0x04 its last.
    m_output += char((m_first ? 0x02 : 0) | (last ? 0x04 : 0));
    m_output += _le(std::uint64_t(m_granule), 8);
    detail::appendLe32(m_output, m_serial);
    detail::appendLe32(m_output, m_sequence);
    detail::appendLe32(m_output, 0);
    m_output += char(m_segments.size());
    m_output += m_segments;
    m_output += m_body;
    const std::uint32_t crc = _crc(m_output.constData() + start, m_output.size() - start);
    // The checksum covers the page with this field zero, so it is filled in afterwards. It lies 22
    // bytes into the page (4 + 1 + 1 + 8 + 4 + 4), counted from start because earlier pages may
    // still be in m_output.
    detail::putLe32(m_output.data() + start + 22, crc);
    ++m_sequence;
    m_segments.clear();
    m_body.clear();
    m_first = false;
}

std::uint32_t OggWriter::_crc(const char *data, qsizetype size)
{
    const auto &table = crcTable();
    std::uint32_t crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[((crc >> 24) ^ std::uint8_t(data[i])) & 0xFF] ^ (crc << 8);
    return crc;
}

QByteArray OggWriter::_le(std::uint64_t value, int count)
{
    QByteArray out(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

} // namespace tolvi::voices
