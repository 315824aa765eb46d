#pragma once

#include "narration/audioprerendererport.h"
#include "narration/readaloudcubitport.h"
#include "narration/showperformances.h"
#include "common/state/cubit.h"
#include "gate.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace tolvi::doubles {

// A pre-renderer whose state the test sets; it records every renderNow (and
// runs `onRenderNow` inside it), every play, hold and release. whenMade
// gives `made` once `madeGate` opens, or at once with `madeAtOnce`.
// renderedSpans gives `spans` (counting each ask), after `spansGate` opens
// when `spansWait`; segmentAt records the place and gives `segment`, after
// `segmentGate` opens when `segmentWait`; isMaking is membership of
// `making`.
class FakeAudioPrerenderer : public narration::AudioPrerendererPort,
                             private Cubit<narration::AudioPrerendererState>
{
public:
    FakeAudioPrerenderer() : Cubit<narration::AudioPrerendererState>(narration::AudioPrerendererState{}) {}

    struct WhenMade
    {
        QString nodeId;
        int offset = 0;
        QString docId;
    };

    QList<QStringList> renders;
    QList<std::optional<QString>> renderFroms; // `from` of each renderNow
    std::function<void()> onRenderNow;
    std::optional<narration::SegmentAt> made;
    Gate madeGate;
    bool madeAtOnce = false;
    QList<WhenMade> asked;
    QList<narration::SegmentAt> played;
    int holds = 0;
    int releases = 0;
    QList<narration::RenderedSpan> spans;
    int spanAsks = 0;
    bool spansWait = false;
    Gate spansGate;
    std::optional<narration::SegmentAt> segment;
    QList<WhenMade> segmentAsks;
    bool segmentWait = false;
    Gate segmentGate;
    QSet<QString> making;
    std::optional<QString> reason; // what unavailable() gives

    void put(narration::AudioPrerendererState next) { emitState(std::move(next)); }

    const narration::AudioPrerendererState &state() const override { return Cubit::state(); }
    Subscription listen(std::function<void(const narration::AudioPrerendererState &)> listener) override
    {
        return Cubit::listen(std::move(listener));
    }
    std::optional<QString> unavailable() const override { return reason; }
    int renderNow(QStringList ids, std::optional<QString> from = std::nullopt) override
    {
        renders.append(ids);
        renderFroms.append(from);
        if (onRenderNow)
            onRenderNow();
        return int(ids.size());
    }
    QCoro::Task<std::optional<narration::SegmentAt>> whenMade(std::shared_ptr<editor::EditorOps> ops, QString nodeId,
                                                              int offset, QString docId) override;
    void play(narration::SegmentAt segment) override { played.append(segment); }
    void hold() override { ++holds; }
    void release() override { ++releases; }
    QCoro::Task<QList<narration::RenderedSpan>> renderedSpans(std::shared_ptr<editor::EditorOps> ops,
                                                              QString docId) override;
    QCoro::Task<std::optional<narration::SegmentAt>> segmentAt(std::shared_ptr<editor::EditorOps> ops, QString nodeId,
                                                               int offset, QString docId) override;
    bool isMaking(const QString &docId) const override { return making.contains(docId); }
    // Moves the state's revision by one, as a newly stored take does.
    void bumpRevision()
    {
        narration::AudioPrerendererState next = state();
        ++next.revision;
        put(next);
    }
};

// The performances dialog's entry point (register `entry`), recording each
// segment it was asked to open.
struct FakePerformances
{
    QList<narration::SegmentAt> shown;
    narration::ShowPerformances entry{[this](QWidget *, narration::SegmentAt segment) { shown.append(segment); }};

    FakePerformances() = default;
    FakePerformances(const FakePerformances &) = delete;
    FakePerformances &operator=(const FakePerformances &) = delete;
};

// Reading aloud that runs its loaders in order, one at a time, and records
// the ids read and the positions of the loaders that gave nothing. A newer
// reading ends the one before at its next page. It records the texts said.
class FakeReadAloud : public narration::ReadAloudCubitPort
{
public:
    QStringList titles;
    QStringList read;
    // The pages read, in order, with their editors.
    QList<narration::ReadAloudPage> pages;
    QList<int> skipped;
    QStringList said;

    QCoro::Task<void> playPages(QList<narration::PageLoader> loaders, QString title) override;
    void say(QString text) override
    {
        if (!text.trimmed().isEmpty())
            said << text;
    }
    // Each document reading started: its editor, id, title and fromCaret.
    struct DocumentReading
    {
        std::shared_ptr<editor::EditorOps> ops;
        QString docId;
        QString title;
        bool fromCaret = true;
    };
    QList<DocumentReading> documents;
    QCoro::Task<void> playDocument(std::shared_ptr<editor::EditorOps> ops, QString docId, QString title,
                                   bool fromCaret = true) override
    {
        record(std::move(ops), std::move(docId), std::move(title), fromCaret);
        co_return;
    }

private:
    // Outside the coroutine: GCC 12 cannot build a braced list inside one.
    void record(std::shared_ptr<editor::EditorOps> ops, QString docId, QString title, bool fromCaret)
    {
        documents.append(DocumentReading{std::move(ops), std::move(docId), std::move(title), fromCaret});
    }

    int m_reading = 0;
};

} // namespace tolvi::doubles
