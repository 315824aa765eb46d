/*
 * Draws a row of joined buttons and keeps one index as the choice. A click on a segment goes
 * through setSelected(), the same way as a call from code: it sets the checked state of the
 * buttons, stores the index and emits selectedChanged when the index is new. The segments paint
 * themselves from that checked state and from their place in the row.
 */
#include "shell/ui/segmentedbutton.h"

#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tolvi::shell {

namespace {

// Where a segment stands in the row, which decides the ends that are round; Only has both.
enum class Edge { Only, First, Middle, Last };

class SegmentButton : public QAbstractButton
{
public:
    SegmentButton(const QString &label, Edge edge, QWidget *parent) : QAbstractButton(parent), m_edge(edge)
    {
        setText(label);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(interFont(14, QFont::Medium));
        return QSize(fm.horizontalAdvance(text()) + 32, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const TolviColors &c = TolviThemeX::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so that the 1-pixel outline, centred on the path, stays inside the
        // widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = r.height() / 2;
        // A stadium cut to this segment's part: round ends only at the row's
        // two ends.
        QPainterPath shape;
        const bool roundLeft = m_edge == Edge::Only || m_edge == Edge::First;
        const bool roundRight = m_edge == Edge::Only || m_edge == Edge::Last;
        shape.moveTo(r.left() + (roundLeft ? radius : 0), r.top());
        shape.lineTo(r.right() - (roundRight ? radius : 0), r.top());
        // The outline runs clockwise: from the top at 90 degrees, a sweep of -180 ends at the
        // bottom right. The left end goes from 270 back up to the top.
        if (roundRight)
            shape.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, r.height()), 90, -180);
        else
            shape.lineTo(r.right(), r.bottom());
        shape.lineTo(r.left() + (roundLeft ? radius : 0), r.bottom());
        if (roundLeft)
            shape.arcTo(QRectF(r.left(), r.top(), 2 * radius, r.height()), 270, -180);
        else
            shape.lineTo(r.left(), r.top());
        shape.closeSubpath();

        const bool selected = isChecked();
        p.fillPath(shape, tolviColor(selected ? c.primary : c.surface));
        p.setPen(QPen(tolviColor(c.line), 1));
        p.drawPath(shape);
        if (hasFocus()) {
            p.setPen(QPen(tolviColor(selected ? c.background : c.primary), 2));
            p.drawPath(shape);
        }
        p.setFont(interFont(14, QFont::Medium));
        QColor textColour = tolviColor(selected ? c.background : c.ink);
        if (!isEnabled())
            textColour = tolviColor(c.ink, 0.38);
        p.setPen(textColour);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    Edge m_edge;
};

} // namespace

SegmentedButton::SegmentedButton(QList<Segment> segments, int selected, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < segments.size(); ++i) {
        const Edge edge = segments.size() == 1 ? Edge::Only
                          : i == 0              ? Edge::First
                          : i == segments.size() - 1 ? Edge::Last
                                                     : Edge::Middle;
        auto *b = new SegmentButton(segments[i].label, edge, this);
        b->setObjectName(segments[i].key);
        connect(b, &QAbstractButton::clicked, this, [this, i] { setSelected(i); });
        row->addWidget(b);
        m_buttons.append(b);
    }
    // -1 matches no segment, so the first choice counts as a change. Its signal goes out before a
    // caller can connect. With `selected` out of range nothing is checked and the index stays -1.
    m_selected = -1;
    setSelected(selected);
}

QAbstractButton *SegmentedButton::segment(int index) const
{
    // Gives null for an index out of range.
    return m_buttons.value(index);
}

void SegmentedButton::setSelected(int index)
{
    if (index < 0 || index >= m_buttons.size())
        return;
    // Runs before the test for an unchanged index: a click on the chosen segment has just
    // unchecked it, and this checks it again. setChecked() does not emit clicked, so the loop does
    // not call back here.
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == index);
    if (index == m_selected)
        return;
    m_selected = index;
    Q_EMIT selectedChanged(index);
}

} // namespace tolvi::shell
