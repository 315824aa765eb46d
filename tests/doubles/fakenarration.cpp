/*
 * Test doubles that answer narration calls from fields the test fills in. Each pre-renderer call
 * notes that it was asked, may wait at a gate, and reads its answer after that wait, so a test can
 * still change the answer while the caller is suspended. Reading pages pulls the loaders one after
 * another and uses a running number to notice a newer reading.
 */
#include "fakenarration.h"

namespace tolvi::doubles {

QCoro::Task<std::optional<narration::SegmentAt>> FakeAudioPrerenderer::whenMade(std::shared_ptr<editor::EditorOps>,
                                                                                QString nodeId, int offset,
                                                                                QString docId)
{
    asked.append({nodeId, offset, docId});
    if (!madeAtOnce) {
        // Taken before the wait because the double can be destroyed during it; `made` is read only
        // if the token still holds.
        const Lifetime::Alive alive = Cubit::alive();
        auto waiting = madeGate.wait();
        co_await waiting;
        if (!alive)
            co_return std::nullopt;
    }
    const std::optional<narration::SegmentAt> segment = made;
    co_return segment;
}

QCoro::Task<QList<narration::RenderedSpan>> FakeAudioPrerenderer::renderedSpans(std::shared_ptr<editor::EditorOps>,
                                                                               QString)
{
    ++spanAsks;
    if (spansWait) {
        const Lifetime::Alive alive = Cubit::alive();
        auto waiting = spansGate.wait();
        co_await waiting;
        if (!alive)
            co_return {};
    }
    const QList<narration::RenderedSpan> given = spans;
    co_return given;
}

QCoro::Task<std::optional<narration::SegmentAt>> FakeAudioPrerenderer::segmentAt(std::shared_ptr<editor::EditorOps>,
                                                                                 QString nodeId, int offset,
                                                                                 QString docId)
{
    segmentAsks.append({nodeId, offset, docId});
    if (segmentWait) {
        const Lifetime::Alive alive = Cubit::alive();
        auto waiting = segmentGate.wait();
        co_await waiting;
        if (!alive)
            co_return std::nullopt;
    }
    const std::optional<narration::SegmentAt> given = segment;
    co_return given;
}

QCoro::Task<void> FakeReadAloud::playPages(QList<narration::PageLoader> loaders, QString title)
{
    // A second call raises the member to 2, so the first, still holding 1, stops at its next
    // check.
    const int reading = ++m_reading;
    titles << title;
    for (int i = 0; i < loaders.size(); ++i) {
        if (reading != m_reading)
            co_return;
        auto loading = loaders[i]();
        const std::optional<narration::ReadAloudPage> page = co_await loading;
        // Checked again because the load can suspend: a page that arrives for an overtaken reading
        // counts neither as read nor as skipped.
        if (reading != m_reading)
            co_return;
        if (page) {
            read << page->docId;
            pages << *page;
        }
        else
            skipped << i;
    }
}

} // namespace tolvi::doubles
