#include "mindmapbubbles.h"

#include "ghostideasbar.h"
#include "mindmapactions.h"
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

QFont rootFont() { return shell::interFont(16, QFont::DemiBold); }
QFont ideaFont() { return shell::interFont(13); }

// Where a bubble's box sits around its centre, by the kind of idea.
QRectF boxFor(const QPointF &centre, bool root, qreal height)
{
    if (root)
        return QRectF(centre.x() - 100, centre.y() - 40, 200, height);
    return QRectF(centre.x() - 70, centre.y() - 28, 140, height);
}

} // namespace

// Every edge in one item: 2,000 separate line items cost more to index than
// one painter pass over the list.
class EdgeItem : public QGraphicsItem
{
public:
    explicit EdgeItem(QList<QLineF> edges) : m_edges(std::move(edges))
    {
        for (const QLineF &e : m_edges)
            m_bounds = m_bounds.united(QRectF(e.p1(), e.p2()).normalized());
        m_bounds.adjust(-1, -1, 1, 1);
        setZValue(-1);
    }
    QRectF boundingRect() const override { return m_bounds; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(shell::tolviColor(shell::TolviThemeX::colors().line), 1.2));
        painter->drawLines(m_edges);
    }

private:
    QList<QLineF> m_edges;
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
        // text is laid out again for every new scale).
        for (const QString &line : m_lines) {
            QTextLayout layout(line, font);
            layout.beginLayout();
            QTextLine shaped = layout.createLine();
            shaped.setLineWidth(1e6);
            layout.endLayout();
            m_shaped.append({layout.glyphRuns(), shaped.naturalTextWidth()});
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

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const auto &colors = shell::TolviThemeX::colors();
        painter->setRenderHint(QPainter::Antialiasing);
        // Filled and outlined in one pass over the path.
        painter->setBrush(shell::tolviColor(m_root ? colors.ink : colors.surface));
        if (m_selected)
            painter->setPen(QPen(shell::tolviColor(colors.accent), 2.5));
        else
            painter->setPen(QPen(shell::tolviColor(colors.line), 1));
        painter->drawPath(m_path);
        painter->setBrush(Qt::NoBrush);
        const QFont font = m_root ? rootFont() : ideaFont();
        const QColor ink = shell::tolviColor(m_root ? colors.background : colors.ink);
        const QFontMetricsF metrics(font);
        const qreal spacing = metrics.lineSpacing();
        qreal y = m_box.top() + (m_box.height() - spacing * m_shaped.size()) / 2;
        const qreal inner = m_box.width() - 2 * padX;
        // Zoomed out until its letters are a few pixels high, a line of text
        // cannot be read and shows as a bar of its length: the glyphs of
        // 2,000 bubbles drawn afresh at each new zoom were most of a frame.
        const qreal shownHeight =
            metrics.xHeight() * QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
        if (shownHeight < unreadableXHeight) {
            QColor bar = ink;
            bar.setAlphaF(0.45f);
            for (const ShapedLine &line : std::as_const(m_shaped)) {
                painter->fillRect(QRectF(m_box.left() + padX + (inner - line.width) / 2,
                                         y + (spacing - metrics.xHeight()) / 2, line.width, metrics.xHeight()),
                                  bar);
                y += spacing;
            }
        } else {
            painter->setPen(ink);
            for (const ShapedLine &line : std::as_const(m_shaped)) {
                const QPointF at(m_box.left() + padX + (inner - line.width) / 2, y);
                for (const QGlyphRun &run : line.runs)
                    painter->drawGlyphRun(at, run);
                y += spacing;
            }
        }
        if (m_highlight) {
            painter->setPen(QPen(shell::tolviColor(colors.accent), 2.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(m_box.adjusted(-3, -3, 3, 3), radius + 3, radius + 3);
        }
    }

protected:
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
        qreal width = 0;
    };
    QList<ShapedLine> m_shaped;
    QRectF m_box;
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
    m_edges = new EdgeItem(m_layout.edges);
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
    }
    m_viewer->setContent(m_layout.content);
    restyle();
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
