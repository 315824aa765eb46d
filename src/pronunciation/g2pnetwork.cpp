/*
 * Carries out normalisation, convolution, GRU steps and log-softmax on rows of floats, one row for
 * each position. Weights arrive as bare pointers with separate sizes, so the caller must have
 * checked their lengths. The larger steps are built on dot and pairwiseSum, and f marks the places
 * where a double is cut to single precision. Moving or dropping a call to f, or reordering a sum,
 * can change the last bits of a result.
 */
#include "pronunciation/g2pnetwork.h"

#include <cmath>

namespace tolvi::pronunciation::g2p {

float f(double x)
{
    // The volatile store forces a real single-precision value, so no extra precision can survive
    // in a register.
    volatile float scratch = float(x);
    return scratch;
}

double dot(const float *a, const float *b, qsizetype n)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    qsizetype i = 0;
    // With n = 6 the loop runs once, and s0 ends up holding products 0, 4 and 5.
    for (; i + 3 < n; i += 4) {
        s0 += double(a[i]) * double(b[i]);
        s1 += double(a[i + 1]) * double(b[i + 1]);
        s2 += double(a[i + 2]) * double(b[i + 2]);
        s3 += double(a[i + 3]) * double(b[i + 3]);
    }
    for (; i < n; ++i)
        s0 += double(a[i]) * double(b[i]);
    return (s0 + s1) + (s2 + s3);
}

float pairwiseSum(const float *v, qsizetype n)
{
    if (n < 8) {
        float s = 0;
        for (qsizetype i = 0; i < n; ++i)
            s = f(double(s) + double(v[i]));
        return s;
    }
    if (n <= 128) {
        float a[8];
        for (int k = 0; k < 8; ++k)
            a[k] = v[k];
        // With n = 20, full is 16: each accumulator holds two values, and the last four are added
        // one by one after the eight are combined.
        const qsizetype full = n - n % 8;
        for (qsizetype i = 8; i < full; i += 8) {
            for (int k = 0; k < 8; ++k)
                a[k] = f(double(a[k]) + double(v[i + k]));
        }
        float s = f(double(f(double(f(double(a[0]) + a[1])) + f(double(a[2]) + a[3])))
                    + double(f(double(f(double(a[4]) + a[5])) + f(double(a[6]) + a[7]))));
        for (qsizetype i = full; i < n; ++i)
            s = f(double(s) + double(v[i]));
        return s;
    }
    // For n = 200 the half of 100 drops to 96, leaving 104 for the second call.
    qsizetype h = n / 2;
    h -= h % 8;
    return f(double(pairwiseSum(v, h)) + double(pairwiseSum(v + h, n - h)));
}

// For a strongly negative v such as -100 the exponential rounds to infinity, and the quotient is
// then 0.
float sigmoid(float v)
{
    return f(1.0 / double(f(double(f(std::exp(-double(v)))) + 1.0)));
}

double candidateTanh(double m)
{
    // Without these cuts, m above about 355 would overflow the exponential and give infinity over
    // infinity, which is NaN.
    if (m > 20)
        return 1;
    if (m < -20)
        return -1;
    // Near zero, e - 1 would cancel most of its digits, so the series m - m³/3 is used.
    if (std::fabs(m) < 0.001)
        return m * (1 - m * m / 3);
    const double e = std::exp(2 * m);
    return (e - 1) / (e + 1);
}

void normRow(const float *v, qsizetype n, const float *gain, const float *bias, float *out)
{
    const float m = f(double(pairwiseSum(v, n)) / double(n));
    std::vector<float> d(static_cast<size_t>(n)), q(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        d[size_t(i)] = f(double(v[i]) - double(m));
        q[size_t(i)] = f(double(d[size_t(i)]) * double(d[size_t(i)]));
    }
    // The variance divides by n, not n - 1. The small constant keeps sd above zero when all
    // deviations are 0, and the output is then just the bias.
    const float sd = f(std::sqrt(double(f(double(f(double(pairwiseSum(q.data(), n)) / double(n))) + 1e-5))));
    for (qsizetype i = 0; i < n; ++i)
        out[i] = f(double(f(double(f(double(d[size_t(i)]) / double(sd))) * double(gain[i]))) + double(bias[i]));
}

Rows affine(const Rows &x, const float *weights, qsizetype rows, qsizetype width, const float *bias)
{
    Rows out(x.size(), std::vector<float>(size_t(rows)));
    for (size_t p = 0; p < x.size(); ++p) {
        for (qsizetype j = 0; j < rows; ++j)
            out[p][size_t(j)] = f(double(f(dot(weights + j * width, x[p].data(), width))) + double(bias[j]));
    }
    return out;
}

Rows conv(const Rows &y, const float *weights, qsizetype out, qsizetype in, qsizetype taps, const float *bias)
{
    const qsizetype t = qsizetype(y.size());
    const qsizetype pad = taps / 2;
    // Sums start from the bias, and a tap that falls outside the sequence contributes 0, as if the
    // input were padded with zeros.
    Rows z(y.size(), std::vector<float>(bias, bias + out));
    for (qsizetype k = 0; k < taps; ++k) {
        for (qsizetype p = 0; p < t; ++p) {
            const qsizetype q = p + k - pad;
            for (qsizetype o = 0; o < out; ++o) {
                double s = 0;
                if (q >= 0 && q < t) {
                    // The tap index runs fastest in the weights: with in = 4 and taps = 3, o = 1,
                    // c = 2, k = 1 reads element 19.
                    for (qsizetype c = 0; c < in; ++c)
                        s += double(y[size_t(q)][size_t(c)]) * double(weights[(o * in + c) * taps + k]);
                }
                z[size_t(p)][size_t(o)] = f(double(z[size_t(p)][size_t(o)]) + double(f(s)));
            }
        }
    }
    return z;
}

Rows gru(const Rows &x, const float *inputWeights, const float *hiddenWeights, const float *inputBias,
         const float *hiddenBias, qsizetype hidden, bool backward)
{
    const qsizetype width = x.empty() ? 0 : qsizetype(x[0].size());
    // The input's share does not depend on the state, so it is computed for all positions up
    // front; the state's share must wait for each step.
    const Rows gi = affine(x, inputWeights, 3 * hidden, width, inputBias);
    const qsizetype t = qsizetype(x.size());
    Rows out(x.size());
    std::vector<float> h(static_cast<size_t>(hidden), 0.0f), gh(static_cast<size_t>(3 * hidden)), next(static_cast<size_t>(hidden));
    for (qsizetype i = 0; i < t; ++i) {
        for (qsizetype j = 0; j < 3 * hidden; ++j)
            gh[size_t(j)] = f(double(f(dot(hiddenWeights + j * hidden, h.data(), hidden))) + double(hiddenBias[j]));
        // The backward pass starts at the last position but stores its result there too, so its
        // rows line up with the forward ones.
        const size_t at = size_t(backward ? t - 1 - i : i);
        const std::vector<float> &g = gi[at];
        for (qsizetype j = 0; j < hidden; ++j) {
            // The three gates lie in consecutive blocks: with hidden = 2, r uses 0 to 1, u uses 2
            // to 3 and c uses 4 to 5.
            const size_t r = size_t(j), u = size_t(hidden + j), c = size_t(2 * hidden + j);
            const float rj = sigmoid(f(double(g[r]) + double(gh[r])));
            const float zj = sigmoid(f(double(g[u]) + double(gh[u])));
            // The reset gate scales the state's share after its matrix product and bias, not the
            // state before it; weights trained for the other order would give different results.
            const float m = f(double(g[c]) + double(f(double(rj) * double(gh[c]))));
            const float nj = f(candidateTanh(double(m)));
            // A zj near 1 keeps the old state, and one near 0 replaces it with the candidate.
            next[size_t(j)] = f(double(f(double(f(1.0 - double(zj))) * double(nj))) + double(f(double(zj) * double(h[size_t(j)]))));
        }
        out[at] = next;
        h = next;
    }
    return out;
}

void logSoftmax(std::vector<float> &row)
{
    if (row.empty())
        return;
    float m = row[0];
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] > m)
            m = row[i];
    }
    std::vector<float> e(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        // Subtracting the maximum keeps the exponentials of finite values at 1 or below, so they
        // cannot overflow. A row of {1, 1} becomes {0, 0}, the sum is 2, and both results are
        // about -0.693.
        row[i] = f(double(row[i]) - double(m));
        e[i] = f(std::exp(double(row[i])));
    }
    const float s = f(std::log(double(pairwiseSum(e.data(), qsizetype(e.size())))));
    for (float &v : row)
        v = f(double(v) - double(s));
}

} // namespace tolvi::pronunciation::g2p
