/*
 * Checks where the outline inserts its two extra entries, the pending row and the ghost chips,
 * among the visible idea rows. A place is the index of the row to insert before, together with a
 * depth for the indent. The first test covers the pending row's place alone, and the second covers
 * the chips and the merged list that outlineEntries makes from both.
 */
#include "plan/outlineplacement.h"

#include <gtest/gtest.h>

using namespace tolvi::plan;
using namespace Qt::StringLiterals;

namespace {

// Root(A(A1(A1x)),B,C): every row visible.
const QList<OutlineRow> rows = {
    {u"root"_s, 0}, {u"a"_s, 1}, {u"a1"_s, 2}, {u"a1x"_s, 3}, {u"b"_s, 1}, {u"c"_s, 1},
};

} // namespace

TEST(OutlinePlacement, PendingRowAfterItsAnchorAndTheAnchorsVisibleSubtree)
{
    struct Case
    {
        const char *name;
        PendingRow pending;
        RowPlace place;
    };
    // The idea a is row 1 at depth 1. Rows 2 and 3 are deeper and belong to its subtree, and b at
    // row 4 ends it, so a sibling goes to 4 at depth 1 and a child to 4 at depth 2.
    const Case cases[] = {
        {"anchor found, sibling: after its subtree, at its depth", {u"a"_s, std::nullopt, false}, {4, 1}},
        {"anchor found, child: after its subtree, one deeper", {u"a"_s, std::nullopt, true}, {4, 2}},
        {"a leaf anchor, sibling", {u"b"_s, std::nullopt, false}, {5, 1}},
        {"the root as anchor, child: the end of the list at depth 1", {u"root"_s, std::nullopt, true}, {6, 1}},
        {"a deep leaf's subtree is itself", {u"a1x"_s, std::nullopt, false}, {4, 3}},
        {"only the previous anchor found: after it, at its depth", {u"saving"_s, u"a1"_s, false}, {4, 2}},
        {"only the previous anchor found, child flag on: still its depth", {u"saving"_s, u"a1"_s, true}, {4, 2}},
        {"the anchor wins over the previous anchor", {u"b"_s, u"a"_s, false}, {5, 1}},
        {"neither found: after the last row at depth 1", {u"x"_s, u"y"_s, true}, {6, 1}},
        {"neither found, no previous anchor", {u"x"_s, std::nullopt, false}, {6, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pendingRowPlace(rows, c.pending), c.place) << c.name;
    EXPECT_EQ(pendingRowPlace({}, PendingRow{u"x"_s, std::nullopt, true}), (RowPlace{0, 1})) << "no rows at all";
}

TEST(OutlinePlacement, GhostChipsGoUnderTheirParentAndThePendingRowComesFirstWhereTheyMeet)
{
    // Chips sit one level deeper than their parent, and a parent that has no row sends them to the
    // end at depth 1.
    EXPECT_EQ(ghostChipsPlace(rows, u"a"_s), (RowPlace{4, 2}));
    EXPECT_EQ(ghostChipsPlace(rows, u"gone"_s), (RowPlace{6, 1}));

    using E = OutlineEntry;
    // The pending row for A's next child and A's ghosts meet after A's subtree.
    const QList<E> entries = outlineEntries(rows, PendingRow{u"a"_s, std::nullopt, true}, u"a"_s);
    // Each entry has a kind, the index of its row and a depth; the two inserted kinds have no row
    // and carry -1.
    const QList<E> expected = {
        {E::Idea, 0, 0}, {E::Idea, 1, 1}, {E::Idea, 2, 2}, {E::Idea, 3, 3},
        {E::Pending, -1, 2}, {E::Ghosts, -1, 2}, {E::Idea, 4, 1}, {E::Idea, 5, 1},
    };
    EXPECT_EQ(entries, expected);

    // Apart: the ghosts under B, the pending row at the end.
    const QList<E> apart = outlineEntries(rows, PendingRow{u"root"_s, std::nullopt, true}, u"b"_s);
    // Six rows and two extras. The chips follow b as entry 5, which moves c to entry 6 and leaves
    // 7 for the pending row.
    ASSERT_EQ(apart.size(), 8);
    EXPECT_EQ(apart.at(5), (E{E::Ghosts, -1, 2}));
    EXPECT_EQ(apart.at(7), (E{E::Pending, -1, 1}));

    EXPECT_EQ(outlineEntries(rows, std::nullopt, std::nullopt).size(), rows.size());
}
