#pragma once

#include "voicelib/voicescubitport.h"

namespace tolvi::app {

// Stand-in for the voices holder: it has no voice studio and reads no voice
// library yet, so only the built-in voices have names.
class VoicesStandIn : public voicelib::VoicesCubitPort
{
public:
    QCoro::Task<void> load() override;
    voices::VoiceStudioPort *studio() const override { return nullptr; }
    std::optional<QString> nameOf(const std::optional<QString> &id) const override
    {
        return voicelib::voiceNameOf(id, {});
    }
    Subscription listen(std::function<void()>) override { return {}; }
};

} // namespace tolvi::app
