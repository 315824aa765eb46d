#pragma once

#include "common/state/lifetime.h"
#include "voices/zezuzezovoiceengineport.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <coroutine>
#include <memory>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

// The built-in voice: the built-in engine with the writer's choice of its two
// voices (the preference "basicVoice", "F2" or "M2"; anything else is M2),
// which is also the engine's default voice. UI thread only.
class BasicVoice
{
public:
    static constexpr QStringView voiceKey = u"basicVoice";

    BasicVoice(const data::PreferencesStore &preferences,
               std::unique_ptr<pronunciation::ZezuZezoVoiceEnginePort> engine);
    ~BasicVoice();

    pronunciation::ZezuZezoVoiceEnginePort &engine() const { return *m_engine; }
    pronunciation::ZezuZezoVoice voice() const { return m_voice; }

    // Whether the built-in voice's assets are present. The engine is asked
    // once, even by calls that overlap the first; the answer is kept for the
    // life of this object.
    QCoro::Task<bool> available();
    // The kept answer; none until the first one came.
    std::optional<bool> cachedAvailable() const { return m_available; }

    // F2 when the description (lower-cased, runs of a-z as words) has more
    // words of the female list than of the male list, M2 for more male words,
    // else `voice`.
    static pronunciation::ZezuZezoVoice forDescription(const std::optional<QString> &description,
                                                       pronunciation::ZezuZezoVoice voice);

private:
    struct Waiter;
    std::unique_ptr<pronunciation::ZezuZezoVoiceEnginePort> m_engine;
    pronunciation::ZezuZezoVoice m_voice;
    std::optional<bool> m_available;
    bool m_asking = false;
    QList<std::coroutine_handle<>> m_waiting;
    Lifetime m_lifetime;
};

} // namespace tolvi::voices
