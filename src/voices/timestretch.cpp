/*
 * Shortens speech by overlapping windows taken from the input at wider spacing than they are laid
 * down, and scales a clip to an even loudness. The two functions share no state: each hands back
 * its input where there is nothing to work on, and otherwise fills a new list. Arithmetic runs in
 * double and is rounded to float on storing, so the order of additions affects the exact result.
 */
#include "timestretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tolvi::voices {

QList<float> timeStretch(const QList<float> &samples, int rate, double speed)
{
    const qsizetype n = samples.size();
    // The negated comparison also sends a NaN speed back with the input unchanged.
    if (!(speed > 1.001) || n < rate / 10)
        return samples;
    // At 24000 Hz the window is 600 samples, the radius 288, the hop 300 and the step below 3.
    const qsizetype window = qsizetype(std::round(0.025 * rate));
    const qsizetype radius = qsizetype(std::round(0.012 * rate));
    const qsizetype hop = window / 2;
    // Only reachable at rates below 80 Hz, where a window would be one sample.
    if (window < 2 || hop < 1)
        return samples;
    const qsizetype step = std::max<qsizetype>(window / 160, 1);

    std::vector<float> hann(window);
    for (qsizetype i = 0; i < window; ++i)
        hann[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(window - 1)));

    const qsizetype outLength = qsizetype(std::floor(double(n) / speed));
    // The extra window leaves room for a segment that starts at outLength itself.
    std::vector<float> sum(window + outLength, 0.0f);
    std::vector<float> weight(window + outLength, 0.0f);
    const float *x = samples.constData();

    qsizetype previous = 0;
    std::vector<double> similarity;
    for (qsizetype e = 0; e <= outLength; e += hop) {
        qsizetype g = qsizetype(std::round(double(e) * speed));
        // Stopping here keeps the segment inside the input and the candidate range below from
        // being empty.
        if (g + window >= n)
            break;
        if (e > 0) {
            // Match the segment that would naturally follow the previous one.
            const qsizetype follow = previous + window / 2;
            // Near the end less than a window may follow; the previous segment lay wholly inside
            // the input, so the span stays positive.
            const qsizetype span = std::min(window, n - follow);
            // For e = 300 at speed 1.5, g is 450 and the candidates run from 162 to 738, 577 in
            // all.
            const qsizetype first = std::max<qsizetype>(g - radius, 0);
            const qsizetype last = std::min(n - window - 1, g + radius);
            // Candidates side by side, products in ascending k for each one as
            // the plain double loop would add them, so the sums are the same bit
            // for bit; the inner loop runs over contiguous samples and vectorises.
            similarity.assign(std::size_t(last - first + 1), 0.0);
            for (qsizetype k = 0; k < span; k += step) {
                const double y = x[follow + k];
                const float *xc = x + first + k;
                for (std::size_t c = 0; c < similarity.size(); ++c)
                    similarity[c] += double(xc[c]) * y;
            }
            // Starting at minus infinity lets a negative similarity win too; on equal values, as
            // in silence, the earliest candidate is kept.
            double best = -std::numeric_limits<double>::infinity();
            qsizetype bestAt = g;
            for (std::size_t c = 0; c < similarity.size(); ++c) {
                if (similarity[c] > best) {
                    best = similarity[c];
                    bestAt = first + qsizetype(c);
                }
            }
            g = bestAt;
        }
        // Sums are kept as 32-bit floats, each step rounded once from double.
        for (qsizetype i = 0; i < window; ++i) {
            sum[e + i] = float(double(sum[e + i]) + double(x[g + i]) * double(hann[i]));
            weight[e + i] = float(double(weight[e + i]) + double(hann[i]));
        }
        // The place actually chosen, not the nominal one, decides what would follow naturally.
        previous = g;
    }

    QList<float> out(outLength);
    // Dividing by the summed weights evens out the overlap. The first sample has weight 0, as the
    // Hann window starts there, and becomes 0 instead of a division by zero.
    for (qsizetype i = 0; i < outLength; ++i)
        out[i] = double(weight[i]) > 0.001 ? float(double(sum[i]) / double(weight[i])) : 0.0f;
    return out;
}

VoiceAudio normaliseVoice(const VoiceAudio &audio)
{
    const QList<float> &x = audio.samples();
    const qsizetype n = x.size();
    if (n == 0)
        return audio;
    // At least 1, or a rate below 50 would keep the loop from advancing.
    const qsizetype length = std::max(audio.sampleRate() / 50, 1);

    std::vector<double> meanSquares;
    meanSquares.reserve(n / length + 1);
    for (qsizetype start = 0; start < n; start += length) {
        const qsizetype end = std::min(n, start + length);
        double squares = 0;
        for (qsizetype i = start; i < end; ++i)
            squares += double(x[i]) * double(x[i]);
        meanSquares.push_back(squares / double(end - start));
    }
    const double loudest = *std::max_element(meanSquares.begin(), meanSquares.end());
    if (!(loudest > 1e-12))
        return audio;

    // A thousandth of the power is 30 dB down, so pauses do not lower the level. The loudest
    // window passes its own test, which keeps active above zero.
    double activeSum = 0;
    qsizetype active = 0;
    for (double m : meanSquares) {
        if (m >= loudest / 1000) {
            activeSum += m;
            ++active;
        }
    }
    const double level = std::sqrt(activeSum / double(active));
    double peak = 0;
    for (float s : x)
        peak = std::max(peak, double(std::fabs(s)));
    // A level of 0.05 asks for gain 2, but a peak of 0.5 allows only about 1.78, so 1.78 is used.
    const double gain = std::min(0.1 / level, std::pow(10.0, -0.05) / peak);

    QList<float> out(n);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = float(double(x[i]) * gain);
    return VoiceAudio(out, audio.sampleRate());
}

} // namespace tolvi::voices
