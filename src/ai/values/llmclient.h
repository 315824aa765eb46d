#pragma once

#include "common/canceltoken.h"
#include "ai/values/chatmessage.h"
#include "ai/values/tooldefinition.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <iterator>
#include <optional>

namespace tolvi::ai {

// One call to a model.
struct ChatRequest
{
    // A provider model id ("anthropic:…") for the writer's own key, a bare id
    // for a relay model.
    QString model;
    QList<ChatMessage> messages;
    // The tools offered to the model; every request of this system passes
    // none, and the clients send none.
    QList<ToolDefinition> tools;
    // The reply budget before any reasoning extra, which own-key clients add.
    int maxTokens = 0;

    bool operator==(const ChatRequest &) const = default;
};

enum class StopReason { EndTurn, ToolUse, MaxTokens, ContentFilter, Other };

struct StopReasonInfo
{
    StopReason reason;
    QStringView name;
};

inline constexpr StopReasonInfo stopReasons[] = {
    {StopReason::EndTurn, u"endTurn"},
    {StopReason::ToolUse, u"toolUse"},
    {StopReason::MaxTokens, u"maxTokens"},
    {StopReason::ContentFilter, u"contentFilter"},
    {StopReason::Other, u"other"},
};
static_assert(std::size(stopReasons) == 1 + int(StopReason::Other));

inline QStringView name(StopReason reason) { return stopReasons[int(reason)].name; }

// Token counts of one call or of a sum of calls.
struct Usage
{
    // Every prompt token, cache reads and writes included.
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    // The part of inputTokens served from the provider's prompt cache.
    qint64 cacheReadInputTokens = 0;

    Usage operator+(const Usage &other) const
    {
        return {inputTokens + other.inputTokens, outputTokens + other.outputTokens,
                cacheReadInputTokens + other.cacheReadInputTokens};
    }
    bool operator==(const Usage &) const = default;

    // "Usage(in 10, out 5, cached 0)".
    QString toString() const;
};

// One reply.
struct ChatResponse
{
    QString content;
    QList<ToolCall> toolCalls;
    StopReason stopReason = StopReason::EndTurn;
    Usage usage;
    // Every content block of an Anthropic reply; absent for the OpenAI format.
    std::optional<json::Array> rawContent;

    bool operator==(const ChatResponse &) const = default;

    // The reply as an assistant message.
    ChatMessage asMessage() const { return {ChatRole::Assistant, content, toolCalls, QString(), rawContent}; }
};

// A chat model client. UI thread.
class LlmClient
{
public:
    virtual ~LlmClient() = default;

    // Throws LlmException (LlmCancelledException when `cancel` is or gets
    // cancelled); every other failure is turned into one of them.
    virtual QCoro::Task<ChatResponse> send(ChatRequest request, CancelToken cancel = {}) = 0;
    // Whether the client can carry tool calls (project-wide requests).
    virtual bool supportsTools() const = 0;
};

} // namespace tolvi::ai
