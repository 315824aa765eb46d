/*
 * Folds a text's UTF-8 bytes into a 32-bit digest and formats it at a fixed width.
 */
#include "ai/values/hash.h"

#include "common/text/utf8.h"

namespace tolvi::ai {

quint32 fnv1a32(QStringView text)
{
    quint32 hash = 0x811c9dc5u;
    for (const char byte : text::encodeUtf8(text)) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

QString fnv1a32Hex(QStringView text)
{
    // Zero padding keeps the width: 0x2a becomes "0000002a".
    return QStringLiteral("%1").arg(fnv1a32(text), 8, 16, QLatin1Char('0'));
}

} // namespace tolvi::ai
