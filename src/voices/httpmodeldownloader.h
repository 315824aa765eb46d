#pragma once

#include "ai/canceltoken.h"
#include "common/errors.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QCryptographicHash;
class QNetworkAccessManager;

namespace tolvi::voices {

// The end of a download whose token was cancelled: "Download cancelled".
class DownloadCancelled : public UserError
{
public:
    DownloadCancelled();
};

// The model host answered with something other than the complete file.
class HttpError : public UserError
{
public:
    HttpError(QString message, QUrl uri);
    const QUrl &uri() const { return m_uri; }

private:
    QUrl m_uri;
};

// Fetches one model file over its own HTTP client (redirects followed by Qt's
// default policy, which never steps down from https to http; every request
// with the user agent "Tolvi/1.0 (Qt Network <Qt version>)"). A transfer that
// brings no bytes for `stallTimeout` fails as a network failure. Lives on the
// UI thread, like its client.
class HttpModelDownloader
{
public:
    static constexpr std::chrono::milliseconds defaultStallTimeout{60'000};

    explicit HttpModelDownloader(std::chrono::milliseconds stallTimeout = defaultStallTimeout);
    ~HttpModelDownloader();

    // "Tolvi/1.0 (Qt Network " + the running Qt version + ")"
    static QString userAgent();

    // Nothing is sent until the sequence is first listened to; then one GET.
    // With status 200 the body is written to `file` (created or truncated:
    // a download never resumes) and the running count of bytes written is
    // yielded after every chunk, so the counts only grow. The sequence ends
    // normally only once the whole body is in the file and the file is
    // closed. It fails with DownloadCancelled when the token is cancelled
    // (receiving stops at once), with HttpError "HTTP <code>" for any other
    // status (the body is drained, the file is not touched), and with
    // UserError for a network or file failure; the file is always closed
    // first. A listener that stops listening ends the transfer and closes the
    // file. Callers check the final size themselves. With a `digest`, every
    // byte written is also added to it as it streams, so a caller can check
    // the file without reading it again; it must outlive the sequence.
    QCoro::AsyncGenerator<qint64> download(QUrl uri, QString file, ai::CancelToken token,
                                           QCryptographicHash *digest = nullptr);

    QNetworkAccessManager &client() const { return *m_client; }

private:
    std::chrono::milliseconds m_stallTimeout;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

} // namespace tolvi::voices
