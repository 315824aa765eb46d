#pragma once

#include "engineworker.h"

#include <memory>

namespace tolvi::voices {

// The worker entry of the local engine: opens the speech library and ggml in
// the configuration's library folder (the guard library too, when it lies
// there) and serves "design", "speak", "releaseDesign" and "close" with them.
// Throws the loader's text when a library or one of its functions is missing.
std::unique_ptr<WorkerNative> openLocalVoiceNative(const Message &config);

} // namespace tolvi::voices
