/*
 * Draws a turning arc, its angle advanced by a timer that runs from construction on.
 */
#include "spinner.h"

#include "tolvitheme.h"

#include <QPainter>

namespace tolvi::shell {

Spinner::Spinner(int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 15 degrees every 40 ms makes a full turn in 24 ticks, or 960 ms.
        m_angle = (m_angle + 15) % 360;
        // A hidden spinner (a finished row, a closed card) costs no paint.
        if (isVisible())
            update();
    });
    m_timer.start();
}

void Spinner::setColor(QColor color)
{
    m_color = color;
    update();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = m_color ? *m_color : tolviColor(TolviThemeX::colors(this).primary);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree, counter-clockwise, so the negated start turns
    // clockwise.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

} // namespace tolvi::shell
