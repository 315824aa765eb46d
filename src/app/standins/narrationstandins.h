#pragma once

#include "narration/audioprerendererport.h"
#include "narration/renderedaudio.h"

namespace tolvi::app {

// Stand-in for the audio pre-renderer: background rendering is not available
// yet, so it renders, queues, stores and plays nothing. renderNow only
// answers how many ids it was given, whenMade and segmentAt give no segment
// at once and renderedSpans no spans (as with rendering off), so the Write
// editor offers no audio entries and shows no audio marks; holds and
// releases change nothing; a pass (tick) and a new look at the voices
// (rescan) are only counted.
class AudioPrerendererStandIn : public narration::AudioPrerendererPort
{
public:
    void start() {}
    void tick() { ++m_ticks; }
    void rescan() { ++m_rescans; }
    int ticks() const { return m_ticks; }
    int rescans() const { return m_rescans; }

    const narration::AudioPrerendererState &state() const override { return m_state; }
    Subscription listen(std::function<void(const narration::AudioPrerendererState &)>) override { return {}; }
    int renderNow(QStringList ids, std::optional<QString> = std::nullopt) override { return int(ids.size()); }
    QCoro::Task<std::optional<narration::SegmentAt>> whenMade(std::shared_ptr<editor::EditorOps>, QString, int,
                                                              QString) override;
    void play(narration::SegmentAt) override {}
    void hold() override {}
    void release() override {}
    QCoro::Task<QList<narration::RenderedSpan>> renderedSpans(std::shared_ptr<editor::EditorOps>, QString) override;
    QCoro::Task<std::optional<narration::SegmentAt>> segmentAt(std::shared_ptr<editor::EditorOps>, QString, int,
                                                               QString) override;
    bool isMaking(const QString &) const override { return false; }

private:
    narration::AudioPrerendererState m_state;
    int m_ticks = 0;
    int m_rescans = 0;
};

// Stand-in for the stored takes: stored audio is not available yet, so no
// group has a take or one being made, and reading aloud reads every group
// live; nothing is told of where reading is.
class StoredTakesStandIn : public narration::RenderedAudio
{
public:
    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString, std::optional<QString>) override;
    QCoro::Task<std::optional<voices::VoiceAudio>> rendering(QString, std::optional<QString>) override;
    // Never reached, as no take is found; fails with refusal() if it is.
    QCoro::Task<void> play(voices::VoiceAudio, double) override;
    QCoro::Task<void> stop() override;
    void readingAt(const QString &, const QString &) override {}
    void liveStarting() override {}
    void liveEnded() override {}
    void readingStopped() override {}

    static QString refusal();
};

} // namespace tolvi::app
