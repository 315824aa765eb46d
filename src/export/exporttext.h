#pragma once

#include "exportmodel.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace tolvi::exporting {

// Drops empty runs and merges neighbours of equal style.
QList<ExportRun> normalizeRuns(const QList<ExportRun> &runs);
// Normalises, then moves the white space (ECMAScript \s) at the ends of an
// emphasised run out of the emphasis where a neighbour does not share it, so
// that emphasis markers sit tight around words.
QList<ExportRun> tightenRuns(const QList<ExportRun> &runs);

// Upper case for scene headings, cues, transitions, shots and act headings;
// parentheses for parentheticals; action and dialogue unchanged.
QString displayScriptText(const ScriptBlock &block);
// Trimmed; wrapped in "(" ")" unless it already starts and ends with them.
QString wrapParens(QStringView text);

// Removes the characters XML 1.0 cannot hold (U+0000..U+0008, U+000B, U+000C,
// U+000E..U+001F, U+FFFE, U+FFFF).
QString stripInvalidXml(QStringView text);
// stripInvalidXml, then & < > and the double quote as entities (not the apostrophe).
QString xmlEscape(QStringView text);

// "2024-05-01T10:20:30Z" from microseconds since the epoch, whole seconds.
QString isoSeconds(qint64 micros);

// Runs of non-white-space characters in the plain text of every block.
qint64 manuscriptWordCount(const ExportManuscript &manuscript);
// "about 123,500 words"; exact below 100, the nearest hundred (halves up) above.
QString approximateWordCount(const ExportManuscript &manuscript);

} // namespace tolvi::exporting
