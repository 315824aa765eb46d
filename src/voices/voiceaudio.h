#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace tolvi::voices {

// Synthesised mono audio: 32-bit float samples in -1..1. The sample list is
// implicitly shared, so handing audio from engine to player to encoder never
// copies it.
class VoiceAudio
{
public:
    // sampleRate must be positive; every engine of ours delivers 24000.
    VoiceAudio(QList<float> samples, int sampleRate);

    const QList<float> &samples() const { return m_samples; }
    int sampleRate() const { return m_sampleRate; }
    // samples x 1,000,000 / sampleRate microseconds, truncated.
    std::int64_t duration() const;

    // The audio as a 16-bit PCM WAV file.
    QByteArray toWav() const;

    bool operator==(const VoiceAudio &) const = default;

private:
    QList<float> m_samples;
    int m_sampleRate;
};

} // namespace tolvi::voices
