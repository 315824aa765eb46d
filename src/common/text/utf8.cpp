#include "utf8.h"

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

} // namespace

QByteArray encodeUtf8(QStringView text)
{
    // Written through a pointer into room counted first, exactly: appending
    // byte by byte was a sixth of a 5,000-word autosave's time, and room for
    // the longest encoding (3 bytes per unit) tripled the largest block a
    // save asks of the heap.
    const qsizetype n = text.size();
    const char16_t *s = text.utf16();
    qsizetype size = 0;
    for (qsizetype i = 0; i < n; ++i) {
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
        }
    }
    QByteArray out(size, Qt::Uninitialized);
    char *d = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        // Runs of ASCII (most prose) are narrowed eight units at a time.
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
            // Runs of ASCII (most prose) are widened eight bytes at a time.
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

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes, qsizetype *errorOffset)
{
    QString out;
    qsizetype bad = -1;
    const bool ok = decode(bytes, out, [&bad](qsizetype at) {
        bad = at;
        return false;
    });
    if (errorOffset)
        *errorOffset = bad;
    if (!ok)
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
