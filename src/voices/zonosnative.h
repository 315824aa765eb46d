#pragma once

#include "engineworker.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvi::voices {

// The worker entry of the light engine: opens the light voice library in the
// configuration's library folder, checks the two model files, loads them and
// serves "embed", "speak" and "close". Throws the loader's text when the
// library or one of its functions is missing.
std::unique_ptr<WorkerNative> openZonosNative(const Message &config);

// Converts the decoder at `source` into its quantised form at `destination`
// with the library in `libDir`, keeping progress[0..1] current as
// (done, total). On the calling thread; none on success, else the library's
// (or the loader's) text.
std::optional<QString> runQuantizeDecoder(const QString &libDir, const QString &source, const QString &destination,
                                          std::int64_t *progress);

} // namespace tolvi::voices
