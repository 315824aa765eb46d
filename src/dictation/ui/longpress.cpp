#include "longpress.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

namespace tolvi::dictation::ui {

LongPress::LongPress(QAbstractButton *button, std::function<void()> onLongPress)
    : QObject(button)
    , m_button(button)
    , m_onLongPress(std::move(onLongPress))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (!m_button || !m_button->isDown())
            return;
        m_fired = true;
        // Released over the button, the press would still click it.
        m_button->setDown(false);
        m_onLongPress();
    });
    button->installEventFilter(this);
}

bool LongPress::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as objects: the button also sends events while it is being
    // destroyed, when it is no longer a button.
    if (watched != parent())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            m_onLongPress();
            return true;
        }
        if (mouse->button() == Qt::LeftButton) {
            m_fired = false;
            m_timer->start();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_timer->stop();
        if (m_fired) {
            m_fired = false;
            return true;
        }
        break;
    case QEvent::ContextMenu:
        // The right button's press already acted.
        return true;
    default:
        break;
    }
    return false;
}

} // namespace tolvi::dictation::ui
