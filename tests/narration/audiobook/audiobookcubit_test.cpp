/*
 * Drives narration::AudiobookCubit from start() to its outcome against a tone engine, scripted
 * stored takes and a fake clock. The fixture's listener records each published state together with
 * the clock's reading, and the tests read messages, counts and waits from those two parallel
 * lists. runUntil turns the event loop and advances the fake clock, so waits of several minutes
 * pass quickly. Hooks that run on a state or on a turn of the loop stop, close or destroy the
 * cubit at a chosen point. The time functions are checked on their own, without the fixture.
 */
#include "audiobookfixture.h"
#include "narrationproject.h"

#include "narration/audiobookcubit.h"

#include "common/preferences/preferencesstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using narration::AudiobookCubit;
using narration::AudiobookFormat;
using narration::AudiobookLayout;
using narration::AudiobookState;
using test::await;

namespace {

// A studio with a speak pack, the native folder and the tone engine.
class ReadingStudio : public doubles::FakeVoiceStudio
{
public:
    using FakeVoiceStudio::FakeVoiceStudio;
    // Lives in the studio and is handed out by pointer, so a test can read its call count or make
    // it fail while the cubit is using it.
    test::VoiceToneEngine tones;
    bool hasPack = true;
    voices::VoiceEngine *engine() override { return &tones; }
    std::optional<voices::VoicePack> speakPack() const override
    {
        return hasPack ? std::optional(voices::VoicePack::Natural) : std::nullopt;
    }
};

// Members are initialised in the order of their declaration: preferences, studio and stored must
// stay above the cubit, which is given pointers or callbacks to them. Destruction runs the other
// way round, so the cubit goes before the studio and its engine.
class Audiobook : public test::LanternProject
{
protected:
    void SetUp() override
    {
        test::LanternProject::SetUp();
        studio.nativeFolder = dir.filePath(u"lib"_s);
        chosen = dir.filePath(u"Books"_s);
        ASSERT_TRUE(QDir().mkpath(chosen));
        subscription = cubit->listen([this](const AudiobookState &s) {
            states.append(s);
            at.append(clock.monotonicMicros());
            // Runs after the state is recorded. A hook that calls stop() makes the cubit publish
            // again from inside this call, and recording first keeps the list in the order of
            // publishing.
            if (onState)
                onState(s);
        });
    }

    void TearDown() override
    {
        // A test may have destroyed the cubit itself, which leaves the pointer null here.
        if (cubit)
            cubit->close();
    }

    // Runs the event loop, moving the fake clock on, until done holds.
    bool runUntil(const std::function<bool()> &done, std::chrono::microseconds step = 100ms)
    {
        // The limit is in real time, because the fake clock races ahead: at 100 ms a turn, a wait
        // of 300 s takes 3000 turns. After a real minute the result is false and the caller's
        // assertion fails instead of the test hanging.
        QElapsedTimer real;
        real.start();
        while (!done()) {
            if (real.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(step);
        }
        return true;
    }

    void render(AudiobookFormat format = AudiobookFormat::flac, AudiobookLayout layout = AudiobookLayout::perChapter,
                std::function<void()> each = {})
    {
        bool finished = false;
        // The lambda captures nothing and takes all it needs as parameters. Parameters are copied
        // into the coroutine's frame, while captures would die with this temporary lambda at the
        // first suspension.
        [](AudiobookCubit *c, QString folder, AudiobookFormat f, AudiobookLayout l, bool *flag) -> QCoro::Task<void> {
            auto starting = c->start(folder, f, l);
            co_await starting;
            *flag = true;
        }(cubit.get(), chosen, format, layout, &finished);
        // A failed ASSERT returns from render() only, not from the test that called it. The hook
        // each runs once per turn, before finished is looked at, so it also runs on the last turn.
        ASSERT_TRUE(runUntil([&] {
            if (each)
                each();
            return finished;
        }));
    }

    // The states of one kind, by their message.
    QList<AudiobookState> waitingStates() const
    {
        QList<AudiobookState> out;
        for (const AudiobookState &s : states)
            if (s.message && s.message->startsWith(u"Making the audio"_s))
                out.append(s);
        return out;
    }

    qsizetype firstRendering() const
    {
        // A running state counts as rendering when its message belongs neither to the wait nor to
        // getting ready, and when nothing was counted as done at its start. The message must be
        // present, but it may be empty.
        for (qsizetype i = 0; i < states.size(); ++i)
            if (states[i].running && states[i].doneAtStart == 0 && states[i].message &&
                !states[i].message->startsWith(u"Making"_s) && !states[i].message->startsWith(u"Getting"_s))
                return i;
        return -1;
    }

    test::BuiltinsHere builtins{true};
    data::PreferencesStore preferences{dir.filePath(u"prefs.json"_s)};
    ReadingStudio studio{preferences};
    std::shared_ptr<test::StoredLines> stored;
    double speed = 1.0;
    // Both callbacks read the fixture's members when they are called, so a test can swap stored or
    // set speed after the cubit has been built.
    std::unique_ptr<AudiobookCubit> cubit = std::make_unique<AudiobookCubit>(
        &libraries, [this]() -> std::shared_ptr<narration::PrerenderedForAudiobook> { return stored; }, session,
        [this] {
            data::AppSettings s;
            s.playbackSpeed = speed;
            return s;
        },
        &studio, &clock);
    QString chosen;
    QList<AudiobookState> states;
    // The clock's reading for the state at the same index in states. Clear both lists together
    // wherever a test compares them.
    QList<qint64> at;
    std::function<void(const AudiobookState &)> onState;
    // Declared last and so destroyed first: the listener writes to the members above and must not
    // outlive them.
    Subscription subscription;
};

// The cases take away the studio, its native folder, the pack and the narrator in turn, and expect
// the sentence for each. In the last two the built-in voices are absent, so only the session
// differs: the closed one yields no narrator, the open project brings its own and nothing stands
// in the way.
TEST_F(Audiobook, WhyNotInItsOrder)
{
    EXPECT_EQ(cubit->whyNot(AudiobookFormat::mp3), std::nullopt);
    EXPECT_EQ(cubit->whyNot(AudiobookFormat::opus), std::nullopt); // the codecs are linked in
    EXPECT_EQ(cubit->whyNot(AudiobookFormat::flac), std::nullopt);

    data::ProjectSession closed{projects, {}, clock};
    struct Case
    {
        const char *what;
        voices::VoiceStudioPort *studio;
        bool folder;
        bool pack;
        bool builtinsHere;
        data::ProjectSession *session;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"no studio", nullptr, true, true, true, &session,
         u"Audiobooks need an engine that reads in a voice of your own, which this version of Tolvi lacks."_s},
        {"no native folder", &studio, false, true, true, &session,
         u"Audiobooks need an engine that reads in a voice of your own, which this version of Tolvi lacks."_s},
        {"no engine", &studio, true, false, true, &session,
         u"Download a voice engine first, in Settings ▸ Speech ▸ Voice engines."_s},
        {"no narrator", &studio, true, true, false, &closed, u"Choose the narrator’s voice first."_s},
        {"a stored narrator", &studio, true, true, false, &session, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The studio is shared by all cases, so each case sets both switches afresh and inherits
        // nothing from the one before.
        studio.nativeFolder = c.folder ? std::optional(dir.filePath(u"lib"_s)) : std::nullopt;
        studio.hasPack = c.pack;
        test::BuiltinsHere here(c.builtinsHere);
        // Studio and session are constructor arguments, hence a cubit of its own for each case.
        AudiobookCubit other(&libraries, {}, *c.session, {}, c.studio, &clock);
        EXPECT_EQ(other.whyNot(AudiobookFormat::flac), c.expected);
        // A refusal is published as the outcome and starts nothing.
        if (c.expected) {
            await(other.start(chosen, AudiobookFormat::flac, AudiobookLayout::single));
            EXPECT_EQ(other.state().error, c.expected);
            EXPECT_FALSE(other.state().running);
        }
    }
}

TEST_F(Audiobook, RendersFromGettingReadyToFinishedOnce)
{
    speed = 1.0;
    bool second = false;
    // The coroutine runs at once up to its first suspension, so the getting-ready state is already
    // there below although the event loop has not turned and the clock has not moved. The flag
    // second is set when this start ends; render() makes the competing one.
    [](AudiobookCubit *c, QString folder, bool *flag) -> QCoro::Task<void> {
        auto starting = c->start(folder, AudiobookFormat::flac, AudiobookLayout::perChapter);
        co_await starting;
        *flag = true;
    }(cubit.get(), chosen, &second);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first().message, u"Getting the book ready…"_s);
    EXPECT_TRUE(states.first().running);
    EXPECT_EQ(states.first().started, clock.monotonicMicros());
    // The second start finds the first running and returns.
    render();
    ASSERT_TRUE(runUntil([&] { return second; }));

    ASSERT_FALSE(states.last().running);
    ASSERT_TRUE(states.last().result.has_value()) << states.last().error.value_or(u"-"_s).toStdString();
    const narration::AudiobookResult result = *states.last().result;
    EXPECT_EQ(result.folder, chosen + u"/The Lantern Road (audiobook)"_s);
    EXPECT_EQ(QFileInfo(result.files.first()).fileName(), u"00 The Lantern Road.flac"_s);
    EXPECT_EQ(QDir(chosen).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{u"The Lantern Road (audiobook)"_s});
    // One render: each line spoken once.
    int lines = 0;
    // The largest total seen is the plan's line count, so the test need not know how many lines
    // the fixture project has. A second render would have doubled the engine's calls.
    for (const AudiobookState &s : states)
        lines = std::max(lines, s.total);
    EXPECT_EQ(studio.tones.calls, lines);

    // No view: no wait, rendering follows getting ready; the last rendering
    // state has "" and all lines done.
    EXPECT_TRUE(waitingStates().isEmpty());
    // Index 0 is the getting-ready state, so rendering at index 1 means that nothing was published
    // in between.
    EXPECT_EQ(firstRendering(), 1);
    // The very last state is the outcome, so the last one of the rendering sits just before it.
    const AudiobookState &last = states.at(states.size() - 2);
    // An absent message would not equal an empty string, so this also checks that the message is
    // set.
    EXPECT_EQ(last.message, QString());
    EXPECT_EQ(last.done, lines);
    EXPECT_EQ(last.total, lines);

    cubit->dismiss();
    EXPECT_EQ(cubit->state(), AudiobookState{});
}

TEST_F(Audiobook, WaitsForStoredTakesThenRendersTheRest)
{
    struct Case
    {
        const char *what;
        bool running;
        bool problem;
        QList<int> answers; // what missing() gives at the start and each poll
        qint64 lowSeconds;  // the wait's length on the clock
        qint64 highSeconds;
    };
    // The first 5 answers the question at the start, the other 150 answer polls, and the 0 comes
    // at poll 151. At two seconds a poll that is 302 s, within the bounds below and far beyond the
    // 120 s after which a pass with a problem is given up.
    QList<int> working(151, 5);
    working.append(0);
    const Case cases[] = {
        // No progress and no pass: three polls.
        {"stalled", false, false, {5}, 6, 7},
        // A pass that fails: 120 s after its last progress (at the first poll).
        {"problem", true, true, {5, 4}, 122, 126},
        // A pass that works without a problem is waited for.
        {"working", true, false, working, 300, 306},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        states.clear();
        at.clear();
        // A fresh store for each case: takes kept by the previous render would be found again, and
        // nothing would be left to speak and keep.
        stored = std::make_shared<test::StoredLines>();
        stored->running = c.running;
        stored->problem = c.problem;
        stored->missingAnswers = c.answers;
        qint64 wantedOff = 0;
        // Letting go of the wanted takes marks the end of the wait, so the clock is read at that
        // moment.
        stored->onWant = [&](bool on) {
            if (!on)
                wantedOff = clock.monotonicMicros();
        };
        render();
        ASSERT_TRUE(states.last().result.has_value()) << states.last().error.value_or(u"-"_s).toStdString();
        const QList<AudiobookState> waiting = waitingStates();
        ASSERT_FALSE(waiting.isEmpty());
        const AudiobookState &w = waiting.first();
        EXPECT_EQ(w.message, u"Making the audio: 5 lines to go"_s);
        // Lines already stored count as done from the start. With the same number in doneAtStart,
        // the time left is judged by what the wait itself has gained.
        EXPECT_EQ(w.done, w.total - 5);
        EXPECT_EQ(w.doneAtStart, w.total - 5);
        const qsizetype first = states.indexOf(w);
        const qsizetype rendering = firstRendering();
        ASSERT_GT(rendering, first);
        // Whole seconds, rounded down. The upper bounds leave room for the 100 ms steps of the
        // clock.
        const qint64 waited = (wantedOff - at[first]) / 1'000'000;
        EXPECT_GE(waited, c.lowSeconds);
        EXPECT_LE(waited, c.highSeconds);
        // The rendering's clock starts at its first progress, not the wait's.
        EXPECT_EQ(states[rendering].started, at[rendering]);
        EXPECT_EQ(states[rendering].doneAtStart, 0);
        // Asked for once and let go once, whether the wait ended by success, by stalling or by a
        // problem.
        EXPECT_EQ(stored->wants, (QList<bool>{true, false}));
        // Whatever the wait did not get was spoken live and kept.
        EXPECT_FALSE(stored->kept.isEmpty());
    }

    // Nothing missing: no wait at all, and no want.
    states.clear();
    stored = std::make_shared<test::StoredLines>();
    // The first answer settles it: missing() is asked a single time and there is no poll.
    stored->missingAnswers = {0};
    render();
    EXPECT_TRUE(waitingStates().isEmpty());
    EXPECT_TRUE(stored->wants.isEmpty());
    EXPECT_EQ(stored->missingCalls, 1);
}

TEST_F(Audiobook, StoppingSaysWhatWasKept)
{
    struct Case
    {
        AudiobookLayout layout;
        const char16_t *text;
        int files; // left in the output folder
    };
    // Chapter One is the fourth section, so a stop there leaves the three finished files before
    // it. A single file is still open at that point and is dropped.
    const Case cases[] = {
        {AudiobookLayout::perChapter, u"Stopped. The chapters already finished are kept.", 3},
        {AudiobookLayout::single, u"Stopped before the audiobook’s file was finished, so nothing was kept.", 0},
    };
    for (const Case &c : cases) {
        states.clear();
        const QString out = chosen + u"/The Lantern Road (audiobook)"_s;
        onState = [&](const AudiobookState &s) {
            // stop() publishes its state from inside this listener; the check on stopping keeps a
            // later state from stopping again.
            if (s.running && !s.stopping && s.message == u"Chapter One"_s)
                cubit->stop();
        };
        render(AudiobookFormat::flac, c.layout);
        // The last render of this test has to end by the engine's failure, not by this hook.
        onState = {};
        ASSERT_GE(states.size(), 3);
        const AudiobookState &stopping = states.at(states.size() - 2);
        EXPECT_TRUE(stopping.stopping);
        EXPECT_EQ(stopping.message, u"Stopping…"_s);
        EXPECT_GT(stopping.total, 0);
        EXPECT_TRUE(stopping.started.has_value());
        EXPECT_EQ(states.last().error, QString::fromUtf16(c.text));
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), c.files) << QDir(out).entryList().join(u", "_s).toStdString();
        // Removed so that the next layout starts with an empty folder; the chapters left here
        // would spoil its count of 0.
        ASSERT_TRUE(QDir(out).removeRecursively());
    }

    // Any other failure names its cause.
    studio.tones.failAfter = 2;
    render();
    EXPECT_EQ(states.last().error, u"The audiobook stopped: The voice engine broke down."_s);
}

TEST_F(Audiobook, StopDuringTheWaitAndCloseDuringTheRender)
{
    stored = std::make_shared<test::StoredLines>();
    stored->running = true;
    // The answer stays 5, the pass runs and has no problem, so this wait would not end by itself.
    stored->missingAnswers = {5};
    bool stopped = false;
    render(AudiobookFormat::flac, AudiobookLayout::perChapter, [&] {
        // The first state's time stands for the start. Ten seconds later several polls have
        // passed; the flag keeps stop() to one call.
        if (!stopped && !at.isEmpty() && clock.monotonicMicros() > at.first() + 10'000'000) {
            stopped = true;
            cubit->stop();
        }
    });
    EXPECT_EQ(states.last().error, u"Stopped. The chapters already finished are kept."_s);
    EXPECT_EQ(stored->wants, (QList<bool>{true, false}));
    EXPECT_EQ(studio.tones.calls, 0);

    // Closing mid-render: nothing is published after.
    stored.reset();
    states.clear();
    onState = [&](const AudiobookState &s) {
        if (s.message == u"Chapter One"_s)
            cubit->close();
    };
    bool over = false;
    [](AudiobookCubit *c, QString folder, bool *flag) -> QCoro::Task<void> {
        auto starting = c->start(folder, AudiobookFormat::flac, AudiobookLayout::single);
        co_await starting;
        // After close() no state tells that the rendering is over, so ended() is awaited before
        // the folder is looked at.
        auto ending = c->ended();
        co_await ending;
        *flag = true;
    }(cubit.get(), chosen, &over);
    ASSERT_TRUE(runUntil([&] { return over; }));
    // The state in which close() was called is still the last one, although the rendering had yet
    // to wind down.
    EXPECT_EQ(states.last().message, u"Chapter One"_s);
    EXPECT_TRUE(QDir(chosen + u"/The Lantern Road (audiobook)"_s).entryList(QDir::Files).isEmpty());
}

TEST_F(Audiobook, ATitleWithSlashesIsOneFolderAndNoProjectIsAFailure)
{
    // Characters that a file name cannot hold become spaces, runs of spaces shrink to one and the
    // ends are trimmed: "  Roads: East/West  " gives "Roads East West".
    await(session.updateMeta([](const format::ProjectMeta &m) { return m.withTitle(u"  Roads: East/West  "_s); },
                             u"Rename"_s));
    render();
    ASSERT_TRUE(states.last().result.has_value()) << states.last().error.value_or(u"-"_s).toStdString();
    EXPECT_EQ(states.last().result->folder, chosen + u"/Roads East West (audiobook)"_s);
    EXPECT_EQ(QFileInfo(states.last().result->files.first()).fileName(), u"00 Roads East West.flac"_s);

    // With the built-in voices present a narrator can still be found, so start() does not refuse.
    // The missing project shows up only in the rendering, hence the "stopped" sentence.
    session.close();
    render();
    EXPECT_EQ(states.last().error, u"The audiobook stopped: No project open"_s);
}

TEST(AudiobookTime, ClockAndTimeLeft)
{
    struct Clock
    {
        qint64 seconds;
        const char16_t *text;
    };
    // Under an hour the seconds are shown, with two digits once there are minutes. From an hour on
    // they are dropped, not rounded: 2 h 5 min 30 s reads "2 h 05 min".
    const Clock clocks[] = {{59, u"59 s"},       {61, u"1 min 01 s"},      {3599, u"59 min 59 s"},
                            {3600, u"1 h 00 min"}, {2 * 3600 + 5 * 60 + 30, u"2 h 05 min"}, {0, u"0 s"}};
    for (const Clock &c : clocks)
        EXPECT_EQ(narration::clockOf(std::chrono::seconds(c.seconds)), QString::fromUtf16(c.text)) << c.seconds;

    struct Left
    {
        int done;
        int total;
        int doneAtStart;
        std::optional<qint64> seconds; // after 60 s
    };
    // Time left is the elapsed time times the lines to go, divided by the lines made since the
    // start. After 60 s, 9 of 10 gives 60 * 1 / 9, cut to 6 s. With 4 or 3 lines made there is no
    // estimate yet, and with none to go there is none either.
    const Left lefts[] = {
        {4, 10, 0, std::nullopt}, {5, 10, 0, 60},  {9, 10, 0, 6},
        {10, 10, 0, std::nullopt},
        // Waiting with 40 lines, 30 stored at the start: 4 to go is 4 / 6.
        {36, 40, 30, 40}, {33, 40, 30, std::nullopt},
    };
    for (const Left &l : lefts) {
        AudiobookState s;
        s.running = true;
        s.started = 1'000'000;
        s.done = l.done;
        s.total = l.total;
        s.doneAtStart = l.doneAtStart;
        const auto left = s.left(61'000'000);
        EXPECT_EQ(left ? std::optional(left->count() / 1'000'000) : std::nullopt, l.seconds) << l.done << "/" << l.total;
    }
    // Five of ten lines would be enough for an estimate; there is none because running was not
    // set.
    AudiobookState idle;
    idle.started = 0;
    idle.done = 5;
    idle.total = 10;
    EXPECT_EQ(idle.left(10), std::nullopt);
}

} // namespace

namespace {

// Destroyed while it waits for stored takes, or while it renders: the
// rendering ends by itself, the wanted takes are let go, and whoever awaits
// the start or the end goes on.
TEST_F(Audiobook, AHolderDestroyedDuringTheWaitOrTheRenderEndsItQuietly)
{
    for (const bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "during the wait" : "during the render");
        // The first round destroyed the cubit, so the second builds a new one on the same studio
        // and session.
        if (!cubit) {
            cubit = std::make_unique<AudiobookCubit>(
                &libraries, [this]() -> std::shared_ptr<narration::PrerenderedForAudiobook> { return stored; },
                session, [] { return data::AppSettings(); }, &studio, &clock);
            subscription = cubit->listen([this](const AudiobookState &s) { states.append(s); });
        }
        states.clear();
        stored.reset();
        if (waits) {
            stored = std::make_shared<test::StoredLines>();
            stored->running = true;
            stored->missingAnswers = {5};
        }
        bool started = false;
        bool ended = false;
        [](AudiobookCubit *c, QString folder, bool *flag) -> QCoro::Task<void> {
            auto starting = c->start(folder, AudiobookFormat::flac, AudiobookLayout::perChapter);
            co_await starting;
            *flag = true;
        }(cubit.get(), chosen, &started);
        // start() has already run to its first suspension, so ended() is asked for while a
        // rendering is under way.
        [](AudiobookCubit *c, bool *flag) -> QCoro::Task<void> {
            auto ending = c->ended();
            co_await ending;
            *flag = true;
        }(cubit.get(), &ended);
        ASSERT_TRUE(runUntil([&] {
            if (!cubit)
                return started && ended;
            const bool inIt = std::any_of(states.cbegin(), states.cend(), [waits](const AudiobookState &s) {
                return s.message && s.message->startsWith(waits ? u"Making the audio"_s : u"Chapter One"_s);
            });
            // The cubit is destroyed here, between turns of the event loop, and not from inside
            // its own listener. After that the loop goes on turning until both waiting coroutines
            // have resumed; they no longer touch the pointer they were given.
            if (inIt) {
                subscription.cancel();
                cubit.reset();
            }
            return false;
        }));
        if (waits) {
            // Destroying the cubit in the wait must still release the takes, or the store would go
            // on being asked for them.
            EXPECT_EQ(stored->wants, (QList<bool>{true, false}));
        }
    }
}

} // namespace
