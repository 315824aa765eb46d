#pragma once

#include <QtGlobal>

#include <vector>

// The arithmetic of the letter-to-phone network. Every operation is done in
// double precision and rounded to single precision at fixed points, and every
// sum runs in a fixed order, because the decoded symbols depend on both: the
// file that implements this is compiled without contraction into fused
// multiply-adds and without fast-math.
namespace tolvi::pronunciation::g2p {

using Rows = std::vector<std::vector<float>>;

// Round to the nearest single-precision value (ties to even, overflow to
// infinity).
float f(double x);
// Four partial sums over i, i+1, i+2, i+3; the tail goes to the first.
double dot(const float *a, const float *b, qsizetype n);
// Plain below 8 values, eight accumulators up to 128, halves (the first a
// multiple of 8) above.
float pairwiseSum(const float *v, qsizetype n);
float sigmoid(float v);
// Exactly ±1 beyond ±20 and a short series below 0.001 in size.
double candidateTanh(double m);
void normRow(const float *v, qsizetype n, const float *gain, const float *bias, float *out);
// out[p][j] = f(f(dot(W[j], x[p])) + b[j]); W is rows × width, row-major.
Rows affine(const Rows &x, const float *weights, qsizetype rows, qsizetype width, const float *bias);
// Filter [out, in, taps], centred by taps div 2 (an even width reaches one
// further left); tap outermost, then position, then output channel.
Rows conv(const Rows &y, const float *weights, qsizetype out, qsizetype in, qsizetype taps, const float *bias);
// One direction of a GRU layer, gates r, z, n; outputs by position.
Rows gru(const Rows &x, const float *inputWeights, const float *hiddenWeights, const float *inputBias,
         const float *hiddenBias, qsizetype hidden, bool backward);
void logSoftmax(std::vector<float> &row);

} // namespace tolvi::pronunciation::g2p
