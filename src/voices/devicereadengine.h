#pragma once

#include "voicepack.h"

#include <QCoroTask>
#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

class VoiceStudioPort;

// Which engine reads aloud on this computer: the writer's choice stored under
// "readAloudEngine" ("qwen", "qwen-q4", "qwen-light", "qwen-light-q4",
// "zonos", "zezuzezo", "system"; absent is automatic), the automatic choice,
// and what the choice tells the studio (its speak pack and its system-voice
// flags). It keeps nothing of its own: every answer is read from the store
// and the studio when asked. The most recently made one is the process-wide
// instance. UI thread only; the store and the studio must outlive it.
class DeviceReadEngine
{
public:
    static constexpr QStringView choiceKey = u"readAloudEngine";

    // Without a studio (no audio output) only the choice is kept. With one,
    // its chosen pack becomes the pack of the stored choice.
    DeviceReadEngine(data::PreferencesStore &preferences, VoiceStudioPort *studio);
    ~DeviceReadEngine();
    DeviceReadEngine(const DeviceReadEngine &) = delete;
    DeviceReadEngine &operator=(const DeviceReadEngine &) = delete;

    // The most recently made engine that still exists, or null.
    static DeviceReadEngine *instance();

    // The pack a Qwen3-TTS reading id reads with; none for every other id.
    static std::optional<VoicePack> packFor(QStringView id);

    std::optional<QString> stored() const;
    // The engine tag for reading as the writer writes, or none when the
    // studio's default engine reads.
    std::optional<QString> lineEngine() const;
    // The id the automatic choice gives now.
    QString automatic() const;
    // The stored id, else automatic().
    QString inUse() const;
    // Stores the id (none: automatic, the key is removed), points the studio
    // at the id's pack (rebuilding its engines when that changes the speak
    // pack) and sets its system-voice flags: "zezuzezo" and "system" set
    // "voiceSystemHere", "system" also "voiceSystemOnly"; automatic also
    // clears the fallen-behind mark. Throws UserError when the store cannot be
    // written.
    QCoro::Task<void> choose(std::optional<QString> id);

private:
    data::PreferencesStore &m_preferences;
    VoiceStudioPort *m_studio;
};

} // namespace tolvi::voices
