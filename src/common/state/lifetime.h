#pragma once

#include <memory>

namespace tolvi {

// What a member coroutine holds to learn, after it resumes, whether its
// object still exists. A holder, a screen or any object whose coroutines may
// outlive it keeps a Lifetime; each such coroutine takes `alive()` before its
// first co_await and tests it after every one, touching neither `this` nor a
// member once it is false:
//
//     const Lifetime::Alive alive = m_lifetime.alive();
//     auto loading = m_store->load();
//     Data data = co_await loading;
//     if (!alive)
//         co_return;
//
// Locals copied out of the object before the suspension stay usable.
class Lifetime
{
public:
    class Alive
    {
    public:
        explicit operator bool() const { return !m_token.expired(); }

    private:
        friend class Lifetime;
        explicit Alive(std::weak_ptr<const int> token) : m_token(std::move(token)) {}
        std::weak_ptr<const int> m_token;
    };

    Lifetime() = default;
    // A copy or move of the owner is another object, with a life of its own.
    Lifetime(const Lifetime &) : Lifetime() {}
    Lifetime &operator=(const Lifetime &) { return *this; }

    Alive alive() const { return Alive(m_token); }

private:
    std::shared_ptr<const int> m_token = std::make_shared<const int>(0);
};

} // namespace tolvi
