// The relay over real HTTP on loopback: what its chat client sends and how it
// words every failure, what a report carries and when it counts as taken,
// the relay's address from the preferences, and the routing client's choice.

#include "data/printers.h"

#include "ai/values/llmexception.h"
#include "ai/parloweclient.h"
#include "ai/parlowelive.h"
#include "ai/routingllmclient.h"
#include "common/preferences/preferencesstore.h"

#include "../support/fakeprovider.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// Sets only the model, one message and the budget. The first relay test counts on this when it
// lists the exact keys of the body.
ChatRequest question(QString model)
{
    ChatRequest r;
    r.model = std::move(model);
    ChatMessage m;
    m.content = u"Tighten this paragraph."_s;
    r.messages = {m};
    r.maxTokens = 900;
    return r;
}

// The body is not checked, so tests can also send text that is not JSON under this content type.
FakeReply jsonReply(QByteArray body, int status = 200)
{
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

// The counts 12 and 3 are expected again in the usage of the first relay test.
const QByteArray chatReply = R"({"choices":[{"message":{"role":"assistant","content":"Tighter."},
    "finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":3}})";

// Holds a send's result or its failure as plain values, so tests can check either without a try
// block. After a success the error is empty and status and body are unset.
struct Outcome
{
    ChatResponse response;
    QString error;
    std::optional<int> status;
    std::optional<QString> body;
    bool cancelled = false;
};

// The request and the token are taken by value, so the coroutine keeps its own copies while it is
// suspended. The client is only a reference and must outlive the task; the callers see to that by
// blocking in waitFor.
QCoro::Task<Outcome> sendThrough(LlmClient &client, ChatRequest request, CancelToken cancel = {})
{
    Outcome out;
    try {
        // The call and the await are both inside the try, so a throw from either ends up in the
        // outcome.
        QCoro::Task<ChatResponse> sending = client.send(std::move(request), cancel);
        out.response = co_await sending;
    } catch (const LlmCancelledException &) {
        // This handler comes first, so that a cancelled send sets only the flag and is not
        // recorded as an error.
        out.cancelled = true;
    } catch (const LlmException &e) {
        out.error = e.message();
        out.status = e.statusCode();
        out.body = e.body();
    }
    co_return out;
}

// A preferences file of its own in a temporary folder, "relayBase" set when given.
struct RelayPrefs
{
    explicit RelayPrefs(std::optional<QString> relayBase)
    {
        // The store is declared further down but is already built when the constructor's body
        // runs. With nullopt the key stays unset, which leaves the relay at its default address.
        if (relayBase)
            store.setValue(ParloweLive::relayBaseKey.toString(), json::Value(*relayBase));
    }
    // Must be declared before the store. Members are built in this order and destroyed in reverse,
    // so the folder exists before the store takes its path and until the store is gone.
    QTemporaryDir dir;
    data::PreferencesStore store{dir.filePath(u"preferences.json"_s)};
};

// A client that records what reached it.
class RecordingClient : public LlmClient
{
public:
    // Notes the model and the token in order of arrival, then answers with the fixed reply. The
    // answer's text tells a test which client was chosen, and the lists tell what it was given.
    QCoro::Task<ChatResponse> send(ChatRequest request, CancelToken cancel) override
    {
        models.append(request.model);
        tokens.append(cancel);
        ChatResponse response;
        response.content = reply;
        co_return response;
    }
    bool supportsTools() const override { return tools; }

    QString reply;
    bool tools = false;
    QStringList models;
    QList<CancelToken> tokens;
};

} // namespace

TEST(ParloweClient, SendsTheBareIdAndBudgetToTheChatPathOfTheRelaysAddress)
{
    FakeProvider server;
    server.script("POST", "/relay/api/parlowe/v1/chat/completions", jsonReply(chatReply));
    // The address has a path and a final slash. The scripted route shows that the path must be
    // kept and the slash not doubled: /relay/ becomes /relay/api/parlowe/v1/chat/completions.
    RelayPrefs prefs(server.base().toString() + u"/relay/"_s);
    ParloweLive live(prefs.store);

    const Outcome out = QCoro::waitFor(sendThrough(live.client(), question(u"sonnet-5.5"_s)));
    ASSERT_EQ(out.error, QString());
    EXPECT_EQ(out.response.content, u"Tighter."_s);
    EXPECT_EQ(out.response.usage, (Usage{12, 3, 0}));

    // Checked with ASSERT because front() on an empty list would be undefined.
    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().front();
    const json::Object body = json::parse(QString::fromUtf8(request.body)).toObject();
    EXPECT_EQ(body.value(u"model"), json::Value(u"sonnet-5.5"_s));
    EXPECT_EQ(body.value(u"max_tokens"), json::Value(900));
    EXPECT_FALSE(body.contains(u"reasoning_effort"));
    // Comparing the whole key list makes the test fail for any additional field as well.
    EXPECT_EQ(body.keys(), (QList<QString>{u"model"_s, u"messages"_s, u"max_tokens"_s}));
    EXPECT_EQ(request.header("authorization"), QByteArray()) << "this build has no relay account";
    EXPECT_FALSE(live.client().supportsTools());
    EXPECT_EQ(&live.client(), &live.client()) << "made once";
}

TEST(ParloweClient, WordsEveryFailureAsTheRelay)
{
    struct Case
    {
        int status;
        QByteArray body;
        QString sentence;
    };
    // The sentence follows the status, and the provider's own words never reach it: the quota code
    // under 429 still reads as busy. 401 and 403 share a sentence, while 402 and 418 get the
    // general one with their number. A status of 200 with an unreadable body is a failure too.
    const Case cases[] = {
        {401, R"({"error":{"message":"bad key"}})", u"The AI service did not accept this app's key. Try again in a moment."_s},
        {403, "", u"The AI service did not accept this app's key. Try again in a moment."_s},
        {413, "", u"That request is too large for the model. Try a smaller scope."_s},
        {429, R"({"error":{"code":"insufficient_quota"}})", u"The AI service is busy. Try again in a minute."_s},
        {402, R"({"error":"credit balance too low"})", u"The AI service turned the request down (error 402)."_s},
        {418, "", u"The AI service turned the request down (error 418)."_s},
        {503, "down", u"The AI service is having trouble. Try again later."_s},
        {200, "not json", u"The AI service sent a reply Tolvi could not read."_s},
    };
    for (const Case &c : cases) {
        FakeProvider server;
        server.script("POST", "/api/parlowe/v1/chat/completions", jsonReply(c.body, c.status));
        RelayPrefs prefs(server.base().toString());
        ParloweLive live(prefs.store);
        const Outcome out = QCoro::waitFor(sendThrough(live.client(), question(u"haiku-5.5"_s)));
        EXPECT_EQ(out.error, c.sentence) << c.status;
        // With 200 the fault lies in the body, so the status of that outcome is left unchecked.
        if (c.status != 200) {
            EXPECT_EQ(out.status, c.status);
        }
        // The body is optional and an unset one equals no string, so even an empty answer has to
        // be recorded.
        EXPECT_EQ(out.body, QString::fromUtf8(c.body)) << "kept for the run log";
    }
}

TEST(ParloweClient, HeadersThatCannotBeHadAndAnAbsentRelayAreUnreachable)
{
    FakeProvider server;
    // The route would answer properly, so a failure of the first send can only come from the
    // headers.
    server.script("POST", "/api/parlowe/v1/chat/completions", jsonReply(chatReply));
    // The co_return is never reached, but it makes the lambda a coroutine. The exception is then
    // kept in the task and thrown where the headers are awaited.
    auto failing = []() -> QCoro::Task<HttpHeaders> {
        throw UserError(u"token refresh failed"_s);
        co_return HttpHeaders();
    };
    ParloweClient client(std::make_shared<HttpPackageTransport>(5s), QUrl(server.base().toString() + u"/api/parlowe"_s),
                         failing);
    const Outcome out = QCoro::waitFor(sendThrough(client, question(u"opus-5.5"_s)));
    EXPECT_EQ(out.error, u"Could not reach the AI service. Check your connection."_s);
    // The cause goes to the body while the sentence stays general, and the next check shows that
    // nothing was sent.
    EXPECT_EQ(out.body, u"token refresh failed"_s);
    EXPECT_TRUE(server.requests().isEmpty());

    // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
    // fails.
    ParloweClient nowhere(std::make_shared<HttpPackageTransport>(5s), QUrl(u"http://127.0.0.1:1/api/parlowe"_s),
                          noRelayAuthHeaders());
    EXPECT_EQ(QCoro::waitFor(sendThrough(nowhere, question(u"opus-5.5"_s))).error,
              u"Could not reach the AI service. Check your connection."_s);

    // The token is cancelled before the send starts. This client's headers would fail as well, so
    // the outcome shows that the cancellation takes precedence.
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_TRUE(QCoro::waitFor(sendThrough(client, question(u"opus-5.5"_s), cancelled)).cancelled);
}

TEST(ParloweClient, TheDefaultRelayFailsAtOnceAsUnreachable)
{
    RelayPrefs prefs(std::nullopt);
    ParloweLive live(prefs.store);
    // The .invalid domain is reserved and never resolves. Chat and reports hang below the same
    // address but on different paths.
    EXPECT_EQ(live.chatBase(), QUrl(u"https://parlowe.invalid/api/parlowe"_s));
    EXPECT_EQ(live.reportBase(), QUrl(u"https://parlowe.invalid/api"_s));
    QElapsedTimer timer;
    timer.start();
    const Outcome out = QCoro::waitFor(sendThrough(live.client(), question(u"sonnet-5.5"_s)));
    EXPECT_EQ(out.error, u"Could not reach the AI service. Check your connection."_s);
    EXPECT_LT(timer.elapsed(), 30000) << "well before the 180 s limit";

    // An address that is not http or https is not used.
    RelayPrefs odd(u"file:///etc"_s);
    // The refused address falls back to the default relay and not to an empty address.
    EXPECT_EQ(ParloweLive(odd.store).relayBase(), QUrl(u"https://parlowe.invalid"_s));
}

TEST(ParloweAiReporter, SendsTheNoteTheRequestAndTheKindsNumber)
{
    struct Case
    {
        QString requestText;
        QString note;
        ReportType type;
        QString content;
        int number;
    };
    // With a request text the content is the note, an empty line and the request; with none, the
    // note stands alone. The last column is the number each kind is sent as.
    const Case cases[] = {
        {QString(), u"Rude."_s, ReportType::OffensiveContent, u"Rude."_s, 0},
        {u"Shorten it"_s, u"Lost a line."_s, ReportType::Bug, u"Lost a line.\n\nRequest: Shorten it"_s, 1},
        {u"Warmer"_s, u"Lovely."_s, ReportType::Feedback, u"Lovely.\n\nRequest: Warmer"_s, 2},
    };
    for (const Case &c : cases) {
        FakeProvider server;
        server.script("POST", "/api/submitUserReport", jsonReply("true"));
        RelayPrefs prefs(server.base().toString());
        ParloweLive live(prefs.store);
        EXPECT_TRUE(QCoro::waitFor(live.reporter().report(c.requestText, c.note, c.type)));
        ASSERT_EQ(server.requests().size(), 1);
        const json::Object body = json::parse(QString::fromUtf8(server.requests().front().body)).toObject();
        // The whole object is compared: the contact address must be present as an empty string,
        // and no other field may appear.
        EXPECT_EQ(body, (json::Object{{u"contact_email"_s, json::Value(QString())},
                                      {u"report_type"_s, json::Value(c.number)},
                                      {u"report_content"_s, json::Value(c.content)}}));
    }
}

TEST(ParloweAiReporter, OnlyTheJsonValueTrueCountsAsTaken)
{
    struct Case
    {
        FakeReply reply;
        bool taken;
    };
    // Built by hand, since jsonReply has no way to ask for a reset connection.
    FakeReply reset;
    reset.reset = true;
    // The body has to parse as the boolean true, with whitespace around it allowed. The string
    // "true", the number 1 and an object do not count, and under status 500 or 429 even a proper
    // true does not.
    const Case cases[] = {
        {jsonReply("true"), true},         {jsonReply(" true\n"), true},
        {jsonReply("false"), false},       {jsonReply("\"true\""), false},
        {jsonReply("1"), false},           {jsonReply(R"({"ok":true})"), false},
        {jsonReply("null"), false},        {jsonReply("yes"), false},
        {jsonReply("true", 500), false},   {jsonReply("true", 429), false},
        {reset, false},
    };
    for (const Case &c : cases) {
        FakeProvider server;
        server.script("POST", "/api/submitUserReport", c.reply);
        RelayPrefs prefs(server.base().toString());
        ParloweLive live(prefs.store);
        EXPECT_EQ(QCoro::waitFor(live.reporter().report(u"r"_s, u"n"_s, ReportType::Bug)), c.taken)
            << c.reply.status << " " << c.reply.body.toStdString();
    }
    // A relay that cannot be reached gives false as well. An exception would come out of waitFor
    // and fail the test.
    RelayPrefs nowhere(u"http://127.0.0.1:1"_s);
    ParloweLive live(nowhere.store);
    EXPECT_FALSE(QCoro::waitFor(live.reporter().report(u"r"_s, u"n"_s, ReportType::Bug)));
    EXPECT_EQ(&live.reporter(), &live.reporter()) << "made once";
}

TEST(RoutingLlmClient, FixedMapThenOwnKeyThenRelayChosenForEveryRequest)
{
    RecordingClient relay;
    relay.reply = u"relay"_s;
    auto fixed = std::make_shared<RecordingClient>();
    fixed->reply = u"fixed"_s;
    auto own = std::make_shared<RecordingClient>();
    own->reply = u"own"_s;
    bool haveAccount = true;
    // The lookup captures by reference, so changing haveAccount later affects this same routing
    // client. It returns null when there is no own key for the id.
    RoutingLlmClient routing(relay, {{u"anthropic:pinned"_s, fixed}},
                             [&](const QString &id) -> std::shared_ptr<LlmClient> {
                                 return haveAccount && id.startsWith(u"anthropic:"_s) ? own : nullptr;
                             });

    // The lookup would accept this id too, so the answer shows that the fixed map is asked first.
    EXPECT_EQ(QCoro::waitFor(sendThrough(routing, question(u"anthropic:pinned"_s))).response.content, u"fixed"_s);
    EXPECT_EQ(QCoro::waitFor(sendThrough(routing, question(u"anthropic:claude-x"_s))).response.content, u"own"_s);
    EXPECT_EQ(QCoro::waitFor(sendThrough(routing, question(u"sonnet-5.5"_s))).response.content, u"relay"_s);
    // The next send repeats an id that just went to the own client. It must now reach the relay,
    // so an earlier choice may not be remembered.
    haveAccount = false;
    CancelToken token;
    EXPECT_EQ(QCoro::waitFor(sendThrough(routing, question(u"anthropic:claude-x"_s), token)).response.content,
              u"relay"_s);
    // The relay gets the id with its prefix still on. The pinned request and the first claude-x
    // request are absent because other clients took them.
    EXPECT_EQ(relay.models, (QStringList{u"sonnet-5.5"_s, u"anthropic:claude-x"_s})) << "the whole id, unchanged";
    ASSERT_EQ(relay.tokens.size(), 2);
    EXPECT_TRUE(relay.tokens.back() == token) << "the very token, not a copy of its state";

    auto app = appAiClient(relay, nullptr);
    // Compares addresses: the id pinned in the routing client above leads here to the relay object
    // itself.
    EXPECT_EQ(app->clientFor(u"anthropic:pinned"_s).get(), &relay) << "the app's fixed map is empty";
}
