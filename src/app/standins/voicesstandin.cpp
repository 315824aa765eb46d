/*
 * load() completes at once, as there is nothing to read.
 */
#include "voicesstandin.h"

namespace tolvi::app {

QCoro::Task<void> VoicesStandIn::load()
{
    co_return;
}

} // namespace tolvi::app
