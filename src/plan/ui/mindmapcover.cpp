#include "mindmapcover.h"

#include <algorithm>
#include <cmath>

namespace tolvi::plan {

namespace {

// Enough cells for a 4 px grid over any map a writer makes; a sprawling map
// gets coarser cells (and hides a little less) instead of more memory.
constexpr qreal finestCell = 4;
constexpr qsizetype mostCells = 2'000'000;

} // namespace

MindMapCover::MindMapCover(const QList<QRectF> &boxes, const QList<bool> &opaque, qreal cornerRadius, qreal margin)
{
    QRectF bounds;
    for (const QRectF &b : boxes)
        bounds = bounds.united(b);
    if (bounds.isEmpty())
        return;
    m_origin = QPointF(std::floor(bounds.left()), std::floor(bounds.top()));
    m_cell = finestCell;
    while ((bounds.width() / m_cell + 1) * (bounds.height() / m_cell + 1) > mostCells)
        m_cell *= 2;
    m_cols = int(std::ceil((bounds.right() - m_origin.x()) / m_cell)) + 1;
    m_rows = int(std::ceil((bounds.bottom() - m_origin.y()) / m_cell)) + 1;
    m_top.assign(std::size_t(m_cols) * std::size_t(m_rows), -1);
    // Three rectangles inside the rounded box, each at least `margin` from
    // its outline: full width short of the corners, full height short of
    // them, and one inset to where the corners' arcs cross the diagonal.
    const qreal diagonal = cornerRadius * (1 - M_SQRT1_2) + margin;
    for (int i = 0; i < boxes.size(); ++i) {
        if (!opaque.value(i, true))
            continue;
        const QRectF &b = boxes[i];
        const qreal r = std::max(cornerRadius, margin);
        for (const QRectF &inside : {b.adjusted(r, margin, -r, -margin), b.adjusted(margin, r, -margin, -r),
                                     b.adjusted(diagonal, diagonal, -diagonal, -diagonal)}) {
            if (inside.width() <= 0 || inside.height() <= 0)
                continue;
            // Only cells that lie wholly inside.
            const int c0 = std::max(0, int(std::ceil((inside.left() - m_origin.x()) / m_cell)));
            const int c1 = std::min(m_cols, int(std::floor((inside.right() - m_origin.x()) / m_cell)));
            const int r0 = std::max(0, int(std::ceil((inside.top() - m_origin.y()) / m_cell)));
            const int r1 = std::min(m_rows, int(std::floor((inside.bottom() - m_origin.y()) / m_cell)));
            for (int row = r0; row < r1; ++row)
                std::fill(m_top.begin() + qsizetype(row) * m_cols + c0, m_top.begin() + qsizetype(row) * m_cols + c1, i);
        }
    }
}

int MindMapCover::colOf(qreal x) const
{
    return int(std::floor((x - m_origin.x()) / m_cell));
}

int MindMapCover::rowOf(qreal y) const
{
    return int(std::floor((y - m_origin.y()) / m_cell));
}

int MindMapCover::topAt(int col, int row) const
{
    if (col < 0 || row < 0 || col >= m_cols || row >= m_rows)
        return -1;
    return m_top[std::size_t(row) * std::size_t(m_cols) + std::size_t(col)];
}

bool MindMapCover::shows(int index, const QRectF &area) const
{
    const int c0 = colOf(area.left()), c1 = colOf(area.right());
    const int r0 = rowOf(area.top()), r1 = rowOf(area.bottom());
    for (int row = r0; row <= r1; ++row)
        for (int col = c0; col <= c1; ++col)
            if (topAt(col, row) <= index)
                return true;
    return false;
}

QRectF MindMapCover::shownBounds(int index, const QRectF &area) const
{
    const int c0 = colOf(area.left()), c1 = colOf(area.right());
    const int r0 = rowOf(area.top()), r1 = rowOf(area.bottom());
    int left = c1 + 1, right = c0 - 1, top = r1 + 1, bottom = r0 - 1;
    for (int row = r0; row <= r1; ++row)
        for (int col = c0; col <= c1; ++col)
            if (topAt(col, row) <= index) {
                left = std::min(left, col);
                right = std::max(right, col);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
    if (left > right)
        return {};
    return QRectF(m_origin.x() + left * m_cell, m_origin.y() + top * m_cell, (right - left + 1) * m_cell,
                  (bottom - top + 1) * m_cell);
}

QList<QLineF> MindMapCover::shownPieces(const QLineF &line) const
{
    if (m_top.empty() || line.length() <= 0)
        return {line};
    // Where the line crosses the grid: between two crossings it stays in
    // one cell.
    std::vector<qreal> cuts{0, 1};
    const QPointF p = line.p1(), d = line.p2() - line.p1();
    const auto crossings = [&](qreal from, qreal to, qreal origin, qreal start, qreal delta) {
        if (delta == 0)
            return;
        for (qreal k = std::ceil((std::min(from, to) - origin) / m_cell); origin + k * m_cell < std::max(from, to);
             ++k)
            cuts.push_back((origin + k * m_cell - start) / delta);
    };
    crossings(line.x1(), line.x2(), m_origin.x(), p.x(), d.x());
    crossings(line.y1(), line.y2(), m_origin.y(), p.y(), d.y());
    std::sort(cuts.begin(), cuts.end());
    QList<QLineF> pieces;
    qreal from = -1;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const qreal a = cuts[i], b = cuts[i + 1];
        if (b <= a)
            continue;
        const QPointF mid = p + d * ((a + b) / 2);
        const bool hidden = topAt(colOf(mid.x()), rowOf(mid.y())) >= 0;
        if (!hidden && from < 0)
            from = a;
        if (hidden && from >= 0) {
            pieces.append(QLineF(p + d * from, p + d * a));
            from = -1;
        }
    }
    if (from >= 0)
        pieces.append(QLineF(p + d * from, line.p2()));
    return pieces;
}

} // namespace tolvi::plan
