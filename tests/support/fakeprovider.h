#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QTcpServer>
#include <QUrl>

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
    // and the connection closes after the body).
    std::optional<qint64> contentLength;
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
    FakeProvider();
    ~FakeProvider() override;

    void script(const QByteArray &method, const QByteArray &path, FakeReply reply);
    QUrl base() const;
    const QList<FakeRequest> &requests() const { return m_requests; }
    // Connections the client closed (or aborted) before the reply ended.
    int droppedByClient() const { return m_droppedByClient; }

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const FakeReply &reply);

    QTcpServer m_server;
    QHash<QByteArray, QQueue<FakeReply>> m_routes;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<FakeRequest> m_requests;
    int m_droppedByClient = 0;
};

} // namespace tolvi::testsupport
