#pragma once

#include "common/state/lifetime.h"
#include "common/state/subscription.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tolvi {

namespace detail {

// The part of a holder that emitters and subscriptions may outlive: they hold
// it weakly, so a coroutine resuming after its holder is gone finds it empty.
template<typename S>
class StateCore : public std::enable_shared_from_this<StateCore<S>>
{
public:
    explicit StateCore(S initial) : m_state(std::move(initial)) {}

    const S &state() const { return m_state; }
    bool isClosed() const { return m_closed; }

    void emitState(S next)
    {
        if (m_closed || next == m_state)
            return;
        m_state = std::move(next);
        m_pending.push_back(m_state);
        // A listener that emits again queues its state behind the one being
        // delivered, so every listener sees the states in the order emitted.
        if (m_delivering)
            return;
        const auto self = this->shared_from_this();
        m_delivering = true;
        struct Reset
        {
            StateCore *core;
            ~Reset()
            {
                core->m_delivering = false;
                core->m_pending.clear();
            }
        } reset{this};
        while (!m_pending.empty() && !m_closed) {
            const S current = std::move(m_pending.front());
            m_pending.pop_front();
            const std::vector<Listener> snapshot = m_listeners;
            for (const Listener &l : snapshot) {
                if (m_closed)
                    break;
                if (isSubscribed(l.id))
                    (*l.fn)(current);
            }
        }
    }

    Subscription listen(std::function<void(const S &)> fn)
    {
        if (m_closed)
            return {};
        const std::uint64_t id = m_nextId++;
        m_listeners.push_back({id, std::make_shared<std::function<void(const S &)>>(std::move(fn))});
        std::weak_ptr<StateCore> weak = this->shared_from_this();
        return Subscription([weak, id] {
            if (auto core = weak.lock())
                core->unsubscribe(id);
        });
    }

    void close()
    {
        m_closed = true;
        m_listeners.clear();
        m_pending.clear();
    }

private:
    struct Listener
    {
        std::uint64_t id;
        std::shared_ptr<std::function<void(const S &)>> fn;
    };

    bool isSubscribed(std::uint64_t id) const
    {
        for (const Listener &l : m_listeners)
            if (l.id == id)
                return true;
        return false;
    }

    void unsubscribe(std::uint64_t id)
    {
        std::erase_if(m_listeners, [id](const Listener &l) { return l.id == id; });
    }

    S m_state;
    bool m_closed = false;
    bool m_delivering = false;
    std::uint64_t m_nextId = 0;
    std::vector<Listener> m_listeners;
    std::deque<S> m_pending;
};

} // namespace detail

// Emits into a holder from code that may run after the holder has closed or
// gone, such as a coroutine handler resuming: then the call does nothing.
// Do not name a variable of this type `emit` (Qt's empty macro).
template<typename S>
class Emitter
{
public:
    explicit Emitter(std::weak_ptr<detail::StateCore<S>> core) : m_core(std::move(core)) {}

    void operator()(S next) const
    {
        if (auto core = m_core.lock())
            core->emitState(std::move(next));
    }
    // True once the holder is closed or destroyed; a resumed handler checks
    // this before it touches its holder again.
    bool isClosed() const
    {
        auto core = m_core.lock();
        return !core || core->isClosed();
    }

private:
    std::weak_ptr<detail::StateCore<S>> m_core;
};

// The observable part shared by Cubit and Bloc, which screens subscribe to.
// A holder publishes every state it emits, in order, except one equal to its
// current state (S needs operator==). Listeners run synchronously inside
// emitState(), in the order they subscribed. Holders live on one thread (the UI
// thread); none of this is thread-safe.
template<typename S>
class StateHolder
{
public:
    using State = S;

    explicit StateHolder(S initial) : m_core(std::make_shared<detail::StateCore<S>>(std::move(initial))) {}
    virtual ~StateHolder() { m_core->close(); }

    StateHolder(const StateHolder &) = delete;
    StateHolder &operator=(const StateHolder &) = delete;

    const S &state() const { return m_core->state(); }

    // The listener is called with each later state (not the current one).
    // Listening to a closed holder gives an empty subscription.
    [[nodiscard]] Subscription listen(std::function<void(const S &)> listener)
    {
        return m_core->listen(std::move(listener));
    }

    // Ends every subscription; later emits are ignored.
    virtual void close() { m_core->close(); }
    bool isClosed() const { return m_core->isClosed(); }

protected:
    // Not called emit(): Qt defines `emit` as an empty macro, which would turn
    // emit(next) into a statement that silently does nothing.
    void emitState(S next) { m_core->emitState(std::move(next)); }
    Emitter<S> emitter() const { return Emitter<S>(m_core); }
    // False once this holder is destroyed; see Lifetime.
    Lifetime::Alive alive() const { return m_lifetime.alive(); }

private:
    std::shared_ptr<detail::StateCore<S>> m_core;
    Lifetime m_lifetime;
};

} // namespace tolvi
