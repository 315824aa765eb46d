#pragma once

#include "configuredmic.h"
#include "nativeaudioinputport.h"

namespace tolvi::voices {
class DesktopVoiceHost;
}

namespace tolvi::dictation {

// The plain microphone of the microphone test and the voice recorder: the
// process-wide capture on a named device, without gain or gate. One per
// process; UI thread only; the host must outlive it.
class NativeAudioInput : public NativeAudioInputPort
{
public:
    explicit NativeAudioInput(voices::DesktopVoiceHost &host, CaptureFront capture = processCapture());

    QCoro::Task<bool> permit() override;
    // Throws the loader's error when the capture library cannot be loaded.
    QStringList devices() override;
    std::unique_ptr<MicSource> open(const std::optional<QString> &device) override;

private:
    voices::DesktopVoiceHost &m_host;
    CaptureFront m_front;
};

} // namespace tolvi::dictation
