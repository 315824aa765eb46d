#pragma once

#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/values/llmclient.h"
#include "ai/values/reasoningeffort.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::ai {

// The chat-completions format, both ways. Stateless.
namespace OpenAiChatFormat {
// Extra keys replace a key in its place or are appended.
json::Object encodeRequest(const ChatRequest &request, const json::Object &extra = {});
json::Object encodeMessage(const ChatMessage &message);
ChatResponse decodeResponse(const json::Object &reply);
} // namespace OpenAiChatFormat

// Any provider that speaks the chat-completions protocol, the writer's own
// server included (no label).
class OpenAiCompatibleClient : public LlmClient
{
public:
    struct Setup
    {
        QUrl base;
        std::shared_ptr<HttpPackageTransport> transport;
        QString chatPath;
        HttpHeaders headers;
        QString maxTokensKey;
        std::optional<QString> label;
        std::function<bool(const QString &)> reasons;
        std::function<ReasoningEffort()> effortSupplier;
    };

    explicit OpenAiCompatibleClient(Setup setup);

    QCoro::Task<ChatResponse> send(ChatRequest request, CancelToken cancel = {}) override;
    bool supportsTools() const override { return true; }

private:
    Setup m_setup;
};

// The client for a provider's own key: Anthropic's or a chat-completions one,
// with the budget key, the wording and the effort each provider takes.
std::unique_ptr<LlmClient> providerClient(ApiProvider provider, std::optional<QUrl> base,
                                          std::optional<QString> key, std::function<ReasoningEffort()> effortSupplier,
                                          std::function<bool(const QString &)> reasons,
                                          std::shared_ptr<HttpPackageTransport> transport);

} // namespace tolvi::ai
