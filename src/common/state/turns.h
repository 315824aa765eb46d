#pragma once

#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace tolvi {

// Runs asynchronous work one piece at a time, in the order it asked:
// `auto waiting = turns.take(); Turn turn = co_await waiting;` waits until
// every earlier turn has ended (a Turn ends when it is destroyed). A free
// turn is taken at once, without suspending; a waiting one resumes from the
// event loop, never inside the code that ended the turn before it.
//
// For edits that read a value, await the database or disk, and write the
// value back: without turns a second edit would read the value from before
// the first one's write and overwrite it. UI thread only.
class Turns
{
    struct State
    {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };

public:
    class Turn
    {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn &&other) noexcept : m_state(std::move(other.m_state)) {}
        Turn &operator=(Turn &&other) noexcept
        {
            if (this != &other) {
                release();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn() { release(); }

    private:
        void release()
        {
            const std::shared_ptr<State> state = std::exchange(m_state, nullptr);
            if (!state)
                return;
            if (state->waiting.empty()) {
                state->busy = false;
                return;
            }
            // Handed on while still busy, so a newcomer queues behind.
            const std::coroutine_handle<> next = state->waiting.front();
            state->waiting.pop_front();
            QTimer::singleShot(0, [next] { next.resume(); });
        }

        std::shared_ptr<State> m_state;
    };

    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready()
        {
            if (m_state->busy)
                return false;
            m_state->busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { m_state->waiting.push_back(handle); }
        Turn await_resume() { return Turn(m_state); }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter take() { return Awaiter(m_state); }
    bool isBusy() const { return m_state->busy; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tolvi
