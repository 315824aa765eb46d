#pragma once

#include "voiceaudio.h"

#include <QList>

namespace tolvi::voices {

// Speeds mono speech up by speed without changing its pitch (waveform-
// similarity overlap-add: 25 ms Hann windows, half-window hop, a 12 ms search).
// Returns floor(n / speed) samples, or the input itself when speed <= 1.001 or
// the input is shorter than 0.1 s. rate must be positive.
QList<float> timeStretch(const QList<float> &samples, int rate, double speed);

// Sets the RMS of the active 20 ms windows (those within 30 dB of the loudest)
// to -20 dBFS, unless that would lift the peak above -1 dBFS, in which case the
// peak sets the gain. Silence and empty audio come back as they are.
VoiceAudio normaliseVoice(const VoiceAudio &audio);

} // namespace tolvi::voices
