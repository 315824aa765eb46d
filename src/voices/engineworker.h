#pragma once

#include "voiceaudio.h"
#include "voiceengineconfig.h"
#include "workermessage.h"

#include "common/worker/cancelflag.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tolvi {
class Worker;
}

namespace tolvi::voices {

// A message as it rides in the platform worker's QVariant: the items are
// implicitly shared buffers, so wrapping them copies no sample data.
struct WireMessage
{
    Message items;
};

// The text a failed reply carries when its job was cancelled: a NUL and
// "cancelled", which no user-facing sentence can be.
QString cancelledMarker();

// The sentence for calls a worker ended without answering.
QString workerStoppedText();

// The samples of a float buffer item (shared, not copied) or of a byte buffer
// item read as native 32-bit floats (copied once); none for any other item.
std::optional<QList<float>> samplesOf(const MessageItem &item);

// Sends one piece of a running request's audio to the caller.
using PartSender = std::function<void(QList<float> samples)>;

// One request as the worker side sees it: [id, op, args], and where its parts go.
struct WorkerRequest
{
    qint64 id = -1;
    QString operation;
    Message args;
    PartSender sendPart;
};

// The native side of an engine, living inside its worker: made on the first
// request other than "close", used and destroyed on the worker's thread.
class WorkerNative
{
public:
    virtual ~WorkerNative();
    // One operation, "close" included; throws VoiceEngineException (or
    // VoiceEngineCancelled) to fail the request.
    virtual MessageItem run(const WorkerRequest &request) = 0;
};

// Makes the native side from the engine's start configuration, on the
// worker's thread. When it throws, the request fails and the next one tries
// again.
using WorkerEntry = std::function<std::unique_ptr<WorkerNative>(const Message &config)>;

// The caller's side of one engine worker: requests [id, op, args] go to a
// platform worker thread, replies [id, ok, payload] and part messages
// [id, "part", samples] come back on this thread's event loop. Ids count from
// 0 for each worker. UI thread only.
class EngineWorker
{
public:
    virtual ~EngineWorker();
    EngineWorker(const EngineWorker &) = delete;
    EngineWorker &operator=(const EngineWorker &) = delete;

    // Asks the worker to close, waits for the answer (every call sent before
    // it is answered first), then ends the thread, also when the answer is a
    // failure, which is passed on after.
    QCoro::Task<> close();
    // After close: whether the thread was joined (false when it hung and was
    // left running on its own).
    bool joined() const { return m_joined; }
    // Ends the thread without asking, as when an engine goes away: calls not
    // yet answered fail with workerStoppedText(). Waits up to timeout for a
    // running request before leaving the thread on its own.
    void end(std::chrono::milliseconds timeout);

protected:
    using PartHandler = std::function<void(QList<float>)>;
    // name is the thread's ("tolvi-voices"); no library is touched until the
    // first request.
    EngineWorker(QString name, Message config, WorkerEntry entry);

    // Sends the request and waits for its reply's payload. cancel rides with
    // the request, which keeps its integer alive while the worker may read it.
    QCoro::Task<MessageItem> request(QString operation, Message args, std::optional<CancelFlag> cancel,
                                     PartHandler onPart);
    // Called with each successful reply before its call completes.
    virtual void replied(const QString &) {}

private:
    std::unique_ptr<Worker> m_worker;
    bool m_joined = false;
};

// The worker of the local engine ("tolvi-voices"): results that are
// [samples, rate] come back as VoiceAudio.
class LocalEngineWorker : public EngineWorker
{
public:
    struct Result
    {
        std::optional<VoiceAudio> audio;
        // The payload as it came, when it was not audio (absent for
        // "releaseDesign" and "close").
        MessageItem payload;
    };

    LocalEngineWorker(const LocalVoiceEngineConfig &config, WorkerEntry entry);

    QCoro::Task<Result> call(QString operation, Message args, std::optional<CancelFlag> cancel = {});
};

// The worker of the light engine ("tolvi-zonos"): payloads come back as they
// are, parts go to the call's handler, and every successful reply but the one
// to "close" first runs the reply hook.
class ZonosEngineWorker : public EngineWorker
{
public:
    ZonosEngineWorker(const ZonosEngineConfig &config, std::function<void()> replyHook, WorkerEntry entry);

    QCoro::Task<MessageItem> call(QString operation, Message args, std::optional<CancelFlag> cancel = {},
                                  PartHandler onPart = {});

protected:
    void replied(const QString &operation) override;

private:
    std::function<void()> m_replyHook;
};

} // namespace tolvi::voices

Q_DECLARE_METATYPE(tolvi::voices::WireMessage)
