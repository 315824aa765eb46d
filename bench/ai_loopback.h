/*
 * Lets the AI benchmarks time the request path against a server on the same machine. A LoopbackAi
 * wires service, routing, client and transport to its own test server, so a request passes through
 * all of them and comes back with the scripted body. CaretOnly supplies the caret a request is
 * about, and its user fills in the fields first. barePost sends a body straight to a URL to give
 * the floor, and percentile sums up the collected timings.
 */
#pragma once

// The AI service over the generated novel with one own-key Anthropic model,
// whose every reply the loopback test host gives with the one scripted body.

#include "ai/aiservice.h"
#include "ai/editoraiport.h"
#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"

#include "../tests/ai/offlinerelay.h"
#include "../tests/support/fakeprovider.h"

#include "ainovel.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace tolvi::bench {

struct LoopbackAi
{
    // The two lambdas hold copies of the settings and the model, so the service gets the same
    // values on every call.
    LoopbackAi(novel::Book &b, const QByteArray &replyBody)
        : service(routing, b.session, b.plan, [s = settings] { return s; },
                  [m = model] { return QList<ai::ModelInfo>{m}; }, ai::DocumentReader(), reporter, systemClock())
    {
        testsupport::FakeReply reply;
        reply.body = replyBody;
        server.script("POST", "/v1/messages", reply);
    }

    static data::AppSettings fullAi()
    {
        data::AppSettings s;
        s.aiMode = ai::AiMode::Full;
        // Has to equal the id that claude() gives its model, as that is the only model the service
        // is offered.
        s.aiModelId = QStringLiteral("anthropic:claude-test");
        s.aiCapUsd = 5;
        return s;
    }
    static ai::ModelInfo claude()
    {
        ai::ModelInfo m;
        m.id = QStringLiteral("anthropic:claude-test");
        m.provider = QStringLiteral("anthropic");
        m.contextTokens = 200000;
        m.maxOutputTokens = 64000;
        m.usdPerMInput = 3;
        m.usdPerMOutput = 15;
        m.priceKnown = true;
        return m;
    }

    // Members are built in the order they are declared: the client needs the server's base
    // address, routing needs the client and relay, and the service needs nearly all of them. Keep
    // service last, so that it is also destroyed first.
    testsupport::FakeProvider server;
    const data::AppSettings settings = fullAi();
    const ai::ModelInfo model = claude();
    const std::shared_ptr<ai::LlmClient> anthropic = ai::providerClient(
        ai::ApiProvider::Anthropic, server.base(), QStringLiteral("key"), [] { return ai::ReasoningEffort::Low; },
        [](const QString &) { return false; }, std::make_shared<ai::HttpPackageTransport>(std::chrono::seconds(60)));
    testsupport::NoRelay relay;
    testsupport::NoReporter reporter;
    ai::RoutingLlmClient routing{relay, {}, [a = anthropic](const QString &) { return a; }};
    ai::AiService service;
};

// The editor with the novel's target scene open and the caret in its target
// paragraph; nothing is accepted here.
class CaretOnly : public ai::EditorAiPort
{
public:
    QString docId;
    ai::CaretText caret;
    std::optional<QString> openDocId() const override { return docId; }
    std::optional<ai::CaretText> caretParagraph() override { return caret; }
    QCoro::Task<void> open(QString) override { co_return; }
    QCoro::Task<ai::AcceptOutcome> accept(QString, QString, bool, bool, QString, QString) override
    {
        co_return ai::AcceptOutcome::Gone;
    }
    QCoro::Task<bool> insertAtCaret(QString, bool, QString) override { co_return false; }
    QCoro::Task<void> flush() override { co_return; }
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty, since
// size() - 1 would wrap round.
inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // With 50 values and p = 0.95 the product 47.5 is cut to index 47, the 48th smallest; p = 1
    // would give 50 and is held to 49.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Posts and parses with nothing of ours but the JSON parser.
inline void barePost(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &body, bool *parsed)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("x-api-key", "key");
    request.setRawHeader("anthropic-version", "2023-06-01");
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks here, still handling events, until the reply has finished and can be read whole.
    loop.exec();
    *parsed = json::parseUtf8(reply->readAll()).toObject().contains(QStringLiteral("content"));
    reply->deleteLater();
}

} // namespace tolvi::bench
