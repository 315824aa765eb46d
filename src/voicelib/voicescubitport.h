#pragma once

#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraryport.h"

#include "common/state/subscription.h"
#include "voices/engineinfo.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::voicelib {

// The display name of a voice id: the built-in names for "builtin:f2" and
// "builtin:m2", a saved voice's own name, none otherwise. Every voices holder
// answers nameOf with this rule.
inline std::optional<QString> voiceNameOf(const std::optional<QString> &id, const QList<SavedVoice> &saved)
{
    if (!id)
        return std::nullopt;
    if (BuiltinVoices::isBuiltin(*id))
        return BuiltinVoices::nameOf(*id);
    for (const SavedVoice &voice : saved) {
        if (voice.id == *id)
            return voice.name;
    }
    return std::nullopt;
}

// The voices state holder as the plan, the narrator picker, the inspector and
// the workflows use it. Voice and narrator choices are offered only when it
// has a voice studio.
class VoicesCubitPort
{
public:
    virtual ~VoicesCubitPort() = default;

    // Fills the state (voices, packs, engines) again.
    virtual QCoro::Task<void> load() = 0;
    // The voice studio the holder was built with, or none.
    virtual voices::VoiceStudioPort *studio() const = 0;
    virtual std::optional<QString> nameOf(const std::optional<QString> &id) const = 0;
    // The speech-engine catalogue over the voice studio, in its order; empty
    // without a studio.
    virtual QList<voices::EngineInfo> speechEngines() const = 0;
    // Called after every change of the state.
    virtual Subscription listen(std::function<void()> listener) = 0;
};

} // namespace tolvi::voicelib
