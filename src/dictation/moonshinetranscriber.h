#pragma once

#include "moonshinebindings.h"
#include "dictation/base/moonshinemodel.h"

#include "common/worker/worker.h"
#include "common/state/broadcast.h"

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tolvi::dictation {

// One event of the transcriber's update stream: an update, or a failure of
// the worker while streaming (never both).
struct MoonshineUpdateEvent
{
    std::optional<MoonshineUpdate> update;
    std::exception_ptr error;
};

// The UI side of the recogniser worker "moonshine", the only thread that
// loads and calls the recogniser library. Requests are matched to their
// replies by id, so several may be outstanding; use from the UI thread only.
class MoonshineTranscriber
{
public:
    // Lets a test put a handler around the worker's own (never used otherwise).
    using HandlerWrap = std::function<std::unique_ptr<WorkerHandler>(std::unique_ptr<WorkerHandler>)>;

    explicit MoonshineTranscriber(HandlerWrap wrap = {});
    ~MoonshineTranscriber();
    MoonshineTranscriber(const MoonshineTranscriber &) = delete;
    MoonshineTranscriber &operator=(const MoonshineTranscriber &) = delete;

    // Starts the worker and loads the model folder; nothing when a worker
    // already exists. Throws MoonshineException, after disposing.
    QCoro::Task<void> load(MoonshineArch arch, QStringList keyterms, QString modelDirectory);
    // Streaming updates (changed lines only) and a copy of each final update.
    data::Broadcast<MoonshineUpdateEvent> &updates() { return m_updates; }

    QCoro::Task<void> startSession();
    // The final update of the stream: every line. The empty final update,
    // without asking the worker, when no session runs.
    QCoro::Task<MoonshineUpdate> stopSession();
    // Sends one batch of 16 kHz samples while a session runs.
    void addAudio(const QList<float> &samples);
    QCoro::Task<void> setKeyterms(QStringList names);
    // Ends the worker, waiting up to closeTimeout for it; requests still
    // pending fail with "Transcriber closed". The transcriber may load again.
    QCoro::Task<void> dispose();

    bool hasWorker() const { return m_worker != nullptr; }
    bool isLoaded() const { return m_loaded; }
    bool isRunning() const { return m_running; }
    // Whether the last dispose had to leave a hung worker thread running.
    bool leftWorkerRunning() const { return m_leftRunning; }

    static constexpr std::chrono::milliseconds closeTimeout{5000};

private:
    using Completion = std::function<void(std::optional<MoonshineUpdate>, std::exception_ptr)>;
    struct RequestAwaiter;

    qint64 send(const QString &operation, QVariantMap arguments, Completion completion);
    QCoro::Task<std::optional<MoonshineUpdate>> request(QString operation, QVariantMap arguments);
    void publish(const QVariant &message);
    void workerFailed(const QString &text);
    void closeWorker();

    HandlerWrap m_wrap;
    std::unique_ptr<Worker> m_worker;
    bool m_loaded = false;
    bool m_running = false;
    bool m_leftRunning = false;
    qint64 m_nextRequestId = 0;
    std::map<qint64, Completion> m_pending;
    data::Broadcast<MoonshineUpdateEvent> m_updates;
};

} // namespace tolvi::dictation

Q_DECLARE_METATYPE(tolvi::dictation::MoonshineUpdate)
