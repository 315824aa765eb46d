/*
 * Counts running utterances and, at a count of zero, stores a deadline that closed() compares with
 * the clock, so no timer is needed.
 */
#include "dictation/base/speechgate.h"

#include "common/clock.h"

namespace tolvi::dictation {

SpeechGate::SpeechGate(const Clock &clock, std::chrono::milliseconds hangOver)
    : m_clock(clock), m_hangOverMicros(std::chrono::microseconds(hangOver).count())
{
}

void SpeechGate::begin()
{
    ++m_count;
}

void SpeechGate::end()
{
    if (m_count > 0)
        --m_count;
    if (m_count == 0)
        m_until = m_clock.monotonicMicros() + m_hangOverMicros;
}

bool SpeechGate::closed() const
{
    if (m_count > 0)
        return true;
    if (!m_until)
        return false;
    // An end at 1,000,000 with 700 ms keeps it closed until 1,700,000, where it opens.
    return m_clock.monotonicMicros() < *m_until;
}

QList<float> SpeechGate::filter(const QList<float> &samples) const
{
    if (!closed())
        return samples;
    return QList<float>(samples.size(), 0.0f);
}

} // namespace tolvi::dictation
