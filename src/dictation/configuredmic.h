#pragma once

#include "micsource.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::dictation {

class MicCapture;
class SpeechGate;

// The process-wide capture front as a source gets it when it starts; it may
// throw the loader's error.
using CaptureFront = std::function<MicCapture &()>;
// MicCapture::instance() with the library beside the application.
CaptureFront processCapture();

// The index of the first device of that exact name, else -1 (the system's
// default); none also gives -1.
int deviceIndexOf(const QStringList &devices, const std::optional<QString> &name);

// The dictation microphone: the writer's device and input gain from the
// preferences, read again at every start, and silence while the application
// itself speaks. UI thread only; the store and the gate must outlive it.
class ConfiguredMic : public MicSource
{
public:
    static constexpr QStringView deviceKey = u"micDevice";
    static constexpr QStringView gainKey = u"micGain";
    static constexpr double minGain = 0.5;
    static constexpr double maxGain = 8.0;

    ConfiguredMic(const data::PreferencesStore &preferences, const SpeechGate &gate,
                  CaptureFront capture = processCapture());

    // A stored gain as it is used: 1.0 when absent or not a finite number,
    // else clamped to 0.5..8.0.
    static double usableGain(std::optional<double> stored);
    static double gainFrom(const data::PreferencesStore &preferences);

    // Ignores the rate: the capture runs at 16,000 Hz on the stored device
    // (the system default when it is absent or no longer connected). The
    // front's errors pass through unchanged.
    void start(int sampleRate = 16000) override;
    // The captured samples with the gain, as zeros while the gate is closed;
    // empty before start.
    QList<float> read() override;
    // Stops the capture once start has run, also after a failed start.
    void stop() override;

    double gain() const { return m_gain; }

private:
    const data::PreferencesStore &m_preferences;
    const SpeechGate &m_gate;
    CaptureFront m_front;
    MicCapture *m_capture = nullptr;
    double m_gain = 1.0;
};

} // namespace tolvi::dictation
