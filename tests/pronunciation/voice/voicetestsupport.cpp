/*
 * Turns coroutine speak calls into results that a test can check, and measures the sound they
 * give. A call is launched with a shared result record, the event loop runs until that record is
 * marked done, and the caller then reads audio, cancellation or error from it. Other helpers load
 * test models and wait for worker threads to end.
 */
#include "voicetestsupport.h"

#include "common/assets/assetreader.h"
#include "pronunciation/voice/zezuzezoworker.h"

#include <QFile>
#include <QTest>

#include <cmath>
#include <stdexcept>

namespace tolvi::pronunciation::test {

QByteArray voiceModel(const QString &name)
{
    QFile f(QStringLiteral(TOLVI_VOICE_MODELS "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing test model " + name.toStdString());
    return f.readAll();
}

QString voiceBundleRoot()
{
    return QStringLiteral(TOLVI_VOICE_BUNDLE);
}

ZezuZezoAssets bundleAssets()
{
    return ZezuZezoAssets::fromBundle(AssetReader(voiceBundleRoot()));
}

namespace {

// Holding the shared pointer by value keeps the record alive in the coroutine, even if the test
// stops waiting first.
QCoro::Task<> collect(QCoro::Task<voices::VoiceAudio> task, std::shared_ptr<Spoken> out)
{
    try {
        voices::VoiceAudio audio = co_await task;
        out->audio = std::move(audio);
    } catch (const voices::VoiceEngineCancelled &e) {
        out->cancelled = true;
        out->error = e.message();
    } catch (const voices::VoiceEngineException &e) {
        out->error = e.message();
    }
    // Set last, so whoever waits on it finds the audio or error already filled in.
    out->done = true;
}

} // namespace

std::shared_ptr<Spoken> launch(QCoro::Task<voices::VoiceAudio> task)
{
    auto out = std::make_shared<Spoken>();
    (void)collect(std::move(task), out);
    return out;
}

bool finish(const Spoken &spoken, int timeoutMs)
{
    // The record is read by reference on each poll, so it must outlive the wait.
    return QTest::qWaitFor([&] { return spoken.done; }, timeoutMs);
}

Spoken speakNow(QCoro::Task<voices::VoiceAudio> task)
{
    const std::shared_ptr<Spoken> spoken = launch(std::move(task));
    if (!finish(*spoken))
        throw std::runtime_error("speak did not finish in time");
    return *spoken;
}

bool workersGone(int timeoutMs)
{
    return QTest::qWaitFor([] { return ZezuZezoWorker::liveThreads() == 0; }, timeoutMs);
}

float peakOf(const QList<float> &samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

double frequencyOf(const QList<float> &samples, int sampleRate)
{
    int crossings = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        // Zero counts as positive, so a sample resting on zero adds no extra crossing on its way
        // up.
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    // A sine crosses zero twice per period: 880 crossings in 24000 samples at 24000 Hz are 880 / 2
    // / 1 s = 440 Hz.
    return samples.isEmpty() ? 0.0 : crossings / 2.0 / (double(samples.size()) / sampleRate);
}

} // namespace tolvi::pronunciation::test
