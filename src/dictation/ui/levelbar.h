#pragma once

#include <QWidget>

namespace tolvi::dictation::ui {

// The microphone meter: a rounded bar 10 high filled to `fill` (0..1; a
// value that is not a number shows empty), in the error colour while
// clipping, else the accent colour.
class LevelBar : public QWidget
{
public:
    explicit LevelBar(QWidget *parent = nullptr);

    void setLevel(double fill, bool clipping);
    double fill() const { return m_fill; }
    bool isClipping() const { return m_clipping; }

    QSize sizeHint() const override { return {160, height}; }
    static constexpr int height = 10;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fill = 0.0;
    bool m_clipping = false;
};

} // namespace tolvi::dictation::ui
