#include "voicecancel.h"

#include <cstdlib>
#include <new>

namespace tolvi::voices {

// Native code reads the flag as a plain int32_t at the address, so the atomic
// must be exactly that integer.
static_assert(sizeof(std::atomic<std::int32_t>) == 4);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

VoiceCancel::VoiceCancel()
{
    void *memory = std::calloc(1, sizeof(std::atomic<std::int32_t>));
    if (!memory)
        throw std::bad_alloc();
    auto *flag = new (memory) std::atomic<std::int32_t>(0);
    m_flag = std::shared_ptr<std::atomic<std::int32_t>>(flag, [](std::atomic<std::int32_t> *p) {
        p->~atomic();
        std::free(p);
    });
}

void VoiceCancel::cancel()
{
    m_flag->store(1, std::memory_order_relaxed);
}

bool VoiceCancel::isCancelled() const
{
    return m_flag->load(std::memory_order_relaxed) != 0;
}

qint64 VoiceCancel::address() const
{
    return qint64(reinterpret_cast<quintptr>(m_flag.get()));
}

bool VoiceCancel::isCancelledAt(qint64 address)
{
    if (address == 0)
        return false;
    auto *flag = reinterpret_cast<const std::atomic<std::int32_t> *>(quintptr(address));
    return flag->load(std::memory_order_relaxed) != 0;
}

} // namespace tolvi::voices
