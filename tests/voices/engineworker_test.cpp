#include "voices/engineworker.h"
#include "voices/localvoiceengine.h"
#include "voices/voiceengine.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <semaphore>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

// Shared with the worker side, which may outlive a test when it is left
// running on its own.
struct Script
{
    std::binary_semaphore started{0};
    std::binary_semaphore release{0};
    std::atomic<int> made{0};
    std::atomic<int> closed{0};
};

// A worker side whose operations script replies: "id" answers its request id,
// "audio" a 48,000-byte buffer at 24000 Hz, "marker" and "plain" fail as
// cancelled and with the text "cancelled", "parts" sends n parts of k samples
// (args n) before its reply, "block" waits for the test.
class ScriptNative : public WorkerNative
{
public:
    explicit ScriptNative(std::shared_ptr<Script> script) : m_script(std::move(script)) { ++m_script->made; }

    MessageItem run(const WorkerRequest &r) override
    {
        if (r.operation == u"id")
            return r.id;
        if (r.operation == u"audio")
            return Message{QByteArray(48000, '\0'), qint64(24000)};
        if (r.operation == u"marker")
            throw VoiceEngineCancelled();
        if (r.operation == u"plain")
            throw VoiceEngineException(u"cancelled"_s);
        if (r.operation == u"parts") {
            const qint64 n = *r.args.at(0).get<qint64>();
            for (qint64 k = 1; k <= n; ++k)
                r.sendPart(QList<float>(int(k), float(k)));
            return n;
        }
        if (r.operation == u"block") {
            m_script->started.release();
            m_script->release.acquire();
            return Absent{};
        }
        if (r.operation == u"close") {
            ++m_script->closed;
            return Absent{};
        }
        if (r.operation == u"releaseDesign")
            return Absent{};
        throw VoiceEngineException(u"unknown op "_s + r.operation);
    }

private:
    std::shared_ptr<Script> m_script;
};

WorkerEntry scripted(std::shared_ptr<Script> script)
{
    return [script](const Message &) { return std::make_unique<ScriptNative>(script); };
}

ZonosEngineConfig zonosConfig()
{
    return {u"/lib"_s, u"/b"_s, u"/d"_s, std::nullopt, 2, 4, true, 1.0, 1, 15};
}

// "ok", or what the call failed with: "<cancelled> " and the message for
// VoiceEngineCancelled, otherwise the message alone. (waitFor itself never
// returns from a task that throws.)
template<typename T>
QCoro::Task<QString> outcomeOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
        co_return u"ok"_s;
    } catch (const VoiceEngineCancelled &e) {
        co_return u"<cancelled> "_s + e.message();
    } catch (const VoiceEngineException &e) {
        co_return e.message();
    }
}

qint64 idOf(const MessageItem &item)
{
    return item.get<qint64>() ? *item.get<qint64>() : -1;
}

TEST(EngineWorker, IdsCountFromZeroForEachWorker)
{
    auto script = std::make_shared<Script>();
    LocalEngineWorker first(LocalVoiceEngineConfig{u"/lib"_s, u"/c"_s, {}, {}}, scripted(script));
    ZonosEngineWorker second(zonosConfig(), {}, scripted(script));
    EXPECT_EQ(idOf(QCoro::waitFor(first.call(u"id"_s, {})).payload), 0);
    EXPECT_EQ(idOf(QCoro::waitFor(first.call(u"id"_s, {})).payload), 1);
    EXPECT_EQ(idOf(QCoro::waitFor(second.call(u"id"_s, {}))), 0);
    EXPECT_EQ(idOf(QCoro::waitFor(first.call(u"id"_s, {})).payload), 2);
    // A failed call takes its id too.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(second.call(u"nothing"_s, {}))), u"unknown op nothing"_s);
    EXPECT_EQ(idOf(QCoro::waitFor(second.call(u"id"_s, {}))), 2);
    QCoro::waitFor(first.close());
    QCoro::waitFor(second.close());
    EXPECT_EQ(script->made, 2);
}

TEST(EngineWorker, RepliesBecomeResultsAudioAndFailures)
{
    auto script = std::make_shared<Script>();
    LocalEngineWorker w(LocalVoiceEngineConfig{u"/lib"_s, u"/c"_s, {}, {}}, scripted(script));

    const LocalEngineWorker::Result audio = QCoro::waitFor(w.call(u"audio"_s, {}));
    ASSERT_TRUE(audio.audio);
    EXPECT_EQ(audio.audio->samples().size(), 12000);
    EXPECT_EQ(audio.audio->sampleRate(), 24000);

    const LocalEngineWorker::Result released = QCoro::waitFor(w.call(u"releaseDesign"_s, {}));
    EXPECT_FALSE(released.audio);
    EXPECT_TRUE(released.payload.isAbsent());

    // The marker is a cancel; the bare word is an ordinary message.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(w.call(u"marker"_s, {}))), u"<cancelled> Cancelled."_s);
    EXPECT_EQ(QCoro::waitFor(outcomeOf(w.call(u"plain"_s, {}))), u"cancelled"_s);

    // The worker goes on after failures, and "close" answers absent.
    EXPECT_TRUE(QCoro::waitFor(w.call(u"audio"_s, {})).audio);
    QCoro::waitFor(w.close());
    EXPECT_EQ(script->closed, 1);
    EXPECT_TRUE(w.joined());
}

TEST(EngineWorker, PartsGoToTheirHandlerBeforeTheReplyAndNeverSettleACall)
{
    auto script = std::make_shared<Script>();
    int hooks = 0;
    ZonosEngineWorker w(zonosConfig(), [&] { ++hooks; }, scripted(script));

    // Without a handler the parts are dropped, and the reply still settles it.
    EXPECT_EQ(idOf(QCoro::waitFor(w.call(u"parts"_s, {qint64(3)}))), 3);
    EXPECT_EQ(hooks, 1);

    QList<QList<float>> parts;
    auto withHandler = [&]() -> QCoro::Task<qint64> {
        auto call = w.call(u"parts"_s, {qint64(3)}, std::nullopt, [&](QList<float> p) { parts.append(p); });
        const MessageItem result = co_await call;
        // Every part arrived before the reply.
        EXPECT_EQ(parts.size(), 3);
        co_return idOf(result);
    };
    EXPECT_EQ(QCoro::waitFor(withHandler()), 3);
    ASSERT_EQ(parts.size(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(parts[k], QList<float>(k + 1, float(k + 1)));
    EXPECT_EQ(hooks, 2);

    // Failures and "close" leave the hook alone.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(w.call(u"marker"_s, {}))), u"<cancelled> Cancelled."_s);
    QCoro::waitFor(w.close());
    EXPECT_EQ(hooks, 2);
}

TEST(EngineWorker, CallsSentBeforeCloseAreAnsweredFirst)
{
    auto script = std::make_shared<Script>();
    LocalEngineWorker w(LocalVoiceEngineConfig{u"/lib"_s, u"/c"_s, {}, {}}, scripted(script));
    QStringList order;
    auto track = [&](QString name, QCoro::Task<LocalEngineWorker::Result> call) -> QCoro::Task<> {
        co_await std::move(call);
        order.append(name);
    };
    auto a = track(u"a"_s, w.call(u"audio"_s, {}));
    auto b = track(u"b"_s, w.call(u"id"_s, {}));
    auto closing = [&]() -> QCoro::Task<> {
        auto c = w.close();
        co_await c;
        order.append(u"close"_s);
    };
    QCoro::waitFor(closing());
    QCoro::waitFor(std::move(a));
    QCoro::waitFor(std::move(b));
    EXPECT_EQ(order, (QStringList{u"a"_s, u"b"_s, u"close"_s}));
    // A worker closed before any request never made its native side.
    LocalEngineWorker idle(LocalVoiceEngineConfig{u"/lib"_s, u"/c"_s, {}, {}}, scripted(script));
    QCoro::waitFor(idle.close());
    EXPECT_EQ(script->made, 1);
}

TEST(EngineWorker, AWorkerThatEndsWithoutReplyingFailsItsPendingCalls)
{
    auto script = std::make_shared<Script>();
    auto w = std::make_unique<LocalEngineWorker>(LocalVoiceEngineConfig{u"/lib"_s, u"/c"_s, {}, {}},
                                                 scripted(script));
    auto blocked = outcomeOf(w->call(u"block"_s, {}));
    auto queued = outcomeOf(w->call(u"id"_s, {}));
    script->started.acquire();
    w->end(std::chrono::milliseconds(50));
    EXPECT_FALSE(w->joined());
    EXPECT_EQ(QCoro::waitFor(std::move(blocked)), u"The voice engine stopped unexpectedly."_s);
    EXPECT_EQ(QCoro::waitFor(std::move(queued)), u"The voice engine stopped unexpectedly."_s);
    // The thread left on its own finishes when its job does.
    script->release.release();
}

TEST(LocalVoiceEngine, ReleaseDesignWithoutAWorkerStartsNone)
{
    auto script = std::make_shared<Script>();
    LocalVoiceEngine engine(LocalVoiceEngineConfig{u"/lib"_s, u"/c"_s, {}, {}}, scripted(script));
    QCoro::waitFor(engine.releaseDesign());
    EXPECT_FALSE(engine.hasWorker());
    QCoro::waitFor(engine.close());
    EXPECT_FALSE(engine.hasWorker());
    EXPECT_EQ(script->made, 0);
}

} // namespace
