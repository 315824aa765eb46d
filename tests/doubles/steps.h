#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <deque>

namespace tolvi::doubles {

// Holds an operation at each of its suspension points until the test lets it
// go on, one point at a time, so a test can destroy the operation's object at
// every point in turn. A double awaits `step()` wherever the real part would
// suspend. Resuming happens from the event loop, as a real reply would.
class Steps
{
public:
    Steps() = default;
    Steps(const Steps &) = delete;
    Steps &operator=(const Steps &) = delete;
    // Nothing may stay suspended on a gone double: whatever still waits goes on.
    ~Steps() { openAll(); }

    struct Awaiter
    {
        Steps *steps;
        bool await_ready() const noexcept { return steps->m_open; }
        void await_suspend(std::coroutine_handle<> handle) { steps->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter step() { return Awaiter{this}; }

    int waiting() const { return int(m_waiting.size()); }

    // Lets the oldest waiting point go on; false when none waits.
    bool next()
    {
        if (m_waiting.empty())
            return false;
        resumeLater(m_waiting.front());
        m_waiting.pop_front();
        return true;
    }

    // Lets every waiting point go on, and every later one pass at once.
    void openAll()
    {
        m_open = true;
        while (!m_waiting.empty()) {
            resumeLater(m_waiting.front());
            m_waiting.pop_front();
        }
    }

private:
    static void resumeLater(std::coroutine_handle<> handle)
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }

    std::deque<std::coroutine_handle<>> m_waiting;
    bool m_open = false;
};

} // namespace tolvi::doubles
