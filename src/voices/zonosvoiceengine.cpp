/*
 * Turns text into speech on a worker and hands the audio on part by part while the call still
 * runs. A sequence from speakParts strips the markup, obtains the speaker embedding, then starts
 * runSpeak without awaiting it and drains the PartQueue the two share; speak joins those parts
 * into one. The worker is made on first use and let go by close, after which the next call makes a
 * new one, while the embedding cache stays. Quantising the decoder needs no engine: it runs a
 * short-lived worker and polls a shared progress block with a timer.
 */
#include "zonosvoiceengine.h"

#include "npy.h"
#include "speechmarkup.h"
#include "zonosnative.h"

#include "common/worker/worker.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <new>
#include <utility>

#include <unistd.h>

namespace tolvi::voices {

namespace {

const QString english = QStringLiteral("English");
const QString embedOp = QStringLiteral("embed");
const QString speakOp = QStringLiteral("speak");

// What one speak call has delivered so far, shared by the call that fills it
// and the sequence that hands it on.
struct PartQueue
{
    std::deque<VoiceAudio> parts;
    bool finished = false;
    // Looked at only once parts is empty, so audio delivered before a failure still reaches the
    // listener.
    std::exception_ptr error;
    // The suspended speakParts sequence, or null while it is running or gone.
    std::coroutine_handle<> waiter;

    // The handle is taken out before resuming, because the resumed sequence may suspend again at
    // once and store a new one, which a later reset would wipe. With nobody waiting this does
    // nothing; the part simply stays queued.
    void wake()
    {
        if (std::coroutine_handle<> h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

// Suspends until the queue holds a part or the call has ended.
struct NextPart
{
    PartQueue &queue;
    // A wake without a waiter is not remembered, so parts that came or a call that ended before
    // this point must be seen here, or the sequence would sleep forever.
    bool await_ready() const noexcept { return !queue.parts.empty() || queue.finished; }
    void await_suspend(std::coroutine_handle<> h) noexcept { queue.waiter = h; }
    void await_resume() const noexcept {}
};

// Forgets the sequence when its listener drops it while it waits.
struct WaiterReset
{
    PartQueue &queue;
    // runSpeak holds its own share of the queue and may call wake after the sequence is destroyed;
    // a handle left here would then resume a dead coroutine frame.
    ~WaiterReset() { queue.waiter = nullptr; }
};

// Runs one "speak" call to its end, filling the queue; started without being
// awaited, it keeps the worker and the cancel alive until the reply.
QCoro::Task<> runSpeak(std::shared_ptr<ZonosEngineWorker> w, Message args, std::optional<VoiceCancel> cancel,
                       std::shared_ptr<PartQueue> queue)
{
    std::optional<CancelFlag> flag;
    if (cancel)
        flag = cancel->flag();
    // The callback holds the queue weakly: runSpeak's own parameter keeps it alive during the
    // call, and a part that comes after both holders are gone is dropped.
    const std::weak_ptr<PartQueue> weak = queue;
    auto onPart = [weak](QList<float> samples) {
        if (const std::shared_ptr<PartQueue> q = weak.lock()) {
            // Queue first, then wake: wake runs the waiting sequence right on this stack, and it
            // expects to find the part.
            q->parts.emplace_back(std::move(samples), ZonosVoiceEngine::sampleRate);
            q->wake();
        }
    };
    try {
        auto pending = w->call(speakOp, std::move(args), std::move(flag), std::move(onPart));
        co_await pending;
    } catch (...) {
        // Nobody awaits this task, so an exception leaving it would be lost; the queue carries it
        // to speakParts instead.
        queue->error = std::current_exception();
    }
    // Reached on success and on failure alike, and after error is set, since wake may run the
    // sequence's last pass immediately.
    queue->finished = true;
    queue->wake();
}

// Writes the embedding beside the voice: a temporary file flushed to disk,
// then renamed onto the path. False on any file-system failure.
bool storeEmbedding(const QString &path, const QByteArray &bytes)
{
    // The temporary file lies in the same folder as the target, so the rename stays within one
    // file system and replaces the old file in one step: a reader finds the old bytes or the
    // complete new ones.
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The order matters: flush passes Qt's buffer to the system, and only then can fsync push
    // those bytes to disk. A short write counts as failure and skips both.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written || std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool isCancelled(const std::optional<VoiceCancel> &cancel)
{
    return cancel && cancel->isCancelled();
}

// The (done, total) pair the library keeps current while it quantises, and
// that the caller's timer reads: two aligned 64-bit words, zeroed.
struct ProgressBlock
{
    // A total of 0 doubles as "not set yet", which the timer in quantizeDecoder skips.
    std::int64_t *words = static_cast<std::int64_t *>(std::calloc(2, sizeof(std::int64_t)));
    ProgressBlock()
    {
        // calloc reports failure by returning null; throwing here means words is never null in a
        // finished block.
        if (!words)
            throw std::bad_alloc();
    }
    ProgressBlock(const ProgressBlock &) = delete;
    ProgressBlock &operator=(const ProgressBlock &) = delete;
    ~ProgressBlock() { std::free(words); }
    // Lets the calling thread read plain words that the library fills through a raw pointer on the
    // worker thread. The index is 0 for done and 1 for total.
    std::int64_t load(int index) const { return std::atomic_ref<std::int64_t>(words[index]).load(); }
};

// Runs the one quantisation of a short-lived worker. It holds the progress
// block, so a worker left running after its time-out still writes into live
// memory.
class QuantizeHandler : public WorkerHandler
{
public:
    QuantizeHandler(std::shared_ptr<ProgressBlock> block, QString libDir, QString source, QString destination)
        : m_block(std::move(block)), m_libDir(std::move(libDir)), m_source(std::move(source))
        , m_destination(std::move(destination))
    {
    }
    // An invalid QVariant means success. Any returned text, even an empty one, makes a valid
    // QVariant and is treated as failure by quantizeDecoder. The job is ignored because this
    // worker is only ever sent one request.
    QVariant handle(const WorkerJob &) override
    {
        const std::optional<QString> failure = runQuantizeDecoder(m_libDir, m_source, m_destination, m_block->words);
        return failure ? QVariant(*failure) : QVariant();
    }

private:
    std::shared_ptr<ProgressBlock> m_block;
    QString m_libDir, m_source, m_destination;
};

const QString quantizeFailed = QStringLiteral("Could not prepare the voice decoder: ");
const QString noDesign = QStringLiteral("ZONOS3-Mini makes no voices from a description; it speaks saved ones.");
const QString noEmbedding = QStringLiteral("Could not read the voice sample: the library gave no embedding.");

// The clip is labelled 24000 Hz without being resampled here, so it must already have that rate.
Message embedArgs(const QList<float> &clip)
{
    return Message{clip, qint64(ZonosVoiceEngine::sampleRate)};
}

// Always five items in this order; a missing language still fills its place through textOrAbsent,
// so the items after it do not shift.
Message speakArgs(QString text, std::optional<QString> language, QList<float> embedding, int seed, qint64 flag)
{
    return Message{std::move(text), textOrAbsent(language), std::move(embedding), qint64(seed), flag};
}

QString quantizeWorkerName()
{
    return QStringLiteral("tolvi-zonos-quantize");
}
QString quantizeOp()
{
    return QStringLiteral("quantize");
}
// Captures by value, so the factory owns a share of the block and its own copies of the paths,
// independent of the caller's variables.
Worker::Factory quantizeFactory(std::shared_ptr<ProgressBlock> block, QString libDir, QString source,
                                QString destination)
{
    return [=] { return std::make_unique<QuantizeHandler>(block, libDir, source, destination); };
}

} // namespace

// An empty entry is replaced by openZonosNative.
ZonosVoiceEngine::ZonosVoiceEngine(ZonosEngineConfig config, WorkerEntry entry)
    : m_config(std::move(config)), m_entry(entry ? std::move(entry) : WorkerEntry(openZonosNative))
{
}

// The worker's hook may outlive the engine. Holding the flag weakly, it finds either false or
// nothing here and leaves the dead engine alone.
ZonosVoiceEngine::~ZonosVoiceEngine()
{
    *m_alive = false;
}

std::shared_ptr<ZonosEngineWorker> ZonosVoiceEngine::worker()
{
    if (!m_w) {
        const std::weak_ptr<bool> alive = m_alive;
        // The flag must be tested before m_loaded is touched, since `this` may be gone. Making the
        // worker does not count as loaded; only this hook sets that.
        auto hook = [this, alive] {
            if (const std::shared_ptr<bool> a = alive.lock(); a && *a)
                m_loaded = true;
        };
        m_w = std::make_shared<ZonosEngineWorker>(m_config, std::move(hook), m_entry);
    }
    return m_w;
}

QCoro::Task<VoiceAudio> ZonosVoiceEngine::design(QString, int, QString, QString)
{
    throw VoiceEngineException(noDesign);
    // Never reached, but co_return makes the function a coroutine, so the exception is kept in the
    // task and surfaces where it is awaited, not at the call.
    co_return VoiceAudio({}, sampleRate);
}

QCoro::Task<QList<float>> ZonosVoiceEngine::speakerEmbedding(VoiceReference reference)
{
    if (reference.embedding)
        co_return *reference.embedding;
    if (const auto cached = m_embeddings.constFind(reference.id); cached != m_embeddings.constEnd())
        co_return *cached;
    // A local share keeps the worker object alive across the await, even if close drops m_w
    // meanwhile.
    const std::shared_ptr<ZonosEngineWorker> w = worker();
    Message args = embedArgs(reference.clip);
    auto pending = w->call(embedOp, std::move(args));
    const MessageItem payload = co_await pending;
    std::optional<QList<float>> embedding = samplesOf(payload);
    if (!embedding)
        throw VoiceEngineException(noEmbedding);
    // The key is the id alone, so an id has to keep standing for the same clip while the engine
    // lives.
    m_embeddings.insert(reference.id, *embedding);
    // A failed write is ignored: the embedding is already cached and can be returned without the
    // file.
    if (reference.embeddingFile)
        (void)storeEmbedding(*reference.embeddingFile, encodeNpyF32(*embedding));
    co_return std::move(*embedding);
}

QCoro::AsyncGenerator<VoiceAudio> ZonosVoiceEngine::speakParts(QString text, VoiceReference reference,
                                                               SpeakOptions options)
{
    if (isCancelled(options.cancel))
        throw VoiceEngineCancelled();
    // Text that is blank once the markup is removed gives an empty sequence, without starting a
    // worker or computing an embedding.
    const QString plain = SpeechMarkup::plain(text).trimmed();
    if (plain.isEmpty())
        co_return;
    auto embedding = speakerEmbedding(std::move(reference));
    QList<float> samples = co_await embedding;
    // The embedding request carries no cancel flag, so a cancel made while it ran is noticed only
    // here, before any speech is asked for.
    if (isCancelled(options.cancel))
        throw VoiceEngineCancelled();
    const std::shared_ptr<ZonosEngineWorker> w = worker();
    const qint64 flag = options.cancel ? options.cancel->address() : 0;
    Message args = speakArgs(plain, zonosLanguage(options.language), std::move(samples), options.seed, flag);
    const auto queue = std::make_shared<PartQueue>();
    // Declared after queue, so it is destroyed first, while the queue it refers to still exists.
    const WaiterReset reset{*queue};
    // Dropping the returned task does not stop it. Parts that come before the loop first waits are
    // kept in the queue.
    runSpeak(w, std::move(args), options.cancel, queue);
    // Queued parts go before the outcome: with two parts waiting and an error set, both are
    // yielded and the third pass rethrows.
    for (;;) {
        co_await NextPart{*queue};
        if (!queue->parts.empty()) {
            VoiceAudio part = std::move(queue->parts.front());
            queue->parts.pop_front();
            co_yield part;
            continue;
        }
        // With no part left, NextPart can only have returned because the call finished, so this is
        // the end, failed or normal.
        if (queue->error)
            std::rethrow_exception(queue->error);
        co_return;
    }
}

QCoro::Task<VoiceAudio> ZonosVoiceEngine::speak(QString text, VoiceReference reference, SpeakOptions options)
{
    // Replaces whatever language the caller set; zonosLanguage turns it into "en_us".
    options.language = english;
    QList<float> all;
    auto parts = speakParts(std::move(text), std::move(reference), std::move(options));
    auto it = co_await parts.begin();
    while (it != parts.end()) {
        all.append((*it).samples());
        co_await ++it;
    }
    co_return VoiceAudio(std::move(all), sampleRate);
}

QCoro::Task<> ZonosVoiceEngine::releaseDesign()
{
    co_return;
}

QCoro::Task<> ZonosVoiceEngine::close()
{
    // Taken out before the await, so a call made during closing gets a fresh worker and a second
    // close returns at once.
    const std::shared_ptr<ZonosEngineWorker> old = std::exchange(m_w, nullptr);
    m_loaded = false;
    if (!old)
        co_return;
    auto closing = old->close();
    co_await closing;
}

std::optional<QString> ZonosVoiceEngine::zonosLanguage(const QString &name)
{
    static const QHash<QString, QString> codes = {
        {QStringLiteral("english"), QStringLiteral("en_us")},    {QStringLiteral("en"), QStringLiteral("en_us")},
        {QStringLiteral("auto"), QStringLiteral("en_us")},       {QStringLiteral("french"), QStringLiteral("fr_fr")},
        {QStringLiteral("fr"), QStringLiteral("fr_fr")},         {QStringLiteral("german"), QStringLiteral("de")},
        {QStringLiteral("de"), QStringLiteral("de")},            {QStringLiteral("spanish"), QStringLiteral("es")},
        {QStringLiteral("es"), QStringLiteral("es")},            {QStringLiteral("italian"), QStringLiteral("it")},
        {QStringLiteral("it"), QStringLiteral("it")},            {QStringLiteral("portuguese"), QStringLiteral("pt_br")},
        {QStringLiteral("pt"), QStringLiteral("pt_br")},         {QStringLiteral("russian"), QStringLiteral("ru")},
        {QStringLiteral("ru"), QStringLiteral("ru")},            {QStringLiteral("chinese"), QStringLiteral("zh")},
        {QStringLiteral("zh"), QStringLiteral("zh")},            {QStringLiteral("japanese"), QStringLiteral("ja")},
        {QStringLiteral("ja"), QStringLiteral("ja")},            {QStringLiteral("korean"), QStringLiteral("ko")},
        {QStringLiteral("ko"), QStringLiteral("ko")},
    };
    // Keys must be lower case, as the name is lowered first: "French" becomes "french" and gives
    // "fr_fr", "auto" gives "en_us", and "Dutch" gives none.
    const auto found = codes.constFind(name.toLower());
    if (found == codes.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<> ZonosVoiceEngine::quantizeDecoder(QString source, QString libDir, std::function<void(double)> onProgress,
                                                QString destination)
{
    const auto block = std::make_shared<ProgressBlock>();
    QTimer timer;
    timer.setInterval(250);
    // All done is not finished: the library may still write or fail after
    // its last step, and 1.0 is said once, after success.
    QObject::connect(&timer, &QTimer::timeout, [block, &onProgress] {
        // A total of 0 reports nothing, 50 of 200 reports 0.25, and 200 of 200 stays silent.
        // Holding onProgress by reference works because it lives in this coroutine's frame, which
        // outlasts the timer.
        const std::int64_t total = block->load(1);
        const std::int64_t done = block->load(0);
        if (total > 0 && done < total)
            onProgress(double(done) / double(total));
    });
    timer.start();
    Worker worker(quantizeWorkerName(), quantizeFactory(block, std::move(libDir), std::move(source),
                                                        std::move(destination)));
    auto pending = worker.request(quantizeOp());
    // While this waits, the calling thread's event loop runs on, which is what lets the timer
    // fire.
    const WorkerReply reply = co_await pending;
    timer.stop();
    // The thread ends here; the block outlives it, also when it had to be
    // left running, since the worker's job holds no other reference.
    worker.close();
    // Two ways to fail share one prefix: the worker reports that the request went wrong, or the
    // job ends normally and returns the library's text.
    if (!reply.ok)
        throw VoiceEngineException(quantizeFailed + reply.error);
    if (reply.result.isValid())
        throw VoiceEngineException(quantizeFailed + reply.result.toString());
    onProgress(1.0);
}

} // namespace tolvi::voices
