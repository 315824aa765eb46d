/*
 * Checks the client for OpenAI-style chat services against a local fake server, from the exact
 * bytes sent to the errors reported. sendOver() builds a client, sends one question and gathers
 * the request the server saw together with the reply or the error, so a test can compare both
 * ends. Encoding of messages and decoding of replies are also tested directly on OpenAiChatFormat,
 * with no server involved.
 */
#include "ai/openaiclient.h"

#include "../support/fakeprovider.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

ChatRequest question(QString model)
{
    ChatRequest r;
    r.model = std::move(model);
    ChatMessage m;
    m.content = u"Q"_s;
    r.messages = {m};
    // The base for the budgets in the golden bodies: where the reasoning extra of 2048 is added,
    // 100 becomes 2148.
    r.maxTokens = 100;
    return r;
}

// The first four fields are what the server received and the rest is what the caller got. Fields
// that don't apply stay empty, so an empty error means that the send succeeded.
struct Sent
{
    QByteArray target;
    QByteArray body;
    QByteArray authorization;
    QByteArray title;
    QString error;
    std::optional<QString> errorBody;
    ChatResponse response;
};

QCoro::Task<Sent> sendOver(FakeProvider &server, ApiProvider provider, QUrl base, std::optional<QString> key,
                           ReasoningEffort effort, bool reasons, ChatRequest chat)
{
    // Effort and reasoning support are passed as callbacks, so the client asks for them instead of
    // holding fixed values. Both capture by value and don't depend on the locals of this
    // coroutine.
    auto client = providerClient(provider, base, key, [effort] { return effort; },
                                 [reasons](const QString &) { return reasons; },
                                 std::make_shared<HttpPackageTransport>(5s));
    Sent sent;
    try {
        QCoro::Task<ChatResponse> sending = client->send(std::move(chat));
        sent.response = co_await sending;
    } catch (const LlmException &error) {
        sent.error = error.toString();
        sent.errorBody = error.body();
    }
    // The list stays empty if the connection was never made. Otherwise the last request is the one
    // just sent, which matters when a test uses one server for several sends.
    if (!server.requests().isEmpty()) {
        const auto &request = server.requests().back();
        sent.target = request.target;
        sent.body = request.body;
        sent.authorization = request.header("authorization");
        sent.title = request.header("x-title");
    }
    co_return sent;
}

FakeReply okReply()
{
    FakeReply reply;
    reply.body = R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})";
    return reply;
}

} // namespace

TEST(OpenAiCompatibleClient, GoldenBodiesHeadersAndAddresses)
{
    using E = ReasoningEffort;
    // Spliced into each expected body. The comparison is on bytes, so the order of the keys is
    // part of what is pinned.
    const QByteArray messages = R"("messages":[{"role":"user","content":"Q"}])";
    // The provider decides the address, the name of the budget key and what becomes of the effort.
    // OpenAI with None sends "low" and 100 + 2048 = 2148 as max_completion_tokens; Gemini sends
    // the same figure as max_tokens; Custom sends "none" and leaves the budget at 100. The base
    // paths show the joining: an empty path and "/" give the same address, "/api/v1/" gets no
    // double slash, and a custom base of "/v1" gets a second "/v1".
    const struct
    {
        const char *what;
        ApiProvider provider;
        QString basePath;
        std::optional<QString> key;
        E effort;
        bool reasons;
        QByteArray target;
        QByteArray body;
        QByteArray authorization;
    } cases[] = {
        {"openai: off as low plus 2048, completion budget key last", ApiProvider::OpenAi, u""_s, u"k"_s, E::None, true,
         "/v1/chat/completions", R"({"model":"o3",)" + messages + R"(,"reasoning_effort":"low","max_completion_tokens":2148})",
         "Bearer k"},
        {"openai: not a reasoning model", ApiProvider::OpenAi, u"/"_s, u"k"_s, E::High, false, "/v1/chat/completions",
         R"({"model":"o3",)" + messages + R"(,"max_completion_tokens":100})", "Bearer k"},
        {"gemini: off as low", ApiProvider::Gemini, u"/v1beta/openai"_s, u"g"_s, E::None, true,
         "/v1beta/openai/chat/completions",
         R"({"model":"o3",)" + messages + R"(,"max_tokens":2148,"reasoning_effort":"low"})", "Bearer g"},
        {"deepseek: no effort ever", ApiProvider::DeepSeek, u""_s, u"d"_s, E::High, true, "/chat/completions",
         R"({"model":"o3",)" + messages + R"(,"max_tokens":100})", "Bearer d"},
        {"openrouter: no effort ever", ApiProvider::OpenRouter, u"/api/v1/"_s, u"r"_s, E::High, true,
         "/api/v1/chat/completions", R"({"model":"o3",)" + messages + R"(,"max_tokens":100})", "Bearer r"},
        {"custom: none sent as none, budget unchanged, no key no header", ApiProvider::Custom, u"/v1"_s, u""_s, E::None,
         true, "/v1/v1/chat/completions",
         R"({"model":"o3",)" + messages + R"(,"max_tokens":100,"reasoning_effort":"none"})", ""},
    };
    for (const auto &c : cases) {
        FakeProvider server;
        // Only the expected path is scripted, so a wrongly joined address also shows up as a
        // failed send.
        server.script("POST", c.target, okReply());
        QUrl base = server.base();
        base.setPath(c.basePath);
        // The model goes in with its provider prefix, such as "openai:o3", and each expected body
        // holds just "o3", so the client has to strip it.
        const QString model = name(c.provider).toString() + u":o3"_s;
        const Sent sent = QCoro::waitFor(sendOver(server, c.provider, base, c.key, c.effort, c.reasons, question(model)));
        EXPECT_EQ(sent.error, QString()) << c.what;
        EXPECT_EQ(sent.target, c.target) << c.what;
        EXPECT_EQ(sent.body, c.body) << c.what;
        EXPECT_EQ(sent.authorization, c.authorization) << c.what;
        EXPECT_EQ(sent.title, c.provider == ApiProvider::OpenRouter ? "Tolvi" : "") << c.what;
        EXPECT_EQ(sent.response.content, u"ok"_s) << c.what;
    }
}

TEST(OpenAiCompatibleClient, ToolCallsTravelAsTheyCame)
{
    // The first call has raw arguments with odd spacing, which must go back exactly as they came.
    // The second has only a decoded input, which is written as compact JSON instead.
    ToolCall raw;
    raw.id = u"c1"_s;
    raw.name = u"f"_s;
    raw.rawArguments = u"{ \"a\": 1 }"_s;
    raw.input = {{u"a"_s, 1}};
    ToolCall built;
    built.id = u"c2"_s;
    built.name = u"g"_s;
    built.input = {{u"b"_s, json::Array{true}}};
    // The content is left unset, yet the encoded message must still carry it as an empty string
    // beside the tool calls.
    ChatMessage assistant;
    assistant.role = ChatRole::Assistant;
    assistant.toolCalls = {raw, built};
    ChatMessage tool;
    tool.role = ChatRole::Tool;
    tool.toolCallId = u"c1"_s;
    tool.content = u"done"_s;
    EXPECT_EQ(json::writeCompact(json::Value(OpenAiChatFormat::encodeMessage(assistant))),
              uR"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{ \"a\": 1 }"}},{"id":"c2","type":"function","function":{"name":"g","arguments":"{\"b\":[true]}"}}]})"_s);
    EXPECT_EQ(json::writeCompact(json::Value(OpenAiChatFormat::encodeMessage(tool))),
              uR"({"role":"tool","tool_call_id":"c1","content":"done"})"_s);
}

TEST(OpenAiCompatibleClient, DecodingTable)
{
    // Malformed parts are dropped, not reported. In a content list the bare "x" and the part
    // without text are skipped, which leaves "ab"; a content of 7 gives no text; and token counts
    // of "9" and -1 both become 0. Usage is listed as prompt, completion and cached tokens. With
    // no finish reason the result is Other, unless there are tool calls, which make it ToolUse.
    const struct
    {
        const char *json;
        QString content;
        StopReason stop;
        Usage usage;
        int calls;
    } cases[] = {
        {R"({"choices":[{"message":{"content":"Hi"},"finish_reason":"length"}],"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":4}}})",
         u"Hi"_s, StopReason::MaxTokens, {10, 5, 4}, 0},
        {R"({"choices":[{"message":{"content":[{"text":"a"},"x",{"type":"text"},{"text":"b"}]}}]})", u"ab"_s,
         StopReason::Other, {}, 0},
        {R"({"choices":[]})", {}, StopReason::Other, {}, 0},
        {R"({})", {}, StopReason::Other, {}, 0},
        {R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"f","arguments":"[1]"}},{"id":"x","function":{"arguments":{"a":1}}}]}}]})",
         {}, StopReason::ToolUse, {}, 2},
        {R"({"choices":[{"message":{"content":7}, "finish_reason":"tool_calls"}],"usage":{"prompt_tokens":"9","completion_tokens":-1}})",
         {}, StopReason::ToolUse, {}, 0},
        {R"({"choices":[{"message":{"content":"x"},"finish_reason":"content_filter"}]})", u"x"_s,
         StopReason::ContentFilter, {}, 0},
    };
    for (const auto &c : cases) {
        const ChatResponse r = OpenAiChatFormat::decodeResponse(json::parse(QString::fromUtf8(c.json)).toObject());
        EXPECT_EQ(r.content, c.content) << c.json;
        EXPECT_EQ(r.stopReason, c.stop) << c.json;
        EXPECT_EQ(r.usage, c.usage) << c.json;
        EXPECT_EQ(r.toolCalls.size(), c.calls) << c.json;
        EXPECT_FALSE(r.rawContent);
    }
    // Both calls have the same name and arguments and no id, so only their position can tell them
    // apart.
    const json::Object twoCalls = json::parse(
        uR"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":"{}"}},{"function":{"name":"f","arguments":"{}"}}]}}]})"_s)
                                      .toObject();
    const ChatResponse once = OpenAiChatFormat::decodeResponse(twoCalls);
    ASSERT_EQ(once.toolCalls.size(), 2);
    EXPECT_NE(once.toolCalls[0].id, once.toolCalls[1].id);
    // Decoding the same reply again must give the same ids, because a tool result refers to its
    // call by id.
    EXPECT_EQ(OpenAiChatFormat::decodeResponse(twoCalls).toolCalls, once.toolCalls);
    EXPECT_EQ(once.toolCalls[0].id, madeToolCallId(0, u"f", u"{}"_s));
}

TEST(OpenAiCompatibleClient, CustomServerWordingAndNamedProviderRefusal)
{
    FakeProvider server;
    FakeReply denied;
    denied.status = 401;
    denied.body = R"({"error":"bad"})";
    server.script("POST", "/v1/chat/completions", denied);
    const Sent sent = QCoro::waitFor(
        sendOver(server, ApiProvider::Custom, server.base(), std::nullopt, ReasoningEffort::Low, false, question(u"custom:m"_s)));
    // The number in brackets is the HTTP status, and the wording is for the user, so the server's
    // own "bad" doesn't appear in it.
    EXPECT_EQ(sent.error, u"LlmException(401): The AI service did not accept this app's key. Try again in a moment."_s);

    QUrl gone = server.base();
    FakeProvider other;
    // Port 1 is taken to have no listener, so the connection fails before any reply. The user
    // name, password and query are added to see whether they leak into the error.
    gone.setPort(1);
    gone.setUserName(u"u"_s);
    gone.setPassword(u"p"_s);
    gone.setQuery(u"key=x"_s);
    const Sent unreachable = QCoro::waitFor(
        sendOver(other, ApiProvider::Custom, gone, u"k"_s, ReasoningEffort::Low, false, question(u"m"_s)));
    EXPECT_EQ(unreachable.error, u"LlmException(-): Could not reach the model at 127.0.0.1:1. Is the server running?"_s);
    ASSERT_TRUE(unreachable.errorBody);
    EXPECT_FALSE(unreachable.errorBody->contains(u"key=x"_s)) << qPrintable(*unreachable.errorBody);
    // ":p@" is how the password would look inside an address; a bare "p" would match ordinary
    // words. The message names only host and port.
    EXPECT_FALSE(unreachable.errorBody->contains(u":p@"_s));

    FakeReply filtered;
    filtered.body = R"({"choices":[{"message":{"content":"partial"},"finish_reason":"content_filter"}]})";
    // The same server now answers on the DeepSeek path, which has no "/v1", so the reply scripted
    // earlier for the custom path doesn't interfere.
    server.script("POST", "/chat/completions", filtered);
    const Sent refused = QCoro::waitFor(
        sendOver(server, ApiProvider::DeepSeek, server.base(), u"k"_s, ReasoningEffort::Low, false, question(u"m"_s)));
    // The HTTP exchange itself succeeds here. The refusal comes from the finish reason, so send()
    // throws with "-" where a status would stand and the partial text is not returned as a
    // response.
    EXPECT_TRUE(refused.error.startsWith(u"LlmException(-): The model\u2019s safety filter"_s)) << qPrintable(refused.error);
}
