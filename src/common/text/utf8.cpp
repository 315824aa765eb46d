#include "utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvi::text {

namespace {

// Copies the ASCII units from `i` on, eight at a time, into `d` and moves
// both past them; stops at the first group of eight holding anything else.
template <typename From, typename To>
inline void copyAsciiRun(const From *s, qsizetype n, qsizetype &i, To *&d)
{
    while (i + 8 <= n) {
        From any = 0;
        for (int k = 0; k < 8; ++k)
            any |= s[i + k];
        if (any >= 0x80)
            break;
        for (int k = 0; k < 8; ++k)
            d[k] = To(s[i + k]);
        d += 8;
        i += 8;
    }
}

// The number of ASCII units from `i` on, counted sixteen at a time where
// the processor can; a run may stop short of the last few.
inline qsizetype asciiRunLength(const char16_t *s, qsizetype n, qsizetype i)
{
    const qsizetype from = i;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    while (i + 16 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        const __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xFFFF)
            break;
        i += 16;
    }
#endif
    return i - from;
}

// Narrows `length` ASCII units at `s` into `d`.
inline void narrowAscii(const char16_t *s, qsizetype length, char *d)
{
    qsizetype k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= length; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + k), _mm_packus_epi16(a, b));
    }
#endif
    for (; k < length; ++k)
        d[k] = char(s[k]);
}

} // namespace

QByteArray encodeUtf8(QStringView text, bool *lossless)
{
    // Written through a pointer into room counted first, exactly: appending
    // byte by byte was a sixth of a 5,000-word autosave's time, and room for
    // the longest encoding (3 bytes per unit) tripled the largest block a
    // save asks of the heap.
    const qsizetype n = text.size();
    const char16_t *s = text.utf16();
    qsizetype size = 0;
    bool replaced = false;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype run = asciiRunLength(s, n, i);
        size += run;
        i += run;
        while (i + 8 <= n) {
            char16_t any = 0;
            for (int k = 0; k < 8; ++k)
                any |= s[i + k];
            if (any >= 0x80)
                break;
            size += 8;
            i += 8;
        }
        if (i >= n)
            break;
        const char16_t c = s[i];
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            size += 4;
            ++i;
        } else {
            size += 3; // a lone surrogate is written as U+FFFD
            replaced = replaced || QChar::isSurrogate(c);
        }
    }
    if (lossless)
        *lossless = !replaced;
    QByteArray out(size, Qt::Uninitialized);
    char *d = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        // Runs of ASCII (most prose) are narrowed many units at a time.
        const qsizetype run = asciiRunLength(s, n, i);
        narrowAscii(s + i, run, d);
        i += run;
        d += run;
        copyAsciiRun(s, n, i, d);
        if (i >= n)
            break;
        char32_t c = s[i];
        if (c < 0x80) {
            *d++ = char(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), s[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *d++ = char(0xE0 | (c >> 12));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {
            *d++ = char(0xF0 | (c >> 18));
            *d++ = char(0x80 | ((c >> 12) & 0x3F));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *d++ = char(0x80 | (c & 0x3F));
    }
    out.truncate(d - out.data());
    return out;
}

namespace {

// The decoder of the WHATWG Encoding Standard: the allowed range of the next
// continuation byte narrows after E0, ED, F0 and F4, which rejects overlongs,
// surrogates and values above U+10FFFF at the first byte that proves them bad.
// `onError(offset)` is called once per maximal bad subpart; returning false
// stops decoding.
template <typename OnError>
bool decode(QByteArrayView bytes, QString &out, OnError onError)
{
    // Written through a pointer into room for one UTF-16 unit per byte (no
    // sequence gives more units than it has bytes), then cut: appending one
    // character at a time was a visible part of every file read.
    const qsizetype base = out.size();
    out.resize(base + bytes.size());
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data()) + base;
    char16_t *d = begin;
    const auto finish = [&] { out.truncate(base + (d - begin)); };
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    char32_t code = 0;
    int needed = 0;
    int seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    qsizetype sequenceStart = 0;
    for (qsizetype i = 0; i < n;) {
        if (needed == 0) {
            // Runs of ASCII (most prose) are widened many bytes at a time.
#if defined(__SSE2__)
            while (i + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
                if (_mm_movemask_epi8(v) != 0)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
                d += 16;
                i += 16;
            }
#endif
            copyAsciiRun(p, n, i, d);
            if (i >= n)
                break;
        }
        const unsigned char b = p[i];
        if (needed == 0) {
            sequenceStart = i;
            ++i;
            if (b < 0x80) {
                *d++ = char16_t(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0)
                    lower = 0xA0;
                if (b == 0xED)
                    upper = 0x9F;
                needed = 2;
                code = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0)
                    lower = 0x90;
                if (b == 0xF4)
                    upper = 0x8F;
                needed = 3;
                code = b & 0x07;
            } else {
                if (!onError(sequenceStart)) {
                    finish();
                    return false;
                }
                *d++ = u'\uFFFD';
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it may start the next character.
            code = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            if (!onError(sequenceStart)) {
                finish();
                return false;
            }
            *d++ = u'\uFFFD';
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code = (code << 6) | (b & 0x3F);
        ++i;
        if (++seen == needed) {
            if (code >= 0x10000) {
                *d++ = QChar::highSurrogate(code);
                *d++ = QChar::lowSurrogate(code);
            } else {
                *d++ = char16_t(code);
            }
            code = 0;
            needed = seen = 0;
        }
    }
    if (needed != 0) {
        if (!onError(sequenceStart)) {
            finish();
            return false;
        }
        *d++ = u'\uFFFD';
    }
    finish();
    return true;
}

} // namespace

bool decodeUtf8StrictInto(QByteArrayView bytes, QString &out, qsizetype *errorOffset)
{
    // A string that shares its text is let go rather than emptied, which
    // would copy the text it lets go of.
    if (out.isDetached())
        out.resize(0);
    else
        out = QString();
    qsizetype bad = -1;
    const bool ok = decode(bytes, out, [&bad](qsizetype at) {
        bad = at;
        return false;
    });
    if (errorOffset)
        *errorOffset = bad;
    return ok;
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes, qsizetype *errorOffset)
{
    QString out;
    if (!decodeUtf8StrictInto(bytes, out, errorOffset))
        return std::nullopt;
    return out;
}

QString decodeUtf8Lenient(QByteArrayView bytes)
{
    QString out;
    decode(bytes, out, [](qsizetype) { return true; });
    return out;
}

} // namespace tolvi::text
