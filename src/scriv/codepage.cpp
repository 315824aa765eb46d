/*
 * Builds two byte-to-UTF-16 tables once and hands out pointers to them by Windows code page number
 * or RTF charset; equality compares addresses, so lookups must return the shared objects, not
 * copies.
 */
#include "scriv/codepage.h"

namespace tolvi::scriv {

namespace {
#include "codepagetables.inc"
} // namespace

template<std::size_t N>
constexpr CodePage::CodePage(const char16_t (&high)[N])
{
    static_assert(N == 32 || N == 128);
    for (int b = 0; b < 256; ++b)
        m_units[b] = char16_t(b);
    // With 32 entries the last lands on 0x9F, so 0xA0 to 0xFF keep the identity values set above.
    for (std::size_t k = 0; k < N; ++k)
        m_units[0x80 + k] = high[k];
}

const CodePage CodePage::cp1252{cp1252High};
const CodePage CodePage::macRoman{macRomanHigh};

const CodePage *CodePage::forNumber(int number)
{
    switch (number) {
    case 1252:
        return &cp1252;
    case 10000:
        return &macRoman;
    default:
        return nullptr;
    }
}

const CodePage *CodePage::forCharset(int charset, const CodePage &documentPage)
{
    switch (charset) {
    case 0:
    case 1:
        return &documentPage;
    case 77:
        return &macRoman;
    default:
        return nullptr;
    }
}

} // namespace tolvi::scriv
