#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tolvi::shell {

// The small spinner of work under way: a three-quarter arc turning about once
// a second, in the palette's `primary` (read at every paint, so a theme
// change shows at once) unless given a colour of its own.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int size = 16, QWidget *parent = nullptr);

    void setColor(QColor color);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    std::optional<QColor> m_color;
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace tolvi::shell
