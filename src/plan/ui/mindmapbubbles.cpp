#include "mindmapbubbles.h"

#include "ghostideasbar.h"
#include "mindmapactions.h"
#include "mindmapcover.h"
#include "mindmapui_p.h"
#include "nodedroptarget.h"

#include "common/providers.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QStyleOptionGraphicsItem>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tolvi::plan {

using format::MindMapNode;
using namespace plan::ui;

namespace {

constexpr qreal padX = 12;
constexpr qreal padY = 10;
constexpr qreal radius = 14;
// Below this height on screen, in pixels, a letter x cannot be read.
constexpr qreal unreadableXHeight = 3;
// How far a bubble's drawing may reach past its box: the selected border,
// the drop highlight's ring and their antialiasing at the smallest zoom.
constexpr qreal reach = 8;
// How far inside a bubble's outline its fill surely hides what lies
// beneath: a device pixel and a half at the smallest zoom.
constexpr qreal hidingMargin = 1.5 / bubbles::minZoom;

QFont rootFont() { return shell::interFont(16, QFont::DemiBold); }
QFont ideaFont() { return shell::interFont(13); }

// Where a bubble's box sits around its centre, by the kind of idea.
QRectF boxFor(const QPointF &centre, bool root, qreal height)
{
    if (root)
        return QRectF(centre.x() - 100, centre.y() - 40, 200, height);
    return QRectF(centre.x() - 70, centre.y() - 28, 140, height);
}

// A glyph run with only the glyphs that `keep` accepts, by their place;
// empty when none is left.
QGlyphRun glyphsWhere(const QGlyphRun &run, QPointF at, qreal lineTop, qreal lineHeight,
                      const std::function<bool(const QRectF &)> &keep)
{
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    const QList<QPointF> advances = run.rawFont().advancesForGlyphIndexes(indexes);
    QList<quint32> keptIndexes;
    QList<QPointF> keptPositions;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        // The advance box of the glyph over the line's whole height, with
        // room for a glyph's ink to stand a little outside it.
        const qreal x = at.x() + positions[i].x();
        const QRectF ink(x - 3, lineTop - 2, advances.value(i).x() + 6, lineHeight + 4);
        if (keep(ink)) {
            keptIndexes.append(indexes[i]);
            keptPositions.append(positions[i]);
        }
    }
    if (keptIndexes.size() == indexes.size())
        return run;
    QGlyphRun kept;
    if (keptIndexes.isEmpty())
        return kept;
    kept.setRawFont(run.rawFont());
    kept.setFlags(run.flags());
    kept.setGlyphIndexes(keptIndexes);
    kept.setPositions(keptPositions);
    return kept;
}

} // namespace

// A bubble's fill and outline, drawn once for each device scale and quarter
// of a device pixel it lands on, then copied: flattening and stroking the
// rounded outline of 1,600 bubbles was more than half of a frame, and a copy
// blends only the pixels that show.
class BubbleSprites
{
public:
    struct Look
    {
        QSizeF size;
        QColor fill;
        QColor pen;
        qreal penWidth;
    };

    // Draws `look` with its box's top left at the device point `corner`,
    // copying only the pixels of `shown` (device pixels) that it covers.
    void draw(QPainter &painter, const Look &look, QPointF corner, qreal scaleX, qreal scaleY, const QRect &shown)
    {
        const int phaseX = int(std::lround((corner.x() - std::floor(corner.x())) * 4));
        const int phaseY = int(std::lround((corner.y() - std::floor(corner.y())) * 4));
        const QPoint whole(int(std::floor(corner.x())) + phaseX / 4, int(std::floor(corner.y())) + phaseY / 4);
        const Key key{look.size.width(), look.size.height(), look.fill.rgba(), look.pen.rgba(), look.penWidth,
                      scaleX, scaleY, phaseX % 4, phaseY % 4};
        auto found = m_images.constFind(key);
        if (found == m_images.cend()) {
            // A few scales' worth at most: a zoom in progress makes a new
            // scale each frame.
            if (m_bytes > mostBytes) {
                m_images.clear();
                m_bytes = 0;
            }
            found = m_images.insert(key, render(look, scaleX, scaleY, key.phaseX / 4.0, key.phaseY / 4.0));
            m_bytes += found->sizeInBytes();
        }
        const QImage &image = *found;
        const QPoint origin = whole - QPoint(pad(look, scaleX), pad(look, scaleX));
        const QRect target = QRect(origin, image.size()).intersected(shown);
        if (!target.isEmpty())
            painter.drawImage(target.topLeft(), image, target.translated(-origin));
    }

private:
    struct Key
    {
        qreal width, height;
        QRgb fill, pen;
        qreal penWidth, scaleX, scaleY;
        int phaseX, phaseY;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &k, size_t seed = 0)
    {
        return qHashMulti(seed, k.width, k.height, k.fill, k.pen, k.penWidth, k.scaleX, k.scaleY, k.phaseX, k.phaseY);
    }

    static int pad(const Look &look, qreal scale) { return int(std::ceil(look.penWidth * scale / 2)) + 2; }

    static QImage render(const Look &look, qreal scaleX, qreal scaleY, qreal phaseX, qreal phaseY)
    {
        const int p = pad(look, scaleX);
        QImage image(int(std::ceil(look.size.width() * scaleX)) + 2 * p + 1,
                     int(std::ceil(look.size.height() * scaleY)) + 2 * p + 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(p + phaseX, p + phaseY);
        painter.scale(scaleX, scaleY);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), look.size), radius, radius);
        painter.setBrush(look.fill);
        painter.setPen(QPen(look.pen, look.penWidth));
        painter.drawPath(path);
        return image;
    }

    static constexpr qsizetype mostBytes = 24 << 20;
    QHash<Key, QImage> m_images;
    qsizetype m_bytes = 0;
};

// Every edge in one item: 2,000 separate line items cost more to index than
// one painter pass over the list. Where the bubbles hide a line (mostly its
// two ends), that part is not drawn.
class EdgeItem : public QGraphicsItem
{
public:
    EdgeItem(MindMapBubbles *owner, QList<QLineF> edges) : m_owner(owner), m_edges(std::move(edges))
    {
        for (const QLineF &e : m_edges)
            m_bounds = m_bounds.united(QRectF(e.p1(), e.p2()).normalized());
        m_bounds.adjust(-1, -1, 1, 1);
        m_shown = m_edges;
        setZValue(-1);
    }
    QRectF boundingRect() const override { return m_bounds; }
    void uncover(const MindMapCover &cover)
    {
        m_shown.clear();
        for (const QLineF &e : std::as_const(m_edges))
            m_shown.append(cover.shownPieces(e));
        update();
    }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(shell::tolviColor(shell::TolviThemeX::colors().line), penWidth));
        // Below a device pixel Qt draws a line by stepping from its start,
        // so a piece would not lie exactly on its whole line's pixels. Above
        // it the pen reaches at most 2.4 px past the line, inside the margin
        // where the bubbles surely hide it.
        const bool thin = penWidth * painter->deviceTransform().m11() <= 1.05;
        painter->drawLines(m_owner->drawsCoveredParts() || thin ? m_edges : m_shown);
    }

private:
    static constexpr qreal penWidth = 1.2;
    MindMapBubbles *m_owner;
    QList<QLineF> m_edges;
    QList<QLineF> m_shown;
    QRectF m_bounds;
};

// One idea's bubble: its gestures, its drag and the drops it takes.
class BubbleItem : public QGraphicsObject
{
public:
    BubbleItem(MindMapBubbles *owner, const MindMapNode &idea, QPointF centre, bool root)
        : m_owner(owner), m_id(idea.id), m_text(idea.text), m_root(root)
    {
        setObjectName(QStringLiteral("mm.bubble.") + m_id);
        if (!m_root)
            setProperty("dragKey", QStringLiteral("mm.dragBubble.") + m_id);
        const QFont font = m_root ? rootFont() : ideaFont();
        const qreal width = m_root ? 200 : 140;
        m_lines = elidedLines(m_text, font, width - 2 * padX, m_root ? 10 : 6);
        const qreal height = std::max<qreal>(m_root ? 80 : 56,
                                             QFontMetricsF(font).lineSpacing() * m_lines.size() + 2 * padY);
        m_box = boxFor(centre, m_root, height);
        m_path.addRoundedRect(m_box, radius, radius);
        // Shaped once, into glyphs that any zoom draws as they are: a
        // 2,000-idea map repaints its bubbles on each pan and zoom, and a
        // fresh layout per line per frame was most of the frame (a static
        // text is laid out again for every new scale). The metrics are kept
        // too: a font and its metrics made at each paint cost a tenth of a
        // frame over 1,600 bubbles.
        const QFontMetricsF metrics(font);
        const qreal spacing = metrics.lineSpacing();
        m_xHeight = metrics.xHeight();
        qreal y = m_box.top() + (m_box.height() - spacing * m_lines.size()) / 2;
        for (const QString &line : m_lines) {
            QTextLayout layout(line, font);
            layout.beginLayout();
            QTextLine shaped = layout.createLine();
            shaped.setLineWidth(1e6);
            layout.endLayout();
            const qreal lineWidth = shaped.naturalTextWidth();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            m_shaped.append({runs, runs, QPointF(m_box.left() + padX + (width - 2 * padX - lineWidth) / 2, y),
                             lineWidth, spacing, true});
            y += spacing;
        }
        // What a test or a screen reader reads off the item.
        setProperty("box", m_box);
        setProperty("shownLines", m_lines);
        setProperty("ideaText", m_text);
        setAcceptHoverEvents(true);
        setAcceptDrops(true);
        setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
        m_longPress.setSingleShot(true);
        m_longPress.setInterval(MindMapBubbles::longPressMs);
        QObject::connect(&m_longPress, &QTimer::timeout, this, [this] {
            m_longPressed = true;
            m_owner->openActions(m_id);
        });
    }

    const QString &id() const { return m_id; }
    const QString &text() const { return m_text; }
    const QStringList &lines() const { return m_lines; }
    const QRectF &box() const { return m_box; }
    bool isSelected() const { return m_selected; }
    bool isHighlighted() const { return m_highlight; }
    bool isDraggable() const { return !m_root; }
    void setSelectedIdea(bool selected)
    {
        if (selected != m_selected) {
            m_selected = selected;
            setProperty("selectedIdea", selected);
            update();
        }
    }
    // Faded while it is being dragged; the pictures of a drag show it so.
    void setDragging(bool dragging)
    {
        setOpacity(dragging ? 0.4 : 1.0);
        setProperty("faded", dragging);
    }
    void setHighlighted(bool on)
    {
        if (on != m_highlight) {
            m_highlight = on;
            setProperty("dropHighlight", on);
            update();
        }
    }

    QRectF boundingRect() const override { return m_box.adjusted(-4, -4, 4, 4); }

    // Finds what the bubbles above leave of this one: its fill and outline
    // are copied only within that, and glyphs wholly under them are left out.
    void uncover(const MindMapCover &cover, int index)
    {
        const QRectF reaching = m_box.adjusted(-reach, -reach, reach, reach);
        m_shownBounds = cover.shownBounds(index, reaching).intersected(reaching);
        const auto keep = [&](const QRectF &ink) { return cover.shows(index, ink); };
        for (ShapedLine &line : m_shaped) {
            line.shows = !m_shownBounds.isEmpty() && keep(QRectF(line.at, QSizeF(line.width, line.height)));
            line.shownRuns.clear();
            if (!line.shows)
                continue;
            for (const QGlyphRun &run : std::as_const(line.runs))
                if (QGlyphRun kept = glyphsWhere(run, line.at, line.at.y(), line.height, keep); !kept.isEmpty())
                    line.shownRuns.append(kept);
        }
    }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const auto &colors = shell::TolviThemeX::colors();
        const bool whole = m_owner->drawsCoveredParts();
        if (!whole && m_shownBounds.isEmpty())
            return;
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor fill = shell::tolviColor(m_root ? colors.ink : colors.surface);
        const QPen pen = m_selected ? QPen(shell::tolviColor(colors.accent), 2.5) : QPen(shell::tolviColor(colors.line), 1);
        const QTransform toDevice = painter->deviceTransform();
        if (toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m22() > 0) {
            // In device pixels for the copy, then back for the text.
            const QTransform world = painter->worldTransform();
            const QRectF within = whole ? m_box.adjusted(-reach, -reach, reach, reach) : m_shownBounds;
            painter->setWorldTransform(toDevice.inverted() * world);
            m_owner->sprites().draw(*painter, {m_box.size(), fill, pen.color(), pen.widthF()},
                                    toDevice.map(m_box.topLeft()), toDevice.m11(), toDevice.m22(),
                                    toDevice.mapRect(within).toAlignedRect());
            painter->setWorldTransform(world);
        } else {
            // Filled and outlined in one pass over the path.
            painter->setBrush(fill);
            painter->setPen(pen);
            painter->drawPath(m_path);
        }
        painter->setBrush(Qt::NoBrush);
        const QColor ink = shell::tolviColor(m_root ? colors.background : colors.ink);
        // Zoomed out until its letters are a few pixels high, a line of text
        // cannot be read and shows as a bar of its length: the glyphs of
        // 2,000 bubbles drawn afresh at each new zoom were most of a frame.
        const qreal shownHeight =
            m_xHeight * QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
        if (shownHeight < unreadableXHeight) {
            QColor bar = ink;
            bar.setAlphaF(0.45f);
            for (const ShapedLine &line : std::as_const(m_shaped))
                if (whole || line.shows)
                    painter->fillRect(QRectF(line.at.x(), line.at.y() + (line.height - m_xHeight) / 2,
                                             line.width, m_xHeight),
                                      bar);
        } else {
            painter->setPen(ink);
            for (const ShapedLine &line : std::as_const(m_shaped))
                for (const QGlyphRun &run : whole ? line.runs : line.shownRuns)
                    painter->drawGlyphRun(line.at, run);
        }
        if (m_highlight) {
            painter->setPen(QPen(shell::tolviColor(colors.accent), 2.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(m_box.adjusted(-3, -3, 3, 3), radius + 3, radius + 3);
        }
    }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override
    {
        // A faded bubble lets the ones beneath it show through.
        if (change == ItemOpacityHasChanged)
            m_owner->uncover();
        return QGraphicsObject::itemChange(change, value);
    }
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            event->accept();
            m_owner->openActions(m_id);
            return;
        }
        m_pressAt = event->pos();
        m_pressScreen = event->screenPos();
        m_moved = false;
        m_longPressed = false;
        m_longPress.start();
        event->accept();
    }
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || m_moved)
            return;
        if ((event->screenPos() - m_pressScreen).manhattanLength() < QApplication::startDragDistance())
            return;
        m_moved = true;
        m_longPress.stop();
        if (!isDraggable() || m_longPressed)
            return;
        QPointer<BubbleItem> self(this);
        QWidget *source = m_owner->viewer()->viewport();
        const QPoint hotSpot = (m_pressAt - m_box.topLeft()).toPoint();
        setDragging(true);
        startIdeaDrag(source, m_id, m_text, hotSpot);
        if (self)
            setDragging(false);
    }
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override
    {
        m_longPress.stop();
        if (event->button() == Qt::LeftButton && !m_moved && !m_longPressed)
            m_owner->selectIdea(m_id);
    }
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_longPress.stop();
        m_longPressed = true; // the release that follows is no tap
        m_owner->editText(m_id);
    }
    void hoverEnterEvent(QGraphicsSceneHoverEvent *) override { m_owner->hovered(this); }
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *) override { m_owner->unhovered(this); }

    void dragEnterEvent(QGraphicsSceneDragDropEvent *event) override
    {
        event->setAccepted(ideaIdFrom(event->mimeData()).has_value());
        if (event->isAccepted())
            dragMoveEvent(event);
    }
    void dragMoveEvent(QGraphicsSceneDragDropEvent *event) override
    {
        const bool allowed = allows(event->mimeData());
        setHighlighted(allowed);
        event->setAccepted(allowed);
    }
    void dragLeaveEvent(QGraphicsSceneDragDropEvent *) override { setHighlighted(false); }
    void dropEvent(QGraphicsSceneDragDropEvent *event) override
    {
        setHighlighted(false);
        if (!allows(event->mimeData())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        dropIdea(m_owner, *ideaIdFrom(event->mimeData()), m_id, Drop::Inside);
    }

private:
    bool allows(const QMimeData *mime) const
    {
        const std::optional<QString> dragged = ideaIdFrom(mime);
        const std::optional<MindMapNode> &root = m_owner->state().root;
        return dragged && root && dropAllowed(*root, *dragged, m_id, Drop::Inside);
    }

    MindMapBubbles *m_owner;
    QString m_id;
    QString m_text;
    bool m_root;
    QStringList m_lines;
    struct ShapedLine
    {
        QList<QGlyphRun> runs;
        // The glyphs not wholly under the bubbles above.
        QList<QGlyphRun> shownRuns;
        // The line's top left.
        QPointF at;
        qreal width = 0;
        qreal height = 0;
        bool shows = true;
    };
    QList<ShapedLine> m_shaped;
    qreal m_xHeight = 0;
    QRectF m_box;
    // The part of the box and its reach that the bubbles above leave.
    QRectF m_shownBounds;
    QPainterPath m_path;
    bool m_selected = false;
    bool m_highlight = false;
    QPointF m_pressAt;
    QPointF m_pressScreen;
    bool m_moved = false;
    bool m_longPressed = false;
    QTimer m_longPress;
};

namespace {

// A proposed idea at its place in the ring: the ghost chip, 160 wide.
class GhostBubbleItem : public QGraphicsObject
{
public:
    GhostBubbleItem(MindMapAddPtr item, QPointF centre) : m_item(std::move(item))
    {
        setObjectName(QStringLiteral("mm.ghost.") + m_item->id);
        setToolTip(m_item->text);
        m_box = QRectF(centre.x() - 80, centre.y() - 28, 160, GhostIdeaChip::heightFor(*m_item, 160, 24));
        setProperty("box", m_box);
    }
    QRectF boundingRect() const override { return m_box.adjusted(-1, -1, 1, 1); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        GhostIdeaChip::paint(*painter, m_box, *m_item, 24, true);
    }

private:
    MindMapAddPtr m_item;
    QRectF m_box;
};

QCoro::Task<void> editIdea(QPointer<QWidget> view, QString ideaId, QString text, QString title, QString label,
                           QString button, shell::PromptOptions options)
{
    options.initial = text;
    auto asking = shell::promptText(view, title, label, button, options);
    const std::optional<QString> answer = co_await asking;
    if (!answer || !stillShown(view))
        co_return;
    auto editing = Providers::of(view)->get<MindMapCubit>().editText(ideaId, *answer);
    co_await editing;
}

} // namespace

CenteredViewer::CenteredViewer(QWidget *parent) : QGraphicsView(parent)
{
    setObjectName(QStringLiteral("mm.bubbles"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing);
    setRenderHint(QPainter::TextAntialiasing);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    // Every item sets the pen and brush it draws with and puts back the
    // transform it changes (the ghost chips save their own state): saving
    // the painter around each of 1,600 bubbles was a twentieth of a frame.
    setOptimizationFlag(QGraphicsView::DontSavePainterState);
    setAcceptDrops(true);
    setBackgroundBrush(shell::tolviColor(shell::TolviThemeX::colors(parent).background));
    m_content = QRectF(bubbles::canvasCentre.x() - bubbles::boxWidth / 2, bubbles::canvasCentre.y() - bubbles::boxHeight / 2,
                       bubbles::boxWidth, bubbles::boxHeight);
}

void CenteredViewer::changeEvent(QEvent *event)
{
    // A theme change arrives as a palette change: the paper follows it.
    if (event->type() == QEvent::PaletteChange)
        setBackgroundBrush(shell::tolviColor(shell::TolviThemeX::colors(this).background));
    QGraphicsView::changeEvent(event);
}

void CenteredViewer::updateSceneRect()
{
    const QRectF canvas(0, 0, bubbles::canvasSize, bubbles::canvasSize);
    const double beyond = bubbles::panBeyond;
    setSceneRect(canvas.united(m_content).adjusted(-beyond, -beyond, beyond, beyond));
}

void CenteredViewer::setContent(const QRectF &content)
{
    // A changed tree keeps the pan and zoom: the point in the middle stays.
    const bool fitted = m_lastSize.isValid();
    const QPointF middle = centre();
    m_content = content;
    updateSceneRect();
    if (fitted)
        centerOn(middle);
}

double CenteredViewer::zoom() const
{
    return transform().m11();
}

QPointF CenteredViewer::centre() const
{
    return mapToScene(viewport()->rect().center());
}

void CenteredViewer::fit()
{
    const double s = bubbles::fitScale(QSizeF(viewport()->size()), m_content);
    setTransform(QTransform::fromScale(s, s));
    updateSceneRect();
    centerOn(m_content.center());
}

void CenteredViewer::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (viewport()->size() != m_lastSize) {
        m_lastSize = viewport()->size();
        fit();
    }
}

void CenteredViewer::wheelEvent(QWheelEvent *event)
{
    const double now = zoom();
    const double wanted = std::clamp(now * std::pow(1.0015, event->angleDelta().y()), bubbles::minZoom, bubbles::maxZoom);
    if (wanted != now)
        scale(wanted / now, wanted / now);
    event->accept();
}

MindMapBubbles::MindMapBubbles(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mm.bubbleView"));
    m_scene = new QGraphicsScene(this);
    // Items are placed once per state; an index only slows their insertion.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    m_viewer = new CenteredViewer(this);
    m_viewer->setScene(m_scene);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_viewer);
    m_tooltip = new QTimer(this);
    m_tooltip->setSingleShot(true);
    m_tooltip->setInterval(tooltipDelayMs);
    connect(m_tooltip, &QTimer::timeout, this, [this] {
        if (!m_hovered)
            return;
        const QPoint at = m_viewer->mapFromScene(m_hovered->sceneBoundingRect().center());
        QToolTip::showText(m_viewer->viewport()->mapToGlobal(at), m_hovered->text(), m_viewer->viewport());
    });
}

MindMapBubbles::~MindMapBubbles() = default;

BubbleSprites &MindMapBubbles::sprites()
{
    if (!m_sprites)
        m_sprites = std::make_unique<BubbleSprites>();
    return *m_sprites;
}

void MindMapBubbles::setState(const MindMapState &state, std::optional<GhostIdeas> ghosts)
{
    std::optional<MindMapNode> tree = state.root;
    if (tree && ghosts)
        tree = ghosts->withGhosts(*tree);
    m_state = state;
    m_ghosts = std::move(ghosts);
    if (tree == m_tree && !m_items.isEmpty()) {
        restyle();
        return;
    }
    m_tree = std::move(tree);
    rebuild();
}

void MindMapBubbles::rebuild()
{
    m_hovered = nullptr;
    m_tooltip->stop();
    // Deferred: the bubble whose own gesture led here is still in its handler.
    for (QGraphicsObject *item : std::as_const(m_items)) {
        m_scene->removeItem(item);
        item->deleteLater();
    }
    m_items.clear();
    m_order.clear();
    if (m_edges) {
        m_scene->removeItem(m_edges);
        delete m_edges;
        m_edges = nullptr;
    }
    m_layout = m_tree ? bubbles::layout(*m_tree) : bubbles::Layout{};
    if (!m_tree) {
        m_viewer->setContent(QRectF(bubbles::canvasCentre.x() - bubbles::boxWidth / 2,
                                    bubbles::canvasCentre.y() - bubbles::boxHeight / 2, bubbles::boxWidth,
                                    bubbles::boxHeight));
        return;
    }
    m_edges = new EdgeItem(this, m_layout.edges);
    m_scene->addItem(m_edges);
    qreal z = 0;
    for (const auto &[node, depth] : m_tree->flatten()) {
        const QPointF centre = m_layout.centres.value(node.id);
        QGraphicsObject *item = nullptr;
        if (MindMapAddPtr ghost = m_ghosts ? m_ghosts->itemForNode(node.id) : nullptr) {
            item = new GhostBubbleItem(ghost, centre);
            m_items.insert(QStringLiteral("mm.ghost.") + ghost->id, item);
        } else {
            item = new BubbleItem(this, node, centre, depth == 0);
            m_items.insert(item->objectName(), item);
        }
        item->setZValue(z++);
        m_scene->addItem(item);
        m_order.append(item);
    }
    m_viewer->setContent(m_layout.content);
    restyle();
    uncover();
}

void MindMapBubbles::uncover()
{
    QList<QRectF> boxes;
    QList<bool> opaque;
    const auto &colors = shell::TolviThemeX::colors();
    const bool fillsHide = shell::tolviColor(colors.surface).alpha() == 255 && shell::tolviColor(colors.ink).alpha() == 255;
    for (QGraphicsObject *item : std::as_const(m_order)) {
        auto *bubble = dynamic_cast<BubbleItem *>(item);
        boxes.append(item->property("box").toRectF());
        opaque.append(bubble && fillsHide && bubble->opacity() == 1.0);
    }
    const MindMapCover cover(boxes, opaque, radius, hidingMargin);
    for (int i = 0; i < m_order.size(); ++i)
        if (auto *bubble = dynamic_cast<BubbleItem *>(m_order[i]))
            bubble->uncover(cover, i);
    if (m_edges)
        m_edges->uncover(cover);
    m_scene->update();
}

void MindMapBubbles::setDrawsCoveredParts(bool whole)
{
    m_drawsCoveredParts = whole;
    m_scene->update();
}

void MindMapBubbles::restyle()
{
    for (QGraphicsObject *item : std::as_const(m_items))
        if (auto *bubble = dynamic_cast<BubbleItem *>(item))
            bubble->setSelectedIdea(m_state.selected == bubble->id());
}

QGraphicsObject *MindMapBubbles::bubble(const QString &key) const
{
    return m_items.value(key);
}

void MindMapBubbles::hovered(BubbleItem *item)
{
    m_hovered = item;
    m_tooltip->start();
}

void MindMapBubbles::unhovered(BubbleItem *item)
{
    if (m_hovered != item)
        return;
    m_hovered = nullptr;
    m_tooltip->stop();
    QToolTip::hideText();
}

void MindMapBubbles::selectIdea(const QString &ideaId)
{
    if (Providers *providers = Providers::of(this))
        providers->get<MindMapCubit>().select(ideaId);
}

void MindMapBubbles::openActions(const QString &ideaId)
{
    if (!m_state.root)
        return;
    const std::optional<MindMapNode> idea = m_state.root->find(ideaId);
    if (!idea)
        return;
    const MindMapState state = m_state;
    QPointer<QWidget> self(this);
    const MindMapNode node = *idea;
    runAction(this, [self, node, state]() -> QCoro::Task<void> { return showNodeActions(self, node, state); });
}

void MindMapBubbles::editText(const QString &ideaId)
{
    if (!m_state.root)
        return;
    const std::optional<MindMapNode> idea = m_state.root->find(ideaId);
    if (!idea)
        return;
    QPointer<QWidget> self(this);
    const QString id = ideaId, text = idea->text;
    runAction(this, [self, id, text]() -> QCoro::Task<void> {
        return editIdea(self, id, text, QStringLiteral("Edit"), QStringLiteral("Text"), QStringLiteral("Save"), {});
    });
}

} // namespace tolvi::plan
