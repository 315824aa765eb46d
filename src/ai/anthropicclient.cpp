/*
 * Turns a chat request into the JSON body of Anthropic's Messages API, posts it and turns the
 * reply back into a ChatResponse. A send encodes the request, replaces the model id and, for
 * reasoning models, the token limit in that body, posts it, decodes the reply and passes the
 * result through the refusal check. Encoding and decoding keep no state, and a send only reads the
 * client's members. Blocks of a reply are kept raw, so that a later request can give them back as
 * they came.
 */
#include "anthropicclient.h"

#include "ai/values/apiprovider.h"
#include "ai/values/hash.h"
#include "ai/values/llmexception.h"
#include "ai/values/modelinfo.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace tolvi::ai {

namespace {

json::Object textBlock(const QString &text)
{
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

// Adds a block to the last message when that message has the same role, else starts a new message.
// Two tool results followed by a user text thus become one user message of three blocks, which
// keeps the roles alternating and the results of one assistant turn together, as the API expects.
void appendBlock(json::Array &messages, const QString &role, json::Value block)
{
    if (!messages.isEmpty() && messages.last().toObject().value(u"role").toString() == role) {
        json::Object last = messages.last().toObject();
        json::Array content = last.value(u"content").toArray();
        content.append(std::move(block));
        last.insert(QStringLiteral("content"), std::move(content));
        messages.last() = std::move(last);
        return;
    }
    messages.append(json::Object{{QStringLiteral("role"), role},
                                 {QStringLiteral("content"), json::Array{std::move(block)}}});
}

// Needs b to be zero or more, or the subtraction itself could overflow; replyCount guarantees that
// for the counts added here. With a at 5 below the maximum and b at 10, the result is the maximum.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

ChatClientWording anthropicWording()
{
    return {QStringLiteral("Could not reach Anthropic. Check your connection."),
            QStringLiteral("Anthropic sent a reply Tolvi could not read."),
            [](const HttpResponse &response) { return providerHttpError(response, label(ApiProvider::Anthropic)); }};
}

} // namespace

qint64 replyCount(const json::Value &value)
{
    if (value.isInt())
        return std::max<qint64>(0, value.toInt());
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Written as a negation so that NaN, for which each comparison is false, also ends up as
        // 0.
        if (!(d > 0))
            return 0;
        // The largest qint64 is about 9.223e18, and converting a double beyond it is undefined, so
        // the clamp comes before the cast and a little below that limit.
        if (d >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        return qint64(d);
    }
    return 0;
}

// System messages are gathered from anywhere in the conversation into the one top-level "system"
// text, since the API takes no such role inside "messages". The others keep their order.
json::Object AnthropicMessagesFormat::encodeRequest(const ChatRequest &request)
{
    QStringList system;
    json::Array messages;
    const QString user = QStringLiteral("user");
    const QString assistant = QStringLiteral("assistant");
    for (const ChatMessage &message : request.messages) {
        switch (message.role) {
        case ChatRole::System:
            system.append(message.content);
            break;
        case ChatRole::User:
            appendBlock(messages, user, textBlock(message.content));
            break;
        case ChatRole::Assistant:
            // Raw blocks from an earlier reply go back unchanged and replace the text and tool
            // calls, which were read from the same blocks; sending both would repeat them.
            if (message.rawContent) {
                for (const json::Value &block : *message.rawContent)
                    appendBlock(messages, assistant, block);
                break;
            }
            // Text comes before the calls, and a message that only calls tools gets no empty text
            // block.
            if (!message.content.isEmpty())
                appendBlock(messages, assistant, textBlock(message.content));
            for (const ToolCall &call : message.toolCalls)
                appendBlock(messages, assistant,
                            json::Object{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                         {QStringLiteral("id"), call.id},
                                         {QStringLiteral("name"), call.name},
                                         {QStringLiteral("input"), call.input}});
            if (message.content.isEmpty() && message.toolCalls.isEmpty())
                appendBlock(messages, assistant, textBlock(QString()));
            break;
        case ChatRole::Tool:
            // The API takes tool results under the user role, matched to their call by
            // "tool_use_id".
            appendBlock(messages, user,
                        json::Object{{QStringLiteral("type"), QStringLiteral("tool_result")},
                                     {QStringLiteral("tool_use_id"), message.toolCallId},
                                     {QStringLiteral("content"), message.content}});
            break;
        }
    }
    json::Object body;
    body.insert(QStringLiteral("model"), request.model);
    const QString systemText = system.join(QStringLiteral("\n\n"));
    if (!systemText.isEmpty())
        body.insert(QStringLiteral("system"), systemText);
    body.insert(QStringLiteral("messages"), std::move(messages));
    body.insert(QStringLiteral("max_tokens"), request.maxTokens);
    return body;
}

// Reads leniently: a reply without a "content" array gives no text, no calls and no raw content,
// and missing counts become 0.
ChatResponse AnthropicMessagesFormat::decodeResponse(const json::Object &reply)
{
    ChatResponse response;
    const json::Value &content = reply.value(u"content");
    if (content.isArray()) {
        json::Array raw;
        for (const json::Value &element : content.toArray()) {
            if (!element.isObject())
                continue;
            // Kept before the type is looked at, so that blocks of kinds not read below are also
            // given back by encodeRequest.
            raw.append(element);
            const json::Object &block = element.toObject();
            const QString type = block.value(u"type").toString();
            if (type == u"text") {
                response.content += block.value(u"text").toString();
            } else if (type == u"tool_use") {
                const QString name = block.value(u"name").toString();
                const json::Value &input = block.value(u"input");
                QString id = block.value(u"id").toString();
                // The result sent back later must name its call, so a call without an id gets one
                // made from its position, name and input.
                if (id.isEmpty())
                    id = madeToolCallId(response.toolCalls.size(), name, input);
                response.toolCalls.append(decodeArguments(id, name, input));
            }
        }
        response.rawContent = std::move(raw);
    }
    const json::Object &usage = reply.value(u"usage").toObject();
    const qint64 cacheRead = replyCount(usage.value(u"cache_read_input_tokens"));
    response.usage.cacheReadInputTokens = cacheRead;
    // The API reports "input_tokens" without the cached ones, so both cache counts are added. With
    // 100 plain, 900 read and 50 written to the cache, the input is 1050, of which 900 also stand
    // as cache reads.
    response.usage.inputTokens = saturatingAdd(
        saturatingAdd(replyCount(usage.value(u"input_tokens")), cacheRead),
        replyCount(usage.value(u"cache_creation_input_tokens")));
    response.usage.outputTokens = replyCount(usage.value(u"output_tokens"));

    const QString stop = reply.value(u"stop_reason").toString();
    // A reason not listed here, or none, counts as tool use when the reply holds calls, so that
    // they are still run.
    if (stop == u"end_turn" || stop == u"stop_sequence")
        response.stopReason = StopReason::EndTurn;
    else if (stop == u"tool_use")
        response.stopReason = StopReason::ToolUse;
    else if (stop == u"max_tokens")
        response.stopReason = StopReason::MaxTokens;
    else if (stop == u"refusal")
        response.stopReason = StopReason::ContentFilter;
    else
        response.stopReason = response.toolCalls.isEmpty() ? StopReason::Other : StopReason::ToolUse;
    return response;
}

AnthropicClient::AnthropicClient(QString key, std::shared_ptr<HttpPackageTransport> transport, QUrl base,
                                 std::function<ReasoningEffort()> effortSupplier,
                                 std::function<bool(const QString &)> reasons)
    : m_key(std::move(key))
    , m_transport(std::move(transport))
    , m_base(std::move(base))
    , m_effortSupplier(std::move(effortSupplier))
    , m_reasons(std::move(reasons))
{
}

QCoro::Task<ChatResponse> AnthropicClient::send(ChatRequest request, CancelToken cancel)
{
    if (cancel.isCancelled())
        throw LlmCancelledException();
    const auto split = splitProviderModelId(request.model);
    const QString modelId = split ? split->second : request.model;
    // Asked anew for each request, so a changed setting applies to the next one without a new
    // client.
    const ReasoningEffort effort = m_effortSupplier ? m_effortSupplier() : ReasoningEffort::Low;
    const bool reasoning = m_reasons && m_reasons(modelId);

    json::Object body = AnthropicMessagesFormat::encodeRequest(request);
    // Replaces the id that encodeRequest wrote, which may still carry the provider's prefix.
    body.insert(QStringLiteral("model"), modelId);
    if (reasoning) {
        // A reasoning model is sent an effort in any case, so None goes out as Low.
        const ReasoningEffort sent = effort == ReasoningEffort::None ? ReasoningEffort::Low : effort;
        // Reasoning counts against "max_tokens", so the caller's limit is raised to leave room for
        // the answer itself.
        body.insert(QStringLiteral("max_tokens"), request.maxTokens + reasoningExtraTokens(effort));
        body.insert(QStringLiteral("output_config"),
                    json::Object{{QStringLiteral("effort"), name(sent).toString()}});
    }
    const QUrl url = joinUrl(m_base, chatPath(ApiProvider::Anthropic));
    const HttpHeaders headers = providerHeaders(ApiProvider::Anthropic, m_key);
    QCoro::Task<json::Object> posting =
        postChatRequest(*m_transport, url, headers, std::move(body), cancel, anthropicWording());
    const json::Object reply = co_await posting;
    // decodeResponse only records a refusal as ContentFilter; acting on it is left to this check.
    co_return LlmRefusedException::check(AnthropicMessagesFormat::decodeResponse(reply));
}

} // namespace tolvi::ai
