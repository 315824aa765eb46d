/*
 * Runs VoiceTakesCubit through batches of voice takes with a recording engine, a fake clock and a
 * seeded random source, so seeds, descriptions and durations can be worked out in advance. Rig
 * connects them: the cubit gets the engine through the studio, each design call is logged and
 * moves the clock, and published states and callback counts collect in the rig. A key has to be
 * entered before make accepts it. Where a test acts in the middle of a batch, a Latch holds the
 * engine inside a take while the test stops, leaves, closes or destroys the cubit, and the started
 * task is awaited afterwards.
 */
#include "voicelib/voicetakescubit.h"

#include "speechfakes.h"

#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "testsupport.h"
#include "voices/elevenlabsvoiceengine.h"
#include "voices/speechmarkup.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;
using tolvi::voicelib::test::Latch;
using tolvi::voicelib::test::ScriptedStudio;

namespace {

// Designs 0.5 s of a tone whose pitch follows the seed; each design takes
// its listed seconds on the fake clock; one call can fail.
class ToneEngine : public voices::VoiceEngine
{
public:
    explicit ToneEngine(FakeClock &clock) : m_clock(clock) {}

    struct Designed
    {
        QString description;
        int seed;
        QString text;
    };
    // A call is logged before the pause and before any failure, so the size counts calls started,
    // not takes finished.
    QList<Designed> designs;
    // Indexed by call over the engine's whole life, not per batch. A call beyond the end of the
    // list takes 1 second.
    QList<double> seconds;
    std::optional<int> failOn; // 0-based call
    // Chooses a std::runtime_error instead of a VoiceEngineException, to reach the cubit's
    // handling of unexpected failures.
    bool plainFailure = false;
    // Not owned. The latch has to outlive a design that waits on it, and null means no waiting.
    Latch *pause = nullptr;
    int releases = 0;

    QCoro::Task<voices::VoiceAudio> design(QString description, int seed, QString text, QString) override
    {
        // Read before the append, so the first call is 0. Keeping it in a local also fixes the
        // index across the suspension below.
        const int call = int(designs.size());
        designs.append({description, seed, text});
        if (pause)
            co_await *pause;
        // The clock moves after the pause and before a failure, so a failing call uses up its time
        // too. An entry of 0.3 advances it by 300000 microseconds.
        m_clock.advance(std::chrono::microseconds(qint64(seconds.value(call, 1.0) * 1e6)));
        // An empty failOn equals no call number, so nothing fails by default.
        if (failOn == call) {
            if (plainFailure)
                throw std::runtime_error("tensor shape mismatch");
            throw voices::VoiceEngineException(u"The voice engine stopped."_s);
        }
        QList<float> samples(12000);
        // Gives 200 to 499 Hz. Seed 601 leaves 1 and sounds at 201 Hz, and the next seed at 202
        // Hz, so neighbouring takes get different audio.
        const double pitch = 200.0 + seed % 300;
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * pitch * double(i) / 24000.0));
        co_return voices::VoiceAudio(samples, 24000);
    }
    QCoro::Task<voices::VoiceAudio> speak(QString, voices::VoiceReference, voices::SpeakOptions) override
    {
        co_return voices::VoiceAudio({}, 24000);
    }
    QCoro::Task<> releaseDesign() override
    {
        ++releases;
        co_return;
    }
    QCoro::Task<> close() override { co_return; }

private:
    FakeClock &m_clock;
};

// Seeds the rig's generator. Tests start a second generator from the same value to replay the
// draws the cubit made.
constexpr quint32 seed = 77;

struct Rig
{
    Rig()
    {
        EXPECT_TRUE(dir.isValid());
        studio.engineHere = &engine;
        cubit = make(&studio);
        subscription = cubit->listen([this](const VoiceTakesState &s) { states.append(s); });
    }

    // Every cubit made here reports to the same counters and draws from the same generator. The
    // callbacks keep a pointer to the rig, so it must stay in place. Passing null gives a cubit
    // without a studio.
    std::unique_ptr<VoiceTakesCubit> make(voices::VoiceStudioPort *with)
    {
        VoiceTakesCubit::Callbacks callbacks;
        callbacks.onBatchStart = [this] { ++starts; };
        callbacks.onBatchEnd = [this] { ++ends; };
        callbacks.onTakesReady = [this](int count) { ready.append(count); };
        return std::make_unique<VoiceTakesCubit>(
            with, prefs, [this](quint32 bound) { return random.bounded(bound); }, clock, callbacks);
    }

    // Reads the file on disk through jq, so it shows what was really written and not what the
    // store holds in memory. The quoted index makes "voiceTakeSeconds.qwen" one key instead of a
    // path. Output is JSON, so text comes back with its quotes.
    QString stored(const QString &key) const
    {
        return tolvi::test::runIn(dir.path(), u"jq"_s, {u"-c"_s, u".[\"%1\"]"_s.arg(key), prefs.path()});
    }

    // Members are built in this order and destroyed in reverse. prefs needs the folder's path,
    // studio needs prefs, and engine keeps a reference to clock, so these must stay ahead of the
    // cubit.
    QTemporaryDir dir;
    FakeClock clock;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    ScriptedStudio studio{prefs};
    ToneEngine engine{clock};
    QRandomGenerator random{seed};
    std::unique_ptr<VoiceTakesCubit> cubit;
    QList<VoiceTakesState> states;
    Subscription subscription;
    int starts = 0;
    int ends = 0;
    QList<int> ready;
};

QList<int> numbers(const QList<VoiceTake> &takes)
{
    QList<int> n;
    for (const VoiceTake &t : takes)
        n.append(t.number);
    return n;
}

} // namespace

TEST(VoiceTakesCubit, ABatchMakesThreeTakesWithNeighbouringSeeds)
{
    Rig rig;
    rig.cubit->enter(u"shelf:new"_s);
    rig.engine.seconds = {0.3, 0.3, 12.6};
    await(rig.cubit->make(u"shelf:new"_s, u"  a warm old man \n"_s, u"qwen"_s));

    QRandomGenerator replay(seed);
    // The batch's first draw, with a bound of 2^30, is the seed of take 1. The other two takes add
    // 1 and 2 to it.
    const int base = int(replay.bounded(1u << 30));
    const VoiceTakesState &s = rig.cubit->state();
    ASSERT_EQ(s.takes.size(), 3);
    EXPECT_EQ(s.description, u"a warm old man"_s);
    EXPECT_EQ(s.making, 0);
    EXPECT_EQ(s.made, 3);
    EXPECT_EQ(s.error, std::nullopt);
    const QString line = voices::designLineFor(u"qwen");
    voices::SpeechStyle style;
    style.g = u"qwen"_s;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.takes[i].number, i + 1);
        EXPECT_EQ(s.takes[i].seed, base + i);
        EXPECT_EQ(s.takes[i].description, u"a warm old man"_s);
        EXPECT_EQ(s.takes[i].line, line);
        EXPECT_EQ(s.takes[i].engine, u"qwen"_s);
        // The take keeps the plain line, while the engine is handed the line with its style
        // markup.
        EXPECT_EQ(rig.engine.designs[i].text, voices::SpeechMarkup::styled(line, style));
        EXPECT_EQ(rig.engine.designs[i].seed, base + i);
        EXPECT_EQ(s.takes[i].audio.samples().size(), 12000);
    }
    EXPECT_LT(base, 1 << 30);
    EXPECT_NE(s.takes[0].audio, s.takes[1].audio); // the pitch follows the seed
    // Each take is published as it is made.
    QList<int> made;
    // Several states can carry the same count, so repeats in a row are folded before comparing.
    for (const VoiceTakesState &state : rig.states)
        if (made.isEmpty() || made.back() != state.made)
            made.append(state.made);
    EXPECT_EQ(made, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(rig.stored(u"voiceTakeSeconds.qwen"_s), u"13"_s);
    EXPECT_EQ(rig.cubit->secondsPerTake(u"qwen"_s), 13);
    EXPECT_EQ(rig.starts, 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_TRUE(rig.ready.isEmpty()); // its screen showed them

    // A second batch continues the count; a short take stores 1.
    rig.engine.seconds = {1, 1, 1, 0.3, 0.3, 0.3};
    // These are calls 3 to 5 of the same engine, so they use the three 0.3 entries. The leading
    // ones only fill the places of the first batch.
    await(rig.cubit->make(u"shelf:new"_s, u"a warm old man"_s, u"qwen"_s));
    EXPECT_EQ(numbers(rig.cubit->state().takes), (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(rig.stored(u"voiceTakeSeconds.qwen"_s), u"1"_s);
}

TEST(VoiceTakesCubit, AnEmptyDescriptionGivesThreeRandomOnes)
{
    Rig rig;
    rig.cubit->enter(u"k"_s);
    await(rig.cubit->make(u"k"_s, u"   "_s, u"qwen"_s));
    QRandomGenerator replay(seed);
    const int base = int(replay.bounded(1u << 30));
    // Shares the generator that has just given the base seed. The cubit draws the seed first and
    // the descriptions after it in take order, so the replay must keep that order.
    const RandomDraw draw = [&](quint32 bound) { return replay.bounded(bound); };
    const VoiceTakesState &s = rig.cubit->state();
    ASSERT_EQ(s.takes.size(), 3);
    // The drawn texts go to the takes only; the description in the state stays empty.
    EXPECT_EQ(s.description, QString());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.takes[i].description, randomVoiceDescription(draw));
        EXPECT_EQ(s.takes[i].seed, base + i);
    }
    EXPECT_NE(s.takes[0].description, s.takes[1].description);
}

TEST(VoiceTakesCubit, MakeOnlyForTheKeyThatHoldsTheTakesAndOneBatchAtATime)
{
    Rig rig;
    rig.cubit->enter(u"a"_s);
    await(rig.cubit->make(u"b"_s, u"x"_s, u"qwen"_s));
    EXPECT_TRUE(rig.engine.designs.isEmpty());

    Latch latch;
    rig.engine.pause = &latch;
    // QCoro tasks start running when called, so this batch is under way before the second make
    // below, which must then do nothing.
    auto running = rig.cubit->make(u"a"_s, u"x"_s, u"qwen"_s);
    await(rig.cubit->make(u"a"_s, u"y"_s, u"qwen"_s));
    rig.cubit->enter(u"b"_s); // another key does not take them over
    EXPECT_TRUE(rig.cubit->shows(u"a"_s));
    latch.open(true);
    await(std::move(running));
    EXPECT_EQ(rig.engine.designs.size(), 3);

    // Without an engine or a studio nothing is made.
    rig.studio.engineHere = nullptr;
    await(rig.cubit->make(u"a"_s, u"x"_s, u"qwen"_s));
    const auto bare = rig.make(nullptr);
    bare->enter(u"a"_s);
    await(bare->make(u"a"_s, u"x"_s, u"qwen"_s));
    EXPECT_EQ(rig.engine.designs.size(), 3);
    // Refused calls do not report a batch start, not even from the second cubit, which shares this
    // counter.
    EXPECT_EQ(rig.starts, 1);
}

TEST(VoiceTakesCubit, StopEndsTheBatchAfterTheCurrentTake)
{
    Rig rig;
    Latch latch;
    rig.engine.pause = &latch;
    rig.cubit->enter(u"k"_s);
    auto running = rig.cubit->make(u"k"_s, u"x"_s, u"qwen"_s);
    // Only raises a flag. The take in progress is finished and kept, so the batch ends with 1 take
    // of 3.
    rig.cubit->stop();
    EXPECT_TRUE(rig.cubit->state().stopping);
    latch.open(true);
    await(std::move(running));
    const VoiceTakesState &s = rig.cubit->state();
    EXPECT_EQ(s.takes.size(), 1);
    EXPECT_EQ(s.made, 1);
    EXPECT_EQ(s.making, 0);
    EXPECT_FALSE(s.stopping);
    EXPECT_EQ(rig.ends, 1);
}

TEST(VoiceTakesCubit, AFailingTakeEndsTheBatchWithItsMessage)
{
    struct Case
    {
        const char *name;
        bool plain;
        QString error;
    };
    const Case cases[] = {
        {"the engine's sentence", false, u"The voice engine stopped."_s},
        {"any other failure", true, u"The takes couldn’t be made. (tensor shape mismatch)"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Call 1 is the second take, so the first one is already made and must survive the
        // failure.
        rig.engine.failOn = 1;
        rig.engine.plainFailure = c.plain;
        rig.cubit->enter(u"k"_s);
        await(rig.cubit->make(u"k"_s, u"x"_s, u"qwen"_s));
        const VoiceTakesState &s = rig.cubit->state();
        EXPECT_EQ(numbers(s.takes), QList<int>{1});
        EXPECT_EQ(s.made, 1);
        EXPECT_EQ(s.making, 0);
        // An engine's own message is shown unchanged. Any other exception gets a general sentence
        // with its text in brackets.
        EXPECT_EQ(s.error.value_or(QString()).toStdString(), c.error.toStdString());
        EXPECT_EQ(rig.starts, 1);
        EXPECT_EQ(rig.ends, 1);

        rig.engine.failOn.reset();
        auto next = rig.cubit->make(u"k"_s, u"x"_s, u"qwen"_s);
        // The old error goes as soon as the new batch starts, not when it ends.
        EXPECT_EQ(rig.cubit->state().error, std::nullopt);
        await(std::move(next));
        // The failed take used up no number: the new batch goes on with 2.
        EXPECT_EQ(numbers(rig.cubit->state().takes), (QList<int>{1, 2, 3, 4}));
    }
}

TEST(VoiceTakesCubit, LeavingAndComingBack)
{
    Rig rig;
    Latch latch;
    rig.engine.pause = &latch;
    rig.cubit->enter(u"k"_s);
    auto running = rig.cubit->make(u"k"_s, u"x"_s, u"qwen"_s);
    rig.cubit->leave(u"other"_s); // no effect
    rig.cubit->leave(u"k"_s);
    // Returning during the batch finds it still running; the short absence neither ended it nor
    // dropped its takes.
    rig.cubit->enter(u"k"_s);
    latch.open();
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return rig.cubit->state().made == 1; }));
    rig.cubit->leave(u"k"_s); // while the batch runs on
    latch.open(true);
    await(std::move(running));
    EXPECT_EQ(rig.cubit->state().takes.size(), 3);
    // Called once, as the batch ended with its screen away. The count of 3 includes the take
    // finished before the screen was left.
    EXPECT_EQ(rig.ready, QList<int>{3});
    EXPECT_EQ(VoiceTakesCubit::readyNotice(3), u"3 takes are ready on the voice’s screen."_s);
    EXPECT_EQ(VoiceTakesCubit::readyNotice(1), u"A take is ready on the voice’s screen."_s);
    EXPECT_EQ(rig.engine.releases, 0);

    // Back and away again after the batch: the takes go, the model is freed.
    rig.cubit->enter(u"k"_s);
    EXPECT_EQ(rig.cubit->state().takes.size(), 3);
    rig.cubit->leave(u"k"_s);
    // leave returns before the model is released, so the release has to be waited for.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return rig.engine.releases == 1; }));
    EXPECT_EQ(rig.cubit->state(), VoiceTakesState{});
    rig.cubit->enter(u"elsewhere"_s);
    EXPECT_EQ(rig.cubit->state().takesKey, u"elsewhere"_s);
    EXPECT_TRUE(rig.cubit->state().takes.isEmpty());
}

TEST(VoiceTakesCubit, ClosingMidBatchPublishesNothingAndEndsTheBatch)
{
    Rig rig;
    Latch latch;
    rig.engine.pause = &latch;
    rig.cubit->enter(u"k"_s);
    rig.cubit->describe(u"k"_s, u"typed"_s);
    EXPECT_EQ(rig.cubit->state().description, u"typed"_s);
    auto running = rig.cubit->make(u"k"_s, u"x"_s, u"qwen"_s);
    // Taken after make has published its starting states, so any later growth would come from the
    // closed cubit.
    const qsizetype before = rig.states.size();
    rig.cubit->close();
    latch.open(true);
    await(std::move(running));
    EXPECT_EQ(rig.states.size(), before);
    EXPECT_EQ(rig.engine.designs.size(), 1);
    EXPECT_EQ(rig.starts, 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_TRUE(rig.ready.isEmpty());

    // Destroyed mid-batch: the end is still called.
    Rig gone;
    gone.engine.pause = &latch;
    gone.cubit->enter(u"k"_s);
    auto orphan = gone.cubit->make(u"k"_s, u"x"_s, u"qwen"_s);
    gone.cubit.reset();
    latch.open(true);
    // The task belongs to the test, so it can be awaited after its cubit has been destroyed.
    await(std::move(orphan));
    EXPECT_EQ(gone.starts, 1);
    EXPECT_EQ(gone.ends, 1);
}

TEST(VoiceTakesCubit, TheMakerChoiceAndSecondsOfTheWrongTypeReadAsAbsent)
{
    Rig rig;
    EXPECT_EQ(rig.cubit->madeWith(), std::nullopt);
    await(rig.cubit->setMadeWith(u"elevenlabs"_s));
    EXPECT_EQ(rig.stored(u"voiceMadeWith"_s), u"\"elevenlabs\""_s);
    EXPECT_EQ(rig.cubit->madeWith(), u"elevenlabs"_s);

    rig.prefs.setValue(u"voiceMadeWith"_s, json::Value(qint64(3)));
    // A number as the maker, text as seconds and a fractional 2.5 all read as absent, just like
    // the voxcpm entry, which was not set here.
    rig.prefs.setValue(u"voiceTakeSeconds.qwen"_s, json::Value(u"12"_s));
    rig.prefs.setValue(u"voiceTakeSeconds.zonos"_s, json::Value(2.5));
    EXPECT_EQ(rig.cubit->madeWith(), std::nullopt);
    EXPECT_EQ(rig.cubit->secondsPerTake(u"qwen"_s), std::nullopt);
    EXPECT_EQ(rig.cubit->secondsPerTake(u"zonos"_s), std::nullopt);
    EXPECT_EQ(rig.cubit->secondsPerTake(u"voxcpm"_s), std::nullopt);
}
