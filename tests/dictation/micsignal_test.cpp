/*
 * Checks the arithmetic on microphone samples: applyGain on a block, the AudioLevel computed from
 * one, and the gain that ConfiguredMic takes from preferences. The tests share nothing but two
 * double constants, and the last one goes through a real preferences file. NaN, infinity, an empty
 * block and stored values of the wrong type or range each have a fixed result here, so a change to
 * that handling shows up as a failed row.
 */
#include "dictation/audiolevel.h"
#include "dictation/configuredmic.h"
#include "dictation/micsource.h"

#include "common/preferences/preferencesstore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(ApplyGain, ScalesAndClipsInPlace)
{
    struct Case
    {
        const char *name;
        QList<float> in;
        double gain;
        QList<float> out;
    };
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    // In the first row 0.6 * 2 = 1.2 and -0.7 * 2 = -1.4 clip to 1 and -1. In the last, 0 *
    // infinity is NaN and becomes 1, while 0.5 * infinity is infinite and clips to 1.
    const Case cases[] = {
        {"doubled and clipped", {0.6f, -0.7f, 0.25f, 0.0f}, 2.0, {1.0f, -1.0f, 0.5f, 0.0f}},
        {"halved", {0.5f, -1.0f}, 0.5, {0.25f, -0.5f}},
        {"an infinite sample clips", {finf, -finf}, 2.0, {1.0f, -1.0f}},
        {"a product that is not a number is full scale", {fnan, 0.1f}, 2.0, {1.0f, 0.2f}},
        {"an infinite gain times silence is not a number", {0.0f, 0.5f}, inf, {1.0f, 1.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<float> samples = c.in;
        samples.detach(); // a list of its own, as a capture read gives
        // Without the detach the list would still share its buffer with c.in, and the first write
        // would move it to a new one and fail the pointer check.
        const float *before = samples.constData();
        QList<float> &result = applyGain(samples, c.gain);
        EXPECT_EQ(&result, &samples);
        EXPECT_EQ(samples.constData(), before); // in place, not a new list
        EXPECT_EQ(samples, c.out);
    }

    // Exactly 1.0 leaves even a shared list untouched: nothing is detached.
    const QList<float> heard = {0.6f, 2.0f, -3.0f};
    // The samples 2.0 and -3.0 also show that a gain of 1 does not clip.
    QList<float> shared = heard;
    EXPECT_EQ(&applyGain(shared, 1.0), &shared);
    EXPECT_EQ(shared.constData(), heard.constData());
    EXPECT_EQ(shared, (QList<float>{0.6f, 2.0f, -3.0f}));
}

TEST(AudioLevel, RmsPeakAndMeter)
{
    const AudioLevel empty = AudioLevel::of({});
    EXPECT_EQ(empty, (AudioLevel{0.0, 0.0, 0}));
    EXPECT_EQ(empty.meter(), 0.0);

    // The squares sum to 1.75, so the rms is the root of 0.4375, about 0.661. The peak is a
    // magnitude: -1 gives 1.
    const AudioLevel block = AudioLevel::of({0.5f, -0.5f, 0.5f, -1.0f});
    EXPECT_DOUBLE_EQ(block.rms, std::sqrt((0.25 * 3 + 1.0) / 4));
    EXPECT_EQ(block.peak, 1.0);
    EXPECT_EQ(block.count, 4);

    struct Case
    {
        double rms;
        double meter;
    };
    // The values fit 1 + log10(rms) / 3 held within 0 and 1: 0.01 gives 1 - 2/3, 0.0001 would give
    // -1/3 and reads 0, and 4.0 would pass 1.
    const Case meters[] = {{1.0, 1.0}, {0.001, 0.0}, {0.01, 1.0 / 3}, {0.0001, 0.0}, {4.0, 1.0}, {inf, 1.0}};
    for (const Case &c : meters) {
        SCOPED_TRACE(c.rms);
        EXPECT_NEAR((AudioLevel{c.rms, c.rms, 1}).meter(), c.meter, 1e-12);
    }
}

TEST(AudioLevel, SamplesThatAreNotFiniteNeverCrash)
{
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    // Wherever the NaN stands, the peak is NaN, as is the rms and its meter.
    for (const QList<float> &samples : {QList<float>{fnan, 0.5f}, QList<float>{0.5f, fnan}, QList<float>{0.9f, fnan, 0.1f}}) {
        // Comparisons with NaN are false, so a plain running maximum could lose the NaN depending
        // on where it stands.
        const AudioLevel level = AudioLevel::of(samples);
        EXPECT_TRUE(std::isnan(level.peak));
        EXPECT_TRUE(std::isnan(level.rms));
        EXPECT_TRUE(std::isnan(level.meter()));
        EXPECT_EQ(level.count, samples.size());
    }
    const AudioLevel loud = AudioLevel::of({finf, -0.5f});
    EXPECT_EQ(loud.peak, inf);
    EXPECT_EQ(loud.rms, inf);
    EXPECT_EQ(loud.meter(), 1.0);
}

TEST(ConfiguredMic, TheStoredGainIsUsedClampedAndFinite)
{
    QTemporaryDir home;
    const QString path = home.filePath(u"preferences.json"_s);
    struct Case
    {
        const char *json; // the stored file, as a hand edit could leave it
        double used;
    };
    // Numbers are held within 0.5 and 8, so -3 becomes 0.5, but a value that is no number gives
    // the neutral 1.0 and not a bound.
    const Case cases[] = {
        {R"({})", 1.0},
        {R"({"micGain": 2})", 2.0},
        {R"({"micGain": 10.0})", 8.0},
        {R"({"micGain": 0.1})", 0.5},
        {R"({"micGain": -3})", 0.5},
        {R"({"micGain": "loud"})", 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.json);
        file.close();
        const data::PreferencesStore preferences(path);
        // Checked first, so that a file the store complains about cannot pass by falling back to
        // 1.0.
        ASSERT_TRUE(preferences.notice().isEmpty()) << preferences.notice().toStdString();
        EXPECT_EQ(ConfiguredMic::gainFrom(preferences), c.used);
    }
    // The store refuses numbers that are not finite; the microphone does not
    // rely on it.
    for (const double stored : {notANumber, inf, -inf})
        EXPECT_EQ(ConfiguredMic::usableGain(stored), 1.0);
}
