#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tolvi::testsupport {

// One scripted answer of the loopback provider.
struct FakeReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Wait this long before the status line.
    int delayMs = 0;
    // Send the body in pieces of this many bytes, one piece every dripMs.
    int dripBytes = 0;
    int dripMs = 0;
    // Close the connection after this many body bytes.
    std::optional<qsizetype> closeAfter;
    // Reset the connection instead of answering.
    bool reset = false;
    // Keep the connection open and never answer.
    bool noAnswer = false;
    // Announce this length instead of the body's own (-1: no Content-Length
    // and the connection closes after the body). A length that differs from
    // what is sent closes the connection after the body.
    std::optional<qint64> contentLength;
    // Send this many body bytes, then keep the connection open and silent.
    std::optional<qsizetype> stallAfter;
    // In place of `body`: this many bytes of FakeProvider::pattern, made as
    // the connection takes them, so a body of gigabytes costs no memory.
    qint64 patternBytes = -1;
    // In place of `body`: the pattern without end and without a length.
    bool endless = false;
    // Answer "Range: bytes=<first>-[<last>]" with 206 and that slice of the body.
    bool ranges = false;
};

// One request as the server received it.
struct FakeRequest
{
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
};

// HTTP/1.1 on 127.0.0.1, port 0. Routes by method and path; each route holds
// a queue of scripted replies (the last one repeats), and every request is
// recorded. An unrouted request gets a 599.
class FakeProvider : public QObject
{
public:
    // With `tls`, HTTPS with that certificate and key; a client that refuses
    // the certificate never gets as far as a request.
    explicit FakeProvider(std::optional<QSslConfiguration> tls = std::nullopt);
    ~FakeProvider() override;

    void script(const QByteArray &method, const QByteArray &path, FakeReply reply);
    // The route's only reply from now on, in place of its queue.
    void replace(const QByteArray &method, const QByteArray &path, FakeReply reply);
    // The bytes of a pattern body from `offset` on: byte i is (i * 7 + i / 251) mod 256.
    static QByteArray pattern(qint64 offset, qsizetype size);
    QUrl base() const;
    const QList<FakeRequest> &requests() const { return m_requests; }
    // Forgets the recorded requests, so a long run keeps no bodies.
    void clearRequests() { m_requests.clear(); }
    // Called when the first bytes of each request arrive, before the rest is
    // read: a benchmark times a client up to that moment.
    void onRequestStarted(std::function<void()> started) { m_started = std::move(started); }
    // Called when a reply's last byte has been handed to the connection (for
    // whole bodies, not dripped or streamed ones): a benchmark times a client
    // from that moment.
    void onReplyWritten(std::function<void()> written) { m_written = std::move(written); }
    // Connections the client closed (or aborted) before the reply ended.
    int droppedByClient() const { return m_droppedByClient; }

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const FakeRequest &request, FakeReply reply);
    void stream(QTcpSocket *socket, qint64 size, std::shared_ptr<bool> finished);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QByteArray, QQueue<FakeReply>> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<FakeRequest> m_requests;
    int m_droppedByClient = 0;
    std::function<void()> m_started;
    std::function<void()> m_written;
};

} // namespace tolvi::testsupport
