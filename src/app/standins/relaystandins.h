#pragma once

#include "ai/aireporter.h"
#include "ai/llmclient.h"

namespace tolvi::app {

// Stand-in for the relay service's chat client: it does not reach the relay
// yet, so every request fails with one LlmException sentence (a cancelled
// token still gives the cancellation, as every client does).
class RelayClientStandIn : public ai::LlmClient
{
public:
    QCoro::Task<ai::ChatResponse> send(ai::ChatRequest request, ai::CancelToken cancel = {}) override;
    bool supportsTools() const override { return false; }

    static QString refusal();
};

// Stand-in for the relay's reporter: it does not send reports yet, so every
// report answers false (not accepted).
class RelayReporterStandIn : public ai::AiReporter
{
public:
    QCoro::Task<bool> report(QString requestText, QString note, ai::ReportType type) override;
};

} // namespace tolvi::app
