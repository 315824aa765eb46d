/*
 * Compares two texts by splitting them into tokens, setting aside what they share at both ends and
 * aligning the middles with a longest-common-subsequence table. The tokens are views into the two
 * input strings, which have to outlive them; push() copies the text into the segments. All output
 * goes through push() in reading order, and that is what merges neighbours of the same op.
 */
#include "contents/worddiff.h"

#include "common/text/whitespace.h"

#include <QStringView>

#include <cstdint>
#include <vector>

namespace tolvi::contents {

namespace {

// Above this many cells of the middles the alignment is given up: the table
// would pass 8 MB and the time grows with it.
constexpr qint64 maxTableCells = 4'000'000;

// The first character of a run decides its class and the run ends where the class changes, so "a
// b" gives "a", "  " and "b". Empty text gives no tokens.
std::vector<QStringView> tokenise(const QString &text)
{
    std::vector<QStringView> tokens;
    const QStringView all(text);
    qsizetype start = 0;
    while (start < all.size()) {
        const bool space = text::isRegexSpace(all[start].unicode());
        qsizetype end = start + 1;
        while (end < all.size() && text::isRegexSpace(all[end].unicode()) == space)
            ++end;
        tokens.push_back(all.mid(start, end - start));
        start = end;
    }
    return tokens;
}

void push(QList<DiffSegment> &out, DiffOp op, QStringView text)
{
    if (text.isEmpty())
        return;
    if (!out.isEmpty() && out.last().op == op)
        out.last().text += text;
    else
        out.append(DiffSegment{op, text.toString()});
}

void pushRange(QList<DiffSegment> &out, DiffOp op, const std::vector<QStringView> &tokens, size_t from, size_t to)
{
    for (size_t k = from; k < to; ++k)
        push(out, op, tokens[k]);
}

} // namespace

QString diffOpName(DiffOp op)
{
    switch (op) {
    case DiffOp::Same:
        return QStringLiteral("same");
    case DiffOp::Added:
        return QStringLiteral("added");
    case DiffOp::Removed:
        return QStringLiteral("removed");
    }
    return {};
}

QString toString(const DiffSegment &segment)
{
    return diffOpName(segment.op) + QStringLiteral("(\"") + segment.text + QStringLiteral("\")");
}

QList<DiffSegment> diffWords(const QString &before, const QString &after)
{
    const std::vector<QStringView> a = tokenise(before);
    const std::vector<QStringView> b = tokenise(after);

    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    // Subtracting the prefix keeps a token from being counted at both ends. For "a a" against "a"
    // the prefix is 1 and the suffix must stay 0; a suffix of 1 would put bEnd before the prefix
    // and wrap the unsigned m.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix
           && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;

    const size_t aEnd = a.size() - suffix;
    const size_t bEnd = b.size() - suffix;
    const size_t n = aEnd - prefix;
    const size_t m = bEnd - prefix;

    QList<DiffSegment> out;
    pushRange(out, DiffOp::Same, a, 0, prefix);

    if (qint64(n) * qint64(m) <= maxTableCells) {
        // 16-bit counts suffice: under the cell limit the shorter middle has
        // at most 2,000 tokens, and no entry exceeds the shorter length.
        const size_t cols = m + 1;
        // at(i, j) is the length of the longest common subsequence of the middles from i and j
        // onwards. The extra row and column of zeros stand for an exhausted side. Filling from the
        // end lets the walk below go forwards.
        std::vector<std::uint16_t> table((n + 1) * cols, 0);
        const auto at = [&](size_t i, size_t j) -> std::uint16_t & { return table[i * cols + j]; };
        for (size_t i = n; i-- > 0;) {
            for (size_t j = m; j-- > 0;) {
                if (a[prefix + i] == b[prefix + j])
                    at(i, j) = std::uint16_t(at(i + 1, j + 1) + 1);
                else
                    at(i, j) = std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        size_t i = 0;
        size_t j = 0;
        while (i < n && j < m) {
            if (a[prefix + i] == b[prefix + j]) {
                push(out, DiffOp::Same, a[prefix + i]);
                ++i;
                ++j;
            } else if (at(i + 1, j) < at(i, j + 1)) {
                push(out, DiffOp::Added, b[prefix + j]);
                ++j;
            } else {
                // Ties come here, so a replacement lists the removal first: "red" to "blue" has 0
                // on both sides, removes "red", and the rest of b then adds "blue".
                push(out, DiffOp::Removed, a[prefix + i]);
                ++i;
            }
        }
        // The walk stops when one side runs out, so at least one of these two ranges is empty.
        pushRange(out, DiffOp::Removed, a, prefix + i, aEnd);
        pushRange(out, DiffOp::Added, b, prefix + j, bEnd);
    } else {
        pushRange(out, DiffOp::Removed, a, prefix, aEnd);
        pushRange(out, DiffOp::Added, b, prefix, bEnd);
    }

    pushRange(out, DiffOp::Same, a, aEnd, a.size());
    return out;
}

} // namespace tolvi::contents
