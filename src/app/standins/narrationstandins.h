#pragma once

#include "narration/audioprerendererport.h"
#include "narration/readaloudcubitport.h"

namespace tolvi::app {

// Stand-in for the audio pre-renderer: background rendering is not available
// yet, so it renders, queues, stores and plays nothing. renderNow only
// answers how many ids it was given, whenMade and segmentAt give no segment
// at once and renderedSpans no spans (as with rendering off), so the Write
// editor offers no audio entries and shows no audio marks; holds and
// releases change nothing.
class AudioPrerendererStandIn : public narration::AudioPrerendererPort
{
public:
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
};

// Stand-in for reading aloud: reading aloud is not available yet, so no
// loader runs and say speaks nothing; it keeps the rate it is given.
class ReadAloudStandIn : public narration::ReadAloudCubitPort
{
public:
    QCoro::Task<void> playPages(QList<narration::PageLoader> loaders, QString title) override;
    void say(QString) override {}
    // Keeps the rate, clamped, for the reading that replaces it.
    void setRate(double rate) override { m_rate = qBound(1.0, rate, 3.0); }
    double rate() const { return m_rate; }

private:
    double m_rate = 1.0;
};

} // namespace tolvi::app
