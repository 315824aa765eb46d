/*
 * Sends each chat request through whichever client clientFor() finds for its model id at that
 * moment, with the relay as the last resort.
 */
#include "routingllmclient.h"

namespace tolvi::ai {

RoutingLlmClient::RoutingLlmClient(LlmClient &relay, QHash<QString, std::shared_ptr<LlmClient>> fixed,
                                   OwnKeyLookup ownKeys)
    : m_relay(relay), m_fixed(std::move(fixed)), m_ownKeys(std::move(ownKeys))
{
}

std::shared_ptr<LlmClient> RoutingLlmClient::clientFor(const QString &modelId) const
{
    // A null client in the map counts as no entry.
    if (const auto fixed = m_fixed.constFind(modelId); fixed != m_fixed.cend() && *fixed)
        return *fixed;
    // An empty function is skipped, as calling it would throw.
    if (m_ownKeys)
        if (std::shared_ptr<LlmClient> own = m_ownKeys(modelId))
            return own;
    // Not owned: the relay outlives this client.
    return std::shared_ptr<LlmClient>(std::shared_ptr<void>(), &m_relay);
}

QCoro::Task<ChatResponse> RoutingLlmClient::send(ChatRequest request, CancelToken cancel)
{
    // Looked up before the request is moved away, since the id is read from it.
    const std::shared_ptr<LlmClient> client = clientFor(request.model);
    QCoro::Task<ChatResponse> sending = client->send(std::move(request), std::move(cancel));
    ChatResponse response = co_await sending;
    co_return response;
}

std::unique_ptr<RoutingLlmClient> appAiClient(LlmClient &relay, RoutingLlmClient::OwnKeyLookup ownKeys)
{
    // Empty fixed map: only own keys and the relay decide.
    return std::make_unique<RoutingLlmClient>(relay, QHash<QString, std::shared_ptr<LlmClient>>(),
                                              std::move(ownKeys));
}

} // namespace tolvi::ai
