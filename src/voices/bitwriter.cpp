#include "bitwriter.h"

namespace tolvi::voices {

BitWriter::BitWriter()
{
    m_output.reserve(4096);
}

void BitWriter::spill()
{
    while (m_bits >= 8) {
        m_bits -= 8;
        m_output.append(char((m_accumulator >> m_bits) & 0xFF));
    }
    m_accumulator &= (std::uint64_t(1) << m_bits) - 1;
}

void BitWriter::alignByte()
{
    if (m_bits % 8)
        write(0, 8 - m_bits % 8);
}

const QByteArray &BitWriter::bytes()
{
    spill();
    return m_output;
}

} // namespace tolvi::voices
