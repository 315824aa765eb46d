#pragma once

#include <QTimer>

#include <coroutine>
#include <utility>
#include <vector>

namespace tolvi::voicelib::fixtures {

// A point where scripted fakes wait until the test opens it; waiters resume
// from the event loop, so the test's own code runs to its end first.
class Latch
{
public:
    struct Awaiter
    {
        Latch &latch;
        bool await_ready() const { return latch.m_open; }
        void await_suspend(std::coroutine_handle<> handle) { latch.m_waiting.push_back(handle); }
        void await_resume() const {}
    };
    Awaiter operator co_await() { return Awaiter{*this}; }

    // Resumes those waiting now; later arrivals wait again unless `stay`.
    void open(bool stay = false)
    {
        m_open = stay;
        const std::vector<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
        for (std::coroutine_handle<> h : waiting)
            QTimer::singleShot(0, [h] { h.resume(); });
    }
    int waiting() const { return int(m_waiting.size()); }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace tolvi::voicelib::fixtures
