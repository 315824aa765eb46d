#include "ring.h"

#include <algorithm>
#include <cstring>

namespace tolvi::capture {

void Ring::clear()
{
    std::lock_guard lock(m_lock);
    m_readIndex = 0;
    m_stored = 0;
    m_dropped.store(0, std::memory_order_relaxed);
}

void Ring::write(const float *samples, uint64_t n)
{
    std::lock_guard lock(m_lock);
    if (n == 0 || m_capacity == 0)
        return;
    // Same outcome as storing sample by sample and overwriting the oldest when
    // full, in at most two copies: of a block longer than the ring only its
    // last `capacity` samples can survive.
    const uint64_t total = m_stored + n;
    const uint64_t drops = total > m_capacity ? total - m_capacity : 0;
    const uint64_t skip = n > m_capacity ? n - m_capacity : 0;
    const float *src = samples + skip;
    const uint64_t len = n - skip;
    const uint64_t at = (m_readIndex + m_stored + skip) % m_capacity;
    const uint64_t first = std::min(len, m_capacity - at);
    std::memcpy(m_storage + at, src, first * sizeof(float));
    std::memcpy(m_storage, src + first, (len - first) * sizeof(float));
    m_stored = std::min(total, m_capacity);
    m_readIndex = (m_readIndex + drops) % m_capacity;
    if (drops > 0)
        m_dropped.store(m_dropped.load(std::memory_order_relaxed) + drops, std::memory_order_relaxed);
}

int32_t Ring::read(float *buffer, int32_t capacity)
{
    if (capacity <= 0 || buffer == nullptr)
        return 0;
    std::lock_guard lock(m_lock);
    const uint64_t n = std::min<uint64_t>(m_stored, uint64_t(capacity));
    const uint64_t first = std::min(n, m_capacity - m_readIndex);
    std::memcpy(buffer, m_storage + m_readIndex, first * sizeof(float));
    std::memcpy(buffer + first, m_storage, (n - first) * sizeof(float));
    if (m_capacity > 0)
        m_readIndex = (m_readIndex + n) % m_capacity;
    m_stored -= n;
    return int32_t(n);
}

} // namespace tolvi::capture
