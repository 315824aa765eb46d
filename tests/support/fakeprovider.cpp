#include "fakeprovider.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tolvi::testsupport {

QByteArray FakeRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

FakeProvider::FakeProvider()
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeProvider::accept);
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeProvider::~FakeProvider() = default;

void FakeProvider::script(const QByteArray &method, const QByteArray &path, FakeReply reply)
{
    m_routes[method + ' ' + path].enqueue(std::move(reply));
}

QUrl FakeProvider::base() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeProvider::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeProvider::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    FakeRequest request;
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
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    m_requests.append(request);

    const QByteArray path = request.target.split('?').value(0);
    QQueue<FakeReply> &queue = m_routes[request.method + ' ' + path];
    FakeReply reply;
    if (queue.isEmpty())
        reply.status = 599;
    else
        reply = queue.size() > 1 ? queue.dequeue() : queue.head();
    answer(socket, reply);
}

void FakeProvider::answer(QTcpSocket *socket, const FakeReply &reply)
{
    QPointer<QTcpSocket> guarded(socket);
    auto finished = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::disconnected, this, [this, finished] {
        if (!*finished)
            ++m_droppedByClient;
    });
    if (reply.noAnswer)
        return;
    if (reply.reset) {
        *finished = true;
        socket->abort();
        return;
    }
    const auto start = [this, guarded, reply, finished] {
        if (!guarded)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        for (const auto &[name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        const qint64 announced = reply.contentLength.value_or(reply.body.size());
        if (announced >= 0)
            head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        else
            head += "Connection: close\r\n";
        head += "\r\n";
        guarded->write(head);
        QByteArray body = reply.body;
        if (reply.closeAfter)
            body.truncate(*reply.closeAfter);
        const bool closeAtEnd = reply.closeAfter || announced < 0;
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
            return;
        }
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
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, start);
    else
        start();
}

} // namespace tolvi::testsupport
