/*
 * Parses plain-text tables: rows() cuts the text into numbered lines of columns, skipping blank
 * lines and those starting with "#", and mapping() turns the first two columns into ordered key
 * and value pairs.
 */
#include "normaliser/tables.h"

#include "normaliser/pyre.h"
#include "normaliser/pystring.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

namespace {
// The same set of breaks as Python's str.splitlines().
bool isLineBreak(char16_t c)
{
    switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}
} // namespace

QList<TableRow> rows(const QString &text)
{
    static const PyRe columnBreak(u"\\t+| {2,}"_s);
    QList<TableRow> out;
    int line = 0;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && !isLineBreak(text.at(end).unicode()))
            ++end;
        // Counted before the skip below, so row numbers match the lines of the source text.
        ++line;
        const QString stripped = pyStrip(text.mid(start, end - start));
        if (!stripped.isEmpty() && !stripped.startsWith(u'#')) {
            TableRow row{line, {}};
            for (const QString &column : columnBreak.split(stripped))
                row.columns.append(pyStrip(column));
            out.append(row);
        }
        if (end >= n)
            break;
        // CR LF is one break; otherwise each pair would count two lines.
        start = end + ((text.at(end) == u'\r' && end + 1 < n && text.at(end + 1) == u'\n') ? 2 : 1);
    }
    return out;
}

QList<std::pair<QString, QString>> mapping(const QString &text)
{
    QList<std::pair<QString, QString>> out;
    QHash<QString, qsizetype> at;
    for (const TableRow &row : rows(text)) {
        const QString value = row.columns.size() > 1 ? row.columns.at(1) : QString();
        const auto found = at.constFind(row.columns.at(0));
        // A repeated key keeps its first position but takes the last value, as in a Python dict.
        if (found != at.constEnd()) {
            out[*found].second = value;
        } else {
            at.insert(row.columns.at(0), out.size());
            out.append({row.columns.at(0), value});
        }
    }
    return out;
}

} // namespace tolvi::normaliser
