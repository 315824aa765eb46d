#pragma once

#include "common/text/utf8.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace formatfuzz {

inline void check(bool ok, const char *target, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The text a decoder is given: lenient UTF-8, or, after a leading 0xFE byte,
// raw UTF-16 code units so that lone surrogates reach the decoders too.
inline QString text(const std::uint8_t *data, std::size_t size)
{
    if (size > 0 && data[0] == 0xFE) {
        QString out;
        for (std::size_t i = 1; i + 1 < size; i += 2)
            out += QChar(char16_t(data[i] | (data[i + 1] << 8)));
        return out;
    }
    return tolvi::text::decodeUtf8Lenient(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
}

} // namespace formatfuzz
