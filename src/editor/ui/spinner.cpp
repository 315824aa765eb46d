/*
 * Draws a rotating three-quarter arc: a timer advances the angle and each repaint reads it.
 */
#include "spinner.h"

#include <QPainter>

namespace tolvi::editor {

Spinner::Spinner(QColor color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(14, 14);
    // 24 steps of 15 degrees, 40 ms apart, make a turn in 960 ms.
    m_timer.setInterval(40);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 15) % 360;
        update();
    });
    m_timer.start();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the minus turns it
    // clockwise.
    painter.drawArc(QRectF(1, 1, 12, 12), -m_angle * 16, 270 * 16);
}

} // namespace tolvi::editor
