/*
 * Draws a two-state switch in the theme's colours on top of QAbstractButton, which keeps the
 * checked state and handles clicks and keys. trackRect() centres the track in the widget,
 * thumbRect() is placed from it, and paintEvent() draws both, so a change of the track's geometry
 * carries through.
 */
#include "shell/ui/tolviswitch.h"

#include "shell/ui/tolvitheme.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvi::shell {

namespace {
constexpr qreal trackWidth = 52;
constexpr qreal trackHeight = 32;
} // namespace

TolviSwitch::TolviSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The result is 60 × 40, 4 pixels on each side of the track: the ring's line is centred 3 pixels
// out and reaches 1 further.
QSize TolviSwitch::sizeHint() const
{
    // Room around the track for the focus ring.
    return QSize(int(trackWidth) + 8, int(trackHeight) + 8);
}

QRectF TolviSwitch::trackRect() const
{
    // Held as a QRectF because QRect::center() rounds: a width of 60 gives 30 here, not 29, and
    // the track runs from 4 to 56.
    const QRectF r = rect();
    return QRectF(r.center().x() - trackWidth / 2, r.center().y() - trackHeight / 2, trackWidth, trackHeight);
}

QRectF TolviSwitch::thumbRect() const
{
    const QRectF track = trackRect();
    const qreal d = isChecked() ? 24 : 16;
    // The centre is that of the track's round end, 16 in from its edge. For a track from 4 to 56
    // that is 40 when on, so the thumb spans 28 to 52.
    const qreal cx = isChecked() ? track.right() - trackHeight / 2 : track.left() + trackHeight / 2;
    return QRectF(cx - d / 2, track.center().y() - d / 2, d, d);
}

// The margin around the track takes clicks as well.
bool TolviSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void TolviSwitch::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    const bool on = isChecked();
    const bool enabled = isEnabled();
    QColor thumb, track, outline;
    // Tested before `on`, so a disabled switch shows its state by the thumb's size and side alone.
    if (!enabled) {
        thumb = tolviColor(c.muted, 0.35);
        track = tolviColor(c.line, 0.40);
        outline = tolviColor(c.line, 0.40);
    } else if (on) {
        thumb = tolviColor(c.background);
        track = tolviColor(c.primary);
        outline = tolviColor(c.primary);
    } else {
        thumb = tolviColor(c.ink, 0.75);
        track = tolviColor(c.surface);
        outline = tolviColor(c.ink, 0.60);
    }

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = trackRect();
    const QRectF inner = outer.adjusted(outlineWidth, outlineWidth, -outlineWidth, -outlineWidth);
    // The outline is a ring outside the fill, so each translucent colour lies
    // over the page alone, as the rule gives it.
    QPainterPath ring;
    ring.addRoundedRect(outer, outer.height() / 2, outer.height() / 2);
    QPainterPath fill;
    fill.addRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    p.fillPath(ring.subtracted(fill), outline);
    p.fillPath(fill, track);
    p.setPen(Qt::NoPen);
    p.setBrush(thumb);
    p.drawEllipse(thumbRect());
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(tolviColor(c.primary), 2));
        p.drawRoundedRect(outer.adjusted(-3, -3, 3, 3), outer.height() / 2 + 3, outer.height() / 2 + 3);
    }
}

} // namespace tolvi::shell
