/*
 * Serves HTTP or HTTPS on the loopback address with replies queued beforehand per method and path,
 * including broken, slow and endless ones. A connection goes from accept to readFrom, which
 * gathers bytes until a request is whole, records it and picks the route's reply; answer then
 * writes that reply, passing pattern bodies to stream. Each answer shares a finished flag with its
 * later callbacks, and a disconnect seen while the flag is false counts as a client drop.
 * Everything after construction runs from the event loop, so that loop must turn for requests to
 * be served.
 */
#include "fakeprovider.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace tolvi::testsupport {

QByteArray FakeRequest::header(const QByteArray &name) const
{
    // The first match wins, and a missing header gives the same empty value as one sent empty.
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

FakeProvider::FakeProvider(std::optional<QSslConfiguration> tls) : m_tls(tls.has_value())
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        // Connections are handed over once their handshake is done.
        connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &FakeProvider::accept);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, this, &FakeProvider::accept);
    }
    // Port 0 lets the system pick a free port, which base() reads back from the server.
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeProvider::~FakeProvider() = default;

void FakeProvider::script(const QByteArray &method, const QByteArray &path, FakeReply reply)
{
    m_routes[method + ' ' + path].enqueue(std::move(reply));
}

void FakeProvider::replace(const QByteArray &method, const QByteArray &path, FakeReply reply)
{
    QQueue<FakeReply> &queue = m_routes[method + ' ' + path];
    queue.clear();
    queue.enqueue(std::move(reply));
}

QUrl FakeProvider::base() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_server->serverPort()));
}

void FakeProvider::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The server owns the sockets it hands out; this moves ownership to the provider, and a
        // disconnect schedules the deletion earlier.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeProvider::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    // An empty buffer means that a new request begins, so the callback fires before its bytes are
    // read and not again for its later pieces.
    if (buffer.isEmpty() && m_started)
        m_started();
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // The header block is still incomplete; the bytes stay in m_pending and parsing starts over at
    // the next readyRead.
    if (end < 0)
        return;
    FakeRequest request;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.first(end).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.target = start.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        request.headers.append({line.first(colon), line.sliced(colon + 1).trimmed()});
        if (line.first(colon).compare("content-length", Qt::CaseInsensitive) == 0)
            length = line.sliced(colon + 1).trimmed().toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n". With end at 100 and a Content-Length of 20, the
    // request is whole at 124 bytes; until then nothing is recorded or removed.
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    m_requests.append(request);

    // Routing ignores the query, while the recorded target keeps it.
    const QByteArray path = request.target.split('?').value(0);
    QQueue<FakeReply> &queue = m_routes[request.method + ' ' + path];
    FakeReply reply;
    // The last reply is copied, not taken, so it repeats. An empty queue means that nothing was
    // scripted for this route.
    if (queue.isEmpty())
        reply.status = 599;
    else
        reply = queue.size() > 1 ? queue.dequeue() : queue.head();
    answer(socket, request, reply);
}

QByteArray FakeProvider::pattern(qint64 offset, qsizetype size)
{
    // The pattern repeats every 251 * 256 bytes (both terms then grow by a
    // multiple of 256), so gigabytes are copied from one period.
    constexpr qsizetype periodBytes = 251 * 256;
    static const QByteArray period = [] {
        QByteArray bytes(periodBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < periodBytes; ++i)
            bytes[i] = char((i * 7 + i / 251) & 0xFF);
        return bytes;
    }();
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype done = 0;
    // Each round copies up to the end of the period, then wraps. For offset 64250 and size 10, the
    // period of 64256 gives 6 bytes from 64250, then 4 from 0.
    while (done < size) {
        const qsizetype from = qsizetype((offset + done) % periodBytes);
        const qsizetype n = std::min(size - done, periodBytes - from);
        std::memcpy(bytes.data() + done, period.constData() + from, size_t(n));
        done += n;
    }
    return bytes;
}

// Writes a pattern body (of `size` bytes, or without end for -1) as the
// connection drains, never holding more than a few pieces.
void FakeProvider::stream(QTcpSocket *socket, qint64 size, std::shared_ptr<bool> finished)
{
    constexpr qsizetype piece = 256 * 1024;
    QPointer<QTcpSocket> guarded(socket);
    auto sent = std::make_shared<qint64>(0);
    auto more = std::make_shared<std::function<void()>>();
    *more = [guarded, sent, size, finished, piece] {
        if (!guarded || *finished)
            return;
        // A piece is added only while under 1 MiB is waiting; bytesWritten calls this again as the
        // connection drains. A negative size never ends the loop by count.
        while (guarded->bytesToWrite() < 4 * piece && (size < 0 || *sent < size)) {
            const qsizetype n = size < 0 ? piece : qsizetype(std::min<qint64>(piece, size - *sent));
            guarded->write(pattern(*sent, n));
            *sent += n;
        }
        // Set once the last piece is queued on the socket, so a client leaving after that is not
        // counted as a drop. An endless body never gets here.
        if (size >= 0 && *sent >= size)
            *finished = true;
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, [more] { (*more)(); });
    // The reaction holds itself through the connection only while the socket lives.
    connect(socket, &QObject::destroyed, this, [more] { *more = nullptr; });
    (*more)();
}

void FakeProvider::answer(QTcpSocket *socket, const FakeRequest &request, FakeReply reply)
{
    if (reply.ranges) {
        const QByteArray range = request.header("range");
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ends = range.sliced(6).split('-');
            const qsizetype first = ends.value(0).toLongLong();
            // An open end such as "bytes=5-" runs to the last byte.
            const qsizetype last = ends.value(1).isEmpty() ? reply.body.size() - 1 : ends.value(1).toLongLong();
            const qsizetype total = reply.body.size();
            // For a body of 10 bytes, "bytes=2-100" is cut to 2-9 and sends 8 bytes, while a start
            // of 10 or more gets a 416 with no body.
            if (first < total && first <= last) {
                reply.status = 206;
                reply.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-'
                                                           + QByteArray::number(std::min(last, total - 1)) + '/'
                                                           + QByteArray::number(total)});
                reply.body = reply.body.mid(first, std::min(last, total - 1) - first + 1);
            } else {
                reply.status = 416;
                reply.body.clear();
            }
        }
    }
    QPointer<QTcpSocket> guarded(socket);
    auto finished = std::make_shared<bool>(false);
    // Connected before any of the early returns below, so a client that gives up on a silent,
    // delayed or stalled reply is counted too.
    connect(socket, &QTcpSocket::disconnected, this, [this, finished] {
        if (!*finished)
            ++m_droppedByClient;
    });
    if (reply.noAnswer)
        return;
    if (reply.reset) {
        *finished = true;
        // abort() emits disconnected at once, so the flag has to be set before it.
        socket->abort();
        return;
    }
    // The reply is captured by value because a delayed start runs after answer has returned, and
    // the socket may be gone by then.
    const auto start = [this, guarded, reply, finished] {
        if (!guarded)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        const qint64 own = reply.endless ? -1 : reply.patternBytes >= 0 ? reply.patternBytes : reply.body.size();
        // Taken from the full body before closeAfter cuts it, so the client is promised more than
        // it receives.
        const qint64 announced = reply.contentLength.value_or(own);
        if (announced >= 0)
            head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        else
            head += "Connection: close\r\n";
        head += "\r\n";
        guarded->write(head);
        if (reply.endless || reply.patternBytes >= 0) {
            stream(guarded, own, finished);
            return;
        }
        QByteArray body = reply.body;
        if (reply.closeAfter)
            body.truncate(*reply.closeAfter);
        // The flag stays false here, so the client's eventual disconnect counts as a drop.
        if (reply.stallAfter) {
            guarded->write(body.first(std::min(*reply.stallAfter, body.size())));
            return;
        }
        // A body of 10 bytes announced as 20 ends in a close, and so does one announced as -1,
        // where the close is what marks its end.
        const bool closeAtEnd = reply.closeAfter || announced != body.size();
        const auto end = [guarded, closeAtEnd, finished] {
            if (!guarded)
                return;
            *finished = true;
            if (closeAtEnd) {
                guarded->flush();
                guarded->disconnectFromHost();
            }
        };
        if (reply.dripBytes <= 0) {
            guarded->write(body);
            end();
            // The flush hands the buffered bytes to the system before the callback takes its
            // moment.
            if (m_written && guarded) {
                guarded->flush();
                m_written();
            }
            return;
        }
        // The timer belongs to the socket and dies with it. A body of 10 bytes in steps of 4 goes
        // out as 4, 4 and 2; the offset then reaches 12 and the reply ends.
        auto *timer = new QTimer(guarded);
        auto offset = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, guarded, [guarded, timer, body, offset, end, step = reply.dripBytes] {
            guarded->write(body.mid(*offset, step));
            *offset += step;
            if (*offset >= body.size()) {
                timer->stop();
                end();
            }
        });
        timer->start(reply.dripMs);
    };
    // With the provider as context, a pending delay is dropped when the provider is destroyed.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, start);
    else
        start();
}

} // namespace tolvi::testsupport
