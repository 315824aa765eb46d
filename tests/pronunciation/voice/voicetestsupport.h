#pragma once

#include "pronunciation/voice/zezuzezoassets.h"
#include "voices/voiceaudio.h"
#include "voices/voiceengine.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tolvi::pronunciation::test {

// A model file written by make_voice_models.py.
QByteArray voiceModel(const QString &name);
// The folder that holds the test bundle's "packages/tolvi_zezuzezo/assets".
QString voiceBundleRoot();
ZezuZezoAssets bundleAssets();

// How one speak call ended.
struct Spoken
{
    bool done = false;
    std::optional<voices::VoiceAudio> audio;
    bool cancelled = false;
    QString error; // the message of a failure, "Cancelled." included
};

// Runs the call on the event loop; the result fills in when it ends.
std::shared_ptr<Spoken> launch(QCoro::Task<voices::VoiceAudio> task);
// Runs the event loop until the call ended; false after the time-out.
bool finish(const Spoken &spoken, int timeoutMs = 60000);
// Both in one.
Spoken speakNow(QCoro::Task<voices::VoiceAudio> task);

// Waits until no voice worker thread runs any more (closed ones finish their
// sentence on their own).
bool workersGone(int timeoutMs = 30000);

// The peak absolute sample value.
float peakOf(const QList<float> &samples);
// The frequency in Hz of a sine, from its zero crossings.
double frequencyOf(const QList<float> &samples, int sampleRate);

} // namespace tolvi::pronunciation::test
