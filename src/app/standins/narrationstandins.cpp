#include "narrationstandins.h"

namespace tolvi::app {

QCoro::Task<void> ReadAloudStandIn::playPages(QList<narration::PageLoader>, QString)
{
    co_return;
}

} // namespace tolvi::app
