#pragma once

#include <QObject>
#include <QPointer>

class QEventLoop;
class QSocketNotifier;
class QWidget;

namespace tolvi::app {

// The program's lifecycle on the Linux desktop, as the root acts on it.
// Paused: the main window is minimised or hidden (losing the focus is not a
// pause); once per time it goes away, again after it came back. Detached:
// the window's close, the application's aboutToQuit, the session manager's
// quit request, and SIGTERM or SIGINT, which a signal handler turns into an
// event through a self-pipe; each reports `detached` and the root runs its
// one quit path, and only after `finish` does the window close.
//
// The window's close is held back until then: the close event is refused
// here, before the program's own close watcher sees it. An aboutToQuit that
// comes first (the event loop has already ended) waits in a local event loop
// for `finish`. UI thread; one per process, since the signal handlers are.
class AppLifecycle : public QObject
{
    Q_OBJECT
public:
    explicit AppLifecycle(QWidget *window, QObject *parent = nullptr);
    ~AppLifecycle() override;

    // Once the quit path has ended: lets the window close and ends the event
    // loop, from the event loop (never inside the caller, whose holders the
    // close may destroy).
    void finish();
    bool isFinished() const { return m_finished; }

    // SIGTERM and SIGINT on; the previous handlers come back when this goes.
    void watchSignals();

    // Whether the run is ending because the writer closed the window (the
    // one way of ending that can still be taken back), once detached.
    bool isLeavingByClose() const { return m_leaving && m_byClose; }
    // Takes a window close back before the quit path starts: the program
    // runs on and the next close, quit or signal detaches again.
    void stay();

Q_SIGNALS:
    void paused();
    // Once per run, whichever way the program is asked to end first (again
    // only after a window close was taken back with stay()).
    void detached();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onAboutToQuit();
    void onSignal();
    void leave(bool byClose = false);

    QPointer<QWidget> m_window;
    bool m_away = false;
    bool m_leaving = false;
    bool m_byClose = false;
    bool m_finished = false;
    QEventLoop *m_lastLoop = nullptr;
    QSocketNotifier *m_signals = nullptr;
};

} // namespace tolvi::app
