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

} // namespace tolvi::dictation
