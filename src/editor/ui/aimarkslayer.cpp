/*
 * Draws a small star beside each marked node, on a see-through layer over the editor's viewport.
 * setMarks() drops the sparkles whose node is no longer marked and recolours the others;
 * relayout() creates the missing ones and moves or hides the rest. Both work on m_sparkles, which
 * maps a node id to its widget.
 */
#include "aimarkslayer.h"

#include "editor/kit/ui/editorview.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tolvi::editor {

namespace {

// An outlined four-pointed star with a small one beside it.
class Sparkle : public QWidget
{
public:
    Sparkle(QWidget *parent, const QColor &color) : QWidget(parent), m_color(color)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(AiMarksLayer::size, AiMarksLayer::size);
        setAccessibleName(QStringLiteral("AI-written"));
    }
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_color, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(star(QPointF(5.5, 7.5), 5.0));
        p.drawPath(star(QPointF(10.5, 2.8), 2.3));
    }

private:
    // The curves' control points lie only 0.28 r from the centre on each axis, which pulls the
    // sides inward and leaves four sharp tips. For r = 5 that is 1.4.
    static QPainterPath star(QPointF c, double r)
    {
        const double w = r * 0.28;
        QPainterPath path;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c.x() + w, c.y() - w, c.x() + r, c.y());
        path.quadTo(c.x() + w, c.y() + w, c.x(), c.y() + r);
        path.quadTo(c.x() - w, c.y() + w, c.x() - r, c.y());
        path.quadTo(c.x() - w, c.y() - w, c.x(), c.y() - r);
        return path;
    }
    QColor m_color;
};

} // namespace

AiMarksLayer::AiMarksLayer(EditorView *view) : QWidget(view->viewport()), m_view(view)
{
    setObjectName(QStringLiteral("write.aiMarks"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // A relayout is reported while the document changes; place the
    // sparkles once it has settled.
    connect(view, &EditorView::relaid, this, [this] { QTimer::singleShot(0, this, [this] { relayout(); }); });
    relayout();
    // Qt keeps a child hidden when it is added to a parent that is already visible, so the layer
    // shows itself.
    show();
}

void AiMarksLayer::setMarks(const QSet<QString> &nodeIds, const QColor &color)
{
    m_ids = nodeIds;
    // Set before relayout(), which gives this colour to the sparkles it creates.
    m_color = color;
    for (auto it = m_sparkles.begin(); it != m_sparkles.end();) {
        if (!m_ids.contains(it.key())) {
            delete it.value();
            it = m_sparkles.erase(it);
        } else {
            // The cast holds because relayout() alone fills m_sparkles, and only with Sparkle
            // objects.
            static_cast<Sparkle *>(it.value())->setColor(color);
            ++it;
        }
    }
    relayout();
}

void AiMarksLayer::relayout()
{
    // The layer covers the whole viewport from its origin, so viewport coordinates can be used for
    // the sparkles as they are.
    setGeometry(m_view->viewport()->rect());
    for (const QString &id : std::as_const(m_ids)) {
        // The view is asked for a rectangle only when the node is in the current document.
        const auto rect = m_view->ops() && m_view->ops()->document().indexOf(id) >= 0
                              ? m_view->rectFor(kit::DocumentPosition::text(id, 0))
                              : std::nullopt;
        QWidget *sparkle = m_sparkles.value(id);
        if (!rect) {
            // Hidden rather than deleted: the id is still marked, and the same widget is shown
            // again once its node has a rectangle.
            if (sparkle)
                sparkle->hide();
            continue;
        }
        if (!sparkle) {
            sparkle = new Sparkle(this, m_color);
            sparkle->setObjectName(QStringLiteral("write.aiMark.") + id);
            m_sparkles.insert(id, sparkle);
        }
        // With the column at x = 40 and the text's top at y = 100, the sparkle lands at (44, 103).
        sparkle->move(m_view->columnLeft() + left, rect->top() + below);
        sparkle->show();
    }
    raise();
}

} // namespace tolvi::editor
