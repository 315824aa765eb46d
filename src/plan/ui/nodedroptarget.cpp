/*
 * Lets an idea of the mind map be dragged from one place and dropped on another. The drag carries
 * the idea's id as mime data, and a chip painted from its text follows the pointer. Over a
 * NodeDropTarget, a move works out a zone from the pointer's height, asks the tree rules whether
 * the idea may go there, and shows the answer as a highlight. A drop repeats that check before it
 * hands both ids and the zone to an asynchronous move.
 */
#include "nodedroptarget.h"

#include "mindmapactions.h"
#include "mindmapui_p.h"

#include "shell/ui/tolvitheme.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace tolvi::plan {

using namespace plan::ui;

namespace {

constexpr int chipMaxWidth = 220;
constexpr int chipPadding = 12;
constexpr int chipShadow = 4;

QFont chipFont() { return shell::interFont(14, QFont::Medium); }

QSize chipSize(const QString &text)
{
    const QFont font = chipFont();
    const int inner = chipMaxWidth - 2 * chipPadding;
    const QStringList lines = elidedLines(text, font, inner, 2);
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int w = std::min(chipMaxWidth, int(std::ceil(widest)) + 2 * chipPadding + 2);
    // Text that yields no lines still gets the height of one, so the card keeps its shape.
    const int h = int(std::ceil(metrics.lineSpacing() * std::max<qsizetype>(1, lines.size()))) + 2 * 10;
    return QSize(w + chipShadow, h + chipShadow);
}

void paintChip(QPainter &painter, const QSize &size, const QString &text, const shell::TolviColors &colors)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel offset puts the 1 px outline on whole pixels, and the card leaves out the
    // shadow margin that chipSize added.
    const QRectF card(0.5, 0.5, size.width() - chipShadow - 1, size.height() - chipShadow - 1);
    // A soft shadow below and right: the card is raised above the map.
    for (int i = chipShadow; i > 0; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(card.translated(i * 0.6, i), 12, 12);
        painter.fillPath(shadow, QColor(0, 0, 0, 14));
    }
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    painter.fillPath(path, shell::tolviColor(colors.surface));
    painter.setPen(QPen(shell::tolviColor(colors.line), 1));
    painter.drawPath(path);
    painter.setPen(shell::tolviColor(colors.ink));
    const QFont font = chipFont();
    painter.setFont(font);
    const qreal spacing = QFontMetricsF(font).lineSpacing();
    // Splits the text with the same font, width and line limit as chipSize; if the two differed,
    // the lines would no longer match the card's height.
    const QStringList lines = elidedLines(text, font, chipMaxWidth - 2 * chipPadding, 2);
    qreal y = card.top() + 10;
    for (const QString &line : lines) {
        painter.drawText(QRectF(card.left() + chipPadding, y, card.width() - 2 * chipPadding, spacing),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += spacing;
    }
}

} // namespace

QMimeData *ideaMime(const QString &ideaId)
{
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(ideaMimeType), ideaId.toUtf8());
    return mime;
}

std::optional<QString> ideaIdFrom(const QMimeData *mime)
{
    // A null mime is answered like a foreign one, so callers need no check of their own.
    if (!mime || !mime->hasFormat(QString::fromLatin1(ideaMimeType)))
        return std::nullopt;
    const QString id = QString::fromUtf8(mime->data(QString::fromLatin1(ideaMimeType)));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void startIdeaDrag(QWidget *source, const QString &ideaId, const QString &text, QPoint hotSpot)
{
    // Not deleted here: Qt disposes of a QDrag itself once the drag is over.
    auto *drag = new QDrag(source);
    drag->setMimeData(ideaMime(ideaId));
    const QPixmap chip = DragChip::render(text, source->devicePixelRatioF());
    drag->setPixmap(chip);
    const QSize logical = chip.deviceIndependentSize().toSize();
    // The grab point comes from the source widget, which may be larger than the chip. Held at x =
    // 300 with a chip 80 px wide, it becomes 79, so the pointer stays on the chip.
    drag->setHotSpot(QPoint(std::clamp(hotSpot.x(), 0, logical.width() - 1), std::clamp(hotSpot.y(), 0, logical.height() - 1)));
    drag->exec(Qt::MoveAction);
}

void dropIdea(QWidget *view, const QString &dragged, const QString &target, Drop zone)
{
    // The view is held by QPointer because it may be gone by the time the action runs.
    runAction(view, [view = QPointer<QWidget>(view), dragged, target, zone]() -> QCoro::Task<void> {
        // The lambda is a plain function that returns a task, so doing nothing still needs a task
        // that ends at once.
        if (!view)
            return []() -> QCoro::Task<void> { co_return; }();
        if (zone == Drop::Inside)
            return moveIdea(view, dragged, target);
        return moveIdeaNextTo(view, dragged, target, zone == Drop::After);
    });
}

// Draws the highlight in front of the row, letting every event through.
class NodeDropTarget::Decoration : public QWidget
{
public:
    explicit Decoration(NodeDropTarget *target) : QWidget(target), m_target(target)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a background of its own, the row below stays visible around the highlight.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_target->m_highlight)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor alert = shell::tolviColor(shell::TolviThemeX::colors(this).accent);
        switch (*m_target->m_highlight) {
        case Drop::Inside:
            painter.setPen(QPen(alert, 2));
            // Drawn 1 px inside the edge, because half of the 2 px pen falls on either side of the
            // line and the outer half would be cut off.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
            break;
        case Drop::Before:
            painter.fillRect(QRectF(0, 0, width(), 3), alert);
            break;
        case Drop::After:
            painter.fillRect(QRectF(0, height() - 3, width(), 3), alert);
            break;
        }
    }

private:
    NodeDropTarget *m_target;
};

NodeDropTarget::NodeDropTarget(QString ideaId, format::MindMapNode root, QWidget *child, bool listMode, QWidget *parent)
    : QWidget(parent), m_ideaId(std::move(ideaId)), m_root(std::move(root)), m_child(child), m_listMode(listMode)
{
    setAcceptDrops(true);
    // Reparenting makes the target the owner of the child, which is deleted with it.
    m_child->setParent(this);
    m_decoration = new Decoration(this);
    // Siblings paint in stacking order, so the decoration must lie above the child to be seen.
    m_decoration->raise();
    setMinimumSize(m_child->minimumSizeHint());
}

// There is no layout, so child and decoration are stretched over the target by hand.
void NodeDropTarget::resizeEvent(QResizeEvent *)
{
    m_child->setGeometry(rect());
    m_decoration->setGeometry(rect());
    m_decoration->raise();
}

Drop NodeDropTarget::zoneAt(const QPoint &position) const
{
    return dropZone(m_listMode, m_root.id == m_ideaId, position.y(), height());
}

// Needs both an idea id in the mime data and the consent of dropAllowed, which judges by m_root; a
// stale root gives stale answers, so setRoot must follow changes of the tree.
bool NodeDropTarget::allows(const QMimeData *mime, Drop zone) const
{
    const std::optional<QString> dragged = ideaIdFrom(mime);
    return dragged && dropAllowed(m_root, *dragged, m_ideaId, zone);
}

void NodeDropTarget::setHighlight(std::optional<Drop> zone)
{
    // Moves arrive in quick succession; a repaint is asked for only when the zone changes.
    if (zone == m_highlight)
        return;
    m_highlight = zone;
    m_decoration->update();
}

void NodeDropTarget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!ideaIdFrom(event->mimeData())) {
        event->ignore();
        return;
    }
    // Accepted for the whole target, so moves keep arriving; each move says
    // whether a drop would be taken there.
    event->acceptProposedAction();
    dragMoveEvent(event);
}

void NodeDropTarget::dragMoveEvent(QDragMoveEvent *event)
{
    const Drop zone = zoneAt(event->position().toPoint());
    const bool allowed = allows(event->mimeData(), zone);
    setHighlight(allowed ? std::optional<Drop>(zone) : std::nullopt);
    if (allowed)
        event->acceptProposedAction();
    else
        event->ignore();
}

void NodeDropTarget::dragLeaveEvent(QDragLeaveEvent *)
{
    setHighlight(std::nullopt);
}

void NodeDropTarget::dropEvent(QDropEvent *event)
{
    const Drop zone = zoneAt(event->position().toPoint());
    // Cleared before the check, so the highlight goes away whether the drop is taken or refused.
    setHighlight(std::nullopt);
    if (!allows(event->mimeData(), zone)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The dereference relies on allows(), which returned true only after finding an id in this
    // same mime data.
    dropIdea(this, *ideaIdFrom(event->mimeData()), m_ideaId, zone);
}

DragChip::DragChip(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setObjectName(QStringLiteral("mm.dragChip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(sizeHint());
}

QSize DragChip::sizeHint() const
{
    return chipSize(m_text);
}

QPixmap DragChip::render(const QString &text, qreal devicePixelRatio)
{
    const QSize size = chipSize(text);
    // The pixmap is made in device pixels and then told its ratio, so painting goes on in logical
    // units: a chip of 80 by 44 at ratio 2 gets 160 by 88 pixels and stays sharp.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, and the corners and shadow need a clear ground.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintChip(painter, size, text, shell::TolviThemeX::colors());
    return pixmap;
}

void DragChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintChip(painter, size(), m_text, shell::TolviThemeX::colors(this));
}

} // namespace tolvi::plan
