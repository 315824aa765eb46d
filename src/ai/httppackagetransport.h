#pragma once

#include "ai/values/apiprovider.h"
#include "common/canceltoken.h"
#include "common/errors.h"
#include "common/json/json.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tolvi::ai {

using HttpHeaders = QList<QPair<QString, QString>>;

// A request that got no complete reply: no connection, name lookup, TLS, the
// time limit. The chat clients turn it into their "could not reach" sentence
// and keep this text for the run log.
class HttpTransportError : public UserError
{
public:
    using UserError::UserError;
};

// A reply larger than any real one; the clients report it as unreadable.
class HttpReplyTooLargeError : public HttpTransportError
{
public:
    using HttpTransportError::HttpTransportError;
};

// One JSON request, its whole reply read before anything is decoded. The
// limit covers the whole request, from sending to the last byte: Qt's own
// transfer time-out counts only idle time, so a server that drips one byte at
// a time would never trip it. Redirects are not followed, so a key never
// reaches another host; the 3xx status comes back for the client to judge.
class HttpPackageTransport
{
public:
    using ClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

    // Replies are read up to this size; a broken server cannot exhaust memory.
    static constexpr qint64 maxReplyBytes = 32 * 1024 * 1024;

    // Without a factory the transport makes a default client.
    explicit HttpPackageTransport(std::chrono::milliseconds timeout, const ClientFactory &factory = {});
    ~HttpPackageTransport();

    // Throws LlmCancelledException when `cancel` is or gets cancelled (nothing
    // is sent when it already is), HttpTransportError for every other failure.
    QCoro::Task<HttpResponse> postJson(QUrl url, HttpHeaders headers, json::Object body, CancelToken cancel = {});
    QCoro::Task<HttpResponse> getJson(QUrl url, HttpHeaders headers);

    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

// What one chat client says when a request goes wrong.
struct ChatClientWording
{
    QString unreachable;
    QString unreadable;
    std::function<LlmException(const HttpResponse &)> httpError;
};

// The request cycle every chat client runs: cancelled first, post, any
// non-200 through the client's error sentences, the body as a JSON object.
QCoro::Task<json::Object> postChatRequest(HttpPackageTransport &transport, QUrl url, HttpHeaders headers,
                                          json::Object body, CancelToken cancel, ChatClientWording wording);

} // namespace tolvi::ai
