/*
 * Loading publishes a default key state with only its loaded flag set, without waiting.
 */
#include "apikeysstandin.h"

namespace tolvi::app {

ApiKeysStandIn::ApiKeysStandIn()
    : Cubit(ai::ApiKeysState{})
{
}

QCoro::Task<void> ApiKeysStandIn::load()
{
    ai::ApiKeysState loaded;
    loaded.loaded = true;
    emitState(loaded);
    co_return;
}

} // namespace tolvi::app
