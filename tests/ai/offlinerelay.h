#pragma once

#include "ai/values/aireporter.h"
#include "ai/values/llmclient.h"

#include <QCoroTask>
#include <QList>

namespace tolvi::testsupport {

// A relay that must not be reached: every model in these runs has its own
// key. It keeps what it was sent, so a test can say it never was.
class NoRelay : public ai::LlmClient
{
public:
    QCoro::Task<ai::ChatResponse> send(ai::ChatRequest request, ai::CancelToken) override
    {
        sent.append(request);
        co_return ai::ChatResponse();
    }
    bool supportsTools() const override { return false; }
    QList<ai::ChatRequest> sent;
};

// Sends no report anywhere and says so.
class NoReporter : public ai::AiReporter
{
public:
    QCoro::Task<bool> report(QString, QString, ai::ReportType) override { co_return false; }
};

} // namespace tolvi::testsupport
