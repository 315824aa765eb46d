/*
 * Installs a speech model by downloading a checkpoint and converting it while it arrives, so the
 * checkpoint itself is never stored whole. install posts one job to a worker, where runInstall
 * fetches the tokenizer, reads the checkpoint's header and lets convertCheckpoint stream the rest.
 * RangedClient delivers chunks, NativeConvertSink gathers them into blocks, and the converter says
 * at which offset each attempt resumes. Progress goes back as pairs of numbers. Errors reach
 * install only as text, so a cancellation is recognised there by a marker in the message.
 */
#include "mingpack.h"

#include "httpmodeldownloader.h"
#include "nativerecords.h"
#include "voicehosts.h"

#include "common/worker/worker.h"
#include "common/preferences/preferencesstore.h"

#include <QCoroSignal>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace tolvi::voices {

namespace {

constexpr qint64 progressTotal = 2970486893;
constexpr qint64 blockBytes = 4194304;
// Counts requests, not redirects: four redirects can be followed, and a fifth answer that
// redirects again is an error.
constexpr int maxRequests = 5;
// Failures in a row without a block fed to the converter: five are retried, the sixth ends the
// install.
constexpr int maxIoFailures = 5;
// The safetensors format's own ceiling for a header; a length beyond it can
// only be damage, and would otherwise ask for that much memory.
constexpr quint64 maxHeaderBytes = 100000000;
constexpr qint64 readBufferBytes = 1 << 20;
// The time without any transferred data after which Qt aborts a request, not a limit for the whole
// download.
constexpr int stallMs = 60000;

const QString cancelledMarkerText = QStringLiteral("MingPackCancelled");
const QString modelName = QStringLiteral("ming-3.0-tts-0.5b-q8_0.gguf");
const QString repository = QStringLiteral("/Ming-3.0-tts-0.5B/resolve/7247f4c94a5b2e987404ed28a5cfec41b1a4ca61/");

// A failure of the road to the host (connection, TLS, a stalled transfer):
// retried inside the checkpoint loop, like an HTTP error.
class NetworkFailure : public UserError
{
public:
    using UserError::UserError;
};

// Decides what convertCheckpoint retries. Errors of the converter or the disk are plain UserErrors
// and would only repeat, so they aren't included.
bool isIoFailure(const std::exception &e)
{
    return dynamic_cast<const HttpError *>(&e) || dynamic_cast<const NetworkFailure *>(&e);
}

// The converter library's functions, all looked up when the binding is made.
struct MingLib
{
    const char *(*lastError)() = nullptr;
    void *(*open)(const char *, std::int32_t) = nullptr;
    void (*close)(void *) = nullptr;
    long (*rssKb)(std::int32_t) = nullptr;
    std::int32_t (*encodePrompt)(void *, const float *, std::int32_t, std::int32_t, std::uint64_t, std::int32_t *,
                                 float **, std::int32_t *) = nullptr;
    void (*requestDefaults)(void *) = nullptr;
    std::int32_t (*speak)(void *, void *, float **, std::int32_t *, float **, std::int32_t *) = nullptr;
    std::int32_t (*resample)(const float *, std::int32_t, std::int32_t, std::int32_t, float **,
                             std::int32_t *) = nullptr;
    void (*free)(void *) = nullptr;
    void *(*convertBegin)(const char *, std::int64_t, const char *, const char *, const char *) = nullptr;
    std::int64_t (*convertResumeAt)(void *) = nullptr;
    std::int64_t (*convertEndAt)(void *) = nullptr;
    std::int32_t (*convertFeed)(void *, std::int64_t, const void *, std::int64_t) = nullptr;
    std::int32_t (*convertFinish)(void *) = nullptr;
    void (*convertFree)(void *) = nullptr;

    // Throws the loader's text when the library or one of its functions is
    // missing. The library stays loaded for the rest of the run.
    explicit MingLib(const QString &path)
    {
        using detail::bind;
        void *lib = detail::openLibrary(path);
        const QString fallback = QStringLiteral("The Ming library could not be loaded.");
        if (!lib)
            throw UserError(detail::loaderText(fallback));
        // All names are required, including those the install doesn't call, so a library that
        // lacks one is refused before any conversion starts.
        if (!(bind(lib, "ming_last_error", lastError) && bind(lib, "ming_open", open)
              && bind(lib, "ming_close", close) && bind(lib, "ming_rss_kb", rssKb)
              && bind(lib, "ming_encode_prompt", encodePrompt) && bind(lib, "ming_request_defaults", requestDefaults)
              && bind(lib, "ming_speak", speak) && bind(lib, "ming_resample", resample) && bind(lib, "ming_free", free)
              && bind(lib, "ming_convert_begin", convertBegin) && bind(lib, "ming_convert_resume_at", convertResumeAt)
              && bind(lib, "ming_convert_end_at", convertEndAt) && bind(lib, "ming_convert_feed", convertFeed)
              && bind(lib, "ming_convert_finish", convertFinish) && bind(lib, "ming_convert_free", convertFree))) {
            // Read before dlclose, which may replace the loader's message.
            const QString text = detail::loaderText(fallback);
            dlclose(lib);
            throw UserError(text);
        }
    }

    QString error() const
    {
        const char *text = lastError();
        return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
    }
};

// One conversion run: the converter handle and one native block buffer,
// reused and grown only for a larger block.
class NativeConvertSink
{
public:
    // Keeps only a reference to lib, which must therefore outlive the sink; in runInstall it does,
    // as the sinks live inside convertCheckpoint.
    NativeConvertSink(const MingLib &lib, QString tokenizerPath, QString modelPath)
        : m_lib(lib), m_tokenizerPath(std::move(tokenizerPath)), m_modelPath(std::move(modelPath))
    {
    }
    // Handle and buffer have one owner; a copy would free both a second time.
    NativeConvertSink(const NativeConvertSink &) = delete;
    NativeConvertSink &operator=(const NativeConvertSink &) = delete;
    ~NativeConvertSink() { dispose(); }

    // Has to succeed before resumeAt, endAt, feed or finish, which all pass the handle on
    // unchecked.
    void begin(const QString &header, qint64 dataStart)
    {
        detail::Arena arena;
        m_handle = m_lib.convertBegin(arena.text(header), dataStart, arena.text(m_tokenizerPath),
                                      arena.text(m_modelPath), arena.text(QStringLiteral("q8_0,venc=f16")));
        if (!m_handle)
            throw UserError(QStringLiteral("Could not start the Ming conversion: ") + m_lib.error());
    }
    qint64 resumeAt() const { return m_lib.convertResumeAt(m_handle); }
    qint64 endAt() const { return m_lib.convertEndAt(m_handle); }

    // The block is gathered straight in the native buffer, so one buffer of
    // a block's size is all the checkpoint ever costs in memory. It grows only
    // when a chunk would not fit, keeping what it holds.
    void append(const QByteArray &chunk)
    {
        const qint64 needed = m_filled + chunk.size();
        if (needed > m_capacity) {
            // The first allocation is 4194304 + 1048576 = 5242880 bytes. convertCheckpoint feeds
            // as soon as 4194304 are reached, so before a chunk there are fewer than that, and a
            // chunk of up to 1 MiB always fits without growing.
            const qint64 capacity = std::max(needed, blockBytes + readBufferBytes);
            auto *grown = static_cast<char *>(std::calloc(size_t(capacity), 1));
            if (!grown)
                throw std::bad_alloc();
            if (m_filled)
                std::memcpy(grown, m_buffer, size_t(m_filled));
            std::free(m_buffer);
            m_buffer = grown;
            m_capacity = capacity;
        }
        std::memcpy(m_buffer + m_filled, chunk.constData(), size_t(chunk.size()));
        m_filled = needed;
    }
    qint64 filled() const { return m_filled; }

    // Feeds what was gathered as one block at offset and empties the buffer.
    void feed(qint64 offset)
    {
        // The count is reset before the call, so the buffer counts as empty even when the
        // converter refuses the block. The memory is kept for the next one.
        const qint64 length = std::exchange(m_filled, 0);
        if (m_lib.convertFeed(m_handle, offset, m_buffer, length) != 0)
            throw UserError(QStringLiteral("Ming conversion: ") + m_lib.error());
    }
    void finish()
    {
        if (m_lib.convertFinish(m_handle) != 0)
            throw UserError(QStringLiteral("Ming conversion: ") + m_lib.error());
    }
    void dispose()
    {
        // The exchanges leave null behind, so a second call finds nothing to free.
        if (m_handle)
            m_lib.convertFree(std::exchange(m_handle, nullptr));
        std::free(std::exchange(m_buffer, nullptr));
        m_capacity = 0;
        m_filled = 0;
    }

private:
    const MingLib &m_lib;
    QString m_tokenizerPath, m_modelPath;
    void *m_handle = nullptr;
    char *m_buffer = nullptr;
    qint64 m_capacity = 0;
    qint64 m_filled = 0;
};

using Chunk = std::function<void(const QByteArray &)>;
struct Range
{
    qint64 start;
    qint64 end; // exclusive
};

// HTTP with redirects followed by hand, on the install's own thread: each wait
// runs a local event loop.
class RangedClient
{
public:
    explicit RangedClient(QString userAgent) : m_userAgent(std::move(userAgent)) {}

    // Hands the body's chunks to onChunk, never more than the range asked
    // for. Returns the checkpoint's whole size when the answer's
    // Content-Range gives it.
    std::optional<qint64> get(QUrl url, std::optional<Range> range, const Chunk &onChunk)
    {
        // Each round is one request. A redirect only changes url, and the next round sends the
        // same range to the new address.
        for (int request = 0; request < maxRequests; ++request) {
            QNetworkRequest req(url);
            // Qt must not follow redirects itself, since redirectTarget checks every target first.
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            req.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
            req.setTransferTimeout(stallMs);
            // HTTP counts the last byte in, while Range leaves its end out: {0, 8} becomes
            // "bytes=0-7".
            if (range)
                req.setRawHeader("range", "bytes=" + QByteArray::number(range->start) + '-'
                                              + QByteArray::number(range->end - 1));
            const std::unique_ptr<QNetworkReply> reply(m_client.get(req));
            // Qt stops reading from the connection when this much is waiting, so a slow conversion
            // holds the download back instead of filling memory.
            reply->setReadBufferSize(readBufferBytes);
            // Ends at the first sight of a status, before the body is complete, so that the body
            // can be streamed.
            while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                wait(*reply);
            const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!statusValue.isValid())
                throw NetworkFailure(reply->errorString());
            const int status = statusValue.toInt();
            if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
                url = redirectTarget(*reply, url);
                continue;
            }
            // A 200 answer to a range request carries the file from its first byte, and those
            // bytes would be fed to the converter at the wrong offset. It is therefore an error,
            // not a fallback.
            const int expected = range ? 206 : 200;
            if (status != expected) {
                drain(*reply);
                throw HttpError(QStringLiteral("HTTP ") + QString::number(status), url);
            }
            std::optional<qint64> total;
            const QByteArray contentRange = reply->rawHeader("content-range");
            // "bytes 0-7/5000" gives 5000. A size sent as "*" isn't a number and leaves the total
            // empty.
            if (const qsizetype slash = contentRange.lastIndexOf('/'); slash >= 0) {
                bool ok = false;
                const qint64 value = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
                if (ok)
                    total = value;
            }
            body(*reply, range ? range->end - range->start : -1, onChunk);
            return total;
        }
        throw HttpError(QStringLiteral("too many redirects"), url);
    }

    // Exactly the range, or "short read".
    QByteArray bytes(const QUrl &url, Range range, std::optional<qint64> *total = nullptr)
    {
        QByteArray out;
        const std::optional<qint64> size = get(url, range, [&out](const QByteArray &chunk) { out += chunk; });
        if (total)
            *total = size;
        // body cuts off anything beyond the range, so a difference here means that too little
        // came.
        if (out.size() != range.end - range.start)
            throw HttpError(QStringLiteral("short read"), url);
        return out;
    }

private:
    static void wait(QNetworkReply &reply)
    {
        QEventLoop loop;
        QObject::connect(&reply, &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
        QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Signals sent before the loop starts don't come again, so waiting for a reply that has
        // already finished would never end. Callers check the state again after each wait, as it
        // may return for any of the three signals.
        if (reply.isFinished() || reply.bytesAvailable() > 0)
            return;
        loop.exec();
    }

    static void drain(QNetworkReply &reply)
    {
        while (!reply.isFinished()) {
            reply.readAll();
            wait(reply);
        }
        reply.readAll();
    }

    static QUrl redirectTarget(QNetworkReply &reply, const QUrl &current)
    {
        // The raw headers are walked by hand to count the locations, since asking for the header
        // by name would give no count.
        int count = 0;
        QByteArray location;
        for (const auto &[name, value] : reply.rawHeaderPairs()) {
            if (name.compare("location", Qt::CaseInsensitive) == 0) {
                ++count;
                location = value;
            }
        }
        drain(reply);
        // Where Qt joins repeated headers into one value with ", " (a space
        // never stands unencoded in an address), that is two locations too.
        if (count == 1 && location.contains(", "))
            count = 2;
        if (count > 1)
            throw HttpError(QStringLiteral("More than one value for header location"), current);
        // Only the web: a "file:" or other address would feed local data to
        // the converter.
        const QUrl target = count == 1 ? current.resolved(QUrl::fromEncoded(location.trimmed())) : QUrl();
        // Without a location the target is an empty address, which is invalid, so that case ends
        // here as well. A relative location has already been resolved against the current address.
        if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
            throw HttpError(QStringLiteral("redirect without a location"), current);
        return target;
    }

    static void body(QNetworkReply &reply, qint64 limit, const Chunk &onChunk)
    {
        qint64 delivered = 0;
        for (;;) {
            QByteArray chunk = reply.readAll();
            if (!chunk.isEmpty()) {
                // Cuts the last chunk to what is still due: with a limit of 8 and 5 bytes
                // delivered, a chunk of 10 is cut to 3.
                if (limit >= 0 && delivered + chunk.size() > limit)
                    chunk.truncate(limit - delivered);
                delivered += chunk.size();
                onChunk(chunk);
                // Returns before the error check below, because abort() puts an error on the reply
                // although the range is complete.
                if (limit >= 0 && delivered >= limit) {
                    reply.abort();
                    return;
                }
                continue;
            }
            // Asked only after an empty read, so data that arrived together with the end is still
            // delivered.
            if (reply.isFinished())
                break;
            wait(reply);
        }
        // Comes after the chunks were handed out, so the receiver may already hold part of the
        // body when this throws.
        if (reply.error() != QNetworkReply::NoError)
            throw NetworkFailure(reply.errorString());
    }

    QNetworkAccessManager m_client;
    QString m_userAgent;
};

struct ConvertInputs
{
    std::function<bool()> cancelled;
    qint64 dataStart = 0;
    std::function<void(Range, const Chunk &)> fetch;
    QString header;
    std::function<void(qint64 done, qint64 end)> progress;
    std::function<std::unique_ptr<NativeConvertSink>()> makeSink;
    MingPackInstaller::Sleeper sleeper;
};

// Streams the checkpoint's missing range into the converter, attempt after
// attempt, each resuming where the converter got.
void convertCheckpoint(const ConvertInputs &in)
{
    // Set back to 0 whenever a block has been fed, so a long download over a poor connection goes
    // on as long as it gets somewhere.
    int failures = 0;
    for (;;) {
        // A new converter for each attempt. The previous sink is destroyed at the end of the loop
        // body, so its handle is released before the next begin.
        std::unique_ptr<NativeConvertSink> sink = in.makeSink();
        sink->begin(in.header, in.dataStart);
        const qint64 start = sink->resumeAt();
        const qint64 end = sink->endAt();
        in.progress(start, end);
        // The converter has all its data already, so no request is made and only finish is left.
        if (start >= end) {
            sink->finish();
            return;
        }
        // The checkpoint position of the first byte in the sink's buffer. From a start of 0, a
        // block of 4194304 bytes is fed at 0 and moves it to 4194304.
        qint64 offset = start;
        try {
            in.fetch(Range{start, end}, [&](const QByteArray &chunk) {
                // Asked for every chunk. The exception leaves through get, which destroys the
                // reply and with it the transfer.
                if (in.cancelled())
                    throw MingPackCancelled();
                sink->append(chunk);
                if (sink->filled() >= blockBytes) {
                    // Read before feed, which sets the count back to 0.
                    const qint64 length = sink->filled();
                    sink->feed(offset);
                    offset += length;
                    in.progress(offset, end);
                    failures = 0;
                }
            });
            // The rest that didn't fill a block; without this the end of the checkpoint would be
            // missing.
            if (const qint64 length = sink->filled(); length > 0) {
                sink->feed(offset);
                offset += length;
            }
            // A server can close early without an error on the reply. As an HttpError this is
            // retried like any other failure.
            if (offset < end)
                throw HttpError(QStringLiteral("the download ended early"), QUrl());
            in.progress(offset, end);
            sink->finish();
            return;
        } catch (const std::exception &e) {
            // A cancellation is passed on at once, and so are the errors from feed and finish,
            // since neither counts as an I/O failure.
            if (dynamic_cast<const MingPackCancelled *>(&e) || !isIoFailure(e))
                throw;
            if (++failures > maxIoFailures)
                throw;
        }
        // The pause grows by 3 seconds per failure in a row: 3, 6, 9, 12 and 15. The sleeper may
        // throw the cancellation, which then ends the install.
        in.sleeper(std::chrono::seconds(3 * failures), in.cancelled);
    }
}

// A missing file counts as 0 bytes, so a comparison with the expected size also finds out whether
// it is there.
qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

struct InstallJob
{
    QString libraryPath, tokenizerPath, modelPath;
    QUrl tokenizerUrl, checkpointUrl;
    QString userAgent;
    MingPackInstaller::Sleeper sleeper;
};

void fetchTokenizer(RangedClient &client, const InstallJob &job, const std::function<bool()> &cancelled)
{
    // The size is the only test. A file of the right length is kept and saves the download.
    if (sizeOf(job.tokenizerPath) == MingPackFiles::tokenizerBytes)
        return;
    // Written under another name and renamed at the end, so the final name appears only after the
    // size check. Errors here are not retried, unlike in convertCheckpoint.
    const QString part = job.tokenizerPath + QStringLiteral(".part");
    {
        // The inner scope closes the file before it is measured and renamed.
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw UserError(QStringLiteral("Could not write “%1” (%2).").arg(part, file.errorString()));
        client.get(job.tokenizerUrl, std::nullopt, [&](const QByteArray &chunk) {
            if (cancelled())
                throw MingPackCancelled();
            if (file.write(chunk) != chunk.size())
                throw UserError(QStringLiteral("Could not write “%1” (%2).").arg(part, file.errorString()));
        });
        // Writes are buffered, so a full disk may show only here.
        if (!file.flush())
            throw UserError(QStringLiteral("Could not write “%1” (%2).").arg(part, file.errorString()));
    }
    if (sizeOf(part) != MingPackFiles::tokenizerBytes)
        throw HttpError(QStringLiteral("tokenizer.json: wrong size"), job.tokenizerUrl);
    // QFile::rename refuses to replace an existing file, so one of the wrong size has to go first.
    QFile::remove(job.tokenizerPath);
    if (!QFile::rename(part, job.tokenizerPath))
        throw UserError(QStringLiteral("Could not write “%1”.").arg(job.tokenizerPath));
}

void runInstall(const InstallJob &job, const std::function<bool()> &cancelled,
                const std::function<void(qint64, qint64)> &progress)
{
    RangedClient client(job.userAgent);
    fetchTokenizer(client, job, cancelled);

    std::optional<qint64> checkpointSize;
    // A safetensors file starts with the length of its header as a 64-bit little-endian number.
    // The same request also tells the whole size, when the server gives it.
    const QByteArray lengthBytes = client.bytes(job.checkpointUrl, Range{0, 8}, &checkpointSize);
    const quint64 n = qFromLittleEndian<quint64>(lengthBytes.constData());
    // The ceiling is tested first, so n + 8 can't overflow in the second test.
    if (n > maxHeaderBytes || (checkpointSize && n + 8 > quint64(*checkpointSize)))
        throw UserError(QStringLiteral("The Ming checkpoint is damaged: its header claims %1 bytes.").arg(n));
    // With a header of 1000 bytes, the header lies at 8 to 1007 and the data starts at 1008.
    const qint64 dataStart = qint64(n) + 8;
    const QByteArray headerBytes = client.bytes(job.checkpointUrl, Range{8, dataStart});
    // Stateless makes a character cut off at the end an error instead of input held back for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString header = decoder.decode(headerBytes);
    if (decoder.hasError())
        throw UserError(QStringLiteral("The Ming checkpoint is damaged: its header is not UTF-8 text."));

    const MingLib lib(job.libraryPath);
    ConvertInputs in;
    in.cancelled = cancelled;
    in.dataStart = dataStart;
    in.fetch = [&](Range range, const Chunk &onChunk) { client.get(job.checkpointUrl, range, onChunk); };
    in.header = header;
    // The tokenizer's bytes are added so that one bar covers both downloads. The converter's own
    // end is ignored in favour of the fixed total.
    in.progress = [&](qint64 done, qint64) { progress(done + MingPackFiles::tokenizerBytes, progressTotal); };
    in.makeSink = [&] { return std::make_unique<NativeConvertSink>(lib, job.tokenizerPath, job.modelPath); };
    in.sleeper = job.sleeper;
    convertCheckpoint(in);

    // Tests the same size as MingPackFiles::installed, so an install that ends without an error is
    // also seen as installed.
    const qint64 size = sizeOf(job.modelPath);
    if (size != MingPackFiles::modelBytes)
        throw UserError(QStringLiteral("The converted model has the wrong size (") + QString::number(size)
                        + QStringLiteral(" bytes)."));
}

class InstallHandler : public WorkerHandler
{
public:
    explicit InstallHandler(InstallJob job) : m_job(std::move(job)) {}
    QVariant handle(const WorkerJob &job) override
    {
        // Flag and sender are captured by value, so the callbacks don't depend on the worker's job
        // object.
        const CancelFlag flag = job.cancel;
        const auto send = job.send;
        runInstall(
            m_job, [flag] { return flag.isRaised(); },
            [send](qint64 done, qint64 total) { send(QVariantList{done, total}); });
        return {};
    }

private:
    InstallJob m_job;
};

// The factory holds its own copy of the job and copies it again into each handler it makes.
Worker::Factory installFactory(InstallJob job)
{
    return [job] { return std::make_unique<InstallHandler>(job); };
}

QString installWorkerName()
{
    return QStringLiteral("tolvi-ming-install");
}
QString installOp()
{
    return QStringLiteral("install");
}

void removeFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        if (QFileInfo::exists(path))
            QFile::remove(path);
}

} // namespace

// The marker is the whole message, because install gets only the text of an exception from the
// worker and looks for it there.
MingPackCancelled::MingPackCancelled() : UserError(cancelledMarkerText) {}

MingPackFiles MingPackFiles::inSupportFolder(const QString &supportFolder)
{
    return {supportFolder + QStringLiteral("/voices/models/ming")};
}

QString MingPackFiles::modelPath() const
{
    return folder + u'/' + modelName;
}
QString MingPackFiles::tokenizerPath() const
{
    return folder + QStringLiteral("/tokenizer.json");
}
// Goes by the model file's exact size alone; the tokenizer isn't looked at.
bool MingPackFiles::installed() const
{
    const QFileInfo info(modelPath());
    return info.isFile() && info.size() == modelBytes;
}
bool MingPackFiles::partial() const
{
    return QFileInfo::exists(modelPath() + QStringLiteral(".part"));
}

QCoro::Task<> MingPackFiles::remove() const
{
    const QString model = modelPath(), tokenizer = tokenizerPath();
    removeFiles({model, model + QStringLiteral(".part"), model + QStringLiteral(".progress"), tokenizer,
                 tokenizer + QStringLiteral(".part")});
    co_return;
}

MingPackHosts MingPackHosts::read(const data::PreferencesStore &preferences)
{
    const auto setting = [&preferences](QStringView key, QStringView fallback) {
        // A setting that is missing, empty or only spaces gives the default, so url never gets an
        // empty part from here.
        QString value = preferences.getString(key.toString()).value_or(QString()).trimmed();
        return value.isEmpty() ? fallback.toString() : value;
    };
    return {VoiceHosts::read(preferences).modelHost, setting(ownerKey, defaultOwner),
            setting(clientTagKey, defaultClientTag)};
}

QString MingPackHosts::url(const QString &file) const
{
    // repository starts and ends with a slash, so only the host and the owner need one between
    // them.
    return modelHost + u'/' + owner + repository + file;
}

MingPackInstaller::Sleeper MingPackInstaller::realSleeper()
{
    return [](std::chrono::seconds delay, const std::function<bool()> &cancelled) {
        // Sleeps in steps of 100 ms, so a cancellation is noticed within about that time and not
        // after up to 15 seconds. The steady clock keeps a change of the system time from
        // stretching the pause.
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
            if (cancelled())
                throw MingPackCancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
}

MingPackInstaller::MingPackInstaller(MingPackFiles files, QString libraryPath, MingPackHosts hosts, Sleeper sleeper)
    : m_files(std::move(files)), m_libraryPath(std::move(libraryPath)), m_hosts(std::move(hosts))
    , m_sleeper(std::move(sleeper))
{
}

QCoro::Task<> MingPackInstaller::install(ai::CancelToken cancel, std::function<void(qint64, qint64)> onProgress)
{
    // The folder has to exist before fetchTokenizer opens its ".part" file in it.
    QDir().mkpath(m_files.folder);
    InstallJob job{m_libraryPath,
                   m_files.tokenizerPath(),
                   m_files.modelPath(),
                   QUrl(m_hosts.url(QStringLiteral("tokenizer.json"))),
                   QUrl(m_hosts.url(QStringLiteral("model.safetensors"))),
                   QStringLiteral("Tolvi/1.0 (") + m_hosts.clientTag + u')',
                   m_sleeper};
    // Links the caller's token to the worker: the callback raises a copy of this flag, and the
    // handler asks the copy that came with the job. This works only as long as copies share one
    // state.
    CancelFlag flag;
    QObject context;
    cancel.onCancelled(&context, [flag]() mutable { flag.raise(); });
    Worker worker(installWorkerName(), installFactory(std::move(job)));
    std::optional<WorkerReply> reply;
    worker.post(
        installOp(), {}, [&reply](const WorkerReply &r) { reply = r; }, flag,
        [&onProgress](const QVariant &message) {
            // Matches the list of done and total that InstallHandler sends; a message of any other
            // length is ignored.
            const QVariantList pair = message.toList();
            if (pair.size() == 2)
                onProgress(pair[0].toLongLong(), pair[1].toLongLong());
        });
    auto replied = qCoro(&worker, &Worker::replied);
    co_await replied;
    if (!reply || reply->ok)
        co_return;
    // The exception's type doesn't survive the way back from the worker, so the marker is used to
    // throw the right one again.
    if (reply->error.contains(cancelledMarkerText))
        throw MingPackCancelled();
    throw UserError(reply->error);
}

} // namespace tolvi::voices
