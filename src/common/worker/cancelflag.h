#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tolvi {

// The cancel flag of one job: a 4-byte integer (0 = go on, non-zero = stop)
// that the job polls, possibly from native code through nativeAddress().
// Copies share one flag. Shared ownership keeps the integer alive while any
// holder remains, so a detached worker that is still running never reads
// freed memory.
class CancelFlag
{
public:
    CancelFlag() : m_value(std::make_shared<std::atomic<std::int32_t>>(0)) {}

    void raise() { m_value->store(1, std::memory_order_release); }
    void lower() { m_value->store(0, std::memory_order_release); }
    bool isRaised() const { return m_value->load(std::memory_order_acquire) != 0; }

    // Stable for the flag's lifetime; native pollers must read it atomically.
    std::int32_t *nativeAddress() const { return reinterpret_cast<std::int32_t *>(m_value.get()); }
    // For a native wrapper that must keep the integer alive on its own.
    std::shared_ptr<std::atomic<std::int32_t>> shared() const { return m_value; }

    // The same flag, not equal values.
    bool operator==(const CancelFlag &other) const { return m_value == other.m_value; }

private:
    static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free,
                  "native code polls the flag as a plain 32-bit integer");
    std::shared_ptr<std::atomic<std::int32_t>> m_value;
};

} // namespace tolvi
