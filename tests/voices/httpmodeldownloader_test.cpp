#include "voices/httpmodeldownloader.h"

#include "ai/canceltoken.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

QByteArray body(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char('a' + i % 26);
    return b;
}

// A model host on 127.0.0.1 that answers by path: "/file" 300,000 bytes in
// ten pieces, "/hold" the first 64 KiB of 1 MB and then nothing, "/cut" half
// of what it announced, "/missing" 404, "/partial" 206, "/moved" a redirect
// to "/file".
class Host : public QObject
{
public:
    static constexpr int fileBytes = 300'000;
    QList<QByteArray> agents;
    QList<QByteArray> paths;

    Host()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                serve(s);
        });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_server.serverPort()).arg(path));
    }

private:
    void serve(QTcpSocket *s)
    {
        auto request = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
            request->append(s->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            const QList<QByteArray> lines = request->split('\n');
            const QByteArray path = lines.first().split(' ').value(1);
            paths.append(path);
            for (const QByteArray &l : lines) {
                if (l.toLower().startsWith("user-agent:"))
                    agents.append(l.mid(11).trimmed());
            }
            respond(s, path);
        });
    }

    static QByteArray head(const QByteArray &status, qint64 length, const QByteArray &extra = {})
    {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(length)
            + "\r\nConnection: close\r\n" + extra + "\r\n";
    }

    void respond(QTcpSocket *s, const QByteArray &path)
    {
        if (path == "/file") {
            s->write(head("200 OK", fileBytes));
            auto sent = std::make_shared<int>(0);
            auto *timer = new QTimer(s);
            connect(timer, &QTimer::timeout, s, [s, sent, timer] {
                const int n = std::min(30'000, fileBytes - *sent);
                s->write(body(fileBytes).mid(*sent, n));
                *sent += n;
                if (*sent == fileBytes) {
                    timer->stop();
                    s->disconnectFromHost();
                }
            });
            timer->start(2);
        } else if (path == "/hold") {
            s->write(head("200 OK", 1'000'000) + body(65536));
        } else if (path == "/cut") {
            s->write(head("200 OK", 1000) + body(500));
            s->disconnectFromHost();
        } else if (path == "/moved") {
            s->write(head("302 Found", 0, "Location: /file\r\n"));
            s->disconnectFromHost();
        } else if (path == "/partial") {
            s->write(head("206 Partial Content", 10) + "0123456789");
            s->disconnectFromHost();
        } else {
            s->write(head("404 Not Found", 4) + "nope");
            s->disconnectFromHost();
        }
    }

    QTcpServer m_server;
};

// Whether this process still has the file open.
bool isOpenHere(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (!target.isEmpty() && QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

struct Outcome
{
    QList<qint64> counts;
    QString error; // "cancelled", the HTTP message, or "user: " + sentence
    bool openAfter = false;
};

enum class Listener { ToTheEnd, CancelAtFirstCount, StopAtFirstCount };

QCoro::Task<void> fetch(HttpModelDownloader &downloader, QUrl url, QString file, ai::CancelToken token,
                        Listener listener, Outcome *out)
{
    try {
        auto counts = downloader.download(url, file, token);
        QCORO_FOREACH(qint64 count, counts) {
            out->counts.append(count);
            if (listener == Listener::CancelAtFirstCount)
                token.cancel();
            if (listener == Listener::StopAtFirstCount) {
                out->openAfter = isOpenHere(file); // still writing here
                break;
            }
        }
        if (listener == Listener::StopAtFirstCount && !out->openAfter)
            out->error = u"the file was not open while the body arrived"_s;
    } catch (const DownloadCancelled &e) {
        out->error = u"cancelled"_s;
    } catch (const HttpError &e) {
        out->error = e.message();
    } catch (const UserError &e) {
        out->error = u"user: "_s + e.message();
    }
    if (!out->error.startsWith(u"the file"))
        out->openAfter = isOpenHere(file);
}

struct Fixture
{
    QTemporaryDir dir;
    Host host;
    HttpModelDownloader downloader;
    Fixture() { downloader.client().setProxy(QNetworkProxy::NoProxy); }

    Outcome run(const QString &path, Listener listener = Listener::ToTheEnd, ai::CancelToken token = {})
    {
        Outcome out;
        QCoro::waitFor(fetch(downloader, host.url(path), dir.filePath(u"model.part"_s), token, listener, &out));
        return out;
    }
    QByteArray file() const
    {
        QFile f(dir.filePath(u"model.part"_s));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
};

} // namespace

TEST(HttpModelDownloader, WritesTheWholeBodyWithGrowingCounts)
{
    Fixture f;
    const Outcome out = f.run(u"/file"_s);
    EXPECT_EQ(out.error, QString());
    ASSERT_GE(out.counts.size(), 2);
    for (qsizetype i = 1; i < out.counts.size(); ++i)
        EXPECT_GT(out.counts[i], out.counts[i - 1]);
    EXPECT_EQ(out.counts.last(), Host::fileBytes);
    EXPECT_EQ(f.file(), body(Host::fileBytes));
    EXPECT_FALSE(out.openAfter);

    ASSERT_EQ(f.host.agents.size(), 1);
    EXPECT_TRUE(QRegularExpression(u"^Tolvi/1\\.0 \\(Qt Network 6\\.\\d+\\.\\d+\\)$"_s)
                    .match(QString::fromLatin1(f.host.agents.first()))
                    .hasMatch())
        << f.host.agents.first().toStdString();
    EXPECT_EQ(HttpModelDownloader::userAgent(), u"Tolvi/1.0 (Qt Network "_s + QString::fromLatin1(qVersion()) + u")"_s);
}

TEST(HttpModelDownloader, OnlyStatus200IsAFile)
{
    struct Case
    {
        const char *path;
        const char *error;
    };
    const Case cases[] = {{"/missing", "HTTP 404"}, {"/partial", "HTTP 206"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Fixture f;
        QFile earlier(f.dir.filePath(u"model.part"_s));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("left from before");
        earlier.close();
        const Outcome out = f.run(QString::fromLatin1(c.path));
        EXPECT_EQ(out.error, QString::fromLatin1(c.error));
        EXPECT_TRUE(out.counts.isEmpty());
        EXPECT_EQ(f.file(), "left from before"); // never opened
    }
}

TEST(HttpModelDownloader, FollowsARedirect)
{
    Fixture f;
    const Outcome out = f.run(u"/moved"_s);
    EXPECT_EQ(out.error, QString());
    EXPECT_EQ(f.file(), body(Host::fileBytes));
    EXPECT_EQ(f.host.paths, (QList<QByteArray>{"/moved", "/file"}));
}

TEST(HttpModelDownloader, ACutTransferIsAFailureNotAFile)
{
    Fixture f;
    const Outcome out = f.run(u"/cut"_s);
    EXPECT_TRUE(out.error.startsWith(u"user: Could not download “model.part”"_s)) << out.error.toStdString();
    EXPECT_FALSE(out.openAfter);
}

TEST(HttpModelDownloader, CancelledMidBodyEndsWithDownloadCancelledAndAClosedFile)
{
    Fixture f;
    const Outcome out = f.run(u"/hold"_s, Listener::CancelAtFirstCount);
    EXPECT_EQ(out.error, u"cancelled"_s);
    EXPECT_EQ(out.counts.size(), 1);
    EXPECT_FALSE(out.openAfter);
    EXPECT_EQ(DownloadCancelled().message(), u"Download cancelled"_s);

    ai::CancelToken before;
    before.cancel();
    const Outcome early = f.run(u"/file"_s, Listener::ToTheEnd, before);
    EXPECT_EQ(early.error, u"cancelled"_s);
    EXPECT_TRUE(early.counts.isEmpty());
}

TEST(HttpModelDownloader, AListenerThatStopsClosesTheFile)
{
    Fixture f;
    const Outcome out = f.run(u"/hold"_s, Listener::StopAtFirstCount);
    EXPECT_EQ(out.error, QString());
    EXPECT_TRUE(out.openAfter == false);
    EXPECT_EQ(out.counts.size(), 1);
}
