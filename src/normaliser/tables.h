#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The readers of the built-in voice's text tables, shared with the
// pronunciation engine.
namespace tolvi::normaliser {

struct TableRow
{
    int line = 0; // 1-based, blank and comment lines counted
    QStringList columns;
    friend bool operator==(const TableRow &, const TableRow &) = default;
};

// Lines are cut at "\r\n" and at each of LF, CR, VT, FF, U+001C-U+001E, U+0085,
// U+2028 and U+2029; each line is stripped of Python whitespace; empty lines
// and lines starting with "#" are skipped; the rest is cut into columns at
// every run of tabs or of two or more spaces, each column stripped. Never fails.
QList<TableRow> rows(const QString &text);

// First column -> second column (empty for a one-column row), in first-seen
// order; a later row with the same first column replaces the value in place.
QList<std::pair<QString, QString>> mapping(const QString &text);

} // namespace tolvi::normaliser
