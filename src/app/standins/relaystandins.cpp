/*
 * Answers requests without any network traffic: send() ends in an exception and report() in false.
 */
#include "relaystandins.h"

#include "ai/llmexception.h"

namespace tolvi::app {

QString RelayClientStandIn::refusal()
{
    return QStringLiteral("This version of Tolvi cannot reach the Tolvi AI service yet, so nothing was sent.");
}

QCoro::Task<ai::ChatResponse> RelayClientStandIn::send(ai::ChatRequest, ai::CancelToken cancel)
{
    // Checked first, so a cancelled request ends as a cancellation and not as a refusal.
    if (cancel.isCancelled())
        throw ai::LlmCancelledException();
    throw ai::LlmException(refusal());
    // Unreachable; keeps send() a coroutine, so its exceptions arrive through the task.
    co_return ai::ChatResponse();
}

QCoro::Task<bool> RelayReporterStandIn::report(QString, QString, ai::ReportType)
{
    co_return false;
}

} // namespace tolvi::app
