/*
 * Works out where the outline shows an idea still being typed and the chips of ghost ideas, then
 * weaves both in among the real rows. Subtrees are read from depth alone, so the rows have to come
 * in pre-order. Both places are computed against the original rows, and outlineEntries merges them
 * in one pass, so neither insertion shifts the other.
 */
#include "outlineplacement.h"

namespace tolvi::plan {

namespace {

int rowOf(const QList<OutlineRow> &rows, const QString &id)
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id)
            return i;
    return -1;
}

// Right after the row and every row below it at a greater depth.
int afterSubtree(const QList<OutlineRow> &rows, int found)
{
    // With depths 1, 2, 3, 1 and found 0, end stops at 3, the first row no deeper than the anchor.
    int end = found + 1;
    while (end < rows.size() && rows.at(end).depth > rows.at(found).depth)
        ++end;
    return end;
}

} // namespace

RowPlace pendingRowPlace(const QList<OutlineRow> &rows, const PendingRow &pending)
{
    const int anchor = rowOf(rows, pending.anchorId);
    if (anchor >= 0)
        return {afterSubtree(rows, anchor), rows.at(anchor).depth + (pending.child ? 1 : 0)};
    const int previous = pending.previousAnchorId ? rowOf(rows, *pending.previousAnchorId) : -1;
    if (previous >= 0)
        return {afterSubtree(rows, previous), rows.at(previous).depth};
    return {int(rows.size()), 1};
}

RowPlace ghostChipsPlace(const QList<OutlineRow> &rows, const QString &parentId)
{
    return pendingRowPlace(rows, PendingRow{parentId, std::nullopt, true});
}

QList<OutlineEntry> outlineEntries(const QList<OutlineRow> &rows, const std::optional<PendingRow> &pending,
                                   const std::optional<QString> &ghostParentId)
{
    // Position -1 matches no index in the loop below, so an absent row or ghost group adds
    // nothing.
    const RowPlace pendingAt = pending ? pendingRowPlace(rows, *pending) : RowPlace{-1, 0};
    const RowPlace ghostsAt = ghostParentId ? ghostChipsPlace(rows, *ghostParentId) : RowPlace{-1, 0};
    QList<OutlineEntry> entries;
    entries.reserve(rows.size() + 2);
    // Goes one step past the last row, so a place equal to rows.size() is still reached.
    for (int i = 0; i <= rows.size(); ++i) {
        if (pendingAt.position == i)
            entries.append({OutlineEntry::Pending, -1, pendingAt.depth});
        if (ghostsAt.position == i)
            entries.append({OutlineEntry::Ghosts, -1, ghostsAt.depth});
        if (i < rows.size())
            entries.append({OutlineEntry::Idea, i, rows.at(i).depth});
    }
    return entries;
}

} // namespace tolvi::plan
