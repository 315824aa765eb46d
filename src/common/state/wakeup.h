#pragma once

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

namespace tolvi::voices {

// Coroutines suspended until the next wake(), which resumes each of them
// directly, in the order they began to wait; one that waits again joins the
// next wake. A coroutine destroyed while it waits simply leaves the list.
//
// QCoro's signal awaiter resumes from a queued call, and two emissions before
// that call runs resume one coroutine twice; this never does. One thread;
// the Wakeup must outlive each of its wake() calls.
class Wakeup
{
public:
    class Awaiter
    {
    public:
        explicit Awaiter(Wakeup &owner) : m_owner(&owner) {}
        // Movable only before it waits (as the awaiting machinery may do).
        Awaiter(Awaiter &&other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Awaiter(const Awaiter &) = delete;
        Awaiter &operator=(const Awaiter &) = delete;
        ~Awaiter()
        {
            if (m_owner)
                m_owner->forget(this);
        }

        bool await_ready() const noexcept { return m_owner == nullptr; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_handle = handle;
            m_owner->m_waiting.push_back(this);
        }
        void await_resume() const noexcept {}

    private:
        friend class Wakeup;
        Wakeup *m_owner;
        std::coroutine_handle<> m_handle;
    };

    Wakeup() = default;
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;
    // Waiters left are never resumed.
    ~Wakeup()
    {
        for (Awaiter *a : m_waiting)
            a->m_owner = nullptr;
        if (m_waking) {
            for (Awaiter *a : *m_waking)
                a->m_owner = nullptr;
        }
    }

    // co_await wakeup.next();
    Awaiter next() { return Awaiter(*this); }

    void wake()
    {
        std::vector<Awaiter *> now;
        now.swap(m_waiting);
        std::vector<Awaiter *> *outer = m_waking;
        m_waking = &now;
        while (!now.empty()) {
            Awaiter *a = now.front();
            now.erase(now.begin());
            a->m_owner = nullptr;
            // May destroy other waiters, which then leave `now`, or this.
            a->m_handle.resume();
        }
        m_waking = outer;
    }

private:
    void forget(Awaiter *a)
    {
        std::erase(m_waiting, a);
        if (m_waking)
            std::erase(*m_waking, a);
    }

    std::vector<Awaiter *> m_waiting;
    std::vector<Awaiter *> *m_waking = nullptr;
};

} // namespace tolvi::voices
