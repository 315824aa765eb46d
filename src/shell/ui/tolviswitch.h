#pragma once

#include <QAbstractButton>

namespace tolvi::shell {

// The on/off switch, painted from the palette in force: a 52 × 32 stadium
// track with a 2-pixel outline and a round thumb (16 across when off, 24 when
// on). Thumb `background` on, `ink` at 75 % off, `muted` at 35 % disabled;
// track `primary` on, `surface` off, `line` at 40 % disabled; outline
// `primary` on, `ink` at 60 % off, `line` at 40 % disabled. Space toggles it.
class TolviSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TolviSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The track's outer rectangle, for tests that sample its colours.
    QRectF trackRect() const;
    QRectF thumbRect() const;

    static constexpr qreal outlineWidth = 2;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace tolvi::shell
