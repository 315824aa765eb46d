/*
 * Moves the whole bytes that write() has gathered into the output, leaving at most seven bits
 * behind.
 */
#include "bitwriter.h"

namespace tolvi::voices {

BitWriter::BitWriter()
{
    m_output.reserve(4096);
}

void BitWriter::spill()
{
    const int count = m_bits / 8;
    if (count == 0)
        return;
    const qsizetype at = m_output.size();
    m_output.resize(at + count);
    char *out = m_output.data() + at;
    for (int i = 0; i < count; ++i) {
        m_bits -= 8;
        out[i] = char((m_accumulator >> m_bits) & 0xFF);
    }
    m_accumulator &= (std::uint64_t(1) << m_bits) - 1;
}

void BitWriter::alignByte()
{
    // With 13 bits pending, 13 % 8 is 5, so 3 zero bits follow.
    if (m_bits % 8)
        write(0, 8 - m_bits % 8);
}

const QByteArray &BitWriter::bytes()
{
    spill();
    return m_output;
}

} // namespace tolvi::voices
