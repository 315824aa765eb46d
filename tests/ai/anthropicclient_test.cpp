/*
 * Checks the Anthropic client from both ends: the exact bytes it sends and what it makes of the
 * replies. The sending tests go through sendOver, which builds a new client, awaits one request to
 * a loopback server and returns the received body together with the reply or the error text. The
 * decoding tests skip the network and hand JSON straight to the message format, from stored
 * fixtures or from deliberately broken replies. Fixtures are found through the TOLVI_SOURCE_DIR
 * environment variable, which must be set before the tests run.
 */
#include "ai/anthropicclient.h"

#include "../support/fakeprovider.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// A file that cannot be opened gives an empty object, so a wrong path shows up as failed
// expectations on the decoded reply and not as an error here.
json::Object fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/fixtures/ai/"_s + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return json::parseUtf8(file.readAll()).toObject();
}

ChatMessage message(ChatRole role, QString content)
{
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

// The default of 100 is the max_tokens seen in the golden bodies, so changing it means changing
// them all.
ChatRequest request(QString model, QList<ChatMessage> messages, int maxTokens = 100)
{
    ChatRequest r;
    r.model = std::move(model);
    r.messages = std::move(messages);
    r.maxTokens = maxTokens;
    return r;
}

// What one exchange left behind. The body and headers stay empty if nothing reached the server,
// and after an LlmException the error is filled while the response keeps its default.
struct Sent
{
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QString error;
    ChatResponse response;
};

// The server is held by reference across the awaits, so it must outlive the task; the callers see
// to that by waiting for the result at once. The other arguments are taken by value and live in
// the coroutine's own frame.
QCoro::Task<Sent> sendOver(FakeProvider &server, ChatRequest chat, ReasoningEffort effort, bool reasons,
                           QString key = u"sk-test"_s)
{
    auto transport = std::make_shared<HttpPackageTransport>(5s);
    AnthropicClient client(key, transport, server.base(), [effort] { return effort; },
                           [reasons](const QString &) { return reasons; });
    Sent sent;
    try {
        // The client is declared before the task and so outlives it, which matters because the
        // request may still be using the client while it is suspended.
        QCoro::Task<ChatResponse> sending = client.send(std::move(chat));
        sent.response = co_await sending;
    } catch (const LlmException &error) {
        sent.error = error.toString();
    }
    // Runs after a failure as well, so a test can look at what was sent even when the reply led to
    // an error.
    if (!server.requests().isEmpty()) {
        sent.body = server.requests().back().body;
        sent.headers = server.requests().back().headers;
    }
    co_return sent;
}

FakeReply okReply()
{
    FakeReply reply;
    reply.body = R"({"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})";
    return reply;
}

} // namespace

TEST(AnthropicClient, GoldenBodiesAsTheServerReceivedThem)
{
    ToolCall call;
    call.id = u"toolu_1"_s;
    call.name = u"read_scene"_s;
    call.input = {{u"id"_s, u"4f2a"_s}};
    ChatMessage called = message(ChatRole::Assistant, QString());
    called.toolCalls = {call};
    ChatMessage answer = message(ChatRole::Tool, u"Scene text"_s);
    answer.toolCallId = u"toolu_1"_s;
    // Differs from the first result only in its call id, so the golden body shows that two results
    // in a row stay separate blocks inside one user message.
    ChatMessage second = answer;
    second.toolCallId = u"toolu_2"_s;
    ChatMessage replayed = message(ChatRole::Assistant, u"ignored"_s);
    // Raw content takes the place of the plain text when both are present. The word "ignored" must
    // therefore not appear in the golden body.
    replayed.rawContent = json::Array{json::Object{{u"type"_s, u"thinking"_s}, {u"thinking"_s, u"hm"_s}},
                                      json::Object{{u"type"_s, u"text"_s}, {u"text"_s, u"Hi"_s}}};
    using E = ReasoningEffort;
    // The bodies are compared byte for byte, so the order of the keys counts as much as their
    // values. The anthropic: prefix is cut from the model id, and an id without it goes out as it
    // is. For a reasoning model High turns a budget of 100 into 100 + 16384 = 16484, while None is
    // sent as low effort and leaves the 100 alone.
    const struct
    {
        const char *what;
        ChatRequest chat;
        E effort;
        bool reasons;
        QByteArray body;
    } cases[] = {
        {"system texts joined by a blank line",
         request(u"anthropic:fable-5.1"_s, {message(ChatRole::System, u"A"_s), message(ChatRole::User, u"Hi"_s),
                                             message(ChatRole::System, u"B"_s)}),
         E::Low, false,
         R"({"model":"fable-5.1","system":"A\n\nB","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"max_tokens":100})"},
        {"no system key without system text", request(u"fable-5.1"_s, {message(ChatRole::User, QString())}), E::Low, false,
         R"({"model":"fable-5.1","messages":[{"role":"user","content":[{"type":"text","text":""}]}],"max_tokens":100})"},
        {"a user message and two tool results travel as one",
         request(u"m"_s, {called, message(ChatRole::User, u"Go"_s), answer, second}), E::Low, false,
         R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"read_scene","input":{"id":"4f2a"}}]},{"role":"user","content":[{"type":"text","text":"Go"},{"type":"tool_result","tool_use_id":"toolu_1","content":"Scene text"},{"type":"tool_result","tool_use_id":"toolu_2","content":"Scene text"}]}],"max_tokens":100})"},
        {"raw content replayed as it came", request(u"m"_s, {message(ChatRole::User, u"Q"_s), replayed}), E::Low, false,
         R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Q"}]},{"role":"assistant","content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Hi"}]}],"max_tokens":100})"},
        {"an empty assistant message is one empty text block",
         request(u"m"_s, {message(ChatRole::Assistant, QString())}), E::Low, false,
         R"({"model":"m","messages":[{"role":"assistant","content":[{"type":"text","text":""}]}],"max_tokens":100})"},
        {"off goes as low with the budget unchanged", request(u"anthropic:m"_s, {message(ChatRole::User, u"Q"_s)}), E::None, true,
         R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Q"}]}],"max_tokens":100,"output_config":{"effort":"low"}})"},
        {"high adds 16384", request(u"anthropic:m"_s, {message(ChatRole::User, u"Q"_s)}), E::High, true,
         R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Q"}]}],"max_tokens":16484,"output_config":{"effort":"high"}})"},
    };
    for (const auto &c : cases) {
        // A new server for each row, so the last request it holds can only be this row's.
        FakeProvider server;
        server.script("POST", "/v1/messages", okReply());
        const Sent sent = QCoro::waitFor(sendOver(server, c.chat, c.effort, c.reasons));
        EXPECT_EQ(sent.error, QString()) << c.what;
        EXPECT_EQ(sent.body, c.body) << c.what;
        EXPECT_EQ(sent.response.content, u"ok"_s) << c.what;
    }

    FakeProvider server;
    server.script("POST", "/v1/messages", okReply());
    const Sent sent = QCoro::waitFor(sendOver(server, request(u"m"_s, {}), E::Low, false));
    QList<QByteArray> names;
    // Header names do not depend on case, so they are lowered before their positions are compared.
    for (const auto &[name, value] : sent.headers)
        names << name.toLower();
    EXPECT_LT(names.indexOf("content-type"), names.indexOf("x-api-key"));
    EXPECT_LT(names.indexOf("x-api-key"), names.indexOf("anthropic-version"));
    EXPECT_EQ(server.requests().back().header("x-api-key"), "sk-test");
    EXPECT_EQ(server.requests().back().header("anthropic-version"), "2026-10-21");
    // The key travels in x-api-key alone and must not be repeated as an authorization header.
    EXPECT_TRUE(server.requests().back().header("authorization").isEmpty());
}

TEST(AnthropicClient, DecodesFixtures)
{
    const ChatResponse texts = AnthropicMessagesFormat::decodeResponse(fixture(u"anthropic-reply-texts.json"_s));
    EXPECT_EQ(texts.content, u"The rain kept on."_s);
    EXPECT_EQ(texts.stopReason, StopReason::EndTurn);
    EXPECT_EQ(texts.usage, (Usage{35, 7, 5}));
    ASSERT_TRUE(texts.rawContent);
    EXPECT_EQ(texts.rawContent->size(), 2);

    const json::Object reasoningReply = fixture(u"anthropic-reply-reasoning-tool.json"_s);
    const ChatResponse tool = AnthropicMessagesFormat::decodeResponse(reasoningReply);
    EXPECT_EQ(tool.content, QString());
    EXPECT_EQ(tool.stopReason, StopReason::ToolUse) << "no stop reason, but a tool call";
    ASSERT_EQ(tool.toolCalls.size(), 1);
    EXPECT_EQ(tool.toolCalls[0].name, u"read_scene"_s);
    EXPECT_EQ(tool.toolCalls[0].input, (json::Object{{u"id"_s, u"4f2a"_s}}));
    // The expected id is made from the call's position, name and input. Decoding the same reply
    // again must give the same id, or a tool result sent later would no longer match its call.
    EXPECT_EQ(tool.toolCalls[0].id, madeToolCallId(0, u"read_scene", json::Object{{u"id"_s, u"4f2a"_s}}));
    EXPECT_EQ(AnthropicMessagesFormat::decodeResponse(reasoningReply).toolCalls[0].id, tool.toolCalls[0].id);
    ASSERT_TRUE(tool.rawContent);
    EXPECT_EQ(tool.rawContent->size(), 3) << "reasoning blocks are kept to be replayed";
    // The raw blocks must survive the step from reply to message, since that message is what goes
    // back to the model in the next turn.
    EXPECT_EQ(tool.asMessage().rawContent, tool.rawContent);
}

TEST(AnthropicClient, RepliesOfEveryWrongShapeDecodeWithoutACrash)
{
    // Values of the wrong type are dropped and the rest of the reply is still read. In the counts,
    // -4 becomes 0, 2.7 becomes 2, the string "9" becomes 0, and 1e20 stops at the largest qint64
    // instead of overflowing. A tool call decides the stop reason over an unknown word such as
    // "weird", and it counts even with a blank id or an input that is not an object.
    const struct
    {
        const char *json;
        QString content;
        StopReason stop;
        Usage usage;
        int calls;
    } cases[] = {
        {R"({"content":null})", {}, StopReason::Other, {}, 0},
        {R"({"content":5,"stop_reason":"max_tokens"})", {}, StopReason::MaxTokens, {}, 0},
        {R"({"content":[1,"a",null,{"type":"text"}],"stop_reason":"stop_sequence"})", {}, StopReason::EndTurn, {}, 0},
        {R"({"content":[{"type":"tool_use","id":"","input":[1]},{"type":"tool_use","id":"x","input":"{}"}],"stop_reason":"weird"})",
         {}, StopReason::ToolUse, {}, 2},
        {R"({"usage":{"input_tokens":-4,"output_tokens":2.7,"cache_read_input_tokens":"9"}})", {}, StopReason::Other, {0, 2, 0}, 0},
        {R"({"usage":{"input_tokens":1e20,"cache_creation_input_tokens":1e20,"output_tokens":1e300}})", {},
         StopReason::Other, {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(), 0}, 0},
        {R"({"usage":[],"stop_reason":7})", {}, StopReason::Other, {}, 0},
    };
    for (const auto &c : cases) {
        const ChatResponse r = AnthropicMessagesFormat::decodeResponse(json::parse(QString::fromUtf8(c.json)).toObject());
        EXPECT_EQ(r.content, c.content) << c.json;
        EXPECT_EQ(r.stopReason, c.stop) << c.json;
        EXPECT_EQ(r.usage, c.usage) << c.json;
        EXPECT_EQ(r.toolCalls.size(), c.calls) << c.json;
    }
}

TEST(AnthropicClient, RefusalAndCancellation)
{
    FakeProvider server;
    FakeReply refusal;
    refusal.body = R"({"content":[{"type":"text","text":"Part of it"}],"stop_reason":"refusal"})";
    server.script("POST", "/v1/messages", refusal);
    // A refusal arrives as a normal reply with some text in it. It must still end as an error, and
    // the partial text must not reach the caller.
    const Sent sent = QCoro::waitFor(sendOver(server, request(u"m"_s, {}), ReasoningEffort::Low, false));
    EXPECT_TRUE(sent.error.startsWith(u"LlmException(-): The model\u2019s safety filter"_s)) << qPrintable(sent.error);
    EXPECT_TRUE(sent.response.content.isEmpty());

    // The coroutine reads the server through the lambda's capture, so the lambda object has to
    // live until the task is done. Keeping it in a named variable ensures that.
    const auto cancelled = [&]() -> QCoro::Task<QString> {
        auto transport = std::make_shared<HttpPackageTransport>(5s);
        AnthropicClient client(u"k"_s, transport, server.base(), [] { return ReasoningEffort::Low; },
                               [](const QString &) { return false; });
        CancelToken token;
        // Cancelled before the send, so the client has to notice the token without any help from
        // the network.
        token.cancel();
        try {
            QCoro::Task<ChatResponse> sending = client.send(request(u"m"_s, {}), token);
            co_await sending;
        } catch (const LlmCancelledException &error) {
            co_return error.message();
        }
        co_return QString();
    };
    // The refusal above has already left a request on this server, so the check compares counts
    // and does not expect an empty list.
    const qsizetype before = server.requests().size();
    EXPECT_EQ(QCoro::waitFor(cancelled()), u"Cancelled."_s);
    EXPECT_EQ(server.requests().size(), before);
}
