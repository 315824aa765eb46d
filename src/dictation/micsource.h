#pragma once

#include <QList>

namespace tolvi::dictation {

// A microphone as its users see it: mono 32-bit float samples. start opens
// it at the rate (throws UserError with a sentence when it cannot), read
// takes every sample gathered since the last read (empty before start), stop
// ends it. The capture is one per process, so a start while another source
// runs succeeds without changing the device or rate, and a stop ends it for
// all. UI thread only.
class MicSource
{
public:
    virtual ~MicSource() = default;
    virtual void start(int sampleRate = 16000) = 0;
    virtual QList<float> read() = 0;
    virtual void stop() = 0;
};

// The samples scaled by the gain in double precision and clipped to
// -1.0..1.0, in place, and the same list returned; a gain of exactly 1.0
// leaves the list untouched. A product that is not a number becomes 1.0.
QList<float> &applyGain(QList<float> &samples, double gain);

} // namespace tolvi::dictation
