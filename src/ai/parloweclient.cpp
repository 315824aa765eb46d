#include "parloweclient.h"

#include "ai/values/apiprovider.h"
#include "ai/values/llmexception.h"
#include "ai/openaiclient.h"

#include <exception>

namespace tolvi::ai {

namespace {

QString failureText(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

// Texts and values built outside the coroutines below (GCC 12 cannot compile
// literals or braced lists inside a coroutine body).
ChatClientWording relayWording()
{
    ChatClientWording wording;
    wording.unreachable = relayUnreachable();
    wording.unreadable = relayUnreadable();
    wording.httpError = relayHttpError;
    return wording;
}

QUrl chatAddress(const QUrl &chatBase)
{
    return joinUrl(chatBase, u"/v1/chat/completions");
}

QUrl reportAddress(const QUrl &serviceBase)
{
    return joinUrl(serviceBase, u"/submitUserReport");
}

json::Object reportBody(const QString &requestText, const QString &note, ReportType type)
{
    const QString content = requestText.isEmpty() ? note : note + QStringLiteral("\n\nRequest: ") + requestText;
    json::Object body;
    body.insert(QStringLiteral("contact_email"), QString());
    body.insert(QStringLiteral("report_type"), relayReportNumber(type));
    body.insert(QStringLiteral("report_content"), content);
    return body;
}

QCoro::Task<HttpHeaders> emptyHeaders()
{
    co_return HttpHeaders();
}

// Whether a report reply's body is the JSON value true; a body that is not
// JSON throws the relay's unreadable sentence.
bool acceptedReport(const HttpResponse &response)
{
    json::Value value;
    try {
        value = json::parse(response.body);
    } catch (const ParseError &) {
        throw LlmException(relayUnreadable(), response.statusCode, response.body);
    }
    return value == json::Value(true);
}

} // namespace

RelayAuthHeaders noRelayAuthHeaders()
{
    return emptyHeaders;
}

QString relayUnreachable()
{
    return QStringLiteral("Could not reach the AI service. Check your connection.");
}

QString relayUnreadable()
{
    return QStringLiteral("The AI service sent a reply Tolvi could not read.");
}

int relayReportNumber(ReportType type)
{
    switch (type) {
    case ReportType::OffensiveContent:
        return 0;
    case ReportType::Bug:
        return 1;
    case ReportType::Feedback:
        return 2;
    }
    return 2;
}

ParloweClient::ParloweClient(std::shared_ptr<HttpPackageTransport> transport, QUrl chatBase,
                             RelayAuthHeaders authHeaders)
    : m_transport(std::move(transport)), m_chatBase(std::move(chatBase)), m_authHeaders(std::move(authHeaders))
{
}

QCoro::Task<ChatResponse> ParloweClient::send(ChatRequest request, CancelToken cancel)
{
    if (cancel.isCancelled())
        throw LlmCancelledException();
    const std::shared_ptr<HttpPackageTransport> transport = m_transport;
    json::Object body = OpenAiChatFormat::encodeRequest(request);
    const QUrl url = chatAddress(m_chatBase);
    // Failing to obtain the relay's headers is failing to reach it.
    HttpHeaders headers;
    std::optional<QString> headerFailure;
    try {
        QCoro::Task<HttpHeaders> asking = m_authHeaders();
        headers = co_await asking;
    } catch (const LlmCancelledException &) {
        throw;
    } catch (const std::exception &e) {
        headerFailure = failureText(e);
    }
    if (headerFailure)
        throw LlmException(relayUnreachable(), std::nullopt, headerFailure);
    if (cancel.isCancelled())
        throw LlmCancelledException();
    QCoro::Task<json::Object> posting =
        postChatRequest(*transport, url, std::move(headers), std::move(body), cancel, relayWording());
    const json::Object reply = co_await posting;
    co_return LlmRefusedException::check(OpenAiChatFormat::decodeResponse(reply));
}

ParloweAiReporter::ParloweAiReporter(std::shared_ptr<HttpPackageTransport> transport, QUrl serviceBase,
                                     RelayAuthHeaders authHeaders)
    : m_transport(std::move(transport)), m_serviceBase(std::move(serviceBase)), m_authHeaders(std::move(authHeaders))
{
}

QCoro::Task<bool> ParloweAiReporter::report(QString requestText, QString note, ReportType type)
{
    const std::shared_ptr<HttpPackageTransport> transport = m_transport;
    const QUrl url = reportAddress(m_serviceBase);
    json::Object body = reportBody(requestText, note, type);
    try {
        HttpHeaders headers;
        try {
            QCoro::Task<HttpHeaders> asking = m_authHeaders();
            headers = co_await asking;
        } catch (const std::exception &e) {
            throw LlmException(relayUnreachable(), std::nullopt, failureText(e));
        }
        HttpResponse response;
        try {
            QCoro::Task<HttpResponse> posting = transport->postJson(url, std::move(headers), std::move(body));
            response = co_await posting;
        } catch (const HttpTransportError &e) {
            throw LlmException(relayUnreachable(), std::nullopt, e.message());
        }
        if (response.statusCode != 200)
            throw relayHttpError(response);
        co_return acceptedReport(response);
    } catch (const LlmException &) {
        // The report dialog learns only whether the relay took the report.
    }
    co_return false;
}

} // namespace tolvi::ai
