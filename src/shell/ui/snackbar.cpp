/*
 * Shows short messages over the bottom of a window. SnackBarArea::of finds or makes the window's
 * area, show() queues a message, and showNext() turns the front of the queue into a SnackBar child
 * of the window. A timeout, a pressed action or a caller ends in hideCurrent(), which then starts
 * the next message, so the queue drains by itself.
 */
#include "shell/ui/snackbar.h"

#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace tolvi::shell {

namespace {
constexpr int margin = 16;
constexpr int maxWidth = 640;
} // namespace

SnackBar::SnackBar(const SnackBarContent &content, QWidget *parent) : QWidget(parent)
{
    if (!content.key.isEmpty())
        setObjectName(content.key);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 8, 4);
    row->setSpacing(8);
    m_label = new QLabel(content.text, this);
    m_label->setObjectName(QStringLiteral("snackBar.text"));
    m_label->setWordWrap(true);
    m_label->setProperty("tolviRole", QStringLiteral("snackText"));
    m_label->setMinimumHeight(40);
    row->addWidget(m_label, 1);
    if (!content.actionLabel.isEmpty()) {
        m_action = new QPushButton(content.actionLabel, this);
        m_action->setObjectName(content.actionKey.isEmpty() ? QStringLiteral("snackBar.action") : content.actionKey);
        m_action->setCursor(Qt::PointingHandCursor);
        m_action->setProperty("tolviRole", QStringLiteral("snackAction"));
        connect(m_action, &QPushButton::clicked, this, &SnackBar::actionPressed);
        row->addWidget(m_action, 0, Qt::AlignVCenter);
    }
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tolviColor(TolviThemeX::colors(this).inverse));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

// The area is found again by its object name among the window's direct children. A dialog is its
// own window(), so it gets an area apart from the main window's.
SnackBarArea &SnackBarArea::of(QWidget *context)
{
    QWidget *window = context->window();
    if (auto *area = window->findChild<SnackBarArea *>(QStringLiteral("tolviSnackBars"), Qt::FindDirectChildrenOnly))
        return *area;
    // The window is the QObject parent and deletes the area with itself.
    return *new SnackBarArea(window);
}

SnackBarArea::SnackBarArea(QWidget *window) : QObject(window), m_window(window), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("tolviSnackBars"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBarArea::hideCurrent);
    window->installEventFilter(this);
}

void SnackBarArea::show(SnackBarContent content)
{
    m_queue.push_back(std::move(content));
    if (!m_current)
        showNext();
}

void SnackBarArea::showNext()
{
    if (m_queue.empty())
        return;
    // Moved out before pop_front() destroys the queue's entry.
    const SnackBarContent content = std::move(m_queue.front());
    m_queue.pop_front();
    auto *bar = new SnackBar(content, m_window);
    m_current = bar;
    // The lambda keeps its own copy of the action, since `content` ends with this call. The action
    // runs while this bar is still current, so a message it shows is queued and follows once
    // hideCurrent() runs.
    connect(bar, &SnackBar::actionPressed, this, [this, action = content.onAction] {
        if (action)
            action();
        hideCurrent();
    });
    place();
    bar->show();
    bar->raise();
    // A duration of zero starts no timer, so such a bar stays like a persistent one.
    if (!content.persistent && content.duration.count() > 0)
        m_timer->start(content.duration);
}

void SnackBarArea::place()
{
    if (!m_current)
        return;
    // A window 1000 wide gives a bar of 640 at x = 180; one 400 wide gives 368 at x = 16.
    const int width = std::min(maxWidth, m_window->width() - 2 * margin);
    const int height = m_current->heightForWidth(width) > 0 ? m_current->heightForWidth(width)
                                                            : m_current->sizeHint().height();
    m_current->setGeometry((m_window->width() - width) / 2, m_window->height() - margin - height, width, height);
}

void SnackBarArea::hideCurrent()
{
    // Stopped first, or the time left of this bar would cut the next one short.
    m_timer->stop();
    if (m_current) {
        m_current->hide();
        // Deleted later because the call may come from the bar's own button signal.
        m_current->deleteLater();
        m_current = nullptr;
    }
    showNext();
}

void SnackBarArea::hideAll()
{
    // Cleared before hiding, since hideCurrent() would otherwise show the next entry.
    m_queue.clear();
    hideCurrent();
}

bool SnackBarArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    // False lets the window handle its own resize too.
    return false;
}

} // namespace tolvi::shell
