#pragma once

#include <QByteArrayView>
#include <QString>

namespace tolvi::scriv {

struct DecodedText
{
    QString text;
    // True only when the bytes were not valid UTF-8 and were read as Latin-1
    // instead; a single-byte encoding the file declares does not set it.
    bool fellBack = false;

    bool operator==(const DecodedText &) const = default;
};

// The text of one of a package's small text files (binder, mobile binder,
// version, lock, search index, synopsis), whatever its encoding: a UTF-8 or
// UTF-16 byte-order mark, UTF-16 without a mark that begins with "<?", an XML
// declaration naming Latin-1 or windows-1252 in the first 200 bytes, else
// strict UTF-8 with Latin-1 as the fallback. Never fails. UTF-16 code units
// are taken as they stand (a lone surrogate stays); an odd last byte is dropped.
DecodedText decodeText(QByteArrayView bytes);

// The code units of UTF-16 bytes from `start` on.
QString decodeUtf16(QByteArrayView bytes, qsizetype start, bool littleEndian);

// Strict UTF-8, else Latin-1 with fellBack set.
DecodedText decodeUtf8OrLatin1(QByteArrayView bytes);

} // namespace tolvi::scriv
