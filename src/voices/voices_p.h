#pragma once

// Helpers shared inside the voices library only.

#include <QByteArray>

#include <cmath>
#include <cstdint>

namespace tolvi::voices::detail {

// A float sample as a 16-bit integer: clamped to -1..1 with NaN as 1, times
// 32767, halves rounded away from zero; -1 gives -32767, never -32768.
inline std::int16_t toInt16(float sample)
{
    double v = std::isnan(sample) ? 1.0 : double(sample);
    v = (v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v)) * 32767.0;
    // v + 0.5 is exact (a float times 32767 needs 39 bits), so truncating it
    // rounds halves away from zero like std::round, without a library call.
    return std::int16_t(v >= 0 ? int(v + 0.5) : -int(-v + 0.5));
}

inline void putLe16(char *p, std::uint32_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

inline void putLe32(char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

inline void appendLe32(QByteArray &out, std::uint32_t v)
{
    char b[4];
    putLe32(b, v);
    out.append(b, 4);
}

inline std::uint32_t le16(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

inline std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace tolvi::voices::detail
