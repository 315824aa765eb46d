#pragma once

#include "narration/audioprerendererport.h"
#include "narration/readaloudcubitport.h"
#include "common/state/cubit.h"

#include <QList>
#include <QStringList>

namespace tolvi::doubles {

// A pre-renderer whose state the test sets; it records every renderNow.
class FakeAudioPrerenderer : public narration::AudioPrerendererPort,
                             private Cubit<narration::AudioPrerendererState>
{
public:
    FakeAudioPrerenderer() : Cubit<narration::AudioPrerendererState>(narration::AudioPrerendererState{}) {}

    QList<QStringList> renders;

    void put(narration::AudioPrerendererState next) { emitState(std::move(next)); }

    const narration::AudioPrerendererState &state() const override { return Cubit::state(); }
    Subscription listen(std::function<void(const narration::AudioPrerendererState &)> listener) override
    {
        return Cubit::listen(std::move(listener));
    }
    int renderNow(QStringList ids) override
    {
        renders.append(ids);
        return int(ids.size());
    }
};

// Reading aloud that runs its loaders in order, one at a time, and records
// the ids read and the positions of the loaders that gave nothing. A newer
// reading ends the one before at its next page.
class FakeReadAloud : public narration::ReadAloudCubitPort
{
public:
    QStringList titles;
    QStringList read;
    QList<int> skipped;

    QCoro::Task<void> playPages(QList<narration::PageLoader> loaders, QString title) override;

private:
    int m_reading = 0;
};

} // namespace tolvi::doubles
