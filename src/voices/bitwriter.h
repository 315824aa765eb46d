#pragma once

#include <QByteArray>

#include <cstdint>

namespace tolvi::voices {

// Most-significant-bit-first bit writer. Bits gather in a 64-bit accumulator
// and leave it a byte at a time only when it is nearly full, so writing a
// Rice code costs one shift and one or two operations, not a loop per bit.
class BitWriter
{
public:
    BitWriter();

    // Appends the n lowest bits of value, most significant first; n is 0..56.
    void write(std::uint64_t value, int n)
    {
        if (m_bits + n > 64)
            spill();
        m_accumulator = (m_accumulator << n) | (value & ((std::uint64_t(1) << n) - 1));
        m_bits += n;
    }
    // value as 16-bit two's complement.
    void writeSigned(std::int32_t value) { write(std::uint64_t(value) & 0xFFFF, 16); }
    // Zero bits up to the next byte boundary, when a byte is partly filled.
    void alignByte();
    // The completed bytes; a partly filled last byte is not included.
    const QByteArray &bytes();
    // Bits written so far, the partial byte included.
    qint64 bitCount() const { return qint64(m_output.size()) * 8 + m_bits; }

private:
    void spill();

    QByteArray m_output;
    std::uint64_t m_accumulator = 0;
    int m_bits = 0;
};

} // namespace tolvi::voices
