#pragma once

#include "dictation/moonshinemodel.h"
#include "voiceengine.h"
#include "voicepack.h"

#include <QFlags>
#include <QString>

#include <optional>

namespace tolvi::voices {

// What an engine of the speech-engine catalogue does.
enum class EngineRole { Dictation = 0x1, MakesVoices = 0x2, Reads = 0x4 };
Q_DECLARE_FLAGS(EngineRoles, EngineRole)
Q_DECLARE_OPERATORS_FOR_FLAGS(EngineRoles)

// The catalogue's state of an engine (not the dictation engine's state).
enum class EngineState { BuiltIn, Installed, CanDownload, NeedsKey, KeyAdded, CantRun };

// One row of the speech-engine catalogue: a dictation engine, a reading
// engine or a voice maker.
struct EngineInfo
{
    QString id;
    QString label;              // the headline, e.g. "Heavy · quality speech"
    QString name;               // the model's name, e.g. "Qwen3-TTS 1.7B"
    std::optional<qint64> size = std::nullopt; // download size in bytes
    EngineRoles roles = {};
    EngineState state = EngineState::CanDownload;
    std::optional<QString> cant = std::nullopt;    // why it cannot run here
    std::optional<QString> caution = std::nullopt; // a warning for the status line
    std::optional<VoiceEngineKind> kind = std::nullopt;
    std::optional<VoicePack> pack = std::nullopt;
    std::optional<dictation::MoonshineModel> model = std::nullopt;
    std::optional<qint64> onDisk = std::nullopt; // bytes the installed engine takes

    // label + " · " + name
    QString oneLine() const;

    // Equal in id, state, size, cant, caution and onDisk; the other fields do
    // not take part.
    bool operator==(const EngineInfo &other) const;
};

} // namespace tolvi::voices
