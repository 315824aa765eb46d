#pragma once

#include "ai/apikeysport.h"
#include "common/state/cubit.h"

namespace tolvi::app {

// Stand-in for the own API keys until the keys holder exists: it holds no
// provider account, so every request goes through the relay, and it serves
// no own-key client.
class ApiKeysStandIn : public ai::ApiKeysPort, public Cubit<ai::ApiKeysState>
{
public:
    static constexpr QStringView notAvailable = u"Your own API keys are not part of this build yet.";

    ApiKeysStandIn();

    const ai::ApiKeysState &apiKeysState() const override { return state(); }
    Subscription listenApiKeys(std::function<void(const ai::ApiKeysState &)> listener) override
    {
        return listen(std::move(listener));
    }
    QCoro::Task<void> load() override;
    ai::LlmClient *clientFor(const QString &) override { return nullptr; }
    void close() override {}
};

} // namespace tolvi::app
