/*
 * Encodes UTF-16 text as UTF-8 one code point at a time, writing U+FFFD for each surrogate without
 * a partner.
 */
#include "voices_p.h"

namespace tolvi::voices::detail {

QByteArray utf8(QStringView text)
{
    QByteArray out;
    // Three bytes per UTF-16 unit is the most needed: a surrogate pair takes two units but only
    // four bytes.
    out.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text.at(i + 1).unicode());
            // The low half was used together with the high one and must not be read again.
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace tolvi::voices::detail
