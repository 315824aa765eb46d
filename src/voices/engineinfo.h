#pragma once

#include "dictation/base/moonshinemodel.h"
#include "voiceengine.h"
#include "voicepack.h"

#include <QFlags>
#include <QList>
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
    // The status line: the name, the state's word, the caution when there is
    // one and "in use" with the flag, joined with " · ".
    QString subtitle(bool inUse) const;

    // Equal in id, state, size, cant, caution and onDisk; the other fields do
    // not take part.
    bool operator==(const EngineInfo &other) const;
};

// A download size: from 1,000,000,000 bytes up in GB with one decimal
// ("2.1 GB"), below that in whole MB rounded half away from zero ("629 MB").
QString engineSize(qint64 bytes);

// The engine that reads by default; none here, since only a native bridge
// engine (of which there is none) would be named.
std::optional<QString> defaultReadingEngine();
// The voice maker to preselect: Qwen3-TTS when it can make voices here or
// nothing can, else the first that can.
VoiceEngineKind defaultDesignEngine(const QList<VoiceEngineKind> &canMake);

} // namespace tolvi::voices
