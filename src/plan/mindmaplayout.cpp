/*
 * Places a mind map's ideas on rings around the canvas centre, one ring per depth, and works out
 * the scale that fits the result into a view. Layout first counts the leaves under every idea,
 * then walks down again, giving each child a share of its parent's angle in proportion to its
 * leaves.
 */
#include "mindmaplayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvi::plan::bubbles {

namespace {

QRectF boxAround(const QPointF &centre)
{
    return QRectF(centre.x() - boxWidth / 2, centre.y() - boxHeight / 2, boxWidth, boxHeight);
}

// Leaf counts of every idea, filled bottom-up once, so the walk below is
// linear in the number of ideas rather than quadratic in the depth.
int countLeaves(const format::MindMapNode &node, QHash<const format::MindMapNode *, int> &counts)
{
    int total = 0;
    for (const format::MindMapNode &child : node.children)
        total += countLeaves(child, counts);
    if (node.children.isEmpty())
        total = 1;
    // Keyed by address, so the tree must stay where it is until place has finished.
    counts.insert(&node, total);
    return total;
}

void place(const format::MindMapNode &node, int depth, double start, double end, const QPointF *parent,
           const QHash<const format::MindMapNode *, int> &counts, Layout &out)
{
    QPointF centre = canvasCentre;
    if (depth > 0) {
        // An idea sits in the middle of its sector; the root ignores its sector and takes the
        // centre.
        const double a = (start + end) / 2;
        centre = QPointF(canvasCentre.x() + ringStep * depth * std::cos(a),
                         canvasCentre.y() + ringStep * depth * std::sin(a));
    }
    out.centres.insert(node.id, centre);
    if (parent)
        out.edges.append(QLineF(*parent, centre));
    out.content = out.content.united(boxAround(centre));
    const double total = counts.value(&node, 1);
    double s = start;
    for (const format::MindMapNode &child : node.children) {
        // With children of 3 and 1 leaves, the root's circle splits into 270 and 90 degrees, so
        // they sit at 135 and 315.
        const double e = s + counts.value(&child, 1) * (end - start) / total;
        place(child, depth + 1, s, e, &centre, counts, out);
        s = e;
    }
}

} // namespace

Layout layout(const format::MindMapNode &root)
{
    Layout out;
    out.content = boxAround(canvasCentre);
    QHash<const format::MindMapNode *, int> counts;
    countLeaves(root, counts);
    place(root, 0, 0, 2 * std::numbers::pi, nullptr, counts, out);
    return out;
}

double fitScale(const QSizeF &available, const QRectF &content)
{
    // The tighter side decides. A map too large for the lower limit is held there and overflows
    // the view.
    const double s = std::min({available.width() / (content.width() + 2 * fitMargin),
                               available.height() / (content.height() + 2 * fitMargin), maxFitScale});
    return std::clamp(s, minFitScale, maxFitScale);
}

} // namespace tolvi::plan::bubbles
