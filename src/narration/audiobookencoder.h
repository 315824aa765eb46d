#pragma once

#include "audiobookformat.h"

#include "voices/audiotags.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tolvi {
class Worker;
}

namespace tolvi::narration {

// The main side of the worker that encodes one audiobook file. Samples go to
// the worker as they are made and are encoded and appended to "<path>.part"
// there; finish writes the header, assembles header and body beside the
// final name ("<path>.tmp"), flushes it and renames it into place, so the
// final name holds either the earlier file or the complete new one. Any
// failure, and abandon, delete the worker's temporary files.
//
// A write that fails while samples are being added comes to light at finish.
// Samples are not awaited one block at a time, but no more than
// maxInFlight samples wait in the worker's inbox: send waits for the worker
// to catch up, so a fast engine never piles the book up in memory.
//
// UI thread; destroy it only after finish or abandon has completed (the
// destructor abandons otherwise, without waiting for a reply).
class AudiobookEncoder
{
public:
    static constexpr qint64 maxInFlight = 1 << 20;
    // The size of the pieces the body is copied behind the header in.
    static constexpr qint64 copyChunk = 1'048'576;

    ~AudiobookEncoder();
    AudiobookEncoder(const AudiobookEncoder &) = delete;
    AudiobookEncoder &operator=(const AudiobookEncoder &) = delete;

    // Starts the worker and waits until its encoder and temporary file are
    // ready. Throws AudiobookException "The <label> encoder would not start:
    // <reason>" (MP3 and Ogg Opus need a library folder), or "Writing <file>
    // failed: <reason>" when the temporary file cannot be made.
    static QCoro::Task<std::unique_ptr<AudiobookEncoder>> start(AudiobookFormat format,
                                                                std::optional<QString> libraryFolder,
                                                                int sampleRate, QString path);

    // Hands the block to the worker without copying it; counts it as written.
    QCoro::Task<void> send(QList<float> samples);
    // count zero samples, in blocks.
    QCoro::Task<void> sendSilence(qint64 count);
    // Completes the file with its header. Throws AudiobookException with the
    // first failure of the worker.
    QCoro::Task<void> finish(voices::AudioTags tags);
    // Makes the worker drop its file and waits until it has.
    QCoro::Task<void> abandon();

    const QString &path() const { return m_path; }
    int sampleRate() const { return m_rate; }
    qint64 written() const { return m_written; }
    bool isOpen() const { return !m_over; }

private:
    AudiobookEncoder(QString path, int rate);
    QCoro::Task<void> roomFor(qint64 samples);

    QString m_path;
    int m_rate;
    qint64 m_written = 0;
    qint64 m_inFlight = 0;
    bool m_over = false;
    std::shared_ptr<std::atomic<bool>> m_dropping = std::make_shared<std::atomic<bool>>(false);
    struct Waiters;
    std::unique_ptr<Waiters> m_waiters;
    // Last, so that it goes first and its late callbacks still find the rest.
    std::unique_ptr<Worker> m_worker;
};

} // namespace tolvi::narration
