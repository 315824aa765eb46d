#pragma once

#include <QLineF>
#include <QList>
#include <QRectF>

#include <vector>

namespace tolvi::plan {

// What still shows of a stack of rounded boxes painted bottom to top. A
// dense map paints each bubble about twenty times over where its neighbours
// overlap; knowing which parts the bubbles above hide lets a frame skip
// them. The inside of an opaque box (its rounded corners and a margin along
// its edges left out) hides whatever lies beneath it. Answers err on the
// side of showing: a part said hidden is hidden at any zoom where `margin`
// spans more than a device pixel; a part said shown may still be hidden.
// Positions are scene pixels.
class MindMapCover
{
public:
    MindMapCover() = default;
    // `boxes` in paint order; `opaque[i]` false for a box that lets what
    // lies beneath show through (a faded or tinted one).
    MindMapCover(const QList<QRectF> &boxes, const QList<bool> &opaque, qreal cornerRadius, qreal margin);

    // Whether any part of `area` is left uncovered by the boxes painted
    // after box `index` (-1: beneath every box).
    bool shows(int index, const QRectF &area) const;
    // The bounding rectangle of what `shows` finds uncovered within `area`
    // (whole cells of the grid, so a little larger); empty when hidden.
    QRectF shownBounds(int index, const QRectF &area) const;
    // The pieces of `line`, drawn beneath every box, that may show. The
    // pen's reach past the line (half its width, its cap and a device pixel
    // of antialiasing) must stay within `margin`.
    QList<QLineF> shownPieces(const QLineF &line) const;

private:
    // The last opaque box whose inside holds the cell whole, -1 for none;
    // outside the grid nothing is covered.
    int topAt(int col, int row) const;
    int colOf(qreal x) const;
    int rowOf(qreal y) const;

    QPointF m_origin;
    qreal m_cell = 4;
    int m_cols = 0;
    int m_rows = 0;
    std::vector<int> m_top;
};

} // namespace tolvi::plan
