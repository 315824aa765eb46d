#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace tolvi::editor {

// The small spinner of work under way: an arc in `color` turning once a
// second, 14 by 14.
class Spinner : public QWidget
{
public:
    Spinner(QColor color, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace tolvi::editor
