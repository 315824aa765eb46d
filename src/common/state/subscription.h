#pragma once

#include <functional>
#include <utility>

namespace tolvi {

// Ends a listener's subscription when destroyed (or on cancel()). Move-only.
// Safe to outlive the holder it came from: cancelling then does nothing.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }

    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }

private:
    std::function<void()> m_cancel;
};

} // namespace tolvi
