#pragma once

#include <QList>

#include <chrono>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::dictation {

// Mutes the dictation microphone while the application itself speaks, so that
// the recogniser never hears the reading voice: closed while any utterance is
// being spoken and for the hang-over after the last one ended. One per
// process, shared by every spoken output (each wraps its utterance in
// begin/end) and every dictation microphone. UI thread only.
class SpeechGate
{
public:
    static constexpr std::chrono::milliseconds defaultHangOver{700};

    // The clock must outlive the gate; the monotonic clock times the hang-over.
    explicit SpeechGate(const Clock &clock, std::chrono::milliseconds hangOver = defaultHangOver);

    // One more utterance is being spoken. Never fails.
    void begin();
    // One utterance ended: the count drops (never below zero) and, once it is
    // zero, the hang-over starts from now, also for an end without a begin.
    void end();

    bool closed() const;
    // While closed, a new list of zeros of the same length; else the samples
    // themselves. The input is never changed.
    QList<float> filter(const QList<float> &samples) const;

    int count() const { return m_count; }

private:
    const Clock &m_clock;
    qint64 m_hangOverMicros;
    int m_count = 0;
    std::optional<qint64> m_until; // monotonic microseconds
};

} // namespace tolvi::dictation
