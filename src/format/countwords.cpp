#include "countwords.h"

#include <QChar>

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvi::format {

namespace {

constexpr bool isAsciiLetterOrNumber(char32_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isLetterOrNumber(char32_t c)
{
    // Most text is ASCII, where only the letters and digits have these
    // categories: the category lookup was most of a long scene's count.
    if (c < 0x80)
        return isAsciiLetterOrNumber(c);
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

enum AsciiKind : unsigned char { separator, wordCharacter, joiner };

// Each ASCII character's part in a word, looked up without a branch: a long
// scene's count is one pass over every character of it.
constexpr auto asciiKinds = [] {
    std::array<unsigned char, 128> kinds{};
    for (char16_t c = 0; c < 128; ++c) {
        if (isAsciiLetterOrNumber(c))
            kinds[c] = wordCharacter;
        else if (c == u'\'' || c == u'-')
            kinds[c] = joiner;
    }
    return kinds;
}();

#if defined(__SSE2__)
// The set bits of each byte: the processor's own count needs a newer
// instruction set than the one built for.
constexpr auto bitsIn = [] {
    std::array<unsigned char, 256> bits{};
    for (int b = 0; b < 256; ++b)
        bits[b] = (unsigned char)std::popcount(unsigned(b));
    return bits;
}();

// For eight units of plain ASCII without an apostrophe or hyphen (most of
// prose), a bit for each unit where a word starts, given whether a word runs
// into the first; `inWord` becomes whether one runs out of the last. -1 for
// any other eight units, which are walked one by one.
int asciiWordStarts(const char16_t *units, unsigned &inWord)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    const __m128i zero = _mm_setzero_si128();
    const auto unit = [](char16_t c) { return _mm_set1_epi16(short(c)); };
    const __m128i beyondAscii = _mm_and_si128(v, unit(0xFF80));
    const __m128i joiners = _mm_or_si128(_mm_cmpeq_epi16(v, unit(u'\'')), _mm_cmpeq_epi16(v, unit(u'-')));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi16(beyondAscii, zero), unit(0xFFFF)), joiners)))
        return -1;
    const __m128i folded = _mm_or_si128(v, unit(0x20));
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi16(folded, unit(u'a' - 1)), _mm_cmplt_epi16(folded, unit(u'z' + 1)));
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi16(v, unit(u'0' - 1)), _mm_cmplt_epi16(v, unit(u'9' + 1)));
    const unsigned word = unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(letters, digits), zero)));
    const unsigned starts = word & ~((word << 1) | inWord);
    inWord = (word >> 7) & 1;
    return int(starts);
}
#endif

} // namespace

// Walked by code point rather than matched with QRegularExpression: PCRE2
// refuses a subject with a lone surrogate outright, where the ECMAScript
// pattern treats it as one more separator. The greedy pattern's matches are
// exactly the maximal stretches that begin with a letter or number, so counting
// those starts gives the match count.
int countWords(QStringView text)
{
    unsigned words = 0;
    // 0 or 1, kept in bit operations: a branch on it would be mispredicted at
    // every word's start and end.
    unsigned inWord = 0;
    const qsizetype n = text.size();
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < n;) {
#if defined(__SSE2__)
        if (i + 8 <= n) {
            const int starts = asciiWordStarts(units + i, inWord);
            if (starts >= 0) {
                words += bitsIn[starts];
                i += 8;
                continue;
            }
        }
#endif
        char32_t c = units[i];
        if (c < 0x80) {
            const unsigned kind = asciiKinds[c];
            const unsigned wordHere = kind & wordCharacter;
            words += wordHere & (inWord ^ 1);
            inWord = wordHere | (inWord & (kind >> 1));
            ++i;
            continue;
        }
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            width = 2;
        }
        if (isLetterOrNumber(c)) {
            words += inWord ^ 1;
            inWord = 1;
        } else if (c != u'\u2019') {
            inWord = 0;
        }
        i += width;
    }
    return int(words);
}

} // namespace tolvi::format
