#pragma once

#include "ai/values/llmclient.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace tolvi::ai {

// The one model client the rest of the system holds: each request goes to
// the client of its model id, chosen anew every time, so adding or removing
// a key changes the routing at once. Holds no state of its own. UI thread.
class RoutingLlmClient : public LlmClient
{
public:
    // The own-key client of a provider model id whose provider has an
    // account, or null.
    using OwnKeyLookup = std::function<std::shared_ptr<LlmClient>(const QString &)>;

    // The relay must outlive the routing client.
    RoutingLlmClient(LlmClient &relay, QHash<QString, std::shared_ptr<LlmClient>> fixed, OwnKeyLookup ownKeys);

    // The fixed map's client, else the own key's, else the relay; never null.
    std::shared_ptr<LlmClient> clientFor(const QString &modelId) const;

    // Forwards the request and the token unchanged; the chosen client stays
    // alive until its reply, even when a save replaces it meanwhile.
    QCoro::Task<ChatResponse> send(ChatRequest request, CancelToken cancel = {}) override;
    // The relay's answer; a model's own client answers through clientFor().
    bool supportsTools() const override { return m_relay.supportsTools(); }

private:
    LlmClient &m_relay;
    QHash<QString, std::shared_ptr<LlmClient>> m_fixed;
    OwnKeyLookup m_ownKeys;
};

// The routing client of the running app: the relay for relay ids and for
// providers without an account, the writer's own keys otherwise.
std::unique_ptr<RoutingLlmClient> appAiClient(LlmClient &relay, RoutingLlmClient::OwnKeyLookup ownKeys);

} // namespace tolvi::ai
