#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::plan {

// One row of the outline as the placement sees it.
struct OutlineRow
{
    QString id;
    int depth = 0;
};

// Where a new idea being typed will go: the anchor's last child when `child`
// is on, else its next sibling. While the anchor is itself still being saved
// it has no row, and the previous anchor places the row instead.
struct PendingRow
{
    QString anchorId;
    std::optional<QString> previousAnchorId;
    bool child = false;

    bool operator==(const PendingRow &) const = default;
};

// A position in the list of rows (the index the inserted entry takes) and
// the depth it is indented to.
struct RowPlace
{
    int position = 0;
    int depth = 1;

    bool operator==(const RowPlace &) const = default;
};

// After the anchor's row and its visible subtree (or the previous anchor's,
// when the anchor has none; after the last row when neither has one). The
// depth is the anchor's, one deeper for a child; the previous anchor's when
// only it has a row; 1 when neither has.
RowPlace pendingRowPlace(const QList<OutlineRow> &rows, const PendingRow &pending);
// The ghost ideas' chips: placed as a pending child row of their parent.
RowPlace ghostChipsPlace(const QList<OutlineRow> &rows, const QString &parentId);

// The outline's entries in order: the rows, the pending row and the ghost
// chips where they are placed; the pending row first when both fall on one
// position.
struct OutlineEntry
{
    enum Kind { Idea, Pending, Ghosts };
    Kind kind = Idea;
    int row = -1; // the index into the rows, for an idea
    int depth = 0;

    bool operator==(const OutlineEntry &) const = default;
};
QList<OutlineEntry> outlineEntries(const QList<OutlineRow> &rows, const std::optional<PendingRow> &pending,
                                   const std::optional<QString> &ghostParentId);

} // namespace tolvi::plan
