#pragma once

#include "ai/values/provideraccount.h"
#include "common/state/subscription.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tolvi::ai {

class LlmClient;

// The own API keys as the settings screen and the routing client read them:
// the provider accounts, their changes, the first load, the client of an
// own-key model and closing. UI thread.
class ApiKeysPort
{
public:
    virtual ~ApiKeysPort() = default;

    virtual const ApiKeysState &apiKeysState() const = 0;
    // Called with every new state until the subscription ends.
    virtual Subscription listenApiKeys(std::function<void(const ApiKeysState &)> listener) = 0;
    // Reads the stored accounts.
    virtual QCoro::Task<void> load() = 0;
    // The client of an own-key model whose provider has an account, or null
    // (the relay serves it then). The holder keeps the client alive.
    virtual LlmClient *clientFor(const QString &modelId) = 0;
    virtual void close() = 0;
};

} // namespace tolvi::ai
