/*
 * Sends one JSON request over Qt's network client and returns its status and decoded body, and on
 * top of that runs a chat request through to a JSON object. `postJson` and `getJson` build the
 * request, `readWhole` collects the bytes under a time limit, a size cap and a cancel token, and
 * `finish` turns the way the read ended into a response or an exception. The timer, the cancel
 * callback and the read loop share one `Ending` value, which is set before the reply is aborted.
 * `postChatRequest` translates transport errors into the client's own wording.
 */
#include "httppackagetransport.h"

#include "common/net/replychunks.h"

#include "common/text/utf8.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <coroutine>

namespace tolvi::ai {

namespace {

using net::NextChunk;
using net::ReplyPtr;

// The task's promise takes awaitables by value; this copyable view keeps the
// one waiter (and its connections) in the frame.
struct Awaiting
{
    NextChunk &chunk;
    bool await_ready() const { return chunk.await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { chunk.await_suspend(handle); }
    void await_resume() { chunk.await_resume(); }
};

enum class Ending { Finished, Cancelled, TimedOut, TooLarge };

// `bytes` counts only when `ending` is `Finished`; for the other endings `finish` throws without
// looking at it.
struct Outcome
{
    Ending ending = Ending::Finished;
    QByteArray bytes;
};

// The caller's headers are set last, so one with the same name as `firstName` replaces it, as
// `setRawHeader` overwrites an earlier value.
QNetworkRequest requestFor(const QUrl &url, const QString &firstName, const QString &firstValue,
                           const HttpHeaders &headers)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader(firstName.toUtf8(), firstValue.toUtf8());
    for (const auto &[name, value] : headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    return request;
}

// Doubles as the threshold at which `readWhole` reserves room for the whole cap instead of letting
// the array grow step by step.
constexpr qint64 readBufferBytes = 1024 * 1024;

QCoro::Task<Outcome> readWhole(QNetworkReply *reply, std::chrono::milliseconds timeout, CancelToken cancel)
{
    // Shared rather than a plain local: each lambda holds its own copy of the pointer, so writing
    // through it stays valid even after this frame is gone.
    auto ending = std::make_shared<Ending>(Ending::Finished);
    QTimer limit;
    limit.setSingleShot(true);
    // With `reply` as the context object, Qt drops the connection when the reply is destroyed, so
    // the lambda cannot abort a dead one.
    QObject::connect(&limit, &QTimer::timeout, reply, [reply, ending] {
        *ending = Ending::TimedOut;
        // `abort` emits `finished`, which may wake the loop at once, so the reason has to be
        // recorded before this call.
        reply->abort();
    });
    limit.start(timeout);
    cancel.onCancelled(reply, [reply, ending] {
        // An earlier reason is kept: a cancel that comes after the time limit has struck still
        // ends as a time-out.
        if (*ending == Ending::Finished)
            *ending = Ending::Cancelled;
        reply->abort();
    });
    // Qt would otherwise take in the whole reply as fast as it arrives,
    // whatever the cap.
    reply->setReadBufferSize(readBufferBytes);
    Outcome outcome;
    // Each round waits for news, leaves if the timer or a cancel has struck, drains what is
    // buffered, then checks the cap and the end of the reply.
    while (true) {
        NextChunk next(reply);
        Awaiting waiting{next};
        co_await waiting;
        if (*ending != Ending::Finished)
            break;
        // Never more than one byte past the cap is copied out, so a reply
        // that overran it costs the cap and not its own size.
        // A reply past the read buffer's size may be large: room for the cap
        // is taken at once (untouched pages cost nothing), so growing never
        // copies the bytes into a block twice their size.
        if (outcome.bytes.size() + reply->bytesAvailable() > readBufferBytes
            && outcome.bytes.capacity() <= HttpPackageTransport::maxReplyBytes)
            outcome.bytes.reserve(HttpPackageTransport::maxReplyBytes + 1);
        while (reply->bytesAvailable() > 0 && outcome.bytes.size() <= HttpPackageTransport::maxReplyBytes) {
            // One byte past the cap is enough to prove the overrun. With 33,554,000 bytes held and
            // a cap of 33,554,432, `room` is 433, which brings the total to 33,554,433 and trips
            // the check below.
            const qint64 room = HttpPackageTransport::maxReplyBytes + 1 - outcome.bytes.size();
            outcome.bytes += reply->read(qMin(room, reply->bytesAvailable()));
        }
        if (outcome.bytes.size() > HttpPackageTransport::maxReplyBytes) {
            *ending = Ending::TooLarge;
            reply->abort();
            break;
        }
        // Tested only after draining, because a reply can be finished while its last bytes still
        // sit in the read buffer.
        if (reply->isFinished())
            break;
    }
    // A cancel that lands once the last byte is in changes nothing.
    outcome.ending = *ending;
    co_return outcome;
}

// Whole seconds read as seconds, the rest as milliseconds: 30000 gives "30 s", 1500 gives "1500
// ms".
QString timeoutText(std::chrono::milliseconds timeout)
{
    const qint64 ms = timeout.count();
    const QString limit = ms % 1000 == 0 ? QString::number(ms / 1000) + QStringLiteral(" s")
                                         : QString::number(ms) + QStringLiteral(" ms");
    return QStringLiteral("No complete reply within the limit of %1.").arg(limit);
}

// A 404 makes Qt report an error too, but one at or above `ContentAccessDenied`, so it comes back
// as a normal response with its body. A refused or dropped connection lies below that value and
// throws, even if a status had already arrived.
HttpResponse finish(QNetworkReply *reply, const Outcome &outcome, std::chrono::milliseconds timeout)
{
    switch (outcome.ending) {
    case Ending::Cancelled:
        throw LlmCancelledException();
    case Ending::TimedOut:
        throw HttpTransportError(timeoutText(timeout));
    case Ending::TooLarge:
        throw HttpReplyTooLargeError(QStringLiteral("The reply passed %1 bytes.").arg(HttpPackageTransport::maxReplyBytes));
    case Ending::Finished:
        break;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Qt flags error statuses too (those are still replies); a connection
    // lost or a reply that broke the protocol is not one.
    const bool broken = (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
    // Without a status no HTTP answer came at all, so there is nothing for a client to judge.
    if (!status.isValid() || broken)
        throw HttpTransportError(reply->errorString());
    return {status.toInt(), text::decodeUtf8Lenient(outcome.bytes)};
}

} // namespace

HttpPackageTransport::HttpPackageTransport(std::chrono::milliseconds timeout, const ClientFactory &factory)
    : m_timeout(timeout)
    , m_client(factory ? factory() : std::make_unique<QNetworkAccessManager>())
{
}

// Defined here because the header only forward-declares `QNetworkAccessManager`, and the
// `unique_ptr` needs the full type to delete it.
HttpPackageTransport::~HttpPackageTransport() = default;

// The parameters are taken by value so that they live in the coroutine's frame while it is
// suspended, whatever the caller does with its own.
QCoro::Task<HttpResponse> HttpPackageTransport::postJson(QUrl url, HttpHeaders headers, json::Object body,
                                                         CancelToken cancel)
{
    if (cancel.isCancelled())
        throw LlmCancelledException();
    const QNetworkRequest request =
        requestFor(url, QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8"), headers);
    const QByteArray bytes = text::encodeUtf8(json::writeCompact(json::Value(std::move(body))));
    // The frame owns the reply until `finish` has read its status and error text, so it must not
    // be released after the read.
    ReplyPtr reply(m_client->post(request, bytes));
    QCoro::Task<Outcome> reading = readWhole(reply.get(), m_timeout, cancel);
    const Outcome outcome = co_await reading;
    co_return finish(reply.get(), outcome, m_timeout);
}

QCoro::Task<HttpResponse> HttpPackageTransport::getJson(QUrl url, HttpHeaders headers)
{
    const QNetworkRequest request = requestFor(url, QStringLiteral("Accept"), QStringLiteral("application/json"), headers);
    ReplyPtr reply(m_client->get(request));
    // The token is a fresh one that nobody else holds, so only the time limit or the size cap cuts
    // a GET short.
    QCoro::Task<Outcome> reading = readWhole(reply.get(), m_timeout, CancelToken());
    const Outcome outcome = co_await reading;
    co_return finish(reply.get(), outcome, m_timeout);
}

// `transport` is held by reference across the wait, so it must outlive the returned task.
QCoro::Task<json::Object> postChatRequest(HttpPackageTransport &transport, QUrl url, HttpHeaders headers,
                                          json::Object body, CancelToken cancel, ChatClientWording wording)
{
    if (cancel.isCancelled())
        throw LlmCancelledException();
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> posting = transport.postJson(url, headers, std::move(body), cancel);
        response = co_await posting;
    } catch (const LlmException &) {
        // Cancellation is an `LlmException` as well and passes through unchanged. The too-large
        // handler must stay ahead of the one for its base class, or an oversized reply would be
        // reported as unreachable.
        throw;
    } catch (const HttpReplyTooLargeError &error) {
        throw LlmException(wording.unreadable, std::nullopt, error.message());
    } catch (const HttpTransportError &error) {
        throw LlmException(wording.unreachable, std::nullopt, error.message());
    }
    // Only 200 counts as success; a 302, which is not followed, goes to the client's error
    // sentence like any 4xx.
    if (response.statusCode != 200)
        throw wording.httpError(response);
    json::Value root;
    try {
        root = json::parse(response.body);
    } catch (const ParseError &) {
        // The raw body travels with the exception, so what the server really sent is not lost.
        throw LlmException(wording.unreadable, std::nullopt, response.body);
    }
    if (!root.isObject())
        throw LlmException(wording.unreadable, std::nullopt, response.body);
    co_return root.toObject();
}

} // namespace tolvi::ai
