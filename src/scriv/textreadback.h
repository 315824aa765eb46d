#pragma once

#include "format/documenttext.h"

#include <QString>
#include <QStringView>

namespace tolvi::scriv {

// Whether `encoded`, the stored form of a text file at `path`, reads back as
// `meant`: the same plain text (paragraphs joined by line feeds) and, with
// `sameCount`, as many paragraphs. A long text is read back a piece at a
// time, each piece ending at a blank line, so that a whole second copy of the
// document is never held beside the one written.
bool readsBackAs(const QString &path, QStringView encoded, const format::DocumentText &meant, bool sameCount = true);

// Where a piece of `encoded` starting at `from` ends: at the first blank line
// at least `size` characters on, or at the end. Both text formats read the
// blocks between blank lines each on its own, so pieces cut there read as the
// same paragraphs as the whole.
qsizetype readBackPieceEnd(QStringView encoded, qsizetype from, qsizetype size);

} // namespace tolvi::scriv
