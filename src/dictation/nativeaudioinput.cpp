/*
 * Offers the shared capture as a MicSource for one chosen device. The capture is fetched through
 * the front when devices are listed or a source starts, so creating a source opens nothing;
 * permission is a separate question to the voice host, which open() does not ask.
 */
#include "nativeaudioinput.h"

#include "miccapture.h"
#include "voices/desktopvoicehost.h"

namespace tolvi::dictation {

namespace {

// A source on a named device (none: the system default), straight from the
// capture: no gain, no gate.
class DeviceSource : public MicSource
{
public:
    DeviceSource(std::optional<QString> device, CaptureFront front)
        : m_device(std::move(device)), m_front(std::move(front))
    {
    }

    void start(int sampleRate) override
    {
        MicCapture &capture = m_front();
        // Remembered before the start, so that stop() reaches the capture even if starting throws.
        // The device name is looked up in the list as it stands now, not as it was at open().
        m_capture = &capture;
        capture.start(sampleRate, deviceIndexOf(capture.devices(), m_device));
    }
    QList<float> read() override { return m_capture ? m_capture->read() : QList<float>(); }
    void stop() override
    {
        if (m_capture)
            m_capture->stop();
    }

private:
    std::optional<QString> m_device;
    CaptureFront m_front;
    MicCapture *m_capture = nullptr;
};

} // namespace

NativeAudioInput::NativeAudioInput(voices::DesktopVoiceHost &host, CaptureFront capture)
    : m_host(host), m_front(std::move(capture))
{
}

QCoro::Task<bool> NativeAudioInput::permit()
{
    auto asking = m_host.ensureMicPermission();
    const bool granted = co_await asking;
    co_return granted;
}

QStringList NativeAudioInput::devices()
{
    return m_front().devices();
}

std::unique_ptr<MicSource> NativeAudioInput::open(const std::optional<QString> &device)
{
    return std::make_unique<DeviceSource>(device, m_front);
}

} // namespace tolvi::dictation
