#pragma once

#include "ai/values/aireporter.h"
#include "ai/httppackagetransport.h"
#include "ai/values/llmclient.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tolvi::ai {

// The relay's request headers, awaited before every request. Throwing
// counts as not reaching the service.
using RelayAuthHeaders = std::function<QCoro::Task<HttpHeaders>()>;

// No relay account exists in this build, so the relay is asked with no
// headers of its own.
RelayAuthHeaders noRelayAuthHeaders();

// The relay's sentences for a request that got no reply or one that is not
// JSON.
QString relayUnreachable();
QString relayUnreadable();

// The relay's chat operation in the chat-completions format: the model's bare
// id as it came, the request's budget, and nothing else added (the relay
// picks reasoning itself). No tools.
class ParloweClient : public LlmClient
{
public:
    // `chatBase` is the relay's chat address; requests go to its path plus
    // "/v1/chat/completions".
    ParloweClient(std::shared_ptr<HttpPackageTransport> transport, QUrl chatBase, RelayAuthHeaders authHeaders);

    QCoro::Task<ChatResponse> send(ChatRequest request, CancelToken cancel = {}) override;
    bool supportsTools() const override { return false; }

private:
    std::shared_ptr<HttpPackageTransport> m_transport;
    QUrl m_chatBase;
    RelayAuthHeaders m_authHeaders;
};

// The number the relay's report operation takes for each kind of report.
int relayReportNumber(ReportType type);

// Sends the writer's report about an AI result to the relay's report
// operation (the service base's path plus "/submitUserReport").
class ParloweAiReporter : public AiReporter
{
public:
    ParloweAiReporter(std::shared_ptr<HttpPackageTransport> transport, QUrl serviceBase,
                      RelayAuthHeaders authHeaders);

    // True only when the relay answers the JSON value true.
    QCoro::Task<bool> report(QString requestText, QString note, ReportType type) override;

private:
    std::shared_ptr<HttpPackageTransport> m_transport;
    QUrl m_serviceBase;
    RelayAuthHeaders m_authHeaders;
};

} // namespace tolvi::ai
