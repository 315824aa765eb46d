#include "httpmodeldownloader.h"

#include "common/net/replychunks.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtGlobal>

#include <algorithm>
#include <coroutine>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

namespace {

using net::NextChunk;

constexpr qint64 readBufferBytes = 1024 * 1024;
using net::ReplyPtr;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

DownloadNetworkError networkFailure(const QString &path, const QNetworkReply &reply, std::chrono::milliseconds stallTimeout)
{
    // Nothing else aborts a reply that is still being read: a cancel is
    // judged before this, and a listener that stopped is gone.
    const QString reason = reply.error() == QNetworkReply::OperationCanceledError
        ? u"no data came for %1 s"_s.arg(stallTimeout.count() / 1000.0)
        : reply.errorString();
    return DownloadNetworkError(
        u"Could not download “%1”; check the connection and try again (%2)."_s.arg(fileName(path), reason));
}

DownloadFileError writeFailure(const QString &path, const QFile &file)
{
    return DownloadFileError(
        u"Could not write “%1”; check that the disk has room and try again (%2)."_s.arg(path, file.errorString()));
}

HttpError statusFailure(int status, const QUrl &uri)
{
    return HttpError(u"HTTP "_s + QString::number(status), uri);
}

} // namespace

DownloadCancelled::DownloadCancelled() : UserError(u"Download cancelled"_s) {}

HttpError::HttpError(QString message, QUrl uri) : UserError(std::move(message)), m_uri(std::move(uri)) {}

HttpError sizeMismatch(const QString &name, qint64 length, qint64 expected, const QUrl &uri)
{
    return HttpError(u"%1: got %2 bytes, expected %3"_s.arg(name).arg(length).arg(expected), uri);
}

UserError damagedDownload(const QString &name)
{
    return UserError(u"%1: the download is damaged (its checksum does not match); try again."_s.arg(name));
}

HttpModelDownloader::HttpModelDownloader(std::chrono::milliseconds stallTimeout)
    : m_stallTimeout(stallTimeout)
    , m_client(std::make_unique<QNetworkAccessManager>())
{
}

HttpModelDownloader::~HttpModelDownloader() = default;

QString HttpModelDownloader::userAgent()
{
    return u"Tolvi/1.0 (Qt Network "_s + QString::fromLatin1(qVersion()) + u")"_s;
}

QCoro::AsyncGenerator<qint64> HttpModelDownloader::download(QUrl uri, QString path, ai::CancelToken token,
                                                            QCryptographicHash *digest)
{
    QNetworkRequest request(uri);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setTransferTimeout(int(m_stallTimeout.count()));
    const ReplyPtr reply(m_client->get(request));
    // Without a bound Qt reads the socket as fast as the host sends and
    // buffers whatever the disk has not taken yet: a fast host and a slow
    // disk would hold much of a 2 GB file in memory.
    reply->setReadBufferSize(readBufferBytes);
    // Aborting finishes the reply, which wakes the wait below at once.
    QNetworkReply *raw = reply.get();
    token.onCancelled(raw, [raw] { raw->abort(); });

    // The status is known with the first body bytes or the end; a redirect
    // is followed inside the client and never shows here.
    {
        NextChunk head(raw);
        co_await head;
    }
    if (token.isCancelled())
        throw DownloadCancelled();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect loop, or one down to plain http, ends on a 3xx that Qt
    // would not follow: that is the road failing, not the host's answer.
    const bool redirectRefused = raw->error() == QNetworkReply::TooManyRedirectsError
        || raw->error() == QNetworkReply::InsecureRedirectError;
    if (!status.isValid() || redirectRefused)
        throw networkFailure(path, *raw, m_stallTimeout);
    if (status.toInt() != 200) {
        while (!raw->isFinished()) {
            raw->readAll();
            NextChunk drain(raw);
            co_await drain;
        }
        raw->readAll();
        if (token.isCancelled())
            throw DownloadCancelled();
        throw statusFailure(status.toInt(), uri);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw writeFailure(path, file);
    qint64 count = 0;
    while (!token.isCancelled()) {
        // An aborted reply (the stall time-out) is closed and has nothing to read.
        const QByteArray chunk = raw->isOpen() ? raw->readAll() : QByteArray();
        if (!chunk.isEmpty()) {
            if (file.write(chunk) != chunk.size())
                throw writeFailure(path, file);
            if (digest)
                digest->addData(chunk);
            count += chunk.size();
            co_yield count;
            continue;
        }
        if (raw->isFinished())
            break;
        NextChunk next(raw);
        co_await next;
    }
    if (token.isCancelled())
        throw DownloadCancelled();
    if (raw->error() != QNetworkReply::NoError)
        throw networkFailure(path, *raw, m_stallTimeout);
    if (!file.flush())
        throw writeFailure(path, file);
    file.close();
}

QCoro::Task<FetchedFile> fetchAtMost(HttpModelDownloader &downloader, QUrl uri, QString part, qint64 bytes,
                                     ai::CancelToken token, std::function<void(qint64)> onCount)
{
    FetchedFile fetched;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    {
        QCoro::AsyncGenerator<qint64> counts = downloader.download(uri, part, token, &digest);
        QCORO_FOREACH(qint64 count, counts) {
            if (count > bytes) {
                fetched.overrun = count;
                break;
            }
            onCount(std::clamp<qint64>(count, 0, bytes));
        }
    }
    fetched.sha256 = digest.result().toHex();
    co_return fetched;
}

} // namespace tolvi::voices
