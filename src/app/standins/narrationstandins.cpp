/*
 * Every coroutine here finishes without suspending on anything. Lookups answer with no segment,
 * span or take, so a caller that awaits one goes on as if no audio were stored.
 * StoredTakesStandIn::play() is the exception: its task ends in UserError.
 */
#include "narrationstandins.h"

#include "common/errors.h"

namespace tolvi::app {

QCoro::Task<std::optional<narration::SegmentAt>> AudioPrerendererStandIn::whenMade(std::shared_ptr<editor::EditorOps>,
                                                                                   QString, int, QString)
{
    co_return std::nullopt;
}

QCoro::Task<QList<narration::RenderedSpan>> AudioPrerendererStandIn::renderedSpans(std::shared_ptr<editor::EditorOps>,
                                                                                  QString)
{
    QList<narration::RenderedSpan> none;
    co_return none;
}

QCoro::Task<std::optional<narration::SegmentAt>> AudioPrerendererStandIn::segmentAt(std::shared_ptr<editor::EditorOps>,
                                                                                    QString, int, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<voices::VoiceAudio>> StoredTakesStandIn::find(QString, std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<voices::VoiceAudio>> StoredTakesStandIn::rendering(QString, std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<void> StoredTakesStandIn::play(voices::VoiceAudio, double)
{
    throw UserError(refusal());
    // Never reached, but the keyword makes this function a coroutine. The error is therefore kept
    // in the returned task and thrown where it is awaited; without this line it would leave the
    // call itself.
    co_return;
}

QCoro::Task<void> StoredTakesStandIn::stop()
{
    co_return;
}

QString StoredTakesStandIn::refusal()
{
    return QStringLiteral("Stored takes are not available in this version of Tolvi yet.");
}

} // namespace tolvi::app
