#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QTimer;

namespace tolvi::dictation::ui {

// A button's long press: held for the platform's press-and-hold interval,
// or pressed with the right button. The tap that ends a long press is
// swallowed, so the button's clicked() is the plain tap only.
class LongPress : public QObject
{
public:
    LongPress(QAbstractButton *button, std::function<void()> onLongPress);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAbstractButton> m_button;
    std::function<void()> m_onLongPress;
    QTimer *m_timer;
    bool m_fired = false;
};

} // namespace tolvi::dictation::ui
