// The clients' error sentences for every status the providers document, each
// through a real request on loopback; and HTTPS: a certificate nobody trusts
// is refused before anything is sent, and the same server is reached once
// the client trusts it.

#include "data/printers.h"

#include "ai/anthropicclient.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"

#include "../support/fakeprovider.h"

#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// Builds the smallest request the clients are given here, one message and a reply limit of 100
// tokens. Fields not set keep the defaults of their types, so a test that depends on another field
// has to set it itself.
ChatRequest question(QString model)
{
    ChatRequest r;
    r.model = std::move(model);
    ChatMessage m;
    m.content = u"Q"_s;
    r.messages = {m};
    r.maxTokens = 100;
    return r;
}

// What a failed call left behind, copied out of the exception so that it can be checked after the
// coroutine has ended. No status means the failure came without an HTTP answer, as with a refused
// certificate.
struct Failure
{
    std::optional<int> status;
    QString message;
    std::optional<QString> body;
};

// Turns a thrown LlmException into a value the test can compare. A send that succeeds yields "(no
// failure)", which matches none of the expected sentences. Exceptions of other types are not
// caught and reach the waiter. The client is held by reference and must live until the task ends.
QCoro::Task<Failure> failureOf(LlmClient &client, ChatRequest request)
{
    Failure out;
    try {
        QCoro::Task<ChatResponse> sending = client.send(std::move(request));
        co_await sending;
        out.message = u"(no failure)"_s;
    } catch (const LlmException &e) {
        out.status = e.statusCode();
        out.message = e.message();
        out.body = e.body();
    }
    co_return out;
}

// Puts the provider's name and a colon before a model called m, the same shape as the
// "anthropic:m" id used in the last test.
QString modelFor(ApiProvider provider) { return name(provider).toString() + u":m"_s; }

} // namespace

// Runs each provider against each row of the table, with a new server per pair, so neither the
// scripted reply nor the request count carries over from the pair before.
TEST(ProviderWire, EveryDocumentedStatusPerProvider)
{
    struct Status
    {
        int status;
        QByteArray body;
        QString named;  // %1 is the provider's label
        QString custom; // a custom server speaks of the AI service
    };
    // The two 429 rows differ only in the body: the type insufficient_quota turns the rate-limit
    // sentence into the credit one for a named provider, while a custom server gets the same
    // sentence for both. The 402, quota and 418 sentences repeat the server's own message in
    // brackets, but only for named providers. The 500 row has an HTML body, so error replies that
    // are not JSON are covered too.
    const Status statuses[] = {
        {402, R"({"error":{"message":"Pay up"}})", u"Your %1 account is out of credit or has no billing set up. (Pay up)"_s,
         u"The AI service turned the request down (error 402)."_s},
        {403, R"({"error":{"message":"nope"}})", u"The %1 key was not accepted. Check it in Settings \u25b8 AI \u25b8 Your own API keys."_s,
         u"The AI service did not accept this app's key. Try again in a moment."_s},
        {413, R"({"error":{"message":"too big"}})", u"That request is too large for the model. Try a smaller scope."_s,
         u"That request is too large for the model. Try a smaller scope."_s},
        {429, R"({"error":{"message":"slow down"}})", u"Your %1 key is being rate-limited. Try again in a minute."_s,
         u"The AI service is busy. Try again in a minute."_s},
        {429, R"({"error":{"message":"You exceeded your quota","type":"insufficient_quota"}})",
         u"Your %1 account is out of credit or over its spending limit. (You exceeded your quota)"_s,
         u"The AI service is busy. Try again in a minute."_s},
        {418, R"({"error":{"message":"short and stout"}})", u"%1 turned the request down (error 418). (short and stout)"_s,
         u"The AI service turned the request down (error 418)."_s},
        {500, "<html>oops</html>", u"%1 is having trouble. Try again later."_s,
         u"The AI service is having trouble. Try again later."_s},
        {503, R"({"error":{"message":"down"}})", u"%1 is having trouble. Try again later."_s,
         u"The AI service is having trouble. Try again later."_s},
        {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         u"%1 is overloaded right now. Try again in a minute."_s, u"The AI service is having trouble. Try again later."_s},
    };
    for (const ApiProviderInfo &info : apiProviders) {
        for (const Status &s : statuses) {
            // Both 429 rows get the same trace label, so only the expected sentence in the output
            // tells them apart.
            SCOPED_TRACE(name(info.provider).toString().toStdString() + " " + std::to_string(s.status));
            FakeProvider server;
            FakeReply reply;
            reply.status = s.status;
            reply.body = s.body;
            // The path is asked of chatPath because providers post to different ones, such as
            // /v1/messages for Anthropic.
            server.script("POST", chatPath(info.provider).toString().toUtf8(), reply);
            auto client = providerClient(info.provider, server.base(), u"key"_s, [] { return ReasoningEffort::Low; },
                                         [](const QString &) { return false; },
                                         std::make_shared<HttpPackageTransport>(5s));
            // waitFor returns only when the coroutine has finished, which keeps *client alive for
            // as long as failureOf refers to it.
            const Failure failure = QCoro::waitFor(failureOf(*client, question(modelFor(info.provider))));
            const QString expected =
                info.provider == ApiProvider::Custom ? s.custom : s.named.arg(label(info.provider));
            EXPECT_EQ(failure.message.toStdString(), expected.toStdString());
            EXPECT_EQ(failure.status, s.status);
            // The exception has to keep the server's raw body beside the reworded sentence, the
            // HTML one included.
            EXPECT_EQ(failure.body, QString::fromUtf8(s.body));
            // A client that quietly retried after a 429 or a 5xx would show up here with a second
            // request.
            EXPECT_EQ(server.requests().size(), 1);
        }
    }
}

namespace {

// A certificate for 127.0.0.1 made now, with its key, as the server's TLS setup.
struct TestCertificate
{
    // The public part, which a client adds as an authority when it is to trust this server.
    QSslCertificate certificate;
    QSslConfiguration server;
};

// Has the openssl tool write a key and a certificate into dir and reads both back. Returns none if
// the tool does not start, takes over a minute or exits with an error, or if a file cannot be
// opened.
std::optional<TestCertificate> makeCertificate(const QTemporaryDir &dir, const QString &name)
{
    const QString key = dir.filePath(name + u".key"_s);
    const QString cert = dir.filePath(name + u".pem"_s);
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so it can be read back below with none. The
    // subjectAltName entry holds the IP address because the client connects by number, and an
    // address is matched against such an entry.
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, key,
                                 u"-out"_s, cert, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                                 u"subjectAltName=IP:127.0.0.1"_s});
    // The wait comes first because the exit code means something only once the process has
    // finished.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(key);
    QFile certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate out;
    out.certificate = QSslCertificate(certFile.readAll());
    out.server = QSslConfiguration::defaultConfiguration();
    // The algorithm named here has to agree with the rsa:2048 asked of openssl above.
    out.server.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    out.server.setLocalCertificate(out.certificate);
    return out;
}

// The test's trust hook: a client that also trusts one more authority on
// every request it makes, given to the transport through its client factory.
class TrustingClient : public QNetworkAccessManager
{
public:
    explicit TrustingClient(QSslCertificate authority) : m_authority(std::move(authority)) {}

protected:
    // The manager's get, post and other calls all pass through createRequest, so one override
    // covers whatever the transport sends. The request arrives const, so the extra authority goes
    // on a copy.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkRequest trusted(request);
        // sslConfiguration() returns a copy, so the change takes effect only once it is set back
        // on the request. The authorities already configured stay in place beside the new one.
        QSslConfiguration tls = trusted.sslConfiguration();
        tls.addCaCertificate(m_authority);
        trusted.setSslConfiguration(tls);
        return QNetworkAccessManager::createRequest(op, trusted, data);
    }

private:
    QSslCertificate m_authority;
};

// The sentences and the error mapper handed to postChatRequest. The first sentence is the one
// expected when the TLS handshake is refused.
ChatClientWording wording()
{
    return {u"Could not reach Anthropic. Check your connection."_s, u"Anthropic sent a reply Tolvi could not read."_s,
            [](const HttpResponse &response) { return providerHttpError(response, u"Anthropic"_s); }};
}

// Calls postChatRequest with no client on top and reports failures in the form failureOf uses. On
// success *json gets the reply and the message stays empty; on failure *json is left as it was.
// The transport and the pointer must outlive the task.
QCoro::Task<Failure> post(HttpPackageTransport &transport, QUrl url, QString *json)
{
    Failure out;
    try {
        QCoro::Task<json::Object> posting =
            postChatRequest(transport, url, {{u"x-api-key"_s, u"k"_s}}, json::Object{{u"model"_s, u"m"_s}}, {}, wording());
        *json = json::writeCompact(co_await posting);
    } catch (const LlmException &e) {
        out.status = e.statusCode();
        out.message = e.message();
        out.body = e.body();
    }
    co_return out;
}

} // namespace

TEST(ProviderWire, HttpsRefusesAnUntrustedCertificateAndAcceptsATrustedOne)
{
    QTemporaryDir dir;
    const std::optional<TestCertificate> mine = makeCertificate(dir, u"server"_s);
    // Same subject and address as the first certificate but another key, so trusting it shows that
    // a matching name is not enough.
    const std::optional<TestCertificate> other = makeCertificate(dir, u"other"_s);
    ASSERT_TRUE(mine && other) << "openssl could not make a certificate";
    FakeProvider server(mine->server);
    FakeReply ok;
    ok.body = R"({"ok":true})";
    server.script("POST", "/v1/messages", ok);
    const QUrl url = joinUrl(server.base(), u"/v1/messages");
    // If the server spoke plain HTTP, the refusals below would prove nothing about certificates.
    ASSERT_EQ(url.scheme(), u"https"_s);

    struct Case
    {
        const char *name;
        std::optional<QSslCertificate> trusted;
        bool reaches;
    };
    const Case cases[] = {
        {"the system's authorities only", std::nullopt, false},
        {"another self-signed certificate trusted", other->certificate, false},
        {"this certificate trusted", mine->certificate, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all the cases, so each compares with the count at its own start.
        const qsizetype before = server.requests().size();
        // Stays empty in the first case, where no TrustingClient takes part.
        HttpPackageTransport::ClientFactory factory;
        if (c.trusted)
            factory = [cert = *c.trusted] { return std::make_unique<TrustingClient>(cert); };
        HttpPackageTransport transport(5s, factory);
        QString json;
        const Failure failure = QCoro::waitFor(post(transport, url, &json));
        if (c.reaches) {
            EXPECT_EQ(json, u"{\"ok\":true}"_s) << failure.message.toStdString();
            EXPECT_EQ(server.requests().size(), before + 1);
            EXPECT_EQ(server.requests().back().header("x-api-key"), "k");
        } else {
            EXPECT_EQ(failure.message, u"Could not reach Anthropic. Check your connection."_s);
            EXPECT_EQ(failure.status, std::nullopt);
            ASSERT_TRUE(failure.body);
            // The sentence for the user does not name the cause, so the TLS error has to survive
            // in the body.
            EXPECT_TRUE(failure.body->contains(u"SSL"_s, Qt::CaseInsensitive)) << failure.body->toStdString();
            EXPECT_EQ(server.requests().size(), before) << "nothing, not even the key, was sent";
        }
    }
}

namespace {

// Everything written to the process's standard error while `run` runs.
QByteArray standardErrorOf(const std::function<void()> &run)
{
    QTemporaryFile capture;
    // Not an empty text, so a caller that expects silence fails instead of passing although `run`
    // was never called.
    if (!capture.open())
        return "<no capture file>";
    // Flushing first keeps earlier buffered text out of the capture. The second flush has to come
    // before descriptor 2 is put back, or the last output of `run` would miss the file.
    std::fflush(stderr);
    // Redirecting the descriptor itself also catches output that does not go through stderr's
    // buffer.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The writes moved the file offset, which the duplicated descriptor shares, so reading has to
    // start over.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

// Covers three kinds of failure: a 401 answer, a refused certificate and an address where no test
// server was started. None may print, and none may carry the key into its message or body.
TEST(ProviderWire, FailuresWriteNothingToStandardError)
{
    QTemporaryDir dir;
    const std::optional<TestCertificate> mine = makeCertificate(dir, u"server"_s);
    ASSERT_TRUE(mine);
    const QString key = u"sk-secret-key-58"_s;
    const QByteArray written = standardErrorOf([&] {
        FakeProvider server;
        FakeReply denied;
        denied.status = 401;
        denied.body = R"({"error":{"message":"invalid x-api-key"}})";
        server.script("POST", "/v1/messages", denied);
        // Needs no scripted reply, as the client below does not trust its self-signed certificate
        // and gives up in the handshake.
        FakeProvider secure(mine->server);
        for (const QUrl &base : {server.base(), secure.base(), QUrl(u"http://127.0.0.1:1"_s)}) {
            auto client = providerClient(ApiProvider::Anthropic, base, key, [] { return ReasoningEffort::Low; },
                                         [](const QString &) { return false; },
                                         std::make_shared<HttpPackageTransport>(5s));
            const Failure failure = QCoro::waitFor(failureOf(*client, question(u"anthropic:m"_s)));
            EXPECT_FALSE(failure.message.contains(key));
            EXPECT_FALSE(failure.body.value_or(QString()).contains(key));
        }
    });
    EXPECT_EQ(written.toStdString(), std::string());
}
