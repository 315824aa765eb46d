/*
 * Measures a block of samples and maps its loudness to a meter position; meter() uses only the rms
 * that of() computed.
 */
#include "audiolevel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvi::dictation {

AudioLevel AudioLevel::of(const QList<float> &samples)
{
    AudioLevel level;
    level.count = int(samples.size());
    // An empty block keeps the zero level and avoids dividing by a count of zero.
    if (samples.isEmpty())
        return level;
    double squares = 0.0;
    for (const float s : samples) {
        const double v = s;
        squares += v * v;
        const double a = std::abs(v);
        // Written so that a NaN sample reaches the peak and stays there.
        if (std::isnan(a) || std::isnan(level.peak))
            level.peak = std::numeric_limits<double>::quiet_NaN();
        else if (a > level.peak)
            level.peak = a;
    }
    level.rms = std::sqrt(squares / double(level.count));
    return level;
}

double AudioLevel::meter() const
{
    if (rms == 0.0)
        return 0.0;
    // Adding 60 moves the range -60..0 dB to 0..60: an rms of 0.1 is -20 dB, gives 40 and so 0.67,
    // while 0.001 gives 0.
    const double db = 20.0 * std::log10(rms) + 60.0;
    return std::clamp(db, 0.0, 60.0) / 60.0;
}

} // namespace tolvi::dictation
