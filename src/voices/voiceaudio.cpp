/*
 * Keeps samples together with their rate and works out the length and the WAV bytes from both on
 * each call.
 */
#include "voiceaudio.h"

#include "wav.h"

#include <utility>

namespace tolvi::voices {

VoiceAudio::VoiceAudio(QList<float> samples, int sampleRate)
    : m_samples(std::move(samples))
    , m_sampleRate(sampleRate)
{
    Q_ASSERT(sampleRate > 0);
}

std::int64_t VoiceAudio::duration() const
{
    // Multiplying first keeps fractions of a second: 12000 samples at 24000 Hz give 500000.
    return std::int64_t(m_samples.size()) * 1'000'000 / m_sampleRate;
}

QByteArray VoiceAudio::toWav() const
{
    return encodeWav16(m_samples, m_sampleRate);
}

} // namespace tolvi::voices
