/*
 * Splits a word into consecutive letter pieces, one per phone symbol, by a dynamic programme that
 * maximises the sum of the piece scores. fromJson() checks the decoded table and hands it to the
 * constructor, which numbers the distinct letter strings and lays each symbol's scores out as a
 * row indexed by those numbers. align() reads these rows: it scores the prefixes of the word
 * symbol by symbol, notes the piece length chosen in each cell and follows those lengths back from
 * the word's end.
 */
#include "pronunciation/aligner.h"

#include "common/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

namespace {

constexpr double unreachable = -1e18;
// align() writes this limit as a plain 4 in its length test and in its band, so a change here must
// be made there too.
constexpr int maxPiece = 4;

// One letter is the cheapest guess: m = 1 gives -14, m = 0 or 2 gives -16 and m = 4 gives -20.
double defaultCost(int m)
{
    return -14.0 - 2.0 * std::abs(m - 1);
}

} // namespace

QString arpaBase(const QString &symbol)
{
    qsizetype end = symbol.size();
    while (end > 0 && symbol.at(end - 1) >= u'0' && symbol.at(end - 1) <= u'2')
        --end;
    return symbol.left(end);
}

Aligner::Aligner(Table table)
    : m_table(std::move(table))
{
    // All ids must be given before the second loop, which sizes each row by their number. Strings
    // longer than maxPiece get none, as align() cannot ask for them.
    for (auto row = m_table.cbegin(); row != m_table.cend(); ++row)
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
            if (cell.key().size() <= maxPiece && !m_letterIds.contains(cell.key()))
                m_letterIds.insert(cell.key(), int(m_letterIds.size()));
    for (auto row = m_table.cbegin(); row != m_table.cend(); ++row) {
        // NaN rather than 0 marks a gap, since 0 is a possible score.
        std::vector<double> dense(m_letterIds.size(), std::numeric_limits<double>::quiet_NaN());
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
            if (const auto id = m_letterIds.constFind(cell.key()); id != m_letterIds.constEnd())
                dense[*id] = *cell;
        m_rowOf.insert(row.key(), int(m_rows.size()));
        m_rows.push_back(std::move(dense));
    }
}

Aligner Aligner::fromJson(const json::Value &json)
{
    const QString file = u"align.json"_s;
    if (!json.isObject())
        throw ParseError(file, 0, u"the letter alignment table must be a JSON object of symbols"_s);
    Table table;
    for (const auto &[symbol, value] : json.toObject()) {
        if (!value.isObject())
            throw ParseError(file, 0, u"the member \u201C"_s + symbol + u"\u201D must be an object of letter scores"_s);
        QHash<QString, double> scores;
        for (const auto &[letters, score] : value.toObject()) {
            if (!score.isNumber())
                throw ParseError(file, 0,
                                 u"the score of \u201C"_s + letters + u"\u201D in the member \u201C"_s + symbol
                                     + u"\u201D must be a number"_s);
            scores.insert(letters, score.toDouble());
        }
        table.insert(symbol, std::move(scores));
    }
    return Aligner(std::move(table));
}

std::optional<QStringList> Aligner::align(const QString &word, const QStringList &phones) const
{
    const qsizetype k = phones.size();
    const qsizetype n = word.size();
    // An empty word with symbols passes and yields k empty pieces.
    if (k == 0 || n > 4 * k)
        return std::nullopt;

    // The letter string id of every piece of the word (start, length), -1 when
    // no symbol scores it.
    const qsizetype stride = maxPiece + 1;
    std::vector<int> pieceId(size_t((n + 1) * stride), -1);
    if (!m_letterIds.isEmpty())
        for (qsizetype start = 0; start <= n; ++start)
            for (qsizetype m = 0; m <= maxPiece && start + m <= n; ++m)
                pieceId[size_t(start * stride + m)] = m_letterIds.value(word.mid(start, m), -1);

    // Two score rows suffice; the back pointers (0 to 4) are kept for every
    // cell, one byte each.
    std::vector<double> previous(size_t(n + 1), unreachable);
    std::vector<double> current(size_t(n + 1), unreachable);
    std::vector<std::uint8_t> back(size_t((k + 1) * (n + 1)), 0);
    previous[0] = 0;
    for (qsizetype p = 1; p <= k; ++p) {
        const int rowIndex = m_rowOf.value(arpaBase(phones.at(p - 1)), -1);
        const std::vector<double> *row = rowIndex < 0 ? nullptr : &m_rows[size_t(rowIndex)];
        // After the swap this row still holds the scores of two symbols ago; left there, they
        // would compete with the new totals in the comparison below.
        std::fill(current.begin(), current.end(), unreachable);
        // Only ends that the first p symbols can reach and from which the
        // other k - p symbols can still reach the word's end: the cells
        // outside this band never lie on a full split, and their
        // predecessors inside it are all within the band before. For 300
        // letters and 80 symbols the band is 21 cells wide instead of 301.
        const qsizetype lo = std::max<qsizetype>(0, n - 4 * (k - p));
        const qsizetype hi = std::min<qsizetype>(n, 4 * p);
        for (qsizetype e = lo; e <= hi; ++e) {
            const qsizetype longest = std::min<qsizetype>(e, maxPiece);
            for (qsizetype m = 0; m <= longest; ++m) {
                const double prev = previous[size_t(e - m)];
                if (!(prev > unreachable))
                    continue;
                double cost = defaultCost(int(m));
                if (row) {
                    const int id = pieceId[size_t((e - m) * stride + m)];
                    if (id >= 0 && !std::isnan((*row)[size_t(id)]))
                        cost = (*row)[size_t(id)];
                }
                const double total = prev + cost;
                // Lengths rise and the comparison is strict, so a tie keeps the shorter piece:
                // "abc" with two unscored symbols totals -30 as 1 + 2 and as 2 + 1, and gives
                // "ab", "c".
                if (total > current[size_t(e)]) {
                    current[size_t(e)] = total;
                    back[size_t(p * (n + 1) + e)] = std::uint8_t(m);
                }
            }
        }
        std::swap(previous, current);
    }
    // The last swap left the row of symbol k in previous.
    if (!(previous[size_t(n)] > unreachable))
        return std::nullopt;

    QStringList pieces(k);
    qsizetype e = n;
    for (qsizetype p = k; p >= 1; --p) {
        const int m = back[size_t(p * (n + 1) + e)];
        pieces[p - 1] = word.mid(e - m, m);
        e -= m;
    }
    return pieces;
}

} // namespace tolvi::pronunciation
