#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tolvi::capture {

// A fixed ring of mono samples that keeps the newest `capacity` samples and
// counts the ones it had to overwrite unread. Writes come from the device
// thread, reads from the caller's thread; one mutex guards the indices, held
// for one block copy at a time. The storage is the caller's and outlives the
// ring (the library gives it a static array, so the device thread never
// allocates).
class Ring {
public:
    constexpr Ring(float *storage, uint64_t capacity) : m_storage(storage), m_capacity(capacity) {}
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;

    // Empties the ring and sets the drop count to 0.
    void clear();
    // Appends n samples; a full ring overwrites its oldest samples, one drop each.
    void write(const float *samples, uint64_t n);
    // Moves up to capacity of the oldest samples into buffer; returns how many.
    int32_t read(float *buffer, int32_t capacity);
    // Samples overwritten since the last clear; read without the lock.
    uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    std::mutex m_lock;
    float *m_storage;
    uint64_t m_capacity;
    uint64_t m_readIndex = 0;
    uint64_t m_stored = 0;
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace tolvi::capture
