#pragma once

#include "format/documenttext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tolvi::scriv {

// Whether `utf8`, the stored form of a text file at `path`, reads back as
// `meant`: the same plain text (paragraphs joined by line feeds) and, with
// `sameCount`, as many paragraphs. A long text is read back a piece at a
// time, so that a whole second copy of the document is never held beside the
// one written.
bool readsBackAs(const QString &path, QByteArrayView utf8, const format::DocumentText &meant, bool sameCount = true);

// Where a piece of `utf8` starting at `from` ends: at the first blank line at
// least `size` bytes on that follows a line of text, or at the end. Both text
// formats read the blocks between blank lines each on its own, so pieces cut
// there read as the same paragraphs as the whole.
qsizetype readBackPieceEnd(QByteArrayView utf8, qsizetype from, qsizetype size);

// The stored form of `document` at `path` in UTF-8, as
// ProjectFolder::encodeText gives it. A Markdown text, one line a paragraph
// with blank lines between, is encoded a stretch of paragraphs at a time, so
// that its UTF-16 form is never held whole beside the bytes.
QByteArray storedBytes(const QString &path, const format::DocumentText &document);

} // namespace tolvi::scriv
