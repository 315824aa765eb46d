#pragma once

#include "dictationengine.h"

namespace tolvi::dictation {

// The placeholder registered as "system" while no dictation model can be used:
// always unavailable, and starting it tells the writer to download a model.
// Its streams never carry an event.
class ModelRequiredEngine : public DictationEngine
{
public:
    QString id() const override;
    QString label() const override;
    EngineState state() const override { return EngineState::Unavailable; }
    data::Broadcast<EngineState> &states() override { return m_states; }
    data::Broadcast<SegmentEvent> &segments() override { return m_segments; }
    EngineCapabilities capabilities() const override { return {}; }

    QCoro::Task<void> prepare() override;
    // Throws DictationException "Download a dictation model to dictate on this
    // computer." with the needs-model flag.
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> setVocabulary(QStringList names) override;
    void setPrecedingText(const QString &) override {}

private:
    data::Broadcast<EngineState> m_states;
    data::Broadcast<SegmentEvent> m_segments;
};

} // namespace tolvi::dictation
