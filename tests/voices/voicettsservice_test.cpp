/*
 * Runs VoiceTtsService through whole readings on a fake clock, so that waits of seconds pass at
 * once and can be measured. ScriptedEngine delivers audio parts at set delays, the service hands
 * them to a StreamAudioOut over ClockedLibrary, which plays them in fake time, and
 * RecordingFallback takes what the engine could not say. Output, progress and fallback write into
 * one shared Log, which lets the tests compare the order between them. Rig owns all of these, and
 * a reading gets further only while the clock is moved and Qt's events are run.
 */
#include "voices/voicettsservice.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voiceengine.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;

// The cases pin 600 ms a word with a floor of 5000 ms: eight words would give 4800 and get 5000,
// nine give 5400, and twenty-five give 15000.
TEST(VoiceTtsService, FirstWaitGrowsWithWordsAboveItsFloor)
{
    struct Case
    {
        const char *name;
        QString text;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {"ten words", u"One two three four five six seven eight nine ten."_s, 6000ms},
        {"four words stay at the floor", u"Call me by noon."_s, 5000ms},
        {"eight words just under the floor", u"a b c d e f g h"_s, 5000ms},
        {"nine words just over the floor", u"a b c d e f g h i"_s, 5400ms},
        {"runs of white space count once", u"  One\t two \n\n three   four five six seven eight nine ten  "_s, 6000ms},
        {"empty", u""_s, 5000ms},
        {"only white space", u" \n\t "_s, 5000ms},
        {"twenty-five words", QString(u"w "_s).repeated(25), 15000ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceTtsService::defaultFirstWait(c.text), c.wait);
    }
}

namespace {

// What one sentence's job delivers: parts of `ms` milliseconds of audio, each
// `after` milliseconds after the one before, then an engine failure if any.
struct Script
{
    // With the defaults a sentence is one second of audio: two parts of 500 ms, due 100 and 200 ms
    // after the job starts. Tests that set only some fields rely on this when they state times.
    int parts = 2;
    int ms = 500;
    int after = 100;
    QString failure = {};
    // Negative means the first part waits `after` like the others, which leaves 0 usable as a real
    // delay.
    int firstAfter = -1; // the first part's delay, when it differs
};

// Everything the rig sees, in order: the output's writes and clears, the
// service's progress, the fallback's calls.
struct Log
{
    QStringList entries;
};

// The audio library's counters, playing in real time on the fake clock: the
// position follows the clock while anything is queued.
struct ClockedLibrary
{
    FakeClock *clock = nullptr;
    Log *log = nullptr;
    std::int64_t written = 0;
    double position = 0;
    qint64 last = 0;
    double tempo = 1.0;

    static ClockedLibrary &of(void *p) { return *static_cast<ClockedLibrary *>(p); }
    void catchUp()
    {
        const qint64 now = clock->monotonicMicros();
        // Elapsed microseconds become samples at 24 kHz: 100 ms at tempo 1.0 is 100000 * 24000 /
        // 1e6 = 2400 samples, and at tempo 2.0 it is 4800. The cap at written is a queue that has
        // run dry.
        position = std::min<double>(double(written), position + double(now - last) * 24000.0 / 1e6 * tempo);
        last = now;
    }
    static StreamPlayer::Functions functions()
    {
        StreamPlayer::Functions f;
        f.write = [](void *p, const float *, std::int32_t n) {
            auto &l = of(p);
            // Must come before written grows. After a second with an empty queue, adding 12000
            // samples first would let that past second play them all at once.
            l.catchUp();
            l.written += n;
            l.log->entries.append(u"write"_s);
        };
        f.setTempo = [](void *p, double t) {
            // Settles the time gone by at the old tempo before the new one applies; otherwise the
            // change would reach back to the last reading.
            of(p).catchUp();
            of(p).tempo = t;
        };
        f.written = [](void *p) { return of(p).written; };
        f.position = [](void *p) {
            of(p).catchUp();
            return std::int64_t(of(p).position);
        };
        f.clear = [](void *p) {
            // Dropping the queue counts as having played it, so nothing is left. last can stay as
            // it was, because the cap holds position at written and the next write catches up
            // first.
            of(p).position = double(of(p).written);
            of(p).log->entries.append(u"out.stop"_s);
        };
        return f;
    }
};

class ScriptedEngine : public StreamingVoiceEngine
{
public:
    struct Call
    {
        QString text;
        qint64 atMs;
        VoiceCancel cancel;
    };
    explicit ScriptedEngine(FakeClock &clock) : m_clock(clock) {}

    std::map<QString, Script> scripts;
    QList<Call> calls;

    QStringList texts() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.text);
        return out;
    }

    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference, SpeakOptions options) override
    {
        const VoiceCancel cancel = options.cancel.value_or(VoiceCancel());
        // Recorded before the first sleep, so atMs is when the job began and not when its audio
        // came. Jobs that are later cancelled or fail are recorded too.
        calls.append({text, m_clock.monotonicMicros() / 1000, cancel});
        const auto found = scripts.find(text);
        const Script script = found == scripts.end() ? Script() : found->second;
        for (int i = 0; i < script.parts; ++i) {
            const int delay = i == 0 && script.firstAfter >= 0 ? script.firstAfter : script.after;
            auto nap = m_clock.sleep(std::chrono::milliseconds(delay));
            co_await nap;
            // The cancel is looked at only after a sleep, so a cancelled job lingers until the
            // clock passes its current delay.
            if (cancel.isCancelled())
                throw VoiceEngineCancelled();
            // 24 samples make a millisecond at 24 kHz, so the default 500 ms is 12000 samples.
            co_yield VoiceAudio(QList<float>(script.ms * 24, 0.25f), 24000);
        }
        if (!script.failure.isEmpty())
            throw VoiceEngineException(script.failure);
    }
    QCoro::Task<VoiceAudio> speak(QString, VoiceReference, SpeakOptions) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<VoiceAudio> design(QString, int, QString, QString) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }

private:
    FakeClock &m_clock;
};

class RecordingFallback : public TtsService
{
public:
    struct Call
    {
        QString text;
        double rate;
        qint64 atMs;
    };
    RecordingFallback(FakeClock &clock, Log &log) : m_clock(clock), m_log(log) {}
    QList<Call> calls;
    // What its speech fails with, as the system voice's does without espeak-ng.
    std::optional<QString> fails;

    QCoro::Task<void> speak(QString text, double rate) override
    {
        // Recorded and logged before the throw, so a failed attempt still counts as a call.
        calls.append({text, rate, m_clock.monotonicMicros() / 1000});
        m_log.entries.append(u"fallback"_s);
        if (fails)
            throw UserError(*fails);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        m_log.entries.append(u"fallback.stop"_s);
        co_return;
    }
    data::Broadcast<TtsProgress> &progress() override { return m_progress; }

private:
    FakeClock &m_clock;
    Log &m_log;
    data::Broadcast<TtsProgress> m_progress;
};

struct Rig
{
    // Order matters from here down: the service works with the clock, output, engine and fallback,
    // so they are declared before it and destroyed after it, and events goes before the service it
    // listens to.
    FakeClock clock;
    Log log;
    ClockedLibrary lib{&clock, &log};
    StreamAudioOut out{std::make_unique<StreamPlayer>(&lib, ClockedLibrary::functions(), clock)};
    ScriptedEngine engine{clock};
    RecordingFallback fallback{clock, log};
    // Read by the lambdas below at each call, so a test can take the engine or the voice away
    // midway.
    bool hasEngine = true;
    bool hasVoice = true;
    QStringList errors;
    int tooSlow = 0;
    VoiceTtsService tts{[this]() -> VoiceEngine * { return hasEngine ? &engine : nullptr; },
                        fallback,
                        [this](const QString &e) { errors.append(e); },
                        out,
                        [this]() -> QCoro::Task<std::optional<VoiceReference>> {
                            if (!hasVoice)
                                co_return std::nullopt;
                            co_return VoiceReference{u"narrator"_s, {}, {}, std::nullopt, std::nullopt};
                        },
                        {.firstWait = &VoiceTtsService::defaultFirstWait,
                         .onTooSlow = [this] { ++tooSlow; },
                         .prebuffer = &VoiceTtsService::defaultPrebuffer}};
    tolvi::Subscription events = tts.progress().listen(
        [this](const TtsProgress &p) { log.entries.append(p.waiting ? u"wait"_s : u"play"_s); });

    // A job the service gave up on may still sleep in the engine, on this
    // clock: it must see its cancel and end before the clock goes, or its
    // frames stay suspended for good.
    ~Rig()
    {
        // stop() has to come before the advance: it sets the cancel that the jobs see when the
        // advance wakes them. A minute outlasts the longest delay scripted here, 9000 ms.
        auto stopping = tts.stop();
        clock.advance(std::chrono::minutes(1));
        QCoreApplication::processEvents();
    }

    qint64 nowMs() const { return clock.monotonicMicros() / 1000; }
    // Moves time on in 10 ms steps until done, for at most a minute.
    void runUntil(const bool &done)
    {
        // 6000 steps of 10 ms make the minute. Events are run after each step so that woken
        // coroutines can start their next sleep close to its proper time. done is a reference
        // because the reading changes it between steps.
        for (int i = 0; i < 6000 && !done; ++i) {
            clock.advance(10ms);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(done) << "the reading never ended";
    }
    QStringList progressEntries() const
    {
        QStringList out = log.entries;
        out.removeIf([](const QString &e) { return e != u"wait" && e != u"play"; });
        return out;
    }
};

// Turns a coroutine's end into a flag that runUntil can watch. QCoro tasks start at once, so the
// wrapped call has already run to its first suspension here. An exception leaves done false, so a
// throwing reading shows up as one that never ended.
QCoro::Task<void> marking(QCoro::Task<void> task, bool *done)
{
    co_await task;
    *done = true;
}

} // namespace

// Each case runs one text in a fresh rig. The sentence that fails or comes too late goes to the
// fallback together with all the text after it, and sentences already played are not repeated.
TEST(VoiceTtsService, ReadsSentenceBySentenceAndFallsBackForTheRest)
{
    const QString four = u"One. Two. Three. Four."_s;
    struct Case
    {
        const char *name;
        QString text;
        std::map<QString, Script> scripts = {};
        double rate = 1.0;
        bool engine = true;
        bool voice = true;
        // Expected:
        QStringList engineCalls = {};
        QList<qint64> callTimes = {}; // unchecked when empty
        QStringList fallbackTexts = {};
        double fallbackRate = 1.0;
        qint64 fallbackAtMs = -1; // unchecked when negative
        QStringList errors = {};
        int tooSlow = 0;
        QStringList progress = {};
    };
    // In the second case One's parts are due at 100, 200 and 300 ms, and Two is asked for at 200,
    // before One's job has finished. In the third, two words get the 5000 ms floor, so a part due
    // at 7000 is given up at 5000. A slow job raises tooSlow and leaves errors empty; a failing
    // one does the reverse. Without an engine even an empty text goes to the fallback, whereas
    // with one a blank text reaches neither.
    const Case cases[] = {
        {.name = "a failure in sentence three sends the text from its start",
         .text = four,
         .scripts = {{u"Three."_s, {.parts = 1, .failure = u"The voice ran out of memory."_s}}},
         .engineCalls = {u"One."_s, u"Two."_s, u"Three."_s},
         .fallbackTexts = {u"Three. Four."_s},
         .errors = {u"The voice ran out of memory."_s},
         // Three had failed before Two ended: no wait for it.
         .progress = {u"wait"_s, u"play"_s, u"play"_s}},
        {.name = "the next sentence's job starts right after this one's wait",
         .text = u"One.  Two. "_s,
         .scripts = {{u"One."_s, {.parts = 3}}, {u"Two."_s, {.parts = 3}}},
         .engineCalls = {u"One."_s, u"Two."_s},
         .callTimes = {0, 200},
         .progress = {u"wait"_s, u"play"_s, u"play"_s}},
        {.name = "a missed first wait is too slow, not an error",
         .text = u"Hello there. Bye."_s,
         .scripts = {{u"Hello there."_s, {.parts = 1, .firstAfter = 7000}}},
         .rate = 2.5,
         .engineCalls = {u"Hello there."_s},
         .fallbackTexts = {u"Hello there. Bye."_s},
         .fallbackRate = 2.5,
         .fallbackAtMs = 5000,
         .tooSlow = 1,
         .progress = {u"wait"_s}},
        {.name = "a later sentence waits 4 s",
         .text = u"One. Two."_s,
         .scripts = {{u"One."_s, {.parts = 2}}, {u"Two."_s, {.parts = 1, .firstAfter = 9000}}},
         .engineCalls = {u"One."_s, u"Two."_s},
         .fallbackTexts = {u"Two."_s},
         // One's second will have played at 1.2 s; Two then waits 4 s.
         .fallbackAtMs = 1200 + 4000,
         .tooSlow = 1,
         .progress = {u"wait"_s, u"play"_s, u"wait"_s}},
        {.name = "no engine sends the whole text, even empty, at the rate given",
         .text = u""_s,
         .rate = 7.0,
         .engine = false,
         .fallbackTexts = {u""_s},
         .fallbackRate = 7.0},
        {.name = "no voice sends the whole text unchanged",
         .text = u"  Hi. There.\n"_s,
         .rate = 0.5,
         .voice = false,
         .fallbackTexts = {u"  Hi. There.\n"_s},
         .fallbackRate = 0.5},
        {.name = "a rate that is not finite counts as 1.0",
         .text = u"Hi."_s,
         .rate = std::numeric_limits<double>::quiet_NaN(),
         .engine = false,
         .fallbackTexts = {u"Hi."_s}},
        {.name = "blanks play nothing and say nothing", .text = u" \n\t \u00A0"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.engine.scripts = c.scripts;
        rig.hasEngine = c.engine;
        rig.hasVoice = c.voice;
        bool done = false;
        auto run = marking(rig.tts.speak(c.text, c.rate), &done);
        rig.runUntil(done);

        EXPECT_EQ(rig.engine.texts(), c.engineCalls);
        if (!c.callTimes.isEmpty()) {
            QList<qint64> times;
            for (const auto &call : rig.engine.calls)
                times.append(call.atMs);
            EXPECT_EQ(times, c.callTimes);
        }
        QStringList fallbackTexts = {};
        for (const auto &call : rig.fallback.calls) {
            fallbackTexts.append(call.text);
            EXPECT_EQ(call.rate, c.fallbackRate);
            // 30 ms is three of runUntil's steps, room for a wait whose end is noticed a little
            // late.
            if (c.fallbackAtMs >= 0) {
                EXPECT_NEAR(double(call.atMs), double(c.fallbackAtMs), 30.0);
            }
        }
        EXPECT_EQ(fallbackTexts, c.fallbackTexts);
        EXPECT_EQ(rig.errors, c.errors);
        EXPECT_EQ(rig.tooSlow, c.tooSlow);
        EXPECT_EQ(rig.progressEntries(), c.progress) << rig.log.entries.join(u' ').toStdString();
        // Waiting goes out before a wait and playing before the audio is
        // written; the fallback's reading adds nothing.
        const qsizetype firstWrite = rig.log.entries.indexOf(u"write"_s);
        if (firstWrite >= 0) {
            EXPECT_EQ(rig.log.entries.lastIndexOf(u"play"_s, firstWrite), firstWrite - 1);
        }
        const qsizetype fell = rig.log.entries.indexOf(u"fallback"_s);
        if (fell >= 0) {
            EXPECT_EQ(rig.log.entries.mid(fell).filter(u"wait"_s).size(), 0);
            EXPECT_EQ(rig.log.entries.mid(fell).filter(u"play"_s).size(), 0);
        }
    }
}

// The fallback is the last voice: when it cannot speak either, the caller
// hears of it once, and the engine is not blamed for it.
TEST(VoiceTtsService, AFailingFallbackReachesTheCallerOnceAndIsNotTheEnginesFailure)
{
    const QString noEspeak = u"The system voice needs espeak-ng, which is not installed."_s;
    struct Case
    {
        const char *name;
        bool engine;
        bool voice;
        std::map<QString, Script> scripts;
        QStringList errors;
    };
    // Three ways to arrive at the fallback. Only the last has an engine message to report, and in
    // none may the fallback's own message land in errors: it reaches the caller as the UserError
    // thrown by speak().
    const Case cases[] = {
        {"no engine", false, true, {}, {}},
        {"no voice", true, false, {}, {}},
        {"the engine failed first", true, true,
         {{u"One."_s, {.parts = 1, .failure = u"The voice ran out of memory."_s}}},
         {u"The voice ran out of memory."_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.hasEngine = c.engine;
        rig.hasVoice = c.voice;
        rig.engine.scripts = c.scripts;
        rig.fallback.fails = noEspeak;
        bool done = false;
        QString failure;
        // The lambda object is gone once this statement ends while its coroutine still runs, so it
        // captures nothing and takes its state as parameters, which live in the coroutine's frame.
        auto run = [](VoiceTtsService &tts, bool *done, QString *failure) -> QCoro::Task<void> {
            try {
                co_await tts.speak(u"One. Two."_s, 1.0);
            } catch (const UserError &e) {
                *failure = e.message();
            }
            *done = true;
        }(rig.tts, &done, &failure);
        rig.runUntil(done);
        EXPECT_EQ(failure, noEspeak);
        EXPECT_EQ(rig.fallback.calls.size(), 1) << "tried once";
        EXPECT_EQ(rig.errors, c.errors);
    }
}

TEST(VoiceTtsService, PreparedOneSentenceTextsAreUsedAndTheOldestGoesFirst)
{
    Rig rig;
    const auto speakAll = [&](const QString &text) {
        bool done = false;
        auto run = marking(rig.tts.speak(text), &done);
        rig.runUntil(done);
    };
    // Prepared, then spoken a second later: no new job.
    rig.tts.prepare(u"  Hello there.  "_s);
    rig.tts.prepare(u"Hello there."_s);
    // The job starts inside prepare(), with no time passing, and outer blanks do not count, so the
    // two calls make one job.
    ASSERT_EQ(rig.engine.texts(), QStringList{u"Hello there."_s});
    rig.clock.advance(1s);
    speakAll(u"Hello there."_s);
    EXPECT_EQ(rig.engine.texts(), QStringList{u"Hello there."_s});
    EXPECT_EQ(rig.progressEntries(), QStringList{u"play"_s}); // its audio was ready

    // Two sentences are looked up one by one, so the prepared whole is not used.
    rig.engine.calls.clear();
    rig.tts.prepare(u"One. Two."_s);
    speakAll(u"One. Two."_s);
    EXPECT_EQ(rig.engine.texts(), (QStringList{u"One. Two."_s, u"One."_s, u"Two."_s}));

    // A fifth text pushes out the first.
    rig.engine.calls.clear();
    for (const QString &t : {u"A."_s, u"B."_s, u"C."_s, u"D."_s, u"E."_s})
        rig.tts.prepare(t);
    // Four texts are kept, so E pushed out A and left B to E. A is therefore made anew, which is
    // the sixth call, while E is played from its prepared job.
    speakAll(u"A."_s);
    speakAll(u"E."_s);
    EXPECT_EQ(rig.engine.texts(), (QStringList{u"A."_s, u"B."_s, u"C."_s, u"D."_s, u"E."_s, u"A."_s}));
    // Nothing when there is no engine or no text.
    rig.hasEngine = false;
    // The engine is looked up when prepare() is called, and F is not made later when the engine is
    // back. The count stays at the six calls from above.
    rig.tts.prepare(u"F."_s);
    rig.hasEngine = true;
    rig.tts.prepare(u" "_s);
    EXPECT_EQ(rig.engine.calls.size(), 6);
}

TEST(VoiceTtsService, StopCancelsEveryJobThenTheOutputThenTheFallback)
{
    Rig rig;
    // Ten parts take 1000 ms, so at 300 ms none of the three jobs can have finished.
    rig.engine.scripts[u"One."_s] = {.parts = 10};
    rig.engine.scripts[u"Two."_s] = {.parts = 10};
    rig.engine.scripts[u"Later."_s] = {.parts = 10};
    rig.tts.prepare(u"Later."_s);
    bool done = false;
    auto run = marking(rig.tts.speak(u"One. Two."_s), &done);
    rig.clock.advance(300ms); // One plays, Two is being made
    ASSERT_EQ(rig.engine.calls.size(), 3);
    rig.log.entries.clear();
    bool stopped = false;
    auto stopping = marking(rig.tts.stop(), &stopped);
    // Checked before the clock moves: the cancels are set in the first stretch of stop(), not
    // after some wait.
    for (const auto &call : rig.engine.calls)
        EXPECT_TRUE(call.cancel.isCancelled()) << call.text.toStdString();
    rig.runUntil(done);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(rig.log.entries, (QStringList{u"out.stop"_s, u"fallback.stop"_s}));
    EXPECT_TRUE(rig.errors.isEmpty());
    EXPECT_EQ(rig.tooSlow, 0);
    EXPECT_TRUE(rig.fallback.calls.isEmpty());
}

TEST(VoiceTtsService, ASupersededRunEndsQuietly)
{
    Rig rig;
    // The first run waits for a job that fails after the second run began.
    rig.engine.scripts[u"Slow."_s] = {.parts = 1, .failure = u"The voice failed."_s, .firstAfter = 2000};
    bool first = false, second = false;
    auto a = marking(rig.tts.speak(u"Slow. More."_s), &first);
    // Slow's only part is due at 2000 ms, within its 5000 ms wait, so at 500 ms the first run is
    // still waiting and would not have given up by itself.
    rig.clock.advance(500ms);
    auto b = marking(rig.tts.speak(u"Quick."_s), &second);
    rig.runUntil(first);
    rig.runUntil(second);
    EXPECT_TRUE(rig.errors.isEmpty());
    EXPECT_TRUE(rig.fallback.calls.isEmpty());
    // "More." is missing: the first run does not go on to its next sentence once a newer run has
    // begun.
    EXPECT_EQ(rig.engine.texts(), (QStringList{u"Slow."_s, u"Quick."_s}));
}

TEST(VoiceTtsService, AServiceDestroyedAtAnyPointOfAReadingEndsItQuietly)
{
    // Destroyed while the first part is awaited, while a sentence plays,
    // between sentences and while the next one's job fails: the reading
    // ends without touching the service, reporting an error or asking the
    // fallback.
    for (const int ms : {0, 50, 150, 400, 700, 1100, 1600}) {
        SCOPED_TRACE(ms);
        // One's first part is due at 200 ms, so 0, 50 and 150 fall before it. The rig's own
        // service stays idle; the one under test is separate so that it can be destroyed while the
        // engine, output and fallback live on.
        Rig rig;
        rig.engine.scripts[u"One."_s] = {.parts = 3, .after = 200};
        rig.engine.scripts[u"Two."_s] = {.parts = 2, .failure = u"The voice failed."_s};
        auto tts = std::make_unique<VoiceTtsService>(
            [&rig]() -> VoiceEngine * { return &rig.engine; }, rig.fallback,
            [&rig](const QString &e) { rig.errors.append(e); }, rig.out,
            []() -> QCoro::Task<std::optional<VoiceReference>> {
                co_return VoiceReference{u"narrator"_s, {}, {}, std::nullopt, std::nullopt};
            });
        bool done = false;
        auto run = marking(tts->speak(u"One. Two."_s), &done);
        rig.clock.advance(std::chrono::milliseconds(ms));
        QCoreApplication::processEvents();
        tts.reset();
        // The coroutine outlives the service and must still be resumed and reach its end, which
        // sets done.
        rig.runUntil(done);
        EXPECT_TRUE(rig.errors.isEmpty());
        EXPECT_TRUE(rig.fallback.calls.isEmpty());
    }
}
