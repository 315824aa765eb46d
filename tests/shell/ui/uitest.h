#pragma once

#include "gallery.h"

#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace tolvi::test {

// A shown, active window to open views over, in the paper theme with the
// shipped fonts.
class WindowTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        window.resize(800, 600);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    template<typename T>
    T *find(const QString &key) const
    {
        return window.findChild<T *>(key);
    }

    QWidget window;
};

// Runs the event loop until `done` holds or `ms` pass; gives whether it held.
template<typename F>
bool waitUntil(F done, int ms = 2000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets queued work run, for checks that something did not happen.
inline void settleEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Types text as key presses carrying it, one UTF-16 unit at a time (QTest's
// keyClicks takes Latin-1 only).
inline void typeText(QWidget *target, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

// Holds a running task and its end: QCoro::waitFor never returns when the
// awaited task throws, so the end is caught inside a coroutine of our own.
template<typename T>
class Running
{
public:
    explicit Running(QCoro::Task<T> task) : m_task(run(std::move(task), this)) {}
    bool done() const { return m_done; }
    const T &value() const { return *m_value; }

private:
    static QCoro::Task<void> run(QCoro::Task<T> task, Running *self)
    {
        try {
            self->m_value = co_await std::move(task);
        } catch (...) {
            self->m_error = std::current_exception();
        }
        self->m_done = true;
    }

    std::optional<T> m_value;
    std::exception_ptr m_error;
    bool m_done = false;
    QCoro::Task<void> m_task;
};

} // namespace tolvi::test
