#pragma once

#include "narration/audioprerendererport.h"
#include "narration/readaloudcubitport.h"

namespace tolvi::app {

// Stand-in for the audio pre-renderer: it renders and queues nothing yet;
// renderNow only answers how many ids it was given.
class AudioPrerendererStandIn : public narration::AudioPrerendererPort
{
public:
    const narration::AudioPrerendererState &state() const override { return m_state; }
    Subscription listen(std::function<void(const narration::AudioPrerendererState &)>) override { return {}; }
    int renderNow(QStringList ids) override { return int(ids.size()); }

private:
    narration::AudioPrerendererState m_state;
};

// Stand-in for reading aloud: it reads nothing yet, so no loader runs.
class ReadAloudStandIn : public narration::ReadAloudCubitPort
{
public:
    QCoro::Task<void> playPages(QList<narration::PageLoader> loaders, QString title) override;
};

} // namespace tolvi::app
