#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tolvi::voices {

// The cancellation flag of one synthesis job: a native 32-bit integer
// (0 = go on, anything else = cancelled) that worker threads and native
// synthesis libraries read through its address, without a lock.
//
// Copies share one flag. The 4 bytes come zeroed from calloc and go back to
// free when the last copy is gone, so an engine that keeps a copy until its
// worker call has completed keeps the memory valid for every reader, even a
// worker that was given up on and detached.
class VoiceCancel
{
public:
    VoiceCancel();

    // Stores 1; a cancelled flag never goes back to 0. Any thread.
    void cancel();
    bool isCancelled() const;
    // The integer's native address for workers and native code; it stays
    // valid while any copy of this VoiceCancel is alive.
    qint64 address() const;

    // Reads a flag through an address that address() gave; 0 reads as "go on",
    // the value engines pass when they were called without a flag.
    static bool isCancelledAt(qint64 address);

    bool operator==(const VoiceCancel &other) const { return m_flag == other.m_flag; }

private:
    std::shared_ptr<std::atomic<std::int32_t>> m_flag;
};

} // namespace tolvi::voices
