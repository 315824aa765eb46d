#pragma once

#include "dictation/dictationengine.h"
#include "dictation/moonshinemodel.h"
#include "dictation/nativeaudioinputport.h"
#include "dictation/voiceengines.h"

namespace tolvi::app {

// Stand-in for the on-device dictation engine of one model: it does not run
// the recogniser yet, so it stays idle and prepare and start fail with one
// sentence (a plain failure, not the download offer: the model may well be
// installed).
class OnDeviceDictationStandIn : public dictation::OnDeviceEngine
{
public:
    // `installed` picks the catalogue's words for the label.
    OnDeviceDictationStandIn(dictation::MoonshineModel model, bool installed);

    QString id() const override;
    QString label() const override { return m_label; }
    dictation::EngineState state() const override { return dictation::EngineState::Idle; }
    data::Broadcast<dictation::EngineState> &states() override { return m_states; }
    data::Broadcast<dictation::SegmentEvent> &segments() override { return m_segments; }
    dictation::EngineCapabilities capabilities() const override { return {}; }
    QCoro::Task<void> prepare() override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> setVocabulary(QStringList names) override;
    void setPrecedingText(const QString &) override {}

    const dictation::MoonshineModel &model() const override { return m_model; }
    // It holds no recogniser to give back.
    QCoro::Task<void> unload() override { co_return; }
    static QString refusal();

private:
    dictation::MoonshineModel m_model;
    QString m_label;
    data::Broadcast<dictation::EngineState> m_states;
    data::Broadcast<dictation::SegmentEvent> m_segments;
};

// Stand-in for the plain microphone input: it does not reach the capture
// library yet, so it permits, lists no devices, and a source's start fails
// with one sentence.
class NativeAudioInputStandIn : public dictation::NativeAudioInputPort
{
public:
    QCoro::Task<bool> permit() override;
    QStringList devices() override { return {}; }
    std::unique_ptr<dictation::MicSource> open(const std::optional<QString> &device) override;

    static QString refusal();
};

} // namespace tolvi::app
