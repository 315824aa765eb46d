/*
 * Builds RIFF/WAVE bytes in memory for tests. Numbers are laid down little-endian, chunk wraps a
 * body with its id and size, and riff puts the file header before the joined chunks.
 */
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace tolvi::voices::test {

// Keeps only the low 16 bits: 65537 gives the bytes 01 00.
inline QByteArray le16(std::uint32_t v)
{
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}

inline QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

// declared is written unchecked, so it may differ from the body's length. The pad byte isn't
// counted in it.
inline QByteArray chunk(const char *id, const QByteArray &body, std::uint32_t declared)
{
    QByteArray c = QByteArray(id, 4) + le32(declared) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

inline QByteArray chunk(const char *id, const QByteArray &body)
{
    return chunk(id, body, std::uint32_t(body.size()));
}

inline QByteArray fmtBody(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits)
{
    // Bytes per frame: 16 bits and 2 channels give 4.
    const std::uint32_t align = bits / 8 * channels;
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

// A WAVE_FORMAT_EXTENSIBLE fmt body whose sub-format starts with subTag.
inline QByteArray extensibleFmtBody(std::uint32_t subTag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits)
{
    // 22 counts what follows it: 2 + 4 + 2 + 14 bytes.
    return fmtBody(0xFFFE, channels, rate, bits) + le16(22) + le16(bits) + le32(0) + le16(subTag)
        + QByteArray("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
}

inline QByteArray riff(const QByteArray &chunks)
{
    // The size leaves out the first eight bytes.
    return "RIFF" + le32(std::uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

inline QByteArray wavFile(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
                          const QByteArray &data)
{
    return riff(chunk("fmt ", fmtBody(tag, channels, rate, bits)) + chunk("data", data));
}

} // namespace tolvi::voices::test
