/*
 * Sends chat requests through HttpPackageTransport to a scripted fake server and checks both what
 * goes out and what the caller gets back. Most tests go through cycle, which runs postChatRequest
 * and turns its JSON object or its LlmException into a plain Result. The server must be scripted
 * before the request starts, and QCoro::waitFor keeps the event loop turning until the reply, the
 * time limit or a cancellation ends it. Times are real here, so the limits are short and the
 * bounds on them loose.
 */
#include "ai/httppackagetransport.h"

#include "../support/fakeprovider.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

ChatClientWording anthropicWording()
{
    // In order: the text for a failed connection, the text for an unreadable reply, and the
    // function that builds the error for an HTTP status the client turns down.
    return {u"Could not reach Anthropic. Check your connection."_s,
            u"Anthropic sent a reply Tolvi could not read."_s,
            [](const HttpResponse &response) { return providerHttpError(response, u"Anthropic"_s); }};
}

// The outcome of one chat request cycle: the object's compact JSON, or the
// exception's text form and body.
struct Result
{
    QString json;
    QString error;
    // Stays unset on success; the tests use that to tell a reported failure from a reply.
    std::optional<QString> body;
    qint64 elapsedMs = 0;
};

// Url, token and body are copied into the coroutine so that they last across its waits. The
// transport is a reference and must outlive the task, which holds here because each caller waits
// for the end.
QCoro::Task<Result> cycle(HttpPackageTransport &transport, QUrl url, CancelToken cancel = {},
                          json::Object body = {{u"model"_s, u"m"_s}})
{
    Result result;
    QElapsedTimer clock;
    clock.start();
    try {
        QCoro::Task<json::Object> posting =
            postChatRequest(transport, url, {{u"x-api-key"_s, u"k"_s}}, std::move(body), cancel, anthropicWording());
        // A failure inside the task is rethrown at this co_await, so it has to stay within the try
        // block.
        const json::Object object = co_await posting;
        result.json = json::writeCompact(json::Value(object));
    } catch (const LlmException &error) {
        result.error = error.toString();
        result.body = error.body();
    }
    result.elapsedMs = clock.elapsed();
    co_return result;
}

QUrl chatUrl(const FakeProvider &server) { return joinUrl(server.base(), u"/v1/messages"); }

FakeReply reply(int status, QByteArray body)
{
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

} // namespace

TEST(HttpPackageTransport, SendsContentTypeFirstAndTheBodyInInsertionOrder)
{
    FakeProvider server;
    server.script("POST", "/v1/messages", reply(200, "{\"ok\":true}"));
    HttpPackageTransport transport(5s);
    const json::Object body{{u"model"_s, u"m"_s}, {u"system"_s, u"Zürich ✓"_s}, {u"max_tokens"_s, 5}};
    const Result result = QCoro::waitFor(cycle(transport, chatUrl(server), {}, body));
    EXPECT_EQ(result.json, u"{\"ok\":true}"_s) << qPrintable(result.error);
    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.body, u"{\"model\":\"m\",\"system\":\"Zürich ✓\",\"max_tokens\":5}"_s.toUtf8());
    EXPECT_EQ(request.header("x-api-key"), "k");
    QList<QByteArray> names;
    for (const auto &header : request.headers)
        names << header.first.toLower();
    // Qt's own Host line leads; of the request's own headers, Content-Type is first.
    ASSERT_TRUE(names.contains("content-type"));
    EXPECT_LT(names.indexOf("content-type"), names.indexOf("x-api-key"));
    EXPECT_EQ(request.header("content-type"), "application/json; charset=UTF-8");

    // A caller's own Content-Type replaces the default.
    const auto posted = [&]() -> QCoro::Task<HttpResponse> {
        // The enclosing lambda captures by reference and is itself a coroutine, so it is kept in a
        // named variable that outlives the wait.
        QCoro::Task<HttpResponse> task = transport.postJson(chatUrl(server), {{u"Content-Type"_s, u"text/x"_s}}, {});
        co_return co_await task;
    };
    EXPECT_EQ(QCoro::waitFor(posted()).statusCode, 200);
    EXPECT_EQ(server.requests().back().header("content-type"), "text/x");
}

TEST(HttpPackageTransport, StatusesAndBodiesAsTheClientSeesThem)
{
    // The target of the redirect below. It would answer with a valid 200, so following the
    // redirect would show up as a success and as a recorded request.
    FakeProvider second;
    second.script("POST", "/v1/messages", reply(200, "{}"));
    // The dash stands where an error carries no HTTP status.
    const QString unreachable = u"LlmException(-): Could not reach Anthropic. Check your connection."_s;
    const QString unreadable = u"LlmException(-): Anthropic sent a reply Tolvi could not read."_s;

    FakeReply moved = reply(301, "");
    moved.headers = {{"Location", (second.base().toString() + u"/v1/messages"_s).toUtf8()}};
    FakeReply cut = reply(200, QByteArray(1000, 'x'));
    // Ends the connection 400 bytes into a body of 1000, which counts as a broken transfer, not as
    // a bad reply.
    cut.closeAfter = 400;
    FakeReply reset;
    reset.reset = true;
    FakeReply unannounced = reply(200, "{\"content\": [1, 2");
    // With no length announced, the closing of the connection marks the end of the body. The
    // transfer therefore counts as complete, and it is the JSON parser that fails on the cut text.
    unannounced.contentLength = -1;
    const struct
    {
        const char *what;
        FakeReply scripted;
        QString expected;
    } cases[] = {
        {"201 is no success", reply(201, "{\"id\":\"x\"}"), u"LlmException(201): Anthropic turned the request down (error 201)."_s},
        {"404 with the provider's message", reply(404, "{\"error\":{\"message\":\"no such model\"}}"),
         u"LlmException(404): Anthropic does not offer that model to your key. Pick another in Settings ▸ AI ▸ Model. (no such model)"_s},
        {"redirect not followed", moved, u"LlmException(301): Anthropic turned the request down (error 301)."_s},
        {"closed after 400 of 1000 bytes", cut, unreachable},
        {"reset before the status line", reset, unreachable},
        {"no length, cut mid-JSON", unannounced, unreadable},
        {"an HTML page", reply(200, "<html><body>Hello</body></html>"), unreadable},
        {"a top-level array", reply(200, "[{}]"), unreadable},
        {"an empty body", reply(200, ""), unreadable},
    };
    for (const auto &c : cases) {
        FakeProvider server;
        server.script("POST", "/v1/messages", c.scripted);
        HttpPackageTransport transport(5s);
        const Result result = QCoro::waitFor(cycle(transport, chatUrl(server)));
        EXPECT_EQ(result.error, c.expected) << c.what << " gave " << qPrintable(result.json);
        // Even failures without a reply must carry a body for the user to look at, though it may
        // be empty.
        EXPECT_TRUE(result.body) << c.what;
    }
    EXPECT_TRUE(second.requests().isEmpty()) << "a key must never follow a redirect";

    // Bad UTF-8 inside a JSON string still gives a usable reply.
    FakeProvider server;
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it. The stray
    // byte becomes one U+FFFD and the bracket survives.
    server.script("POST", "/v1/messages", reply(200, "{\"text\":\"caf\xC3\x28\"}"));
    HttpPackageTransport transport(5s);
    EXPECT_EQ(QCoro::waitFor(cycle(transport, chatUrl(server))).json, u"{\"text\":\"caf\uFFFD(\"}"_s);
}

TEST(HttpPackageTransport, CancellationSendsNothingOrStopsTheWaitAtOnce)
{
    FakeProvider server;
    FakeReply slow = reply(200, "{}");
    // The reply takes 5 s and the limit is 30 s, so a quick end can come only from the
    // cancellation.
    slow.delayMs = 5000;
    server.script("POST", "/v1/messages", slow);
    HttpPackageTransport transport(30s);

    CancelToken before;
    before.cancel();
    const Result early = QCoro::waitFor(cycle(transport, chatUrl(server), before));
    EXPECT_EQ(early.error, u"LlmException(-): Cancelled."_s);
    EXPECT_TRUE(server.requests().isEmpty());

    CancelToken during;
    // The lambda holds a copy of the token; cancelling the copy reaches the request because copies
    // share their state.
    QTimer::singleShot(100, [during] { during.cancel(); });
    const Result late = QCoro::waitFor(cycle(transport, chatUrl(server), during));
    EXPECT_EQ(late.error, u"LlmException(-): Cancelled."_s);
    // The cancel itself comes after about 100 ms, which leaves less than another 100 ms for the
    // wait to stop.
    EXPECT_LT(late.elapsedMs, 200);
    QElapsedTimer wait;
    wait.start();
    // The fake server needs the event loop to notice the closed connection, so events are pumped
    // for up to 2 s.
    while (server.droppedByClient() == 0 && wait.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(server.droppedByClient(), 1) << "the server must see the connection closed";
}

TEST(HttpPackageTransport, CancelRacingTheLastByteGivesTheReplyOrCancelled)
{
    FakeProvider server;
    server.script("POST", "/v1/messages", reply(200, "{\"a\":1}"));
    HttpPackageTransport transport(5s);
    for (int i = 0; i < 200; ++i) {
        CancelToken token;
        // Delays of 0 to 3 ms in turn move the cancel around the moment the reply arrives. A timer
        // may fire after its request has ended; its own copy of the token keeps that valid.
        QTimer::singleShot(i % 4, [token] { token.cancel(); });
        const Result result = QCoro::waitFor(cycle(transport, chatUrl(server), token));
        EXPECT_TRUE(result.json == u"{\"a\":1}"_s || result.error == u"LlmException(-): Cancelled."_s)
            << qPrintable(result.error);
    }
}

TEST(HttpPackageTransport, TheLimitCoversTheWholeRequest)
{
    FakeReply drip = reply(200, QByteArray(100, ' ') + "{}");
    // 102 bytes at one per 100 ms take about 10 s. Data keeps arriving, so a timeout that
    // restarted with each byte would not fire; only a limit on the whole request ends this after 1
    // s.
    drip.dripBytes = 1;
    drip.dripMs = 100;
    FakeReply silent;
    silent.noAnswer = true;
    for (const FakeReply &scripted : {drip, silent}) {
        FakeProvider server;
        server.script("POST", "/v1/messages", scripted);
        HttpPackageTransport transport(1s);
        const Result result = QCoro::waitFor(cycle(transport, chatUrl(server)));
        EXPECT_EQ(result.error, u"LlmException(-): Could not reach Anthropic. Check your connection."_s);
        EXPECT_EQ(result.body, u"No complete reply within the limit of 1 s."_s);
        EXPECT_LT(result.elapsedMs, 1500);
        // Slightly under the 1 s limit, to allow for timers that fire a little early.
        EXPECT_GE(result.elapsedMs, 900);
    }
}

TEST(HttpPackageTransport, AnOversizedReplyIsCutOffAsUnreadable)
{
    FakeProvider server;
    // The reply is well-formed JSON of 40,000,008 bytes. Read whole it would parse, so the error
    // must come from a cap on the size.
    server.script("POST", "/v1/messages", reply(200, "{\"a\":\"" + QByteArray(40 * 1000 * 1000, 'x') + "\"}"));
    HttpPackageTransport transport(30s);
    const Result result = QCoro::waitFor(cycle(transport, chatUrl(server)));
    EXPECT_EQ(result.error, u"LlmException(-): Anthropic sent a reply Tolvi could not read."_s);
}
