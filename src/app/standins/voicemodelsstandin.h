#pragma once

#include "common/state/cubit.h"
#include "dictation/voicemodelsport.h"
#include "voicelib/enginetile.h"

namespace tolvi::dictation {
class VoiceModelsRepository;
}

namespace tolvi::app {

// Stand-in for the dictation models holder: it reads which models are on
// disk and the writer's choice from the models repository, but it does not
// download yet, so a download ends at once in the failed status with a
// sentence saying so. UI thread.
class VoiceModelsStandIn : public Cubit<dictation::VoiceModelsState>, public dictation::VoiceModelsPort
{
public:
    // The repository must outlive the stand-in.
    explicit VoiceModelsStandIn(dictation::VoiceModelsRepository &models);

    const dictation::VoiceModelsState &modelsState() const override { return state(); }
    Subscription listenModels(std::function<void(const dictation::VoiceModelsState &)> listener) override
    {
        return listen(std::move(listener));
    }
    QCoro::Task<void> load() override;
    QCoro::Task<void> download(QString modelId) override;

    static QString refusal();

private:
    dictation::VoiceModelsRepository &m_models;
};

// Stand-in for the voice library's engine row: the engine's name, its
// headline and "Installed" or its download size, without the row's actions.
voicelib::EngineTileFactory engineTileStandIn();

} // namespace tolvi::app
