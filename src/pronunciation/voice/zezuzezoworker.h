#pragma once

#include "common/worker/cancelflag.h"
#include "pronunciation/voice/zezuzezoassets.h"
#include "voices/zezuzezovoiceengineport.h"
#include "voices/voicecancel.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tolvi {
class Worker;
}

namespace tolvi::pronunciation {

// The text form of a failure as it crosses from the voice's worker:
// "OrtException: …", "NothingToSay: …", "TooLongToSay: …",
// "VoiceEngineException: …", or the failure's own sentence.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);

// The UI side's handle on one "zezu-zezo" worker: a platform worker thread
// that loads ONNX Runtime, the model session and the pronunciation front end
// once and then reads one request at a time, in arrival order. UI thread only.
//
// Messages are lists of plain values. The start job carries the model and
// data files (moved, never copied), the text tables, the thread count and no
// library path; its answer is ["ready", start-up µs] or ["failed", text].
// A request is [id, text, voice index, cancel flag]; the caller's shared
// flag itself rides along, so a worker that outlives its caller never reads
// freed memory. Replies are [id, "audio", samples, front-end µs, model µs],
// [id, "audio", no samples] (nothing could be read), [id, "cancelled", none]
// or [id, "error", text]; a failure outside a request's guard comes back as
// [error, stack] and ends the worker.
class ZezuZezoWorker : public std::enable_shared_from_this<ZezuZezoWorker>
{
public:
    // Starts a worker and completes once it is ready; throws
    // VoiceEngineException with the worker's failure text when it is not.
    static QCoro::Task<std::shared_ptr<ZezuZezoWorker>> spawn(ZezuZezoAssets assets, int threads);

    ~ZezuZezoWorker();
    ZezuZezoWorker(const ZezuZezoWorker &) = delete;
    ZezuZezoWorker &operator=(const ZezuZezoWorker &) = delete;

    // The samples (possibly none) or VoiceEngineException /
    // VoiceEngineCancelled. `text` is plain and trimmed already.
    QCoro::Task<QList<float>> speak(QString text, ZezuZezoVoice voice, std::optional<voices::VoiceCancel> cancel);
    // The same request with the voice's index as it crosses (0 or 1; the
    // worker refuses others), for tests of that refusal.
    QCoro::Task<QList<float>> speakIndex(QString text, qint64 voiceIndex, std::optional<voices::VoiceCancel> cancel);

    // Ends the worker without waiting for the sentence it is reading (its
    // thread stops before the next one and then ends on its own) and fails
    // every waiting request with "Cancelled.". Later calls do nothing.
    void close();
    bool isClosed() const { return m_closed; }

    // Told once, with the report's text, when the worker ends on a failure
    // that nothing in it handled; every waiting request has failed with
    // "The basic voice stopped: " and the text by then.
    void setStoppedHandler(std::function<void(const QString &)> handler) { m_onStopped = std::move(handler); }

    qint64 startupMicroseconds() const { return m_startupMicroseconds; }
    // The runner's stopwatch totals of the last audio reply.
    qint64 frontendMicroseconds() const { return m_frontendMicroseconds; }
    qint64 modelMicroseconds() const { return m_modelMicroseconds; }
    qsizetype pendingCount() const { return qsizetype(m_pending.size()); }
    // Requests sent so far; the next request's id.
    qint64 sentCount() const { return m_nextId; }

    // Sends a message as it stands, malformed or not: how tests make the
    // worker fail outside a request's guard.
    void sendRaw(QVariantList message);
    // Handles one message from the worker as replies are handled.
    void reply(const QVariantList &message);

    // Worker threads of this kind still running anywhere in the process,
    // closed ones that finish their sentence included.
    static int liveThreads();

private:
    struct Pending;
    ZezuZezoWorker();
    void post(QVariantList message);
    void onWorkerReply(const QVariant &result, bool ok, const QString &error);

    std::unique_ptr<Worker> m_worker;
    CancelFlag m_closing;
    std::map<qint64, std::shared_ptr<Pending>> m_pending;
    qint64 m_nextId = 0;
    bool m_closed = false;
    // How deep the platform worker's callbacks are on the stack: it must not
    // be deleted inside one.
    std::shared_ptr<int> m_depth = std::make_shared<int>(0);
    std::function<void(const QString &)> m_onStopped;
    qint64 m_startupMicroseconds = 0;
    qint64 m_frontendMicroseconds = 0;
    qint64 m_modelMicroseconds = 0;
};

} // namespace tolvi::pronunciation

