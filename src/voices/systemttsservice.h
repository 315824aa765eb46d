#pragma once

#include "ttsservice.h"

namespace tolvi::voices {

class SystemSpeechChannel;

// Reads aloud with the operating system's voice through its plug-in's
// channel, which must outlive the service. The reply to "speak" comes once
// the speech has ended (set at construction), and every word the plug-in
// reports adds a TtsProgress with waiting false. UI thread only.
class SystemTtsService : public TtsService
{
public:
    explicit SystemTtsService(SystemSpeechChannel &channel);
    ~SystemTtsService() override;

    // The rate goes out halved and held to 0.0..1.0 (1.0 is 0.5, 2.0 and
    // above 1.0; a rate that is not finite counts as 1.0), the text without
    // its speech markup. The channel's failure reaches the caller.
    QCoro::Task<void> speak(QString text, double rate = 1.0) override;
    QCoro::Task<void> stop() override;
    data::Broadcast<TtsProgress> &progress() override { return m_progress; }

private:
    SystemSpeechChannel &m_channel;
    data::Broadcast<TtsProgress> m_progress;
};

} // namespace tolvi::voices
