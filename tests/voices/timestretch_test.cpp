/*
 * Checks timeStretch and normaliseVoice on generated tones and noise. The stretch is held bit for
 * bit to a plain reference loop, and then separately to properties a listener would notice:
 * length, pitch and level. Normalising is checked through the gain between input and output
 * samples, and through sox as an independent meter. Where audio must be left alone, the tests
 * compare data pointers, which shows that the list is shared and not rebuilt.
 */
#include "voices/timestretch.h"

#include "tools.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <numbers>
#include <random>

using namespace tolvi::voices;
using namespace tolvi::voices::test;
using namespace Qt::StringLiterals;

namespace {

QList<float> tone(double hz, qsizetype n, double amplitude, int rate = 24000)
{
    QList<float> x(n);
    for (qsizetype i = 0; i < n; ++i)
        x[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

// A fixed seed repeats the same noise on each run, so a failure can be reproduced.
QList<float> noise(qsizetype n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    QList<float> x(n);
    for (float &v : x)
        v = d(gen);
    return x;
}

// Upward zero crossings per second over [from, to).
double frequency(const QList<float> &x, qsizetype from, qsizetype to, int rate = 24000)
{
    // The first crossing only marks the start, so count is the number of whole periods between
    // first and last. Crossings at 10, 110 and 210 give 2 periods in 200 samples, or 240 Hz at
    // 24000. The range must hold at least two crossings, or the division is by zero.
    qsizetype first = -1, last = -1, count = 0;
    for (qsizetype i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0)
                first = i;
            else
                ++count;
            last = i;
        }
    }
    return count * double(rate) / double(last - first);
}

// The level sox stats measures, in dB.
double soxLevel(const QList<float> &x, const QString &field)
{
    const QByteArray raw(reinterpret_cast<const char *>(x.constData()), x.size() * 4);
    // The -n output discards the audio, and sox prints its stats on standard error, which is why
    // r.err is searched below.
    const ToolResult r = runTool(u"sox"_s, {u"-t"_s, u"f32"_s, u"-r"_s, u"24000"_s, u"-c"_s, u"1"_s, u"-"_s, u"-n"_s, u"stats"_s}, raw);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(field + u"\\s+(-?[0-9.]+)"_s).match(QString::fromUtf8(r.err));
    EXPECT_TRUE(m.hasMatch()) << r.err.toStdString();
    return m.captured(1).toDouble();
}

// WSOLA exactly as described, one loop per step, to hold the fast version to.
QList<float> referenceStretch(const QList<float> &x, int rate, double speed)
{
    const qsizetype n = x.size();
    // At 24000 Hz the window W is 600 samples, the search reach S is 288, the hop H is 300 and the
    // comparison step is 3.
    const qsizetype W = qsizetype(std::round(0.025 * rate)), S = qsizetype(std::round(0.012 * rate)), H = W / 2;
    const qsizetype step = std::max<qsizetype>(W / 160, 1);
    std::vector<float> w(W);
    for (qsizetype i = 0; i < W; ++i)
        w[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(W - 1)));
    const qsizetype N = qsizetype(std::floor(double(n) / speed));
    // The last window may start at N and still writes W samples, so the buffers run W past the
    // output's end.
    std::vector<float> sum(W + N), weight(W + N);
    qsizetype f = 0;
    for (qsizetype e = 0; e <= N; e += H) {
        // Output position e takes its sound from near e * speed: at speed 1.5, the window at 300
        // looks around input sample 450.
        qsizetype g = qsizetype(std::round(double(e) * speed));
        if (g + W >= n)
            break;
        if (e > 0) {
            // The candidates are compared with what followed the previous segment in the input,
            // half a window after its start, because that is the stretch the new window overlaps.
            double best = 0;
            qsizetype bestAt = -1;
            for (qsizetype c = std::max<qsizetype>(g - S, 0); c <= std::min(n - W - 1, g + S); ++c) {
                double sim = 0;
                for (qsizetype k = 0; k < W; k += step) {
                    if (f + W / 2 + k >= n)
                        break;
                    sim += double(x[c + k]) * double(x[f + W / 2 + k]);
                }
                // The first candidate is taken even when its similarity is negative. After that
                // only a strictly better one wins, so the earliest of equals stays.
                if (bestAt < 0 || sim > best) {
                    best = sim;
                    bestAt = c;
                }
            }
            g = bestAt;
        }
        for (qsizetype i = 0; i < W; ++i) {
            // Adding in double and storing as float at each step fixes the rounding. Another order
            // of operations could change the last bits and break the exact comparison.
            sum[e + i] = float(double(sum[e + i]) + double(x[g + i]) * double(w[i]));
            weight[e + i] = float(double(weight[e + i]) + double(w[i]));
        }
        // Keeps the position found, not the nominal one, so the next search continues from the
        // sound really used.
        f = g;
    }
    QList<float> out(N);
    // Dividing by the summed weights undoes the taper where windows do not add up to one. Where
    // almost no weight fell, the output is silence instead of a division by nearly zero.
    for (qsizetype i = 0; i < N; ++i)
        out[i] = double(weight[i]) > 0.001 ? float(double(sum[i]) / double(weight[i])) : 0.0f;
    return out;
}

} // namespace

TEST(TimeStretch, EqualsTheStepByStepVersionBitForBit)
{
    struct Case { const char *name; QList<float> x; int rate; double speed; };
    const Case cases[] = {
        {"noise at 1.25", noise(24000, 3), 24000, 1.25},
        {"tone at 2", tone(220, 12000, 0.5), 24000, 2.0},
        {"noise at 44.1 kHz, 1.7", noise(20000, 4), 44100, 1.7},
        {"just long enough at 8 kHz", noise(800, 5), 8000, 1.0011},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<float> fast = timeStretch(c.x, c.rate, c.speed);
        const QList<float> slow = referenceStretch(c.x, c.rate, c.speed);
        ASSERT_EQ(fast.size(), slow.size());
        // Comparing bytes also tells 0.0 from -0.0, which an ordinary float comparison would not.
        EXPECT_EQ(std::memcmp(fast.constData(), slow.constData(), fast.size() * 4), 0);
    }
}

TEST(TimeStretch, LeavesSlowSpeedsAndShortInputAlone)
{
    const QList<float> x = noise(4800, 1);
    EXPECT_EQ(timeStretch(x, 24000, 1.0).constData(), x.constData());
    // A speed of 1.001 still counts as unchanged, while 1.0011 just below is stretched, to 4794
    // samples.
    EXPECT_EQ(timeStretch(x, 24000, 1.001).constData(), x.constData());
    EXPECT_EQ(timeStretch(x, 24000, 0.5).constData(), x.constData());
    EXPECT_EQ(timeStretch(x, 24000, 1.0011).size(), qsizetype(4800 / 1.0011));
    // One sample short of 0.1 s at 24000 Hz. With 2400 samples the clip is long enough to be
    // stretched.
    const QList<float> shortClip = x.first(2399);
    EXPECT_EQ(timeStretch(shortClip, 24000, 2).constData(), shortClip.constData());
    EXPECT_EQ(timeStretch(x.first(2400), 24000, 2).size(), 1200);
}

TEST(TimeStretch, HalvesTheLengthAndKeepsThePitch)
{
    const QList<float> x = tone(220, 48000, 0.5);
    const QList<float> y = timeStretch(x, 24000, 2);
    ASSERT_EQ(y.size(), 24000);
    // Only a window's tapered ends reach the first and last samples.
    EXPECT_EQ(y.first(), 0.0f);
    EXPECT_EQ(y.last(), 0.0f);
    EXPECT_NEAR(frequency(y, 2400, 21600), 220, 2);
}

TEST(TimeStretch, TakesTheFirstWindowFromTheStartWithoutASearch)
{
    const QList<float> x = noise(24000, 2);
    const QList<float> y = timeStretch(x, 24000, 1.5);
    // Before the second window (hop 300) only the first window contributes, so
    // the output is the input itself there, once the taper's weight passes 0.001.
    for (qsizetype i = 10; i < 300; ++i)
        ASSERT_NEAR(y[i], x[i], 1e-6) << i;
}

TEST(TimeStretch, MatchesTheSegmentThatWouldFollow)
{
    // A 150 Hz tone: the nominal position at speed 1.3 is off the previous
    // segment's phase, and the search has to find a position in phase. Without
    // it, overlapping windows cancel and the level drops.
    const QList<float> x = tone(150, 24000, 0.5);
    // The second window nominally starts at 390, but the first continues at 300. The 90 samples
    // between are more than half of the tone's 160-sample period, so the two would nearly cancel.
    const QList<float> y = timeStretch(x, 24000, 1.3);
    double sum = 0;
    for (qsizetype i = 2400; i < 16000; ++i)
        sum += double(y[i]) * y[i];
    // A sine of amplitude 0.5 has an RMS of about 0.354.
    EXPECT_NEAR(std::sqrt(sum / (16000 - 2400)), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(frequency(y, 2400, 16000), 150, 2);
}

TEST(NormaliseVoice, LeavesSilenceAndEmptyAudioAlone)
{
    const VoiceAudio silence(QList<float>(4800, 0.0f), 24000);
    EXPECT_EQ(normaliseVoice(silence).samples().constData(), silence.samples().constData());
    const VoiceAudio nearlySilent(QList<float>(4800, 1e-7f), 24000);
    EXPECT_EQ(normaliseVoice(nearlySilent).samples().constData(), nearlySilent.samples().constData());
    EXPECT_TRUE(normaliseVoice(VoiceAudio({}, 24000)).samples().isEmpty());
}

TEST(NormaliseVoice, TheRmsTargetOrThePeakCeilingSetsTheGain)
{
    // Every 16th sample at +-0.2: RMS 0.05, peak 0.2, so the RMS target binds.
    QList<float> sparse(4800, 0.0f);
    for (qsizetype i = 0; i < sparse.size(); i += 16)
        sparse[i] = (i / 16) % 2 ? 0.2f : -0.2f;
    const VoiceAudio a = normaliseVoice(VoiceAudio(sparse, 24000));
    // The target RMS is 0.1, so the gain is 0.1 / 0.05 = 2. The peak rises to 0.4, well under the
    // ceiling.
    EXPECT_NEAR(a.samples()[16] / sparse[16], 2.0, 1e-6);

    // Alternating +-0.05 with one sample at 0.8: the peak ceiling binds.
    QList<float> peaky(4800);
    for (qsizetype i = 0; i < peaky.size(); ++i)
        peaky[i] = i % 2 ? 0.05f : -0.05f;
    peaky[1001] = 0.8f;
    const VoiceAudio b = normaliseVoice(VoiceAudio(peaky, 16000));
    EXPECT_EQ(b.sampleRate(), 16000);
    // The ceiling is -1 dB, about 0.891, so the gain is about 1.11. The RMS target alone would
    // lift the 0.8 sample above 1.5.
    EXPECT_NEAR(b.samples()[0] / peaky[0], std::pow(10.0, -0.05) / 0.8, 1e-6);

    // Windows 30 dB below the loudest do not count towards the level.
    QList<float> loudThenQuiet(9600);
    for (qsizetype i = 0; i < loudThenQuiet.size(); ++i)
        loudThenQuiet[i] = (i % 2 ? 1.0f : -1.0f) * (i < 4800 ? 0.1f : 0.001f);
    // The second half is 40 dB quieter. The loud half is already at 0.1, so the gain stays 1;
    // counting both halves would give an RMS near 0.071 and a gain of about 1.4.
    const VoiceAudio c = normaliseVoice(VoiceAudio(loudThenQuiet, 24000));
    EXPECT_NEAR(c.samples()[0] / loudThenQuiet[0], 1.0, 1e-6);
}

TEST(NormaliseVoice, SoxMeasuresTheTargetLevels)
{
    // 400 Hz at 24 kHz: every 20 ms window holds whole periods.
    const VoiceAudio steady = normaliseVoice(VoiceAudio(tone(400, 24000, 0.3), 24000));
    EXPECT_NEAR(soxLevel(steady.samples(), u"RMS lev dB"_s), -20.0, 0.005);

    QList<float> spiky = tone(400, 24000, 0.1);
    for (qsizetype i = 100; i < spiky.size(); i += 4800)
        spiky[i] = 0.9f;
    // The tone's own level would allow a gain of about 1.4, but the 0.9 spikes reach the ceiling
    // first.
    const VoiceAudio peaky = normaliseVoice(VoiceAudio(spiky, 24000));
    EXPECT_NEAR(soxLevel(peaky.samples(), u"Pk lev dB"_s), -1.0, 0.005);
}
