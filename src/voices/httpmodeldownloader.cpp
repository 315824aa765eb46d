#include "httpmodeldownloader.h"

#include "common/net/replychunks.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtGlobal>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

namespace {

using net::NextChunk;
using net::ReplyPtr;

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

UserError networkFailure(const QString &path, const QNetworkReply &reply)
{
    return UserError(u"Could not download “%1”; check the connection and try again (%2)."_s.arg(fileName(path),
                                                                                                reply.errorString()));
}

UserError writeFailure(const QString &path, const QFile &file)
{
    return UserError(
        u"Could not write “%1”; check that the disk has room and try again (%2)."_s.arg(path, file.errorString()));
}

HttpError statusFailure(int status, const QUrl &uri)
{
    return HttpError(u"HTTP "_s + QString::number(status), uri);
}

} // namespace

DownloadCancelled::DownloadCancelled() : UserError(u"Download cancelled"_s) {}

HttpError::HttpError(QString message, QUrl uri) : UserError(std::move(message)), m_uri(std::move(uri)) {}

HttpModelDownloader::HttpModelDownloader() : m_client(std::make_unique<QNetworkAccessManager>()) {}

HttpModelDownloader::~HttpModelDownloader() = default;

QString HttpModelDownloader::userAgent()
{
    return u"Tolvi/1.0 (Qt Network "_s + QString::fromLatin1(qVersion()) + u")"_s;
}

QCoro::AsyncGenerator<qint64> HttpModelDownloader::download(QUrl uri, QString path, ai::CancelToken token)
{
    QNetworkRequest request(uri);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    const ReplyPtr reply(m_client->get(request));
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
    if (!status.isValid())
        throw networkFailure(path, *raw);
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
        const QByteArray chunk = raw->readAll();
        if (!chunk.isEmpty()) {
            if (file.write(chunk) != chunk.size())
                throw writeFailure(path, file);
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
        throw networkFailure(path, *raw);
    if (!file.flush())
        throw writeFailure(path, file);
    file.close();
}

} // namespace tolvi::voices
