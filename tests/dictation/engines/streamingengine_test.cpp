// The streaming engine over a scripted recogniser worker and a microphone
// double, on a fake clock.

#include "enginetestsupport.h"

#include "dictation/moonshinedictationengine.h"

#include "common/fakeclock.h"
#include "data/awaiting.h"

#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::dictation;
using namespace tolvi::dictation::enginetest;

namespace {

// Drives one streaming engine from microphone polls to the segments and states it sends, with the
// recogniser's answers written by the test. Rig owns the engine and its doubles, and its recorder
// listens from construction, so the first Preparing is seen too. During a stream, hear pushes
// updates and steps the clock one poll at a time; the lines that end a stream are put in
// finalLines before stop asks for them. The ops kept by the script show the order of requests that
// reached the worker.
struct Rig
{
    QTemporaryDir home;
    MoonshineModel model = moonshineModels().at(1);
    // Initialised from home, so it has to stay declared after it. The folder gets its files from
    // installModel, which a Rig made with false skips.
    QString dir = home.filePath(u"moonshine-tiny"_s);
    FakeClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<MicState> mic = std::make_shared<MicState>();
    // Calls of the factory, as against mic->starts: one microphone object may be started several
    // times.
    int micsMade = 0;
    std::unique_ptr<MoonshineDictationEngine> engine;
    std::unique_ptr<Recorded> seen;

    explicit Rig(bool installed = true)
    {
        if (installed)
            installModel(dir, model);
        MoonshineEngineOptions options;
        options.clock = &clock;
        options.wrap = scripted(script);
        engine = std::make_unique<MoonshineDictationEngine>(
            model, dir,
            [this] {
                ++micsMade;
                return std::make_unique<FakeMic>(mic);
            },
            options);
        seen = std::make_unique<Recorded>(*engine);
    }

    // One poll per update pushed; waits until the worker has answered them.
    void hear(const QList<QList<MoonshineLine>> &updates)
    {
        for (const QList<MoonshineLine> &u : updates) {
            script->push(u);
            // Taken before the clock moves, so an answer that comes at once is still seen as a
            // rise. The update is pushed earlier still, for the poll has to find it waiting.
            const int before = script->audioMessages;
            clock.advance(100ms);
            EXPECT_TRUE(waitUntil([&] { return script->audioMessages > before; }));
        }
        // The count can rise before the engine has handled the answer; these passes let events
        // queued for this thread arrive before the caller looks at the segments.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// The expected text of an open line, in the form that Recorded::texts gives. The id is the
// segment's, with its m, and the text is the one after joining.
QString partial(const char *id, const QString &text)
{
    return toString(DictationSegment{QString::fromUtf8(id), text, false});
}

// The same for a completed line. The name is allowed because final is a keyword only in certain
// places of a declaration.
QString final(const char *id, const QString &text)
{
    return toString(DictationSegment{QString::fromUtf8(id), text, true});
}

} // namespace

TEST(MoonshineDictationEngine, LinesBecomeSegmentsAsTheyOpenAndComplete)
{
    const QString longText(10000, u'a');
    struct Case
    {
        const char *name;
        QList<QList<MoonshineLine>> streaming;
        QList<MoonshineLine> finalLines;
        QStringList segments;
    };
    const Case cases[] = {
        {"a line completing empty after a partial clears it",
         {{line(1, u"hello"_s)}, {line(1, QString(), true)}},
         {line(1, QString(), true)},
         {partial("m1", u"Hello"_s), final("m1", QString())}},
        {"a line completing empty without a partial gives nothing",
         {{line(1, u"  "_s)}, {line(1, u" "_s, true)}},
         {line(1, QString(), true)},
         {}},
        {"a final is never repeated, also when the final update repeats it",
         {{line(1, u"one"_s, true)}, {line(1, u"one"_s, true)}},
         {line(1, u"one"_s, true), line(2, u"two"_s, true)},
         {final("m1", u"One"_s), final("m2", u"two"_s)}},
        {"stop finishes the lines still open",
         {{line(1, u"it rained."_s)}, {line(2, u"then"_s)}},
         {line(1, u"it rained."_s), line(2, u"then"_s)},
         {partial("m1", u"It rained."_s), partial("m2", u"Then"_s), final("m1", u"It rained."_s),
          final("m2", u"Then"_s)}},
        {"a partial may join to empty",
         {{line(1, u","_s)}},
         {line(1, u","_s, true)},
         {partial("m1", QString()), final("m1", QString())}},
        {"partials join against the last final, ids in lower-case hex",
         {{line(26, u"he said,"_s, true)}, {line(-1, u"The end"_s)}},
         {line(26, u"he said,"_s, true), line(-1, u"The end"_s, true)},
         {final("m1a", u"He said,"_s), partial("m-1", u"the end"_s), final("m-1", u"the end"_s)}},
        {"out of order ids, changed text after completion, a 10,000-character line",
         {{line(5, u"five"_s, true)}, {line(3, u"three"_s)}, {line(5, u"changed"_s, true), line(3, longText, true)}},
         {line(5, u"changed again"_s, true), line(3, u"x"_s, true)},
         {final("m5", u"Five"_s), partial("m3", u"three"_s), final("m3", longText)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row: finished line ids and the last final text carry over within
        // an engine and would alter the next row.
        Rig rig;
        test::await(rig.engine->start());
        rig.hear(c.streaming);
        rig.script->finalLines = c.finalLines;
        test::await(rig.engine->stop());
        EXPECT_EQ(rig.seen->texts(), c.segments);
        EXPECT_TRUE(rig.seen->errors.isEmpty());
    }
}

TEST(MoonshineDictationEngine, StatesGoOutOnlyWhenTheyChange)
{
    Rig rig;
    test::await(rig.engine->prepare());
    // Each call is made twice, and the second finds its work already done. Eight states would go
    // out if every call sent its own; four are expected, with one microphone and one worker.
    test::await(rig.engine->prepare());
    test::await(rig.engine->start());
    test::await(rig.engine->start());
    test::await(rig.engine->stop());
    test::await(rig.engine->stop());
    EXPECT_EQ(rig.seen->states, (QList<EngineState>{EngineState::Preparing, EngineState::Ready,
                                                    EngineState::Listening, EngineState::Ready}));
    EXPECT_EQ(rig.engine->id(), u"moonshine-tiny"_s);
    EXPECT_EQ(rig.engine->label(), u"Moonshine Tiny · on device"_s);
    EXPECT_EQ(rig.micsMade, 1);
    EXPECT_EQ(rig.script->workers, 1);
}

TEST(MoonshineDictationEngine, APrepareWhileAnotherLoadsWaitsForItsLoad)
{
    Rig rig;
    // Keeps the first load unfinished when start is called, so start meets a load under way and
    // not a ready recogniser.
    rig.script->loadMs = 100;
    QCoro::Task<void> first = rig.engine->prepare();
    QCoro::Task<void> second = rig.engine->start();
    // The later call is awaited first: it can reach Listening only once the shared load is done. A
    // single load among the ops shows that it did not begin its own.
    test::await(std::move(second));
    test::await(std::move(first));
    EXPECT_EQ(rig.engine->state(), EngineState::Listening);
    EXPECT_EQ(rig.script->workers, 1);
    EXPECT_EQ(rig.script->ops().count(u"load"_s), 1);
    test::await(rig.engine->stop());
}

TEST(MoonshineDictationEngine, ALineFinishedInOneStreamIsSkippedInTheNext)
{
    Rig rig;
    test::await(rig.engine->start());
    rig.script->finalLines = {line(1, u"first"_s, true)};
    test::await(rig.engine->stop());

    rig.engine->setPrecedingText(u"Earlier."_s);
    test::await(rig.engine->start());
    rig.hear({{line(1, u"reused"_s), line(2, u"second"_s)}});
    rig.script->finalLines = {line(1, u"reused"_s, true), line(2, u"second"_s, true)};
    test::await(rig.engine->stop());
    EXPECT_EQ(rig.seen->texts(),
              (QStringList{final("m1", u"First"_s), partial("m2", u"Second"_s), final("m2", u"Second"_s)}));
    // The microphone made for the first stream is kept and started again for the second.
    EXPECT_EQ(rig.micsMade, 1);
    EXPECT_EQ(rig.mic->starts, 2);
}

TEST(MoonshineDictationEngine, StopReadsTheMicrophoneOnceMoreBeforeTheFinalRequest)
{
    Rig rig;
    test::await(rig.engine->start());
    // The clock stands still between here and stop, so the one extra read is made by stop itself
    // and not by a poll.
    const int reads = rig.mic->reads;
    test::await(rig.engine->stop());
    EXPECT_EQ(rig.mic->reads, reads + 1);
    EXPECT_EQ(rig.mic->stops, 1);
    const QStringList ops = rig.script->ops();
    ASSERT_GE(ops.size(), 2);
    // The last sound goes to the worker ahead of the stop request, so that the final lines can
    // still cover it.
    EXPECT_EQ(ops.mid(ops.size() - 2), (QStringList{u"audio"_s, u"stop"_s}));
    // No batch follows the stop.
    rig.clock.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.script->ops().size(), ops.size());
}

TEST(MoonshineDictationEngine, PrepareFailuresSayWhatIsWrong)
{
    {
        Rig rig(false);
        try {
            test::await(rig.engine->prepare());
            // Without this the block would pass when nothing is thrown, since the checks on the
            // exception sit in the handler.
            ADD_FAILURE() << "prepared without a model";
        } catch (const DictationException &e) {
            EXPECT_EQ(e.message(), u"Moonshine Tiny is not downloaded"_s);
            EXPECT_TRUE(e.needsModel());
            EXPECT_FALSE(e.isPermission());
        }
        EXPECT_EQ(rig.engine->state(), EngineState::Unavailable);
        // The missing model is found before a worker is made.
        EXPECT_EQ(rig.script->workers, 0);
    }
    {
        Rig rig;
        rig.script->loadFailure = u"load failed: no encoder"_s;
        try {
            test::await(rig.engine->start());
            ADD_FAILURE() << "started without a recogniser";
        } catch (const DictationException &e) {
            EXPECT_EQ(e.message(), u"Moonshine Tiny failed to load: MoonshineException: load failed: no encoder"_s);
            EXPECT_FALSE(e.needsModel());
            EXPECT_FALSE(e.isPermission());
        }
        EXPECT_EQ(rig.seen->states, (QList<EngineState>{EngineState::Preparing, EngineState::Error}));
        // The worker that failed to load is not kept, unlike a failure while listening, which
        // leaves the stream open until stop.
        EXPECT_FALSE(rig.engine->hasWorker());
    }
}

TEST(MoonshineDictationEngine, FailuresWhileListening)
{
    // A recogniser error: error state, the failure on the segments, and the
    // microphone still polled until stop.
    {
        Rig rig;
        test::await(rig.engine->start());
        rig.script->audioFailure = u"transcribe failed: boom"_s;
        // One update without lines is enough: its poll sends the audio batch that fails.
        rig.hear({{}});
        ASSERT_TRUE(waitUntil([&] { return !rig.seen->errors.isEmpty(); }));
        EXPECT_EQ(rig.seen->errors, QStringList{u"MoonshineException: transcribe failed: boom"_s});
        EXPECT_EQ(rig.engine->state(), EngineState::Error);
        const int audio = rig.script->audioMessages;
        rig.hear({{line(1, u"still heard"_s)}});
        EXPECT_GT(rig.script->audioMessages, audio);
        test::await(rig.engine->stop());
    }
    // A microphone that will not start ends the recogniser's stream.
    {
        Rig rig;
        rig.mic->startFailure = u"No capture device is connected."_s;
        EXPECT_EQ(test::awaitError<DictationException>(rig.engine->start()),
                  u"Microphone unavailable: No capture device is connected."_s);
        EXPECT_EQ(rig.engine->state(), EngineState::Error);
        // The recogniser's stream is opened before the microphone, so a microphone that fails
        // leaves a stream to close; the stop here is the engine's own. The second that follows
        // shows that no polling was left running.
        EXPECT_EQ(rig.script->ops(), (QStringList{u"load"_s, u"start"_s, u"stop"_s}));
        rig.clock.advance(1s);
        EXPECT_EQ(rig.mic->reads, 0);
    }
}

TEST(MoonshineDictationEngine, AMicrophoneThatStopsDeliveringEndsTheListening)
{
    Rig rig;
    test::await(rig.engine->start());
    // Silence is still sound: ten seconds of zeros never meet the limit.
    for (int i = 0; i < 100; ++i)
        rig.clock.advance(100ms);
    EXPECT_EQ(rig.engine->state(), EngineState::Listening);

    rig.mic->delivering = false;
    for (int i = 0; i < 29; ++i)
        rig.clock.advance(100ms);
    // 29 polls of 100 ms make 2.9 seconds without sound, just under the limit. The next one
    // reaches 3.0 seconds and ends the listening.
    EXPECT_EQ(rig.engine->state(), EngineState::Listening);
    EXPECT_TRUE(rig.seen->errors.isEmpty());
    rig.clock.advance(100ms);
    EXPECT_EQ(rig.engine->state(), EngineState::Error);
    EXPECT_EQ(rig.seen->errors, QStringList{u"Microphone unavailable: no sound has reached Tolvi for 3 seconds."_s});
    // Said once; stop still ends the stream and the device.
    rig.clock.advance(10s);
    EXPECT_EQ(rig.seen->errors.size(), 1);
    test::await(rig.engine->stop());
    EXPECT_EQ(rig.mic->stops, 1);
    EXPECT_EQ(rig.script->ops().last(), u"stop"_s);
}

TEST(MoonshineDictationEngine, VocabularyIsCutToTwoHundredAndReachesTheLoadedRecogniser)
{
    Rig rig;
    QStringList names;
    for (int i = 0; i < 10000; ++i)
        names << u"Name%1"_s.arg(i);
    test::await(rig.engine->setVocabulary(names));
    // The cut is made when the words are set, with no recogniser loaded, so nothing has been sent
    // to the script yet.
    EXPECT_EQ(rig.engine->vocabulary().size(), 200);
    EXPECT_TRUE(rig.script->keyterms.isEmpty());
    test::await(rig.engine->prepare());
    test::await(rig.engine->setVocabulary({u"Mary Ann"_s, u"Holmes"_s}));
    // The one entry is the list set after loading; the 200 names held before prepare add none of
    // their own here.
    ASSERT_EQ(rig.script->keyterms.size(), 1);
    EXPECT_EQ(rig.script->keyterms.first(), (QStringList{u"Mary Ann"_s, u"Holmes"_s}));

    rig.engine->setPrecedingText(u"Then,"_s);
    test::await(rig.engine->start());
    rig.script->finalLines = {line(1, u"Mary Ann left"_s, true), line(2, u"Watson, Holmes said"_s, true)};
    test::await(rig.engine->stop());
    // "Mary Ann" keeps its capital although the text before it ends in a comma, where the table of
    // lines above lowers "The end".
    EXPECT_EQ(rig.seen->texts(), (QStringList{final("m1", u"Mary Ann left"_s), final("m2", u"Watson, Holmes said"_s)}));
}

TEST(MoonshineDictationEngine, DisposeEndsTheWorkerAndSendsNothingMore)
{
    Rig rig;
    test::await(rig.engine->start());
    rig.script->finalLines = {line(1, u"last words"_s, true)};
    // Called without a stop, in the middle of listening. Dispose has to finish the stream first,
    // so the last line still goes out as a final before the worker ends.
    test::await(rig.engine->dispose());
    EXPECT_EQ(rig.seen->texts(), QStringList{final("m1", u"Last words"_s)});
    EXPECT_FALSE(rig.engine->hasWorker());
    EXPECT_TRUE(waitUntil([&] { return rig.script->workersAlive == 0; }));
}
