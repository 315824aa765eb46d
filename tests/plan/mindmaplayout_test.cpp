/*
 * Checks the geometry of the bubble view and the rules for dropping ideas, using plain values and
 * no project. The layout puts the root at 1200, 1200 and every idea 150 further out per level, in
 * the middle of its slice of the circle, and the expected points are worked out from that same
 * formula. The content rectangle it gives is then passed to fitScale. For drops, dropZone turns a
 * pointer position into a zone, and dropAllowed decides whether the dragged idea may land there.
 */
#include "plan/mindmaplayout.h"
#include "plan/nodedrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tolvi;
using namespace tolvi::plan;
using format::MindMapNode;
using namespace Qt::StringLiterals;

namespace {

MindMapNode node(const QString &id, QList<MindMapNode> children = {})
{
    MindMapNode n;
    n.id = id;
    n.text = id;
    n.children = std::move(children);
    return n;
}

// The y axis points down, so an angle of π/2 lies straight below the root. The tolerance absorbs
// rounding in cos and sin. A missing id gives the point 0, 0, which fails the check as well.
void expectAt(const bubbles::Layout &l, const QString &id, double angle, int depth)
{
    SCOPED_TRACE(id.toStdString());
    const QPointF c = l.centres.value(id);
    EXPECT_NEAR(c.x(), 1200 + 150 * depth * std::cos(angle), 1e-9);
    EXPECT_NEAR(c.y(), 1200 + 150 * depth * std::sin(angle), 1e-9);
}

} // namespace

TEST(BubbleLayout, ARootAloneSitsInTheMiddleAndFitsAtFullSize)
{
    const bubbles::Layout l = bubbles::layout(node(u"r"_s));
    EXPECT_EQ(l.centres.size(), 1);
    EXPECT_EQ(l.centres.value(u"r"_s), QPointF(1200, 1200));
    EXPECT_TRUE(l.edges.isEmpty());
    // A box is 160 by 70 around its centre, so it starts at 1200 - 80 = 1120 and 1200 - 35 = 1165.
    EXPECT_EQ(l.content, QRectF(1120, 1165, 160, 70));
    struct Case
    {
        QSizeF available;
        double scale;
    };
    // The content needs 32 more each way than its 160 by 70, hence 192 by 102 for full size. The
    // tighter direction sets the scale, which stays between 0.5 and 1: 90 of 192 would be about
    // 0.47 and is raised to 0.5.
    const Case cases[] = {
        {{192, 102}, 1.0}, {{1000, 800}, 1.0}, {{191, 102}, 191.0 / 192}, {{192, 80}, 80.0 / 102},
        {{90, 50}, 0.5},   {{10, 10}, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.available.width());
        EXPECT_DOUBLE_EQ(bubbles::fitScale(c.available, l.content), c.scale);
    }
}

TEST(BubbleLayout, SlicesFollowTheLeafCounts)
{
    // Three children, the first with two: leaves 2, 1, 1.
    const MindMapNode tree = node(u"r"_s, {node(u"a"_s, {node(u"a1"_s), node(u"a2"_s)}), node(u"b"_s), node(u"c"_s)});
    // Four leaves get a quarter of the circle each. The idea a has two of them and takes 0 to π, b
    // takes π to 3π/2 and c the rest. Within a, a1 has 0 to π/2, so its middle is π/4.
    const bubbles::Layout l = bubbles::layout(tree);
    const double pi = std::numbers::pi;
    expectAt(l, u"a"_s, pi / 2, 1); // the half circle 0..π: straight below
    EXPECT_NEAR(l.centres.value(u"a"_s).x(), 1200, 1e-9);
    EXPECT_NEAR(l.centres.value(u"a"_s).y(), 1350, 1e-9);
    expectAt(l, u"a1"_s, pi / 4, 2);
    expectAt(l, u"a2"_s, 3 * pi / 4, 2);
    expectAt(l, u"b"_s, 5 * pi / 4, 1);
    expectAt(l, u"c"_s, 7 * pi / 4, 1);
    // Every idea but the root has one edge from its parent. They come depth first, so the edge
    // from a to a1 follows the one from the root to a.
    ASSERT_EQ(l.edges.size(), 5);
    EXPECT_EQ(l.edges[0].p1(), QPointF(1200, 1200));
    EXPECT_EQ(l.edges[1].p1(), l.centres.value(u"a"_s));
    EXPECT_EQ(l.edges[1].p2(), l.centres.value(u"a1"_s));
    // The content covers every box.
    for (const QPointF &c : l.centres)
        EXPECT_TRUE(l.content.contains(QRectF(c.x() - 80, c.y() - 35, 160, 70)));
}

TEST(BubbleLayout, AChainAsDeepAsTheFileAllowsGrowsPastTheCanvas)
{
    // 127 nested ideas: each level is an object and a "children" list, and
    // the JSON reader takes 256 levels.
    MindMapNode chain = node(u"n126"_s);
    // Built from the inside out: n125 is wrapped around n126 first, and n0 ends up as the root.
    for (int i = 125; i >= 0; --i)
        chain = node(u"n"_s + QString::number(i), {chain});
    const bubbles::Layout l = bubbles::layout(chain);
    EXPECT_EQ(l.centres.size(), 127);
    // A single child takes the whole circle: its middle angle is π.
    EXPECT_NEAR(l.centres.value(u"n126"_s).x(), 1200 - 150 * 126, 1e-6);
    // The last centre lies at x = 1200 - 18900 = -17700, so the content has to follow the bubbles
    // and not stop at the edge of the canvas.
    EXPECT_GT(l.content.width(), 2400);
    EXPECT_DOUBLE_EQ(bubbles::fitScale(QSizeF(800, 600), l.content), 0.5);
}

TEST(NodeDrop, ZonesByPositionAndMode)
{
    struct Case
    {
        const char *name;
        bool listMode, isRoot;
        double y, height;
        Drop zone;
    };
    // The fraction y / height decides. Exactly 0.25 and 0.75 still count as Inside. The root can
    // have no siblings, so its whole row is Inside, and a row of height 0 has no fraction to go by
    // and is Inside too.
    const Case cases[] = {
        {"0.24 of the row", true, false, 24, 100, Drop::Before},
        {"0.25 of the row", true, false, 25, 100, Drop::Inside},
        {"0.75 of the row", true, false, 75, 100, Drop::Inside},
        {"0.76 of the row", true, false, 76, 100, Drop::After},
        {"the root's row at its top", true, true, 1, 100, Drop::Inside},
        {"the root's row at its bottom", true, true, 99, 100, Drop::Inside},
        {"a row not laid out", true, false, 0, 0, Drop::Inside},
        {"a bubble at its top", false, false, 1, 100, Drop::Inside},
        {"a bubble at its bottom", false, false, 99, 100, Drop::Inside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dropZone(c.listMode, c.isRoot, c.y, c.height), c.zone);
    }
}

TEST(NodeDrop, WhatAnIdeaMayDropOn)
{
    // r(p(d(d1(d2)), s), q)
    const MindMapNode tree =
        node(u"r"_s, {node(u"p"_s, {node(u"d"_s, {node(u"d1"_s, {node(u"d2"_s)})}), node(u"s"_s)}), node(u"q"_s)});
    // The dragged idea is d in every case. Dropping it into p changes nothing, as p is already its
    // parent, but before or after p makes it a sibling of p, which is a real move.
    struct Case
    {
        const char *name;
        QString target;
        Drop zone;
        bool allowed;
    };
    const Case cases[] = {
        {"onto itself", u"d"_s, Drop::Inside, false},
        {"before itself", u"d"_s, Drop::Before, false},
        {"onto its child", u"d1"_s, Drop::Inside, false},
        {"after a deeper descendant", u"d2"_s, Drop::After, false},
        {"into its current parent", u"p"_s, Drop::Inside, false},
        {"on the parent's top quarter", u"p"_s, Drop::Before, true},
        {"on the parent's bottom quarter", u"p"_s, Drop::After, true},
        {"into a sibling", u"s"_s, Drop::Inside, true},
        {"into the root", u"r"_s, Drop::Inside, true},
        {"into another branch", u"q"_s, Drop::Inside, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dropAllowed(tree, u"d"_s, c.target, c.zone), c.allowed);
    }
    // An idea no longer in the tree drops nowhere.
    EXPECT_FALSE(dropAllowed(tree, u"gone"_s, u"q"_s, Drop::Inside));
    // The target q exists and accepts d above, so the refusal comes from the dragged idea alone.
    EXPECT_FALSE(dropAllowed(tree, u"gone"_s, u"q"_s, Drop::After));
}
