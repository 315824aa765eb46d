/*
 * Draws the microphone level as a rounded track with a filled part over it; setLevel stores the
 * level and asks for a repaint, and a theme change does the same.
 */
#include "levelbar.h"

#include "shell/ui/tolvitheme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tolvi::dictation::ui {

LevelBar::LevelBar(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    shell::followTheme(this, [this] { update(); });
}

void LevelBar::setLevel(double fill, bool clipping)
{
    // NaN is caught first because clamp would pass it through, and it never equals the stored
    // fill. Levels of 1.2 and 1.5 both become 1.0, so the second causes no repaint.
    const double shown = std::isnan(fill) ? 0.0 : std::clamp(fill, 0.0, 1.0);
    if (shown == m_fill && clipping == m_clipping)
        return;
    m_fill = shown;
    m_clipping = clipping;
    update();
}

void LevelBar::paintEvent(QPaintEvent *)
{
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    p.setBrush(shell::tolviColor(c.line));
    p.drawRoundedRect(track, radius, radius);
    if (m_fill <= 0.0)
        return;
    QRectF bar = track;
    // A fill of 0.25 on a track 160 wide gives a bar of 40.
    bar.setWidth(track.width() * m_fill);
    p.setBrush(shell::tolviColor(m_clipping ? c.accent : c.primary));
    p.drawRoundedRect(bar, radius, radius);
}

} // namespace tolvi::dictation::ui
