/*
 * Brings window close, session end, termination signals and aboutToQuit together in leave(), which
 * emits detached and then ignores further requests until stay() takes a close back. The window
 * stays open until finish() sets m_finished; from then on the event filter lets a close through.
 * The signal pipe and the saved handlers are shared by the whole process, so they are set up in
 * watchSignals() and undone in the destructor.
 */
#include "applifecycle.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tolvi::app {

namespace {

// The self-pipe: a signal handler may only write to a file descriptor; the
// read end wakes the event loop.
int signalPipe[2] = {-1, -1};
struct sigaction previousTerm;
struct sigaction previousInt;

extern "C" void onQuitSignal(int number)
{
    const char byte = char(number);
    // Nothing to do when the pipe is full: one byte already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

AppLifecycle::AppLifecycle(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    if (m_window)
        m_window->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppLifecycle::onAboutToQuit);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { leave(); });
    }
}

AppLifecycle::~AppLifecycle()
{
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_signals) {
        // The old handlers return before the pipe closes, so onQuitSignal can't write to a closed
        // or reused descriptor.
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGINT, &previousInt, nullptr);
        delete m_signals;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void AppLifecycle::watchSignals()
{
    // A second call changes nothing, and a failed pipe leaves the handlers as they were.
    // Non-blocking ends keep the handler's write and the draining read from hanging.
    if (m_signals || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, &AppLifecycle::onSignal);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previousTerm);
    sigaction(SIGINT, &action, &previousInt);
}

void AppLifecycle::onSignal()
{
    char bytes[16];
    // Drains the pipe, since leftover bytes would fire the notifier again; several signals thus
    // end in one leave().
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    leave();
}

void AppLifecycle::leave(bool byClose)
{
    if (m_leaving)
        return;
    // Both flags are set before the signal, so a directly connected slot can already read
    // isLeavingByClose() or call stay().
    m_leaving = true;
    m_byClose = byClose;
    Q_EMIT detached();
}

void AppLifecycle::stay()
{
    if (m_finished || !m_byClose)
        return;
    m_leaving = false;
    m_byClose = false;
}

bool AppLifecycle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Close:
        if (m_finished)
            break;
        event->ignore();
        leave(true);
        return true;
    case QEvent::WindowStateChange:
    case QEvent::Hide:
        // Minimising and hiding can both report the same departure; m_away lets only the first one
        // emit paused.
        if (!m_away && (m_window->isMinimized() || !m_window->isVisible())) {
            m_away = true;
            Q_EMIT paused();
        }
        break;
    case QEvent::Show:
        if (!m_window->isMinimized())
            m_away = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AppLifecycle::onAboutToQuit()
{
    if (m_finished)
        return;
    // The loop has already ended, so the quit path's waits turn in a loop of
    // their own until it finishes.
    QEventLoop loop;
    m_lastLoop = &loop;
    leave();
    // A slot may call finish() during leave(). Its quit() would then reach a loop that isn't
    // running yet, and exec() would wait forever.
    if (!m_finished)
        loop.exec();
    m_lastLoop = nullptr;
}

void AppLifecycle::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_lastLoop) {
        m_lastLoop->quit();
        return;
    }
    // The lambda holds its own guarded window pointer, because this object or the window may be
    // gone when it runs.
    QTimer::singleShot(0, QCoreApplication::instance(), [window = m_window] {
        if (window)
            window->close();
        QCoreApplication::quit();
    });
}

} // namespace tolvi::app
