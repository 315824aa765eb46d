#pragma once

#include <array>

namespace tolvi::scriv {

// An 8-bit code page: 256 UTF-16 code units, bytes 0x00-0x7F mapping to themselves.
class CodePage
{
public:
    static const CodePage cp1252;
    static const CodePage macRoman;

    // 1252 and 10000; nullptr for any other Windows code page number.
    static const CodePage *forNumber(int number);
    // RTF \fcharset: 0 (ANSI) and 1 (default) give the document's page, 77 Mac Roman,
    // anything else nullptr.
    static const CodePage *forCharset(int charset, const CodePage &documentPage);

    char16_t operator[](unsigned char byte) const { return m_units[byte]; }

    bool operator==(const CodePage &other) const { return this == &other; }

private:
    // 32 entries fill 0x80-0x9F over Latin-1; 128 entries fill 0x80-0xFF.
    template<std::size_t N>
    explicit constexpr CodePage(const char16_t (&high)[N]);

    std::array<char16_t, 256> m_units{};
};

} // namespace tolvi::scriv
