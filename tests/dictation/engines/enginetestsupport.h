#pragma once

// Shared by the engine tests: model folders of the exact sizes, a scripted
// recogniser worker side that speaks the worker's own messages, a microphone
// double and waiting on the event loop.

#include "dictation/dictationengine.h"
#include "dictation/micsource.h"
#include "dictation/moonshinebindings.h"
#include "dictation/moonshinetranscriber.h"
#include "dictation/voicemodelsrepository.h"

#include "common/errors.h"
#include "common/worker/worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tolvi::dictation::enginetest {

using namespace Qt::StringLiterals;

// Every listed file at its size, sparse, so the large model costs nothing.
inline void installModel(const QString &dir, const MoonshineModel &model)
{
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const MoonshineModelFile &f : model.files) {
        QFile file(dir + u'/' + f.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(f.bytes));
    }
}

inline bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

inline MoonshineLine line(qint64 id, QString text, bool complete = false)
{
    return MoonshineLine{id, std::move(text), 0, 0, complete};
}

// What the scripted recogniser answers: each audio message takes the next
// streaming update (none once they run out) and the stop request answers
// the final lines. Shared with the worker thread.
struct Script
{
    QMutex mutex;
    QList<QList<MoonshineLine>> streaming;
    QList<MoonshineLine> finalLines;
    QString loadFailure;
    // How long a load takes on the worker (an unload can then race it).
    std::atomic<int> loadMs = 0;
    QString audioFailure;
    QStringList operations;
    QList<QStringList> keyterms;
    std::atomic<int> audioMessages = 0;
    std::atomic<int> workers = 0;
    std::atomic<int> workersAlive = 0;

    void push(QList<MoonshineLine> lines)
    {
        QMutexLocker lock(&mutex);
        streaming.append(std::move(lines));
    }
    QStringList ops()
    {
        QMutexLocker lock(&mutex);
        return operations;
    }
};

class ScriptedSide : public WorkerHandler
{
public:
    explicit ScriptedSide(std::shared_ptr<Script> script) : m_script(std::move(script)) { ++m_script->workersAlive; }
    ~ScriptedSide() override { --m_script->workersAlive; }

    QVariant handle(const WorkerJob &job) override
    {
        if (job.operation == u"load" && m_script->loadMs > 0)
            QThread::msleep(m_script->loadMs);
        QMutexLocker lock(&m_script->mutex);
        m_script->operations.append(job.operation);
        if (job.operation == u"load") {
            if (!m_script->loadFailure.isEmpty())
                return QVariantMap{{u"failure"_s, m_script->loadFailure}};
            return QVariantMap{{u"ms"_s, 0}};
        }
        if (job.operation == u"keyterms")
            m_script->keyterms.append(job.arguments.value(u"names"_s).toStringList());
        if (job.operation == u"stop") {
            const MoonshineUpdate update{m_script->finalLines, true};
            m_script->finalLines.clear();
            job.send(QVariant::fromValue(update));
            return QVariantMap{{u"update"_s, QVariant::fromValue(update)}};
        }
        if (job.operation == u"audio") {
            QVariant answer;
            if (!m_script->audioFailure.isEmpty()) {
                answer = QVariantMap{{u"failure"_s, std::exchange(m_script->audioFailure, {})}};
            } else if (!m_script->streaming.isEmpty()) {
                const QList<MoonshineLine> lines = m_script->streaming.takeFirst();
                if (!lines.isEmpty())
                    job.send(QVariant::fromValue(MoonshineUpdate{lines, false}));
            }
            ++m_script->audioMessages;
            return answer;
        }
        return {};
    }

private:
    std::shared_ptr<Script> m_script;
};

inline MoonshineTranscriber::HandlerWrap scripted(const std::shared_ptr<Script> &script)
{
    return [script](std::unique_ptr<WorkerHandler>) -> std::unique_ptr<WorkerHandler> {
        ++script->workers;
        return std::make_unique<ScriptedSide>(script);
    };
}

// A microphone whose every read gives a batch of 160 zeros (a live device in
// silence) until it is told to go quiet; starting may fail.
struct MicState
{
    bool delivering = true;
    QString startFailure;
    int starts = 0;
    int stops = 0;
    int reads = 0;
};

class FakeMic : public MicSource
{
public:
    explicit FakeMic(std::shared_ptr<MicState> state) : m_state(std::move(state)) {}
    void start(int) override
    {
        ++m_state->starts;
        if (!m_state->startFailure.isEmpty())
            throw UserError(m_state->startFailure);
    }
    QList<float> read() override
    {
        ++m_state->reads;
        return m_state->delivering ? QList<float>(160, 0.0f) : QList<float>{};
    }
    void stop() override { ++m_state->stops; }

private:
    std::shared_ptr<MicState> m_state;
};

// Everything an engine put on its streams, in order.
struct Recorded
{
    QList<DictationSegment> segments;
    QStringList errors;
    QList<EngineState> states;
    Subscription s1, s2;

    explicit Recorded(DictationEngine &engine)
    {
        s1 = engine.segments().listen([this](const SegmentEvent &e) {
            if (e.segment) {
                segments.append(*e.segment);
                return;
            }
            try {
                std::rethrow_exception(e.error);
            } catch (const DictationException &x) {
                errors.append(x.message());
            } catch (...) {
                errors.append(u"(not a DictationException)"_s);
            }
        });
        s2 = engine.states().listen([this](EngineState s) { states.append(s); });
    }
    QStringList texts() const
    {
        QStringList out;
        for (const DictationSegment &s : segments)
            out << toString(s);
        return out;
    }
};

} // namespace tolvi::dictation::enginetest
