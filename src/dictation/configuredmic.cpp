/*
 * Connects the shared capture to the writer's preferences: start looks up the device and gain,
 * read scales the samples and passes them through the speech gate, and stop ends the capture.
 */
#include "configuredmic.h"

#include "common/preferences/preferencesstore.h"
#include "miccapture.h"
#include "dictation/base/speechgate.h"

#include <algorithm>
#include <cmath>

namespace tolvi::dictation {

CaptureFront processCapture()
{
    // The explicit reference return type keeps the lambda from deducing a copy; the instance is
    // fetched only when the function is called.
    return []() -> MicCapture & { return MicCapture::instance(); };
}

int deviceIndexOf(const QStringList &devices, const std::optional<QString> &name)
{
    return name ? int(devices.indexOf(*name)) : -1;
}

ConfiguredMic::ConfiguredMic(const data::PreferencesStore &preferences, const SpeechGate &gate,
                             CaptureFront capture)
    : m_preferences(preferences), m_gate(gate), m_front(std::move(capture))
{
}

double ConfiguredMic::usableGain(std::optional<double> stored)
{
    // A gain that is not a number would pass the clamp and turn every sample
    // into full scale.
    if (!stored || !std::isfinite(*stored))
        return 1.0;
    // For example, 0.2 becomes 0.5 and 20 becomes 8.0.
    return std::clamp(*stored, minGain, maxGain);
}

double ConfiguredMic::gainFrom(const data::PreferencesStore &preferences)
{
    return usableGain(preferences.getDouble(gainKey.toString()));
}

void ConfiguredMic::start(int)
{
    MicCapture &capture = m_front();
    // Set before capture.start, so that stop still reaches the capture if that call throws.
    m_capture = &capture;
    const int index = deviceIndexOf(capture.devices(), m_preferences.getString(deviceKey.toString()));
    // Held until the next start; a preference changed while listening has no effect before then.
    m_gain = gainFrom(m_preferences);
    capture.start(16000, index);
}

QList<float> ConfiguredMic::read()
{
    if (!m_capture)
        return {};
    QList<float> samples = m_capture->read();
    applyGain(samples, m_gain);
    return m_gate.filter(samples);
}

void ConfiguredMic::stop()
{
    if (m_capture)
        m_capture->stop();
}

} // namespace tolvi::dictation
