#include "voices/timestretch.h"

#include "tools.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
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
    const ToolResult r = runTool(u"sox"_s, {u"-t"_s, u"f32"_s, u"-r"_s, u"24000"_s, u"-c"_s, u"1"_s, u"-"_s, u"-n"_s, u"stats"_s}, raw);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QRegularExpressionMatch m = QRegularExpression(field + u"\\s+(-?[0-9.]+)"_s).match(QString::fromUtf8(r.err));
    EXPECT_TRUE(m.hasMatch()) << r.err.toStdString();
    return m.captured(1).toDouble();
}

} // namespace

TEST(TimeStretch, LeavesSlowSpeedsAndShortInputAlone)
{
    const QList<float> x = noise(4800, 1);
    EXPECT_EQ(timeStretch(x, 24000, 1.0).constData(), x.constData());
    EXPECT_EQ(timeStretch(x, 24000, 1.001).constData(), x.constData());
    EXPECT_EQ(timeStretch(x, 24000, 0.5).constData(), x.constData());
    EXPECT_EQ(timeStretch(x, 24000, 1.0011).size(), qsizetype(4800 / 1.0011));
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
    const QList<float> y = timeStretch(x, 24000, 1.3);
    double sum = 0;
    for (qsizetype i = 2400; i < 16000; ++i)
        sum += double(y[i]) * y[i];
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
    EXPECT_NEAR(a.samples()[16] / sparse[16], 2.0, 1e-6);

    // Alternating +-0.05 with one sample at 0.8: the peak ceiling binds.
    QList<float> peaky(4800);
    for (qsizetype i = 0; i < peaky.size(); ++i)
        peaky[i] = i % 2 ? 0.05f : -0.05f;
    peaky[1001] = 0.8f;
    const VoiceAudio b = normaliseVoice(VoiceAudio(peaky, 16000));
    EXPECT_EQ(b.sampleRate(), 16000);
    EXPECT_NEAR(b.samples()[0] / peaky[0], std::pow(10.0, -0.05) / 0.8, 1e-6);

    // Windows 30 dB below the loudest do not count towards the level.
    QList<float> loudThenQuiet(9600);
    for (qsizetype i = 0; i < loudThenQuiet.size(); ++i)
        loudThenQuiet[i] = (i % 2 ? 1.0f : -1.0f) * (i < 4800 ? 0.1f : 0.001f);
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
    const VoiceAudio peaky = normaliseVoice(VoiceAudio(spiky, 24000));
    EXPECT_NEAR(soxLevel(peaky.samples(), u"Pk lev dB"_s), -1.0, 0.005);
}
