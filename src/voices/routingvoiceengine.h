#pragma once

#include "voiceengine.h"
#include "voicespeed.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace tolvi::voices {

// Sends each request to the engine named by its text's engine tag, and when an
// engine runs out of memory frees the others' models and tries once more.
// UI thread only; the parts of speakParts must not outlive the router.
class RoutingVoiceEngine : public StreamingVoiceEngine
{
public:
    using Routes = QList<std::pair<QString, std::shared_ptr<VoiceEngine>>>;

    // routes keeps its order: making room and close walk it front to back.
    RoutingVoiceEngine(std::shared_ptr<StreamingVoiceEngine> defaultEngine, Routes routes);

    QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                   QString language = QStringLiteral("English")) override;
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) override;
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference reference,
                                                 SpeakOptions options = {}) override;
    // The default engine's design model only: routed engines keep theirs.
    QCoro::Task<> releaseDesign() override;
    // The default engine, then every routed one in order.
    QCoro::Task<> close() override;

    // False only when the engine routed under tag loads a model and has none
    // in memory now.
    bool isLoaded(const QString &tag) const;
    // The engine routed under tag, or null.
    VoiceEngine *routed(const QString &tag) const;
    // The engine a text goes to: its tag's, otherwise the default.
    VoiceEngine &engineFor(const QString &text) const;
    // The engine for live reading: the router itself, since every engine here
    // can read live.
    StreamingVoiceEngine &live() { return *this; }

    // Whether a failure is worth freeing memory for.
    static bool wantsRoom(const std::exception_ptr &failure);

private:
    QCoro::Task<VoiceAudio> roomFor(VoiceEngine &engine, std::function<QCoro::Task<VoiceAudio>()> call);
    QCoro::Task<bool> makeRoom(VoiceEngine &failed);

    std::shared_ptr<StreamingVoiceEngine> m_default;
    Routes m_engines;
};

// Measures how fast the inner engine generates compared with the audio's
// length, counting only calls that overlapped no other call of this wrapper.
// The speed must outlive the wrapper, and the wrapper its sequences.
class TimedVoiceEngine : public StreamingVoiceEngine
{
public:
    TimedVoiceEngine(std::shared_ptr<VoiceEngine> inner, VoiceSpeed &speed);

    QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                   QString language = QStringLiteral("English")) override;
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) override;
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference reference,
                                                 SpeakOptions options = {}) override;
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;

    VoiceEngine &inner() const { return *m_inner; }
    // Timed calls in flight.
    int busy() const { return m_busy; }

private:
    std::shared_ptr<VoiceEngine> m_inner;
    VoiceSpeed &m_speed;
    int m_busy = 0;
};

// Designs voices with one engine and reads with another.
class SplitVoiceEngine : public StreamingVoiceEngine
{
public:
    // design may be null: there is no design engine until its pack is installed.
    SplitVoiceEngine(std::shared_ptr<VoiceEngine> design, std::shared_ptr<TimedVoiceEngine> speak);

    QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                   QString language = QStringLiteral("English")) override;
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) override;
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference reference,
                                                 SpeakOptions options = {}) override;
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;

private:
    std::shared_ptr<VoiceEngine> m_design;
    std::shared_ptr<TimedVoiceEngine> m_speak;
};

} // namespace tolvi::voices
