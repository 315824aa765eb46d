#pragma once

#include "dictation/base/moonshinemodel.h"
#include "voices/engineinfo.h"

#include <QString>

#include <optional>

namespace tolvi::voicelib {

// The count divided by 1,000,000, rounded half away from zero, + " MB".
QString megabytes(qint64 bytes);

// The speech-engine catalogue's row of a dictation model: id "moonshine-" +
// the model id; headline "Heavy · most accurate" (medium), "Balanced"
// (small), "Light · fastest" (tiny), else the model's label; name the model's
// label; the download size; role dictation; installed or can-download.
voices::EngineInfo dictationEngine(const dictation::MoonshineModel &model, bool installed,
                                   std::optional<qint64> onDisk = std::nullopt);

// The engine id that reads live text on this device: the current
// DeviceReadEngine's line engine, else defaultReadingEngine (none: the
// engine graph's default engine). UI thread.
std::optional<QString> deviceLineEngine();

} // namespace tolvi::voicelib
