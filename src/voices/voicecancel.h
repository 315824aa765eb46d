#pragma once

#include "common/worker/cancelflag.h"

#include <QtGlobal>

namespace tolvi::voices {

// The cancellation flag of one synthesis job: a native 32-bit integer
// (0 = go on, anything else = cancelled) that worker threads and native
// synthesis libraries read through its address, without a lock.
//
// It is the platform's worker cancel flag, so an engine hands flag() straight
// to its worker's post(). Copies share one integer, which lives until the last
// copy (or the worker's copy of flag()) is gone; an engine that holds the
// VoiceCancel until its worker call has completed keeps it valid for every
// reader, even a worker that was detached after a time-out. Unlike the bare
// worker flag, a VoiceCancel can never be lowered again.
class VoiceCancel
{
public:
    VoiceCancel() = default;

    // Stores 1. Any thread.
    void cancel() const { m_flag.raise(); }
    bool isCancelled() const { return m_flag.isRaised(); }
    // The integer's native address, for workers and native code.
    qint64 address() const { return qint64(reinterpret_cast<quintptr>(m_flag.nativeAddress())); }
    const CancelFlag &flag() const { return m_flag; }

    // Reads a flag through an address that address() gave; 0, which engines
    // pass when they were called without a flag, reads as "go on".
    static bool isCancelledAt(qint64 address);

    bool operator==(const VoiceCancel &other) const { return m_flag == other.m_flag; }

private:
    // mutable: raising changes the shared integer, not this handle.
    mutable CancelFlag m_flag;
};

} // namespace tolvi::voices
