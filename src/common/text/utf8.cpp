#include "utf8.h"

namespace tolvi::text {

QByteArray encodeUtf8(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 2);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
        }
        out += char(0x80 | (c & 0x3F));
    }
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
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    char32_t code = 0;
    int needed = 0;
    int seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    qsizetype sequenceStart = 0;
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (needed == 0) {
            sequenceStart = i;
            ++i;
            if (b < 0x80) {
                out += QChar(char16_t(b));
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
                if (!onError(sequenceStart))
                    return false;
                out += QChar(u'\uFFFD');
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it may start the next character.
            code = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            if (!onError(sequenceStart))
                return false;
            out += QChar(u'\uFFFD');
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code = (code << 6) | (b & 0x3F);
        ++i;
        if (++seen == needed) {
            if (code >= 0x10000) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(char16_t(code));
            }
            code = 0;
            needed = seen = 0;
        }
    }
    if (needed != 0) {
        if (!onError(sequenceStart))
            return false;
        out += QChar(u'\uFFFD');
    }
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
