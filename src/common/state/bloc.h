#pragma once

#include "common/state/stateholder.h"

#include <QCoroTask>
#include <QDebug>

#include <array>
#include <concepts>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvi {

namespace detail {

template<typename T, typename... Ts>
constexpr std::size_t alternativeIndex()
{
    static_assert((std::is_same_v<T, Ts> + ...) == 1, "the event type must be exactly one alternative of the variant");
    std::size_t index = 0;
    bool found = false;
    ((found = found || std::is_same_v<T, Ts>, index += found ? 0 : 1), ...);
    return index;
}

template<typename T, typename V>
struct AlternativeIndex;
template<typename T, typename... Ts>
struct AlternativeIndex<T, std::variant<Ts...>>
{
    static constexpr std::size_t value = alternativeIndex<T, Ts...>();
};

template<typename R>
inline constexpr bool isVoidTask = std::is_same_v<R, QCoro::Task<void>>;

} // namespace detail

// A holder driven by typed events: E is a std::variant of event types and each
// alternative gets one handler through on<Event>().
//
// Events are handled as they arrive: add() runs the handler at once, up to its
// first co_await, and a later event is handled while an earlier coroutine
// handler waits (no event waits for an earlier handler). An event added from
// inside a handler or a listener is queued and handled right after the
// current handler returns or first suspends, so events keep their order.
//
// close() waits for nothing: a coroutine handler that resumes afterwards may
// still run, but its emits are ignored. A resumed handler must check
// emitter.isClosed() before touching the holder, which may have been destroyed.
template<typename E, typename S>
class Bloc : public StateHolder<S>
{
public:
    using Event = E;

    explicit Bloc(S initial) : StateHolder<S>(std::move(initial)) {}
    ~Bloc() override { m_queue.clear(); }

    // Ignored once the holder is closed.
    void add(E event)
    {
        if (this->isClosed())
            return;
        m_queue.push_back(std::move(event));
        if (m_dispatching)
            return;
        const std::weak_ptr<int> alive = m_alive;
        m_dispatching = true;
        while (!m_queue.empty()) {
            E next = std::move(m_queue.front());
            m_queue.pop_front();
            dispatch(std::move(next));
            if (alive.expired())
                return; // a listener destroyed this holder
            if (this->isClosed())
                m_queue.clear();
        }
        m_dispatching = false;
    }

    void close() override
    {
        m_queue.clear();
        StateHolder<S>::close();
    }

protected:
    // Registers the handler of one event type. The handler is called as
    // handler(const Ev &, Emitter<S>) or handler(const Ev &) and returns
    // void or QCoro::Task<void>. A coroutine handler's event and the handler
    // object itself (a lambda's captures) are kept alive until it finishes.
    template<typename Ev, typename Handler>
    void on(Handler handler)
    {
        constexpr std::size_t index = detail::AlternativeIndex<Ev, E>::value;
        Q_ASSERT_X(!m_handlers[index], "Bloc::on", "an event type has one handler");
        m_handlers[index] = [this, handler = std::move(handler)](E &&event) mutable {
            run<Ev>(handler, std::get<index>(std::move(event)));
        };
    }

    // Called on the holder's thread when a handler throws; the holder keeps
    // handling later events.
    virtual void onError(const std::exception &error) { qWarning("Unhandled error in an event handler: %s", error.what()); }

private:
    template<typename Ev, typename Handler>
    static decltype(auto) invoke(Handler &handler, const Ev &event, const Emitter<S> &emitter)
    {
        if constexpr (std::is_invocable_v<Handler &, const Ev &, Emitter<S>>)
            return handler(event, emitter);
        else
            return handler(event);
    }

    template<typename Ev, typename Handler>
    static QCoro::Task<void> runTask(Handler handler, Ev event, Emitter<S> emitter, std::weak_ptr<int> alive, Bloc *self)
    {
        try {
            // Named first: GCC 12 destroys the temporaries of a co_await
            // expression twice when the awaited task throws, and handlers throw.
            auto task = invoke<Ev>(handler, event, emitter);
            co_await std::move(task);
        } catch (const std::exception &error) {
            if (!alive.expired())
                self->onError(error);
        } catch (...) {
            if (!alive.expired())
                self->onError(std::runtime_error("unknown error"));
        }
    }

    template<typename Ev, typename Handler>
    void run(Handler &handler, Ev event)
    {
        using Result = decltype(invoke<Ev>(std::declval<Handler &>(), event, this->emitter()));
        static_assert(std::is_void_v<Result> || detail::isVoidTask<Result>,
                      "an event handler returns void or QCoro::Task<void>");
        if constexpr (std::is_void_v<Result>) {
            try {
                invoke<Ev>(handler, event, this->emitter());
            } catch (const std::exception &error) {
                onError(error);
            } catch (...) {
                onError(std::runtime_error("unknown error"));
            }
        } else {
            // Started eagerly; the detached task frees itself when it ends.
            runTask<Ev>(handler, std::move(event), this->emitter(), m_alive, this);
        }
    }

    void dispatch(E &&event)
    {
        auto &handler = m_handlers[event.index()];
        if (!handler) {
            qWarning("An event reached a holder that has no handler for it; it was ignored.");
            Q_ASSERT_X(false, "Bloc::add", "no handler registered for this event type");
            return;
        }
        handler(std::move(event));
    }

    std::array<std::function<void(E &&)>, std::variant_size_v<E>> m_handlers;
    std::deque<E> m_queue;
    bool m_dispatching = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi
