#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::text {

// UTF-8 at the edges (files, native libraries, HTTP bodies). Unlike Qt's own
// codec, an unpaired surrogate is written as U+FFFD (EF BF BD), never as "?",
// so the bytes always decode back to what a reader shows. When `lossless` is
// given it is set to whether the bytes decode back to `text` itself (no
// unpaired surrogate was replaced).
QByteArray encodeUtf8(QStringView text, bool *lossless = nullptr);

// Strict decoding for files that must be valid: nothing when any sequence is
// malformed (a stray continuation byte, an overlong form, an encoded surrogate,
// a value above U+10FFFF, a sequence cut short). When `errorOffset` is given it
// receives the byte offset of the first bad sequence (-1 on success).
// A leading byte-order mark stays in the text as U+FEFF; callers that want it
// gone strip it themselves.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes, qsizetype *errorOffset = nullptr);
// The same into `out`, which it replaces, keeping its room for the next text
// where it holds it alone: false when the bytes are malformed (and `out` then
// holds what came before the bad sequence).
bool decodeUtf8StrictInto(QByteArrayView bytes, QString &out, qsizetype *errorOffset = nullptr);

// Lenient decoding: every malformed sequence becomes one U+FFFD per maximal
// subpart (the Unicode / WHATWG practice): "\xF0\x9F\x98" gives one U+FFFD,
// "\xC0\xAF" gives two, and a bad byte never swallows the valid byte after it.
// A leading byte-order mark stays as U+FEFF.
QString decodeUtf8Lenient(QByteArrayView bytes);

} // namespace tolvi::text
