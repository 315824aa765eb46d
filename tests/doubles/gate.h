#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <utility>
#include <vector>

namespace tolvi::doubles {

// Lets a test decide when a waiting call goes on: every call waiting at the
// time of open() resumes (from the event loop). A gate that goes lets its
// waiters go on too, so that no call stays suspended for ever; a double whose
// call may outlive it checks that it is still there after the wait.
class Gate : public QObject
{
    Q_OBJECT
public:
    ~Gate() override { resumeWaiting(); }

    void open()
    {
        resumeWaiting();
        Q_EMIT opened();
    }
    QCoro::Task<void> wait()
    {
        // Nothing of the gate is touched after the wait: it may be gone.
        Waiter waiter{this};
        co_await waiter;
    }

Q_SIGNALS:
    void opened();

private:
    struct Waiter
    {
        Gate *gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { gate->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    void resumeWaiting()
    {
        for (const std::coroutine_handle<> handle : std::exchange(m_waiting, {}))
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }

    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace tolvi::doubles
