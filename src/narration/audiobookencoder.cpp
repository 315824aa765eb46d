/*
 * Encodes one audiobook file on a worker's thread while the UI thread feeds it samples.
 * AudiobookEncoder turns its calls into the jobs "start", "add", "finish" and "abandon", and
 * EncoderHandler, which owns the codec stream and the temporary files, carries them out. The body
 * is written first, because the header is made only at the end, from the finished stream and the
 * tags. Failures while adding are kept by the handler and thrown at finish. Apart from the jobs,
 * the two sides share one atomic flag, which makes adds still queued pass without work once the
 * file is given up.
 */
#include "audiobookencoder.h"

#include "audiobookerrors.h"

#include "common/worker/worker.h"
#include "voices/flacstream.h"
#include "voices/mp3stream.h"
#include "voices/opusstream.h"
#include "common/state/wakeup.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace tolvi::narration {

namespace {

// Carries the tags through a QVariant from one thread to the other: tagsValue packs it and handle
// unpacks it.
struct TagsMessage
{
    voices::AudioTags tags;
};

// The three encoders behind one face.
class Stream
{
public:
    virtual ~Stream() = default;
    virtual void add(std::span<const float> samples) = 0;
    virtual QByteArray takeBody() = 0;
    virtual QByteArray finish() = 0;
    virtual QByteArray header(const voices::AudioTags &tags) = 0;
};

// The codec classes need no common base, only these four methods. The constructor forwards its
// arguments because they differ: FLAC takes a rate, the other two a library folder as well.
template<typename S>
class StreamOf : public Stream
{
public:
    template<typename... A>
    explicit StreamOf(A &&...args) : m_stream(std::forward<A>(args)...)
    {
    }
    void add(std::span<const float> samples) override { m_stream.add(samples); }
    QByteArray takeBody() override { return m_stream.takeBody(); }
    QByteArray finish() override { return m_stream.finish(); }
    QByteArray header(const voices::AudioTags &tags) override { return m_stream.header(tags); }

private:
    S m_stream;
};

// Call it directly after the failing call, before anything else can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Holds the bare reason and stays inside the handler: add and finish catch it and put the file's
// name in front with failed.
class WriteFailed : public std::exception
{
public:
    explicit WriteFailed(QString reason) : m_reason(std::move(reason)) {}
    const QString &reason() const { return m_reason; }
    const char *what() const noexcept override { return "write failed"; }

private:
    QString m_reason;
};

// A short write counts as a failure. Empty input is normal, since a codec may have no output ready
// after a block.
void writeAll(QFile &file, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (file.write(bytes) != bytes.size())
        throw WriteFailed(file.errorString());
}

// flush empties Qt's own buffer into the system, and fsync then has the system put the data on the
// disk. Both are needed, in this order, and the file must still be open for its handle.
void flushToDisk(QFile &file)
{
    if (!file.flush())
        throw WriteFailed(file.errorString());
    if (::fsync(file.handle()) != 0)
        throw WriteFailed(errnoText());
}

// Runs on the worker's own thread.
class EncoderHandler : public WorkerHandler
{
public:
    EncoderHandler(std::shared_ptr<std::atomic<bool>> dropping) : m_dropping(std::move(dropping)) {}

    // Covers a worker that ends without finish. After a successful finish it finds nothing left to
    // delete.
    ~EncoderHandler() override { discard(); }

    // start and finish report failure by throwing, add by remembering it. Any other operation,
    // "abandon" among them, drops the files.
    QVariant handle(const WorkerJob &job) override
    {
        const QString &op = job.operation;
        if (op == u"start")
            return start(job.arguments);
        if (op == u"add") {
            add(job.arguments.value(QStringLiteral("samples")).value<QList<float>>());
            return {};
        }
        if (op == u"finish")
            return finish(job.arguments.value(QStringLiteral("tags")).value<TagsMessage>().tags);
        discard();
        return {};
    }

private:
    QVariant start(const QVariantMap &args)
    {
        const auto format = audiobookFormatByName(args.value(QStringLiteral("format")).toString());
        const QVariant folder = args.value(QStringLiteral("libraryFolder"));
        const int rate = args.value(QStringLiteral("rate")).toInt();
        m_path = args.value(QStringLiteral("path")).toString();
        // Without a slash, lastIndexOf gives -1, so mid starts at 0 and the whole path is the
        // name; "/books/01.flac" gives "01.flac".
        m_name = m_path.mid(m_path.lastIndexOf(u'/') + 1);
        const QString label = format ? labelOf(*format) : QStringLiteral("audiobook");
        try {
            if (!format)
                throw UserError(QStringLiteral("no such format"));
            // The encoder is made before the temporary file, so one that will not start leaves no
            // file behind. FLAC is the only format here that does without the library folder.
            if (*format == AudiobookFormat::flac) {
                m_stream = std::make_unique<StreamOf<voices::FlacStream>>(rate);
            } else {
                if (folder.isNull())
                    throw UserError(QStringLiteral("the native library folder is missing"));
                if (*format == AudiobookFormat::mp3)
                    m_stream = std::make_unique<StreamOf<voices::Mp3Stream>>(folder.toString(), rate);
                else
                    m_stream = std::make_unique<StreamOf<voices::OpusStream>>(folder.toString(), rate);
            }
        } catch (const UserError &e) {
            throw UserError(QStringLiteral("The ") + label + QStringLiteral(" encoder would not start: ") +
                            e.message());
        } catch (const std::exception &e) {
            throw UserError(QStringLiteral("The ") + label + QStringLiteral(" encoder would not start: ") +
                            QString::fromUtf8(e.what()));
        }
        m_part.setFileName(m_path + QStringLiteral(".part"));
        // Unbuffered makes a full disk show up at the write that hits it. Truncate clears what an
        // earlier run may have left under this name.
        if (!m_part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            const QString reason = m_part.errorString();
            // m_open is still false here, so discard leaves the path that could not be opened
            // alone.
            discard();
            throw UserError(failed(reason));
        }
        m_open = true;
        return true;
    }

    void add(const QList<float> &samples)
    {
        // After a failure the remaining blocks are passed over quickly. The main side still gets
        // its replies, so its count of samples in flight keeps falling.
        if (m_failure || !m_open || m_dropping->load())
            return;
        try {
            m_stream->add(std::span<const float>(samples.constData(), samples.size()));
            // Taking the encoded bytes after every block keeps the body on disk rather than in
            // memory.
            writeAll(m_part, m_stream->takeBody());
        } catch (const WriteFailed &e) {
            fail(failed(e.reason()));
        } catch (const UserError &e) {
            fail(failed(e.message()));
        } catch (const std::exception &e) {
            fail(failed(QString::fromUtf8(e.what())));
        }
    }

    QVariant finish(const voices::AudioTags &tags)
    {
        // This is where a failure from an earlier add reaches the main side.
        if (m_failure)
            throw UserError(*m_failure);
        if (!m_open)
            throw UserError(failed(QStringLiteral("the file was already closed")));
        const QString assembled = m_path + QStringLiteral(".tmp");
        try {
            // The stream's last bytes complete the body before the header is asked for, so the
            // header can describe all of it.
            writeAll(m_part, m_stream->finish());
            flushToDisk(m_part);
            m_part.close();
            QByteArray header;
            try {
                header = m_stream->header(tags);
            } catch (const UserError &e) {
                // The encoder's own sentence (a chapter list too long for the
                // format) says more than a write failure would.
                fail(e.message());
                // The handler at the end catches only WriteFailed, so this sentence passes through
                // without "Writing … failed" in front.
                throw UserError(e.message());
            }
            // Named only now: until then the empty file name makes discard skip this file.
            m_assembling.setFileName(assembled);
            if (!m_assembling.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
                throw WriteFailed(m_assembling.errorString());
            writeAll(m_assembling, header);
            if (!m_part.open(QIODevice::ReadOnly))
                throw WriteFailed(m_part.errorString());
            for (;;) {
                const QByteArray chunk = m_part.read(AudiobookEncoder::copyChunk);
                // An empty read means either the end or an error, and atEnd tells them apart.
                // Without that test a read error would pass for a complete file.
                if (chunk.isEmpty()) {
                    if (!m_part.atEnd())
                        throw WriteFailed(m_part.errorString());
                    break;
                }
                writeAll(m_assembling, chunk);
            }
            m_part.close();
            // The data must be on disk before the rename, or a crash could leave the final name on
            // an incomplete file.
            flushToDisk(m_assembling);
            m_assembling.close();
            // rename replaces an existing file in one step, whereas QFile::rename refuses when the
            // target exists.
            if (std::rename(QFile::encodeName(assembled).constData(), QFile::encodeName(m_path).constData()) != 0)
                throw WriteFailed(errnoText());
            QFile::remove(m_part.fileName());
            // From here on discard no longer treats the ".part" file as its own, and the ".tmp"
            // name went away with the rename.
            m_open = false;
            m_stream.reset();
            return true;
        } catch (const WriteFailed &e) {
            fail(failed(e.reason()));
            throw UserError(*m_failure);
        }
    }

    QString failed(const QString &reason) const
    {
        return QStringLiteral("Writing ") + m_name + QStringLiteral(" failed: ") + reason;
    }

    // Keeps the first failure and drops the files at once, so nothing
    // half-written stays behind even if the main side never asks again.
    void fail(QString text)
    {
        if (!m_failure)
            m_failure = std::move(text);
        discard();
    }

    // May run several times, from fail, from "abandon" and from the destructor. The ".part" file
    // is deleted only while m_open says this handler made it.
    void discard()
    {
        m_stream.reset();
        for (QFile *file : {&m_part, &m_assembling}) {
            if (file->isOpen())
                file->close();
            if (!file->fileName().isEmpty() && (m_open || file == &m_assembling))
                QFile::remove(file->fileName());
        }
        m_open = false;
    }

    std::shared_ptr<std::atomic<bool>> m_dropping;
    QString m_path;
    QString m_name;
    std::unique_ptr<Stream> m_stream;
    QFile m_part;
    QFile m_assembling;
    bool m_open = false;
    // Once set, it stays: add does nothing more and finish throws it.
    std::optional<QString> m_failure;
};

} // namespace

namespace {

QString closedText(const QString &path)
{
    return QStringLiteral("Writing ") + QFileInfo(path).fileName() + QStringLiteral(" failed: the file was already closed");
}

QVariant tagsValue(voices::AudioTags tags)
{
    TagsMessage message;
    message.tags = std::move(tags);
    return QVariant::fromValue(message);
}

} // namespace

// Defined here so that the header needs no wakeup.h.
struct AudiobookEncoder::Waiters
{
    voices::Wakeup drained;
};

AudiobookEncoder::AudiobookEncoder(QString path, int rate)
    : m_path(std::move(path)), m_rate(rate), m_waiters(std::make_unique<Waiters>())
{
}

AudiobookEncoder::~AudiobookEncoder()
{
    if (m_worker && !m_over) {
        // Set before the post, so adds queued ahead of "abandon" are skipped rather than encoded.
        m_dropping->store(true);
        m_worker->post(QString::fromLatin1("abandon"));
    }
    // Closing lets the queued abandon run before the thread ends.
    m_worker.reset();
}

QCoro::Task<std::unique_ptr<AudiobookEncoder>> AudiobookEncoder::start(AudiobookFormat format,
                                                                       std::optional<QString> libraryFolder,
                                                                       int sampleRate, QString path)
{
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<AudiobookEncoder> encoder(new AudiobookEncoder(path, sampleRate));
    // The handler gets its own share of the flag and so never refers to the encoder object.
    auto dropping = encoder->m_dropping;
    encoder->m_worker = std::make_unique<Worker>(QString::fromLatin1("audiobook encoder"),
                                                 [dropping] { return std::make_unique<EncoderHandler>(dropping); });
    QVariantMap args;
    args.insert(QString::fromLatin1("format"), nameOf(format));
    args.insert(QString::fromLatin1("libraryFolder"), libraryFolder ? QVariant(*libraryFolder) : QVariant());
    args.insert(QString::fromLatin1("rate"), sampleRate);
    args.insert(QString::fromLatin1("path"), path);
    auto starting = encoder->m_worker->request(QString::fromLatin1("start"), args);
    const WorkerReply reply = co_await starting;
    if (!reply.ok) {
        // Keeps the destructor, which runs as the exception leaves, from posting an "abandon" for
        // a file that was never begun.
        encoder->m_over = true;
        throw AudiobookException(reply.error);
    }
    co_return encoder;
}

// With 1,000,000 samples in flight, a block of 65,536 would pass the limit of 1,048,576, so it
// waits. The test for m_inFlight > 0 lets a block larger than the whole limit through once nothing
// is queued; otherwise it would wait forever.
QCoro::Task<void> AudiobookEncoder::roomFor(qint64 samples)
{
    while (m_inFlight > 0 && m_inFlight + samples > maxInFlight && !m_over)
        co_await m_waiters->drained.next();
}

QCoro::Task<void> AudiobookEncoder::send(QList<float> samples)
{
    if (samples.isEmpty() || m_over)
        co_return;
    const qint64 count = samples.size();
    auto room = roomFor(count);
    co_await room;
    // abandon may have run during the wait; the block is then dropped without an error.
    if (m_over)
        co_return;
    // Counts samples handed over, which need not be encoded or on disk yet.
    m_written += count;
    m_inFlight += count;
    QVariantMap args;
    args.insert(QString::fromLatin1("samples"), QVariant::fromValue(std::move(samples)));
    Waiters *waiters = m_waiters.get();
    m_worker->post(QString::fromLatin1("add"), std::move(args), [this, count, waiters](const WorkerReply &) {
        m_inFlight -= count;
        waiters->drained.wake();
    });
}

// Blocks of 65,536 let roomFor hold back long pauses too: 120,000 samples go as 65,536 and 54,464.
// A count of zero or less sends nothing.
QCoro::Task<void> AudiobookEncoder::sendSilence(qint64 count)
{
    constexpr qint64 block = 1 << 16;
    while (count > 0) {
        const qint64 n = std::min(count, block);
        auto sending = send(QList<float>(n, 0.0f));
        co_await sending;
        count -= n;
    }
}

QCoro::Task<void> AudiobookEncoder::finish(voices::AudioTags tags)
{
    if (m_over)
        throw AudiobookException(closedText(m_path));
    QVariantMap args;
    args.insert(QString::fromLatin1("tags"), tagsValue(std::move(tags)));
    auto finishing = m_worker->request(QString::fromLatin1("finish"), args);
    const WorkerReply reply = co_await finishing;
    // Set before a failed reply throws, so a failed finish is final as well: later sends do
    // nothing and the destructor posts no "abandon".
    m_over = true;
    m_worker->close();
    if (!reply.ok)
        throw AudiobookException(reply.error);
}

QCoro::Task<void> AudiobookEncoder::abandon()
{
    if (m_over || !m_worker)
        co_return;
    // Set before the first suspension, so a second abandon returns at once and sends stop handing
    // over blocks.
    m_over = true;
    m_dropping->store(true);
    auto dropping = m_worker->request(QString::fromLatin1("abandon"));
    co_await dropping;
    m_worker->close();
    // Releases senders still waiting in roomFor, which then see m_over and return.
    m_waiters->drained.wake();
}

} // namespace tolvi::narration

