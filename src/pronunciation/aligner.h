#pragma once

#include "common/json/json.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Which letters of a word belong to which of its ARPAbet symbols, by the
// highest-scoring split under a table of symbol-to-letters scores.
namespace tolvi::pronunciation {

// The symbol without all its trailing "0", "1" and "2" characters.
QString arpaBase(const QString &symbol);

// Immutable once made; align() keeps nothing between calls.
class Aligner
{
public:
    using Table = QHash<QString, QHash<QString, double>>;

    explicit Aligner(Table table = {});

    // The decoded align.json: one member per ARPAbet base symbol, each an
    // object from letter strings to numbers. Throws ParseError naming the
    // member whose value is not an object, or not a number.
    static Aligner fromJson(const json::Value &json);

    const Table &table() const { return m_table; }

    // One piece per symbol, in order, 0 to 4 letters each, joining up to the
    // word; none when there are no symbols or the word has more than four
    // letters per symbol. Lengths count UTF-16 code units. A letter string the
    // table does not score for a symbol costs -14 - 2·|m - 1| for m letters;
    // among equal totals the later symbol keeps the shorter piece.
    std::optional<QStringList> align(const QString &word, const QStringList &phones) const;

private:
    Table m_table;
    // The table again as dense rows over the distinct letter strings, so
    // that the dynamic programme reads a score by index, not by hash.
    QHash<QString, int> m_letterIds;
    QHash<QString, int> m_rowOf;
    std::vector<std::vector<double>> m_rows; // NaN where the symbol has no score
};

} // namespace tolvi::pronunciation
