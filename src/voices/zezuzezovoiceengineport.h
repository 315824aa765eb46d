#pragma once

// Header-only on purpose: the voice engines (one layer below) hold the
// built-in engine through this port, so it must not need this library.

#include "voices/voiceengine.h"
#include "voices/voicereference.h"

#include <QCoroTask>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tolvi::pronunciation {

// One of the two voices of the built-in engine.
class ZezuZezoVoice
{
public:
    static const ZezuZezoVoice f2; // female, model voice 0
    static const ZezuZezoVoice m2; // male, model voice 1

    // "F2" or "M2"
    QStringView id() const { return m_id; }
    int modelVoice() const { return m_modelVoice; }

    // The voice whose id equals `id` exactly ("m2" is none), or none.
    static std::optional<ZezuZezoVoice> byId(std::optional<QStringView> id)
    {
        if (id && *id == f2.id())
            return f2;
        if (id && *id == m2.id())
            return m2;
        return std::nullopt;
    }

    constexpr bool operator==(const ZezuZezoVoice &other) const { return m_modelVoice == other.m_modelVoice; }

private:
    constexpr ZezuZezoVoice(QStringView id, int modelVoice) : m_id(id), m_modelVoice(modelVoice) {}
    QStringView m_id;
    int m_modelVoice;
};

inline constexpr ZezuZezoVoice ZezuZezoVoice::f2{u"F2", 0};
inline constexpr ZezuZezoVoice ZezuZezoVoice::m2{u"M2", 1};

// The built-in voice engine as the voice studio and the basic voice use it.
// For a reference whose id begins "zezuzezo:" it speaks with the voice of that
// id, otherwise with its default voice. Calls are made on the UI thread.
class ZezuZezoVoiceEnginePort : public voices::VoiceEngine
{
public:
    // "zezuzezo:" + the voice's id, with no clip, transcript or embedding.
    static voices::VoiceReference reference(ZezuZezoVoice voice)
    {
        voices::VoiceReference r;
        r.id = QStringLiteral("zezuzezo:") + voice.id().toString();
        return r;
    }

    // Gives the voice for a reference whose id does not begin "zezuzezo:";
    // none leaves it to the default voice.
    using VoiceResolver = std::function<QCoro::Task<std::optional<ZezuZezoVoice>>(voices::VoiceReference)>;

    virtual ZezuZezoVoice defaultVoice() const = 0;
    virtual void setDefaultVoice(ZezuZezoVoice voice) = 0;

    // Whether the built-in voice's model files can be loaded from the
    // application's assets. Never throws.
    virtual QCoro::Task<bool> assetsPresent() = 0;
    // Starts the worker ahead of its first use; throws UserError with one
    // sentence when it cannot.
    virtual QCoro::Task<void> startWorker() = 0;
    // The chooser the application installs once the assets are found; an
    // engine that speaks every reference alike has no use for it.
    virtual void setVoiceResolver(VoiceResolver resolver) { Q_UNUSED(resolver); }
};

} // namespace tolvi::pronunciation
