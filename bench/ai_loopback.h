#pragma once

// The AI service over the generated novel with one own-key Anthropic model,
// whose every reply the loopback test host gives with the one scripted body.

#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"
#include "common/clock.h"
#include "common/preferences/preferencesstore.h"

#include "../tests/ai/offlinerelay.h"
#include "../tests/support/fakeprovider.h"

#include "ainovel.h"

#include <chrono>
#include <memory>

namespace tolvi::bench {

struct LoopbackAi
{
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

} // namespace tolvi::bench
