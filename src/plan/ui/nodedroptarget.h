#pragma once

#include "plan/nodedrop.h"

#include "format/mindmapnode.h"

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>

class QMimeData;

namespace tolvi::plan {

// The private type a dragged idea travels as: its id in UTF-8.
inline constexpr const char *ideaMimeType = "application/x-tolvi-mindmap-idea";

QMimeData *ideaMime(const QString &ideaId);
// The dragged idea's id; none for another type or an empty id.
std::optional<QString> ideaIdFrom(const QMimeData *mime);

// Starts dragging an idea out of `source`: the drag chip of its text follows
// the pointer, held at `hotSpot`. Returns when the drag ends.
void startIdeaDrag(QWidget *source, const QString &ideaId, const QString &text, QPoint hotSpot);

// Carries out a drop that was allowed: inside moves `dragged` under
// `target` with moveIdea, before and after next to it with moveIdeaNextTo.
void dropIdea(QWidget *view, const QString &dragged, const QString &target, Drop zone);

// One idea's row or bubble as a drop target. While a drag that carries an
// idea hovers, it highlights the zone under the pointer when the drop is
// allowed there (a border all round in `accent` for inside, a line along the
// top or bottom edge for before and after), and a drop there moves the idea.
// Drops of anything else, or of an idea no longer in the tree, do nothing.
class NodeDropTarget : public QWidget
{
    Q_OBJECT
public:
    // Takes `child` (the row or bubble) as its content, filling it.
    NodeDropTarget(QString ideaId, format::MindMapNode root, QWidget *child, bool listMode, QWidget *parent = nullptr);

    const QString &ideaId() const { return m_ideaId; }
    QWidget *child() const { return m_child; }
    void setRoot(format::MindMapNode root) { m_root = std::move(root); }
    // The zone highlighted now, or none.
    std::optional<Drop> highlighted() const { return m_highlight; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Decoration;
    Drop zoneAt(const QPoint &position) const;
    bool allows(const QMimeData *mime, Drop zone) const;
    void setHighlight(std::optional<Drop> zone);

    QString m_ideaId;
    format::MindMapNode m_root;
    QWidget *m_child;
    bool m_listMode;
    std::optional<Drop> m_highlight;
    QWidget *m_decoration;
};

// The card that follows the pointer while an idea is dragged: `surface`,
// raised, the text in `ink` on at most 2 lines and at most 220 px wide.
class DragChip : public QWidget
{
public:
    explicit DragChip(const QString &text, QWidget *parent = nullptr);
    const QString &text() const { return m_text; }
    QSize sizeHint() const override;
    // The chip drawn alone, for the drag.
    static QPixmap render(const QString &text, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

} // namespace tolvi::plan
