#pragma once

#include "voices/engineinfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::dictation {
class VoiceModelsRepository;
struct VoiceModelsState;
}
namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::voicelib {

// The speech-engine catalogue: every reading engine, voice maker and
// dictation model this machine knows of, with what it can do here. Rebuilt
// from the studio and the files on disk at each call; nothing is kept.

// The caution on a Qwen3-TTS reading row when the measured speed is too slow.
inline constexpr QStringView tooSlowCaution = u"too slow to read live on this device: renders in the background";
// Why an engine cannot run on this machine.
inline constexpr QStringView notAvailableHere = u"not available on this device yet";

// The catalogue rows: the reading and voice-making rows (those that can run
// first, then the ones that cannot, each in table order), then one row per
// dictation model when a models repository is given. The studio's speed is
// only read.
QList<voices::EngineInfo> speechEngines(voices::VoiceStudioPort *studio, bool elevenLabsKey = false,
                                        const dictation::VoiceModelsRepository *dictation = nullptr);

// The row worth offering as a better reading voice than the one in use, or
// none.
std::optional<voices::EngineInfo> betterReadEngine(const QList<voices::EngineInfo> &rows,
                                                   const std::optional<QString> &inUse,
                                                   voices::VoiceStudioPort *studio);

// What the rows with files on disk take, the Qwen3-TTS codec counted once.
qint64 downloadedBytes(const QList<voices::EngineInfo> &rows);
// "Nothing downloaded", or e.g. "2 installed · 3.3 GB".
QString downloadsSummary(const QList<voices::EngineInfo> &rows);

// The catalogue and the current choices, as a screen shows them.
struct SpeechHere
{
    QList<voices::EngineInfo> engines;
    std::optional<QString> dictationChosen;
    std::optional<QString> dictationAutomatic;
    // The stored reading choice; none without a DeviceReadEngine.
    std::optional<QString> readChosen;
    // "system" without a DeviceReadEngine.
    QString readAutomatic = QStringLiteral("system");

    // The first row of that id; none for no id or no match.
    std::optional<voices::EngineInfo> engine(const std::optional<QString> &id) const;
    // The rows, in order, that are built in, installed or have their key and
    // take that role.
    QList<voices::EngineInfo> ready(voices::EngineRole role) const;
    QString downloads() const { return downloadsSummary(engines); }
    QString readInUse() const { return readChosen.value_or(readAutomatic); }
    std::optional<QString> dictationInUse() const { return dictationChosen ? dictationChosen : dictationAutomatic; }
};

// The catalogue with the reading choices of the current DeviceReadEngine
// and, when given, the dictation models' choices.
SpeechHere speechHere(voices::VoiceStudioPort *studio, bool elevenLabsKey,
                      const dictation::VoiceModelsRepository *dictation = nullptr,
                      const dictation::VoiceModelsState *models = nullptr);

} // namespace tolvi::voicelib
