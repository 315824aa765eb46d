/*
 * Scales and clips microphone samples in place, testing for NaN first because std::clamp would
 * pass a NaN through unchanged.
 */
#include "micsource.h"

#include <algorithm>
#include <cmath>

namespace tolvi::dictation {

QList<float> &applyGain(QList<float> &samples, double gain)
{
    if (gain == 1.0)
        return samples;
    for (float &s : samples) {
        const double product = double(s) * gain;
        s = std::isnan(product) ? 1.0f : float(std::clamp(product, -1.0, 1.0));
    }
    return samples;
}

} // namespace tolvi::dictation
