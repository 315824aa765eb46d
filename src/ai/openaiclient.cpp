#include "openaiclient.h"

#include "ai/anthropicclient.h"
#include "ai/values/llmexception.h"
#include "ai/values/modelinfo.h"

namespace tolvi::ai {

namespace {

json::Object withExtra(json::Object body, const json::Object &extra)
{
    for (const auto &[key, value] : extra)
        body.insert(key, value);
    return body;
}

struct Prepared
{
    QUrl url;
    json::Object body;
    ChatClientWording wording;
};

Prepared prepare(const OpenAiCompatibleClient::Setup &setup, const ChatRequest &request)
{
    const auto split = splitProviderModelId(request.model);
    const QString modelId = split ? split->second : request.model;
    std::optional<ReasoningEffort> effort;
    if (setup.effortSupplier && setup.reasons && setup.reasons(modelId))
        effort = setup.effortSupplier();
    json::Object extra;
    extra.insert(QStringLiteral("model"), modelId);
    if (effort)
        extra.insert(QStringLiteral("reasoning_effort"), name(*effort).toString());
    extra.insert(QStringLiteral("max_tokens"), request.maxTokens + (effort ? reasoningExtraTokens(*effort) : 0));
    json::Object body = OpenAiChatFormat::encodeRequest(request, extra);
    if (setup.maxTokensKey != u"max_tokens") {
        const json::Value budget = body.value(u"max_tokens");
        body.remove(u"max_tokens");
        body.insert(setup.maxTokensKey, budget);
    }

    QUrl url = setup.base;
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + setup.chatPath);

    ChatClientWording wording;
    wording.unreadable = QStringLiteral("The model sent a reply Tolvi could not read.");
    if (setup.label) {
        const QString label = *setup.label;
        wording.unreachable = QStringLiteral("Could not reach %1.").arg(label);
        wording.httpError = [label](const HttpResponse &response) { return providerHttpError(response, label); };
    } else {
        QString host = setup.base.host();
        if (setup.base.port() != -1)
            host += QLatin1Char(':') + QString::number(setup.base.port());
        wording.unreachable = QStringLiteral("Could not reach the model at %1. Is the server running?").arg(host);
        wording.httpError = relayHttpError;
    }
    return {url, std::move(body), std::move(wording)};
}

} // namespace

json::Object OpenAiChatFormat::encodeMessage(const ChatMessage &message)
{
    json::Object object;
    object.insert(QStringLiteral("role"), name(message.role).toString());
    if (message.role == ChatRole::Tool)
        object.insert(QStringLiteral("tool_call_id"), message.toolCallId);
    object.insert(QStringLiteral("content"), message.content);
    if (message.role == ChatRole::Assistant && !message.toolCalls.isEmpty()) {
        json::Array calls;
        for (const ToolCall &call : message.toolCalls)
            calls.append(json::Object{
                {QStringLiteral("id"), call.id},
                {QStringLiteral("type"), QStringLiteral("function")},
                {QStringLiteral("function"),
                 json::Object{{QStringLiteral("name"), call.name},
                              {QStringLiteral("arguments"),
                               call.rawArguments ? *call.rawArguments : json::writeCompact(json::Value(call.input))}}}});
        object.insert(QStringLiteral("tool_calls"), std::move(calls));
    }
    return object;
}

json::Object OpenAiChatFormat::encodeRequest(const ChatRequest &request, const json::Object &extra)
{
    json::Array messages;
    for (const ChatMessage &message : request.messages)
        messages.append(encodeMessage(message));
    json::Object body;
    body.insert(QStringLiteral("model"), request.model);
    body.insert(QStringLiteral("messages"), std::move(messages));
    body.insert(QStringLiteral("max_tokens"), request.maxTokens);
    return withExtra(std::move(body), extra);
}

ChatResponse OpenAiChatFormat::decodeResponse(const json::Object &reply)
{
    ChatResponse response;
    const json::Array &choices = reply.value(u"choices").toArray();
    const json::Object choice = choices.isEmpty() ? json::Object() : choices.front().toObject();
    const json::Object &message = choice.value(u"message").toObject();
    const json::Value &content = message.value(u"content");
    if (content.isString()) {
        response.content = content.toString();
    } else if (content.isArray()) {
        for (const json::Value &part : content.toArray())
            if (part.isObject())
                response.content += part.toObject().value(u"text").toString();
    }
    const json::Value &calls = message.value(u"tool_calls");
    if (calls.isArray()) {
        const json::Array &list = calls.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const json::Object &entry = list[i].toObject();
            const json::Object &function = entry.value(u"function").toObject();
            const QString name = function.value(u"name").toString();
            const json::Value &arguments = function.value(u"arguments");
            QString id = entry.value(u"id").toString();
            if (id.isEmpty())
                id = madeToolCallId(i, name, arguments);
            response.toolCalls.append(decodeArguments(id, name, arguments));
        }
    }
    const json::Object &usage = reply.value(u"usage").toObject();
    response.usage.inputTokens = replyCount(usage.value(u"prompt_tokens"));
    response.usage.outputTokens = replyCount(usage.value(u"completion_tokens"));
    response.usage.cacheReadInputTokens =
        replyCount(usage.value(u"prompt_tokens_details").toObject().value(u"cached_tokens"));
    const QString finish = choice.value(u"finish_reason").toString();
    if (finish == u"stop")
        response.stopReason = StopReason::EndTurn;
    else if (finish == u"tool_calls" || finish == u"function_call")
        response.stopReason = StopReason::ToolUse;
    else if (finish == u"length")
        response.stopReason = StopReason::MaxTokens;
    else if (finish == u"content_filter")
        response.stopReason = StopReason::ContentFilter;
    else
        response.stopReason = response.toolCalls.isEmpty() ? StopReason::Other : StopReason::ToolUse;
    return response;
}

OpenAiCompatibleClient::OpenAiCompatibleClient(Setup setup) : m_setup(std::move(setup)) {}

QCoro::Task<ChatResponse> OpenAiCompatibleClient::send(ChatRequest request, CancelToken cancel)
{
    if (cancel.isCancelled())
        throw LlmCancelledException();
    Prepared prepared = prepare(m_setup, request);
    QCoro::Task<json::Object> posting = postChatRequest(*m_setup.transport, prepared.url, m_setup.headers,
                                                        std::move(prepared.body), cancel, prepared.wording);
    const json::Object reply = co_await posting;
    co_return LlmRefusedException::check(OpenAiChatFormat::decodeResponse(reply));
}

std::unique_ptr<LlmClient> providerClient(ApiProvider provider, std::optional<QUrl> base,
                                          std::optional<QString> key, std::function<ReasoningEffort()> effortSupplier,
                                          std::function<bool(const QString &)> reasons,
                                          std::shared_ptr<HttpPackageTransport> transport)
{
    const QUrl address = base ? *base : defaultBase(provider);
    if (provider == ApiProvider::Anthropic)
        return std::make_unique<AnthropicClient>(key.value_or(QString()), std::move(transport), address,
                                                 std::move(effortSupplier), std::move(reasons));
    OpenAiCompatibleClient::Setup setup;
    setup.base = address;
    setup.transport = std::move(transport);
    setup.chatPath = chatPath(provider).toString();
    setup.headers = providerHeaders(provider, key);
    setup.maxTokensKey = provider == ApiProvider::OpenAi ? QStringLiteral("max_completion_tokens")
                                                         : QStringLiteral("max_tokens");
    if (provider != ApiProvider::Custom)
        setup.label = label(provider);
    setup.reasons = std::move(reasons);
    // The shared table of what each provider is sent keeps the reply budget
    // and this client in step.
    if (providerTakesEffort(name(provider)) && effortSupplier)
        setup.effortSupplier = [provider, effortSupplier = std::move(effortSupplier)] {
            return sentReasoningEffort(name(provider), effortSupplier());
        };
    return std::make_unique<OpenAiCompatibleClient>(std::move(setup));
}

} // namespace tolvi::ai
