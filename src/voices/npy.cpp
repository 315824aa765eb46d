/*
 * Converts between a list of floats and the bytes of an NPY file. Encoding writes the magic,
 * version and header length, then a padded text header, then the values. Decoding goes the same
 * way and gives up at the first mismatch: it finds the header's extent, searches its text for the
 * type, order and count, and accepts the data only if its size agrees with that count. Values pass
 * through 32-bit integers, so their bit patterns survive unchanged.
 */
#include "npy.h"

#include "voices_p.h"

#include <cstdint>
#include <cstring>

namespace tolvi::voices {

namespace {

// ECMAScript's \s restricted to what Latin-1 holds.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == char(0xA0);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The count of the first match of 'shape':\s*\((\d+),?\) in header, or none
// when there is no match or the count could not be a real array's length.
std::optional<std::uint64_t> shapeCount(const QByteArray &header)
{
    static const QByteArray key = "'shape':";
    // A failed attempt moves on to the next occurrence of the key, so an unusable first one does
    // not hide a good one.
    for (qsizetype at = header.indexOf(key); at >= 0; at = header.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        while (i < header.size() && isSpace(header[i]))
            ++i;
        if (i >= header.size() || header[i] != '(')
            continue;
        ++i;
        const qsizetype digits = i;
        while (i < header.size() && isDigit(header[i]))
            ++i;
        if (i == digits)
            continue;
        const qsizetype end = i;
        // Accepts "(3,)" and "(3)". In "(2, 3)" a space follows the comma instead of the closing
        // bracket, so arrays of more dimensions give no count.
        if (i < header.size() && header[i] == ',')
            ++i;
        if (i >= header.size() || header[i] != ')')
            continue;
        // More than 15 digits cannot fit in any file we could be given; refusing
        // them keeps the count (and count x 4) from overflowing.
        qsizetype first = digits;
        // Leading zeros do not count towards the digit limit; the last digit is kept, so "000"
        // still reads as 0.
        while (first + 1 < end && header[first] == '0')
            ++first;
        if (end - first > 15)
            return std::nullopt;
        std::uint64_t count = 0;
        for (qsizetype d = first; d < end; ++d)
            count = count * 10 + std::uint64_t(header[d] - '0');
        return count;
    }
    return std::nullopt;
}

} // namespace

QByteArray encodeNpyF32(const QList<float> &values)
{
    QByteArray dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + QByteArray::number(values.size()) + ",), }";
    // The 11 is the ten bytes before the header plus the newline. For 256 values dict has 59
    // bytes: 70 % 64 is 6, so 58 spaces bring the data to offset 128. The outer remainder turns a
    // full 64 into no padding.
    const qsizetype spaces = (64 - ((dict.size() + 11) % 64)) % 64;
    const QByteArray header = dict + QByteArray(spaces, ' ') + '\n';
    QByteArray out;
    out.reserve(10 + header.size() + 4 * values.size());
    out += char(0x93);
    out += "NUMPY";
    out += char(1);
    out += char(0);
    char len[2];
    detail::putLe16(len, std::uint32_t(header.size()));
    out.append(len, 2);
    out += header;
    for (float v : values) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        detail::appendLe32(out, u);
    }
    return out;
}

std::optional<QList<float>> decodeNpyF32(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (bytes.size() < 10 || p[0] != 0x93 || std::memcmp(p + 1, "NUMPY", 5) != 0)
        return std::nullopt;
    qint64 headerLength;
    qint64 headerStart;
    // Version 1 stores the header length in two bytes, versions 2 and 3 in four, which moves the
    // header from offset 10 to 12.
    if (p[6] == 1) {
        headerLength = detail::le16(p + 8);
        headerStart = 10;
    } else if ((p[6] == 2 || p[6] == 3) && bytes.size() >= 12) {
        headerLength = detail::le32(p + 8);
        headerStart = 12;
    } else {
        return std::nullopt;
    }
    // Must come before mid, which would quietly return a shorter header, and before the
    // subtraction below, which would go negative.
    if (headerStart + headerLength > bytes.size())
        return std::nullopt;
    const QByteArray header = bytes.mid(headerStart, headerLength);
    if (!header.contains("'<f4'") || header.contains("'fortran_order': True"))
        return std::nullopt;
    const std::optional<std::uint64_t> count = shapeCount(header);
    const qint64 dataStart = headerStart + headerLength;
    // A count of 3 needs exactly 12 bytes; missing and surplus data are both refused.
    if (!count || *count * 4 != std::uint64_t(bytes.size() - dataStart))
        return std::nullopt;
    QList<float> values(static_cast<qsizetype>(*count));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const std::uint32_t u = detail::le32(p + dataStart + 4 * i);
        std::memcpy(&values[i], &u, 4);
    }
    return values;
}

} // namespace tolvi::voices
