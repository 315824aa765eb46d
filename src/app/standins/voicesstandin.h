#pragma once

#include "voicelib/voicescubitport.h"

namespace tolvi::app {

// Stand-in for the voices holder: voices are not available yet. It has no
// voice studio and reads no voice library, so only the built-in voices have
// names and the speech-engine catalogue is empty.
class VoicesStandIn : public voicelib::VoicesCubitPort
{
public:
    QCoro::Task<void> load() override;
    voices::VoiceStudioPort *studio() const override { return nullptr; }
    std::optional<QString> nameOf(const std::optional<QString> &id) const override
    {
        return voicelib::voiceNameOf(id, {});
    }
    QList<voices::EngineInfo> speechEngines() const override { return {}; }
    Subscription listen(std::function<void()>) override { return {}; }
};

} // namespace tolvi::app
