#pragma once

#include "format/mindmapnode.h"

#include <QHash>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace tolvi::plan {

// The radial drawing of the mind map, in canvas pixels: the root in the
// middle of a fixed square, each idea on the ring of its depth, in a slice of
// its parent's slice sized by how many leaves it holds.
namespace bubbles {

inline constexpr double canvasSize = 2400;
inline constexpr QPointF canvasCentre{1200, 1200};
inline constexpr double ringStep = 150;
// The box around every centre that the content rectangle covers.
inline constexpr double boxWidth = 160;
inline constexpr double boxHeight = 70;
// The viewer fits with this much to spare around the content, and holds the
// fitted scale between these.
inline constexpr double fitMargin = 16;
inline constexpr double minFitScale = 0.5;
inline constexpr double maxFitScale = 1.0;
// How far the viewer lets the canvas be panned past each edge, and its zoom.
inline constexpr double panBeyond = 400;
inline constexpr double minZoom = 0.3;
inline constexpr double maxZoom = 2.5;

struct Layout
{
    QHash<QString, QPointF> centres;
    // Parent centre to child centre, in pre-order of the children.
    QList<QLineF> edges;
    // The 160 × 70 box around the canvas centre and around every centre.
    QRectF content;
};

// Angles in radians, 0 pointing right and growing clockwise (y points down).
// Collapsed ideas are not the layout's concern: the whole tree is drawn.
Layout layout(const format::MindMapNode &root);

// The scale that fits `content` into `available` with the margin on every
// side, never above 1, then held between 0.5 and 1.
double fitScale(const QSizeF &available, const QRectF &content);

} // namespace bubbles
} // namespace tolvi::plan
