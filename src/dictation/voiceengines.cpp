/*
 * Brings the registry's engines in line with the voice models: it puts the installed models'
 * engines in order with the active one first, then starts unloading the other on-device engines.
 * Entries without a matching engine are dropped before the active model is chosen.
 */
#include "voiceengines.h"

#include "dictationengineregistry.h"
#include "voicemodelsstate.h"

namespace tolvi::dictation {

namespace {

// The model id is compared as well, so an engine carrying another model gives null.
OnDeviceEngine *onDeviceEngineOf(const DictationEngineRegistry &registry, const QString &modelId)
{
    auto *engine = dynamic_cast<OnDeviceEngine *>(registry.engine(EngineIds::moonshine(modelId)));
    return engine && engine->model().id == modelId ? engine : nullptr;
}

QCoro::Task<void> unloading(OnDeviceEngine *engine)
{
    try {
        auto unload = engine->unload();
        co_await unload;
    } catch (...) {
        // The engine stays as it was; its next prepare or unload tries again.
    }
}

} // namespace

void syncVoiceEngines(DictationEngineRegistry &registry, const VoiceModelsState &models)
{
    // Only the models this run has engines for count, also for the choice of
    // the active one.
    VoiceModelsState known = models;
    known.entries.clear();
    for (const ModelEntry &entry : models.entries)
        if (onDeviceEngineOf(registry, entry.model.id))
            known.entries.append(entry);
    const std::optional<MoonshineModel> active = known.activeModel();

    QStringList order;
    for (const ModelEntry &entry : std::as_const(known.entries))
        if (entry.status == ModelStatus::Installed)
            order.append(EngineIds::moonshine(entry.model.id));
    if (active) {
        const QString first = EngineIds::moonshine(active->id);
        // Moves the active model to the front without listing it twice: A, B, C with B active
        // becomes B, A, C.
        order.removeAll(first);
        order.prepend(first);
    }
    registry.setOrder(std::move(order));

    for (DictationEngine *engine : registry.engines()) {
        auto *onDevice = dynamic_cast<OnDeviceEngine *>(engine);
        if (!onDevice || (active && onDevice->model().id == active->id))
            continue;
        const EngineState state = onDevice->state();
        // A listening engine is not interrupted; only a later call can unload it.
        if (state == EngineState::Listening || state == EngineState::Idle)
            continue;
        // Not awaited, so unloading() catches every exception itself.
        unloading(onDevice);
    }
}

} // namespace tolvi::dictation
