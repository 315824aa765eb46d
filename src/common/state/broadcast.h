#pragma once

#include "common/state/subscription.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace tolvi::data {

// A stream that delivers each event to the listeners subscribed when it is
// sent; nothing is replayed to later listeners. A listener may cancel itself
// or others, or subscribe new ones, while an event is delivered: the event
// goes to those subscribed when it was sent and still subscribed when their
// turn comes. Use from one thread.
template<typename... Args>
class Broadcast
{
public:
    using Listener = std::function<void(const Args &...)>;

    Broadcast() : m_state(std::make_shared<State>()) {}
    Broadcast(const Broadcast &) = delete;
    Broadcast &operator=(const Broadcast &) = delete;

    [[nodiscard]] Subscription listen(Listener listener)
    {
        const qint64 id = m_state->nextId++;
        m_state->listeners.append({id, std::make_shared<Listener>(std::move(listener))});
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, id] {
            if (auto state = weak.lock())
                state->listeners.removeIf([id](const Entry &e) { return e.id == id; });
        });
    }

    void send(const Args &...args)
    {
        const std::shared_ptr<State> keep = m_state;
        const QList<Entry> now = keep->listeners;
        for (const Entry &e : now) {
            const bool still = std::any_of(keep->listeners.cbegin(), keep->listeners.cend(),
                                           [&](const Entry &x) { return x.id == e.id; });
            if (still)
                (*e.listener)(args...);
        }
    }

    qsizetype listenerCount() const { return m_state->listeners.size(); }

private:
    struct Entry
    {
        qint64 id;
        std::shared_ptr<Listener> listener;
    };
    struct State
    {
        QList<Entry> listeners;
        qint64 nextId = 0;
    };
    std::shared_ptr<State> m_state;
};

} // namespace tolvi::data
