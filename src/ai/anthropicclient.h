#pragma once

#include "ai/httppackagetransport.h"
#include "ai/values/llmclient.h"
#include "ai/values/reasoningeffort.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace tolvi::ai {

// The Messages format, both ways. Stateless.
namespace AnthropicMessagesFormat {
json::Object encodeRequest(const ChatRequest &request);
ChatResponse decodeResponse(const json::Object &reply);
} // namespace AnthropicMessagesFormat

// A token count from a reply: negative or non-numeric counts are 0, counts
// past 64 bits are clamped.
qint64 replyCount(const json::Value &value);

// The writer's own Anthropic key, straight to the Messages API.
class AnthropicClient : public LlmClient
{
public:
    AnthropicClient(QString key, std::shared_ptr<HttpPackageTransport> transport, QUrl base,
                    std::function<ReasoningEffort()> effortSupplier, std::function<bool(const QString &)> reasons);

    QCoro::Task<ChatResponse> send(ChatRequest request, CancelToken cancel = {}) override;
    bool supportsTools() const override { return true; }

private:
    QString m_key;
    std::shared_ptr<HttpPackageTransport> m_transport;
    QUrl m_base;
    std::function<ReasoningEffort()> m_effortSupplier;
    std::function<bool(const QString &)> m_reasons;
};

} // namespace tolvi::ai
