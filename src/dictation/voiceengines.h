#pragma once

#include "dictationengine.h"
#include "dictation/base/moonshinemodel.h"

#include <QCoroTask>

namespace tolvi::dictation {

class DictationEngineRegistry;
struct VoiceModelsState;

// What the models state needs of an engine that runs one dictation model on
// this computer: which model it runs, its state, and a way to give back the
// recogniser it holds.
class OnDeviceEngine : public DictationEngine
{
public:
    virtual const MoonshineModel &model() const = 0;
    // Releases the recogniser and its worker; the next prepare loads afresh.
    virtual QCoro::Task<void> unload() = 0;
};

// Brings the registry in line with the models on disk: the order becomes the
// installed models of the state in its order, the active one first, and every
// on-device engine of another model that holds a recogniser without
// listening gives it back (not awaited). A listening engine keeps going until
// it is stopped; an idle one has nothing to give back. Entries for a model no
// engine of the registry runs are ignored. UI thread.
void syncVoiceEngines(DictationEngineRegistry &registry, const VoiceModelsState &models);

} // namespace tolvi::dictation
