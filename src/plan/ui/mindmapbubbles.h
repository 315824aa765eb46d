#pragma once

#include "plan/ai/ghostideas.h"
#include "plan/mindmaplayout.h"
#include "plan/mindmapcubit.h"

#include <QGraphicsView>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QGraphicsObject;
class QGraphicsScene;
class QTimer;

namespace tolvi::plan {

class BubbleItem;
class BubbleSprites;
class EdgeItem;

// The pan-and-zoom viewer of the bubble canvas ("mm.bubbles"). It fits the
// content (scale by bubbles::fitScale, the content's centre in the middle)
// whenever the available size changes, the first showing included; a new
// content rectangle alone keeps the pan and zoom. A drag on the background
// pans, up to 400 px beyond each edge of the canvas; the wheel zooms between
// 0.3 and 2.5.
class CenteredViewer : public QGraphicsView
{
public:
    explicit CenteredViewer(QWidget *parent = nullptr);

    void setContent(const QRectF &content);
    const QRectF &content() const { return m_content; }
    double zoom() const;
    // The scene point in the middle of the viewport.
    QPointF centre() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fit();
    void updateSceneRect();

    QRectF m_content;
    QSize m_lastSize;
};

// The mind map as a radial drawing: the root in the middle of a 2400 px
// square, each idea on the ring of its depth, straight lines to the
// children, and the ghost ideas offered by the AI at their own places. A
// click selects an idea ("mm.bubble." + id), a double click edits its text,
// a long press or a secondary click opens its actions; any idea but the root
// can be dragged onto another to go inside it. The MindMapCubit and the rest
// of the actions' context come from the Providers of the window.
class MindMapBubbles : public QWidget
{
    Q_OBJECT
public:
    explicit MindMapBubbles(QWidget *parent = nullptr);
    ~MindMapBubbles() override;

    // Redraws from the state; ghost ideas join the tree under their idea.
    void setState(const MindMapState &state, std::optional<GhostIdeas> ghosts = std::nullopt);

    CenteredViewer *viewer() const { return m_viewer; }
    const bubbles::Layout &layout() const { return m_layout; }
    // The bubble of an idea ("mm.bubble." + id) or a ghost bubble
    // ("mm.ghost." + item id); null when not drawn.
    QGraphicsObject *bubble(const QString &key) const;
    const MindMapState &state() const { return m_state; }
    // The tree drawn, ghosts included.
    const std::optional<format::MindMapNode> &drawnTree() const { return m_tree; }
    // How long the pointer rests before the whole text shows.
    static constexpr int tooltipDelayMs = 600;
    static constexpr int longPressMs = 500;
    // A frame leaves out what the bubbles above hide; drawing every bubble
    // whole instead gives the same picture, slower (what a check of the
    // two needs).
    void setDrawsCoveredParts(bool whole);
    bool drawsCoveredParts() const { return m_drawsCoveredParts; }

private:
    friend class BubbleItem;
    friend class EdgeItem;
    // Works out again what each bubble and line leaves showing.
    void uncover();
    BubbleSprites &sprites();
    void rebuild();
    void restyle();
    void hovered(BubbleItem *item);
    void unhovered(BubbleItem *item);
    void openActions(const QString &ideaId);
    void editText(const QString &ideaId);
    void selectIdea(const QString &ideaId);

    CenteredViewer *m_viewer;
    QGraphicsScene *m_scene;
    EdgeItem *m_edges = nullptr;
    QHash<QString, QGraphicsObject *> m_items;
    // The bubbles in the order they are painted.
    QList<QGraphicsObject *> m_order;
    std::unique_ptr<BubbleSprites> m_sprites;
    bool m_drawsCoveredParts = false;
    MindMapState m_state;
    std::optional<GhostIdeas> m_ghosts;
    std::optional<format::MindMapNode> m_tree;
    bubbles::Layout m_layout;
    QTimer *m_tooltip;
    QPointer<BubbleItem> m_hovered;
};

} // namespace tolvi::plan
