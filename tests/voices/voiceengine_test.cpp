/*
 * Covers the engine-neutral part of speech: audio clips, the cancel flag, engine errors and kinds,
 * library paths and speakInParts. Two fake engines record the options that reach them, one
 * returning a whole clip and the other a sequence, so the tests can see which way speakInParts
 * went and what it passed on. The cancel tests follow one shared integer through copies, through
 * its bare address and across threads.
 */
#include "voices/voiceengine.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolvi::voices;

namespace {

struct SpeakCall
{
    QString text;
    QString language;
    int seed = 0;
    std::optional<VoiceCancel> cancel;
};

class PlainEngine : public VoiceEngine
{
public:
    // Makes speak throw after recording its call, as a model that cannot be loaded would.
    bool fail = false;
    QList<SpeakCall> calls;

    QCoro::Task<VoiceAudio> design(QString, int, QString, QString) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference, SpeakOptions options) override
    {
        calls.append({text, options.language, options.seed, options.cancel});
        if (fail)
            throw VoiceEngineException(QStringLiteral("The voice model could not be loaded."));
        co_return VoiceAudio({0.1f, 0.2f, 0.3f}, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

class PartsEngine : public StreamingVoiceEngine
{
public:
    QList<SpeakCall> calls;

    QCoro::Task<VoiceAudio> design(QString, int, QString, QString) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<VoiceAudio> speak(QString, VoiceReference, SpeakOptions) override
    {
        // Reaching this means the streaming path was missed. The failure is recorded here because
        // the clip returned would otherwise look like a valid answer.
        ADD_FAILURE() << "speakInParts must use speakParts on a streaming engine";
        co_return VoiceAudio({}, 24000);
    }
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference, SpeakOptions options) override
    {
        calls.append({text, options.language, options.seed, options.cancel});
        // Named parts: GCC 12 cannot keep a braced list alive across co_yield.
        const QList<float> first{1.0f};
        const QList<float> second{2.0f, 3.0f};
        co_yield VoiceAudio(first, 24000);
        co_yield VoiceAudio(second, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

// Takes the sequence by value, so it lives in this coroutine's frame until the last part is read.
// An error from the sequence passes on to the caller.
QCoro::Task<QList<VoiceAudio>> collect(QCoro::AsyncGenerator<VoiceAudio> parts)
{
    QList<VoiceAudio> out;
    QCORO_FOREACH(VoiceAudio part, parts) {
        out.append(part);
    }
    co_return out;
}

} // namespace

TEST(VoiceAudio, DurationTruncatesToWholeMicroseconds)
{
    struct Case { qsizetype samples; int rate; qint64 micros; };
    // One sample at 24000 Hz lasts 41.67 microseconds, which is cut to 41 and not rounded to 42.
    const Case cases[] = {{36000, 24000, 1'500'000}, {1, 24000, 41}, {0, 24000, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(VoiceAudio(QList<float>(c.samples), c.rate).duration(), c.micros);
    }
}

TEST(VoiceAudio, KeepsTheListItWasGiven)
{
    const QList<float> samples(1000, 0.5f);
    const VoiceAudio audio(samples, 24000);
    // The same data pointer means the samples are shared with the caller's list, not copied.
    EXPECT_EQ(audio.samples().constData(), samples.constData());
}

TEST(VoiceCancel, MovesOnlyFromGoingToCancelledAndIsSharedByCopies)
{
    // Held in an optional so that this holder can be destroyed while the copy lives on.
    std::optional<VoiceCancel> original(std::in_place);
    const VoiceCancel copy = *original;
    const qint64 address = copy.address();
    EXPECT_NE(address, 0);
    EXPECT_EQ(original->address(), address);
    EXPECT_FALSE(VoiceCancel::isCancelledAt(address));

    // The copy keeps the native integer alive once the first holder is gone.
    original.reset();
    copy.cancel();
    // A second cancel changes nothing: the integer read below is 1, not 2.
    copy.cancel();
    EXPECT_TRUE(copy.isCancelled());
    // The worker's own flag, handed to Worker::post, is the same integer.
    EXPECT_TRUE(copy.flag().isRaised());
    EXPECT_TRUE(VoiceCancel::isCancelledAt(address));
    // Code that has only the address can read the flag as a plain 32-bit integer.
    EXPECT_EQ(*reinterpret_cast<const std::int32_t *>(quintptr(address)), 1);
    // Address 0 stands for no flag and reads as not cancelled, without being dereferenced.
    EXPECT_FALSE(VoiceCancel::isCancelledAt(0));
}

TEST(VoiceCancel, AWorkerThreadSeesTheFlagThroughItsAddress)
{
    const VoiceCancel cancel;
    std::atomic<bool> started{false};
    // The thread gets only the number, which keeps nothing alive. The local cancel must therefore
    // outlive the loop, and the join below sees to that.
    std::thread worker([address = cancel.address(), &started] {
        started = true;
        while (!VoiceCancel::isCancelledAt(address))
            std::this_thread::yield();
    });
    // Waits until the thread is running, so that the cancel comes from outside while it is at
    // work.
    while (!started)
        std::this_thread::yield();
    cancel.cancel();
    worker.join();
    EXPECT_TRUE(cancel.isCancelled());
}

TEST(VoiceEngineException, CancelledIsAnOrdinaryEngineFailure)
{
    const VoiceEngineCancelled cancelled;
    EXPECT_EQ(cancelled.message(), QStringLiteral("Cancelled."));
    EXPECT_EQ(cancelled.toString(), QStringLiteral("VoiceEngineException: Cancelled."));
    EXPECT_THROW(throw VoiceEngineCancelled(), VoiceEngineException);
    // A handler for UserError also catches a cancelled call, so code that treats cancelling
    // differently must catch the narrower type first.
    EXPECT_THROW(throw VoiceEngineCancelled(), tolvi::UserError);
}

TEST(VoiceEngineKind, FindsMembersByWireIdOnly)
{
    EXPECT_EQ(voiceEngineKindById(u"zezuzezo"), VoiceEngineKind::Zezuzezo);
    EXPECT_EQ(info(VoiceEngineKind::Zezuzezo).label, u"Basic voice");
    EXPECT_EQ(voiceEngineKindById(u"elevenlabs"), VoiceEngineKind::Elevenlabs);
    EXPECT_FALSE(info(VoiceEngineKind::Elevenlabs).reads);
    // Ids match exactly, including case: the capital in Qwen is enough to miss. An unknown id
    // gives nullopt, not a default kind.
    for (const char16_t *id : {u"system", u"qwen-light", u"Qwen", u""})
        EXPECT_EQ(voiceEngineKindById(id), std::nullopt);
    EXPECT_EQ(toString(VoiceEngineKind::Qwen), QStringLiteral("VoiceEngineKind.qwen"));
}

TEST(SpeakInParts, ANonStreamingEngineGivesExactlyOnePart)
{
    PlainEngine engine;
    const VoiceCancel cancel;
    // The empty options carry the defaults checked below, English and seed 1. The cancel is a
    // separate argument here, yet must reach the engine inside its options.
    const QList<VoiceAudio> parts = QCoro::waitFor(collect(speakInParts(engine, cancel, QStringLiteral("Hello."), {})));
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].samples(), (QList<float>{0.1f, 0.2f, 0.3f}));
    ASSERT_EQ(engine.calls.size(), 1);
    EXPECT_EQ(engine.calls[0].text, QStringLiteral("Hello."));
    EXPECT_EQ(engine.calls[0].language, QStringLiteral("English"));
    EXPECT_EQ(engine.calls[0].seed, 1);
    EXPECT_EQ(engine.calls[0].cancel, cancel);
}

TEST(SpeakInParts, AFailedSpeakEndsTheSequenceWithoutParts)
{
    PlainEngine engine;
    engine.fail = true;
    QList<VoiceAudio> parts;
    // Caught inside the coroutine: QCoro 0.8's waitFor never returns when the
    // awaited task throws.
    auto run = [&]() -> QCoro::Task<QString> {
        try {
            QCORO_FOREACH(VoiceAudio part, speakInParts(engine, std::nullopt, QStringLiteral("Hi"), {})) {
                parts.append(part);
            }
        } catch (const VoiceEngineException &e) {
            co_return e.message();
        }
        co_return QString();
    };
    // The error leaves the loop before any part arrives, and its message is unchanged.
    EXPECT_EQ(QCoro::waitFor(run()), QStringLiteral("The voice model could not be loaded."));
    EXPECT_TRUE(parts.isEmpty());
}

TEST(SpeakInParts, AStreamingEngineGivesItsOwnPartsInOrder)
{
    PartsEngine engine;
    const QList<VoiceAudio> parts = QCoro::waitFor(collect(speakInParts(engine, std::nullopt, QStringLiteral("Hi"), {})));
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].samples(), QList<float>{1.0f});
    // The second part keeps both its samples, so parts are neither joined nor cut again on the
    // way.
    EXPECT_EQ(parts[1].samples(), (QList<float>{2.0f, 3.0f}));
    ASSERT_EQ(engine.calls.size(), 1);
    EXPECT_EQ(engine.calls[0].seed, 1);
    EXPECT_EQ(engine.calls[0].language, QStringLiteral("English"));
    // With no cancel given, the engine sees none; speakInParts does not make one up.
    EXPECT_FALSE(engine.calls[0].cancel.has_value());
}

TEST(NativeLibPath, EveryLibraryFollowsOneRule)
{
    const QString folder = QStringLiteral("app/lib");
    EXPECT_EQ(nativeLibPath(folder, QStringLiteral("mp3lame")), QStringLiteral("app/lib/libmp3lame.so"));
    EXPECT_EQ(nativeLibPath(folder, QStringLiteral("opus")), QStringLiteral("app/lib/libopus.so"));
    EXPECT_EQ(nativeLibPath(folder, QStringLiteral("tolvi_cancel")), QStringLiteral("app/lib/libtolvi_cancel.so"));
}
