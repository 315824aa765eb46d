// Installs the Ming model over a 1 GiB synthetic checkpoint served by a host
// in this process, and prints how far the peak resident size grew
// ("growth_kb=<n>"). Arguments: the converter library, an empty folder.

#include "voices/mingpack.h"

#include "common/canceltoken.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <cstdio>
#include <memory>

using namespace tolvi;
using namespace tolvi::voices;

namespace {

constexpr qint64 dataBytes = qint64(1) << 30;
constexpr qint64 tokenizerBytes = MingPackFiles::tokenizerBytes;

// VmHWM is the highest resident size the process has had, in kB. It does not fall when memory is
// freed, so the difference between two readings shows how far the peak rose. A line "VmHWM:   5120
// kB" gives 5120.
long peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The checkpoint's first bytes: the header length and the JSON header.
QByteArray headerBytes()
{
    // U8 takes one byte per element, so the shape and the end of the data offsets are the same
    // number.
    const QByteArray json = R"({"w":{"dtype":"U8","shape":[)" + QByteArray::number(dataBytes) + R"(],"data_offsets":[0,)"
        + QByteArray::number(dataBytes) + "]}}";
    QByteArray out(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), out.data());
    return out + json;
}

// Serves the tokenizer whole and the checkpoint by ranges, made as the
// socket takes them, one request per connection.
class Host : public QObject
{
public:
    Host()
    {
        // Port 0 lets the system pick a free port, which base() reads back, so the host must be
        // listening before the installer gets its address.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void serve(QTcpSocket *socket)
    {
        // A request can arrive in pieces. They are gathered here until the blank line that ends
        // the head, and the buffer lives as long as the connection's handler.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            answer(socket, *request);
            request->clear();
        });
    }

    void answer(QTcpSocket *socket, const QByteArray &request)
    {
        const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
        const bool tokenizer = head.startsWith("GET ") && head.split(' ').value(1).endsWith("tokenizer.json");
        const qint64 size = tokenizer ? tokenizerBytes : m_header.size() + dataBytes;
        qint64 first = 0, last = size - 1;
        QByteArray status = "200 OK";
        QByteArray extra;
        // The prefix "range: bytes=" has 13 characters, so "Range: bytes=8-99" leaves "8-99". Both
        // ends are inclusive, which is why the length below adds one: 8 to 99 are 92 bytes.
        for (const QByteArray &line : head.split('\n')) {
            if (!line.toLower().startsWith("range: bytes="))
                continue;
            const QList<QByteArray> ends = line.trimmed().mid(13).split('-');
            first = ends.value(0).toLongLong();
            last = std::min(size - 1, ends.value(1).toLongLong());
            status = "206 Partial Content";
            extra = "Content-Range: bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(size) + "\r\n";
        }
        socket->write("HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + QByteArray::number(last - first + 1)
                      + "\r\nConnection: close\r\n\r\n");
        auto next = std::make_shared<qint64>(first);
        const auto more = [this, socket, next, last, tokenizer] {
            // Stops filling at 1 MiB of unsent data and goes on when bytesWritten reports
            // progress. The host shares the process whose peak is measured, so queueing the whole
            // gigabyte here would swamp the result.
            while (*next <= last && socket->bytesToWrite() < (1 << 20)) {
                const qint64 n = std::min<qint64>(256 * 1024, last - *next + 1);
                socket->write(tokenizer ? QByteArray(n, 'x') : bytesAt(*next, n));
                *next += n;
            }
            // Closes only once everything is handed over and written, since the connection's end
            // also ends the reply.
            if (*next > last && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QByteArray bytesAt(qint64 offset, qint64 n) const
    {
        QByteArray out(n, '\0');
        const qint64 dataStart = m_header.size();
        for (qint64 i = 0; i < n; ++i) {
            const qint64 o = offset + i;
            if (o < dataStart) {
                out[i] = m_header[o];
            } else {
                const qint64 k = o - dataStart;
                // Made from the offset alone, so any range can be served without storing the data.
                // The k / 251 term keeps the pattern from repeating every 256 bytes: k = 251 gives
                // 1757 + 1 = 1758, which is 222 in the low byte.
                out[i] = char((k * 7 + k / 251) & 255);
            }
        }
        return out;
    }

    QTcpServer m_server;
    QByteArray m_header = headerBytes();
};

QCoro::Task<QString> installAll(MingPackInstaller &installer)
{
    try {
        auto installing = installer.install(ai::CancelToken(), [](qint64, qint64) {});
        co_await installing;
        co_return QStringLiteral("ok");
    } catch (const UserError &e) {
        co_return e.message();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    Host host;
    MingPackHosts hosts{host.base(), QStringLiteral("owner"), QStringLiteral("memory")};
    // The wait function does nothing, so a retry follows at once.
    MingPackInstaller installer(MingPackFiles{QString::fromLocal8Bit(argv[2])}, QString::fromLocal8Bit(argv[1]),
                                hosts, [](std::chrono::seconds, const std::function<bool()> &) {});
    // Read after the host and installer are built, so only growth during the install counts. The
    // exit code is 0 for a finished install, 1 for a failed one and 2 for wrong arguments.
    const long before = peakKb();
    const QString end = QCoro::waitFor(installAll(installer));
    const long after = peakKb();
    std::printf("end=%s\ngrowth_kb=%ld\n", end.toUtf8().constData(), after - before);
    return end == QLatin1String("ok") ? 0 : 1;
}
