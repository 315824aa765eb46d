#pragma once

#include "common/canceltoken.h"
#include "common/errors.h"

#include <QByteArray>
#include <QCoro/QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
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

// The road to the model host failed: no connection, a reset, a refused TLS
// handshake or certificate, a refused redirect, or no data for the stall time.
class DownloadNetworkError : public UserError
{
public:
    using UserError::UserError;
};

// A file or folder on this computer could not be made, written, moved into
// place or deleted (a full disk, a read-only folder, a file in the way).
class DownloadFileError : public UserError
{
public:
    using UserError::UserError;
};

// "<name>: got <length> bytes, expected <expected>"
HttpError sizeMismatch(const QString &name, qint64 length, qint64 expected, const QUrl &uri);
// A file whose SHA-256 is not the listed one.
UserError damagedDownload(const QString &name);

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

// What fetchAtMost brought.
struct FetchedFile
{
    qint64 overrun = -1; // the count that passed the listed size, if any
    QByteArray sha256;   // lower-case hex of the bytes written
};

// Streams one file of a listed size into `part`, with the downloader's
// failures, reporting each running count clamped to 0..bytes. Listening stops
// as soon as the count passes the listed size, so an endless body cannot fill
// the disk; the transfer then ends and the file is closed. The caller checks
// the part file's size and the digest.
QCoro::Task<FetchedFile> fetchAtMost(HttpModelDownloader &downloader, QUrl uri, QString part, qint64 bytes,
                                     ai::CancelToken token, std::function<void(qint64)> onCount);

} // namespace tolvi::voices
