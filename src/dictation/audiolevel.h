#pragma once

#include <QList>

namespace tolvi::dictation {

// The level of one block of samples, behind the microphone meters.
struct AudioLevel
{
    double rms = 0.0;
    // The largest absolute sample; a sample that is not a number makes it
    // not a number.
    double peak = 0.0;
    int count = 0;

    static AudioLevel of(const QList<float> &samples);
    // Where the meter stands, 0.0 at -60 dBFS (and for silence) to 1.0 at
    // 0 dBFS.
    double meter() const;

    bool operator==(const AudioLevel &) const = default;
};

} // namespace tolvi::dictation
