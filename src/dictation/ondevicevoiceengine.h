#pragma once

#include "dictationengine.h"
#include "moonshinedictationengine.h"
#include "dictation/base/moonshinemodel.h"
#include "voiceengines.h"

#include "common/state/lifetime.h"
#include "common/state/subscription.h"
#include "voices/engineinfo.h"

#include <functional>
#include <memory>

namespace tolvi::voices {
class DesktopVoiceHost;
}

namespace tolvi::dictation {

class VoiceModelsRepository;

// The dictation engine of one model as the registry holds it: it checks that
// the model is installed and the microphone may be used, tells the voice host
// when listening begins and ends, and drives a streaming engine made on first
// use and released by unload. UI thread only; the store and the host must
// outlive it.
class OnDeviceVoiceEngine : public OnDeviceEngine
{
public:
    using MicFactory = MoonshineDictationEngine::MicFactory;
    using EngineFactory = std::function<std::unique_ptr<MoonshineDictationEngine>(
        const MoonshineModel &model, const QString &folder, MicFactory micFactory)>;

    // The speech-engine catalogue's row of a model, installed or not (the
    // voice library's dictationEngine).
    using Catalogue = std::function<voices::EngineInfo(const MoonshineModel &model, bool installed)>;

    // The streaming engine over the real recogniser worker.
    static EngineFactory moonshineFactory();

    OnDeviceVoiceEngine(MoonshineModel model, VoiceModelsRepository &store, voices::DesktopVoiceHost &host,
                        MicFactory micFactory, Catalogue catalogue, EngineFactory engineFactory = moonshineFactory());
    ~OnDeviceVoiceEngine() override;

    QString id() const override;
    // "Balanced · Moonshine Small · on device": the catalogue's description and
    // label of the installed model (the label alone when they agree).
    QString label() const override { return m_label; }
    EngineState state() const override { return m_state; }
    data::Broadcast<EngineState> &states() override { return m_states; }
    data::Broadcast<SegmentEvent> &segments() override { return m_segments; }
    EngineCapabilities capabilities() const override { return {}; }

    // Throws needs-model ("Download … to dictate on this device") or
    // permission ("Microphone blocked") exceptions; the streaming engine's own
    // failures pass unchanged.
    QCoro::Task<void> prepare() override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> setVocabulary(QStringList names) override;
    void setPrecedingText(const QString &text) override;
    // Releases the streaming engine and its recogniser worker; the next
    // prepare makes a fresh one, also while this one is still waiting.
    QCoro::Task<void> unload() override;

    const MoonshineModel &model() const override { return m_model; }
    // The streaming engine, null until prepared and after unload.
    MoonshineDictationEngine *inner() const { return m_inner.get(); }

private:
    void setState(EngineState state);
    void makeInner();
    QCoro::Task<void> endListeningHook();

    MoonshineModel m_model;
    VoiceModelsRepository &m_store;
    voices::DesktopVoiceHost &m_host;
    MicFactory m_micFactory;
    EngineFactory m_engineFactory;
    Catalogue m_catalogue;
    QString m_label;
    // Shared with the operations that wait on it, so an unload that drops it
    // meanwhile does not destroy it under them.
    std::shared_ptr<MoonshineDictationEngine> m_inner;
    Subscription m_innerSegments;
    Subscription m_innerStates;
    data::Broadcast<SegmentEvent> m_segments;
    data::Broadcast<EngineState> m_states;
    EngineState m_state = EngineState::Idle;
    QStringList m_vocabulary;
    QString m_precedingText;
    bool m_listeningHook = false;
    bool m_closed = false;
    // The inner engine may outlive this one (its coroutines hold it).
    Lifetime m_lifetime;
};

} // namespace tolvi::dictation
