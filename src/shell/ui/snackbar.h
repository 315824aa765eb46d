#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace tolvi::shell {

struct SnackBarContent
{
    QString text;
    // The bar's key (its object name), for the bars tests and screens look up.
    QString key;
    // An action button, shown when the label is not empty; pressing it runs
    // `onAction` and hides the bar.
    QString actionLabel;
    std::function<void()> onAction;
    std::chrono::milliseconds duration{4000};
    // Stays until hidden or its action is pressed, whatever the duration.
    bool persistent = false;
    // The action button's key; "snackBar.action" when empty. Last, so the
    // braced initialisations of the fields above stay as they are.
    QString actionKey = {};
};

// A floating snack bar: `inverse` with rounded corners, its text in Inter
// 14 in `onInverse`, its action in `onInverse` too.
class SnackBar : public QWidget
{
    Q_OBJECT
public:
    SnackBar(const SnackBarContent &content, QWidget *parent);

    QString text() const;
    QPushButton *action() const { return m_action; }

Q_SIGNALS:
    void actionPressed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label;
    QPushButton *m_action = nullptr;
};

// The message area of one window: snack bars float at its bottom, one at a
// time, the rest queued in order. It belongs to the window, so a bar outlives
// the page that showed it. UI thread.
class SnackBarArea : public QObject
{
    Q_OBJECT
public:
    // The area of `context`'s window, made on first use.
    static SnackBarArea &of(QWidget *context);

    void show(SnackBarContent content);
    // Hides the bar shown; the next queued one follows.
    void hideCurrent();
    // Hides the bar shown and drops every queued one.
    void hideAll();
    SnackBar *current() const { return m_current; }
    int queued() const { return int(m_queue.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit SnackBarArea(QWidget *window);
    void showNext();
    void place();

    QWidget *m_window;
    QPointer<SnackBar> m_current;
    std::deque<SnackBarContent> m_queue;
    QTimer *m_timer;
};

} // namespace tolvi::shell
