#include "narrationstandins.h"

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

QCoro::Task<void> ReadAloudStandIn::playPages(QList<narration::PageLoader>, QString)
{
    co_return;
}

} // namespace tolvi::app
