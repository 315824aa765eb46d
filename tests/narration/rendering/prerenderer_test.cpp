/*
 * Runs the audio pre-renderer over a copied fixture project on a fake clock and checks what it
 * voices, in which order, and what it leaves on disk. A tone engine stands in for speech and
 * records its calls, so the tests read the outcome from that call list, from the published state
 * and from the audio folder with its index.json. pass() runs one tick to its end with the clock
 * standing still; where time has to go by, tickAside starts the tick and until() moves the clock.
 */
#include "renderingfixture.h"
#include "tickaside.h"

#include "common/errors.h"

#include "voices/routingvoiceengine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvi::test {
namespace {

using narration::AudioPrerenderer;
using narration::SceneAudio;

// The scenes a full pass is expected to report, apart from the titles entry, which the test adds
// itself. A page added to the fixture project has to be added here too.
const QStringList pageIds = {u"dedi0001"_s, u"open0001"_s, u"dock0001"_s, u"deep0001"_s, u"outs0001"_s, u"loos0001"_s,
                             u"cutx0001"_s, u"excl0001"_s, u"blnk0001"_s, u"last0001"_s, u"aftr0001"_s};

TEST_F(Rendering, OnePassRendersEveryPageThenTheTitlesAndTheNextTickTouchesNothing)
{
    QStringList voiced;
    // A scene is noted when it differs from the last one noted, so a scene that publishes several
    // steps takes one place in the list and the last entry tells what was voiced last.
    auto watching = prerenderer.watch([&](const narration::PrerenderState &s) {
        if (s.sceneId && (voiced.isEmpty() || voiced.back() != *s.sceneId))
            voiced.append(*s.sceneId);
        if (s.sceneId == AudioPrerenderer::titlesId) {
            EXPECT_EQ(s.scene, u"Book and chapter titles"_s);
        }
    });
    pass();
    EXPECT_EQ(prerenderer.current().problem, std::nullopt);
    // The keys are compared as a sorted list, so the expectation is sorted as well; pageIds itself
    // stands in another order.
    QStringList sorted = pageIds + QStringList{AudioPrerenderer::titlesId};
    sorted.sort();
    EXPECT_EQ(prerenderer.current().scenes.keys(), sorted);
    for (const auto &[id, audio] : prerenderer.current().scenes.asKeyValueRange()) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(audio.done, audio.total);
    }
    // At least one page needs more than one segment, or done == total would say little about
    // counting inside a page.
    EXPECT_GT(prerenderer.current().scenes.value(u"dock0001"_s).total, 1);
    ASSERT_FALSE(voiced.isEmpty());
    EXPECT_EQ(voiced.back(), AudioPrerenderer::titlesId);
    EXPECT_TRUE(spoken().contains(u"The Lanthorn Road."_s)) << spoken().join(u" | "_s).toStdString();
    EXPECT_EQ(prerenderer.current().sceneId, std::nullopt);
    EXPECT_GT(prerenderer.current().revision, 10);

    // Three things are held against the second pass: the engine calls, the bytes of the index and
    // its modification time. Equal bytes alone would also be found after the index had been
    // rewritten with the same content.
    const QByteArray before = indexBytes();
    const qint64 stamp = QFileInfo(path + u"/audio/index.json"_s).lastModified().toMSecsSinceEpoch();
    const qsizetype calls = studio.tone.calls.size();
    pass();
    EXPECT_EQ(studio.tone.calls.size(), calls);
    EXPECT_EQ(indexBytes(), before);
    EXPECT_EQ(QFileInfo(path + u"/audio/index.json"_s).lastModified().toMSecsSinceEpoch(), stamp);
}

TEST_F(Rendering, AFreshlySavedPageWaitsItsTimeUnlessStartedNow)
{
    // Brings the project up to date first, so that the page rewritten next is what is left to
    // voice.
    pass();
    writePage(u"text/loos0001.md"_s, {u"Morning came grey over the water."_s}, u"lx"_s);
    // The age is counted on the fake clock, which pass() leaves standing: 10 s here, 179 s after
    // the step of 169 s, and 180 s after one second more, which is when the page becomes due.
    age(u"text/loos0001.md"_s, 10s);
    pass();
    EXPECT_FALSE(spoken().contains(u"Morning came grey over the water."_s));
    EXPECT_LT(prerenderer.current().scenes.value(u"loos0001"_s).done, 1);
    // The pass was incomplete, so the next tick looks again; 180 s after the
    // save the page is due.
    clock.advance(169s);
    pass();
    EXPECT_FALSE(spoken().contains(u"Morning came grey over the water."_s));
    clock.advance(1s);
    pass();
    EXPECT_TRUE(spoken().contains(u"Morning came grey over the water."_s));

    writePage(u"text/last0001.md"_s, {u"Evening fell on the road."_s}, u"lz"_s);
    age(u"text/last0001.md"_s, 1s);
    // startNow waives the waiting time. The page is one second old, and waitUntil, unlike until(),
    // does not move the clock, so the age cannot have grown to 180 s meanwhile.
    prerenderer.startNow();
    EXPECT_TRUE(waitUntil([&] { return !prerenderer.isRunning(); }));
    EXPECT_TRUE(spoken().contains(u"Evening fell on the road."_s));
}

TEST_F(Rendering, ReadingElsewhereTakesThatPageFromTheParagraphReadAndTheTwoAfterIt)
{
    // The paragraphs get the ids ox0001 to ox0003, so a start in the middle leaves one before it
    // that has to come round later.
    writePage(u"text/outs0001.md"_s, {u"First of the night."_s, u"Second of the night."_s, u"Third of the night."_s},
              u"ox"_s);
    age(u"text/outs0001.md"_s, 1h);
    // With takes that last 1 s, the pass is still busy with its first page when the reading place
    // changes.
    studio.tone.takeTime = 1s;
    bool ended = false;
    tickAside(prerenderer, ended);
    ASSERT_TRUE(until([&] { return prerenderer.current().sceneId == u"dedi0001"_s && studio.tone.calls.size() == 1; }));
    prerenderer.readingAt(u"outs0001"_s, u"ox0002"_s);
    ASSERT_TRUE(until([&] { return ended; }, 60000));
    const QStringList texts = spoken();
    const qsizetype second = texts.indexOf(u"Second of the night."_s);
    // Index 0 is the dedication take begun before the reader moved. From ox0002 the page goes on
    // with its second and third paragraph and then back to the first, which gives the indexes 1, 2
    // and 3.
    ASSERT_EQ(second, 1) << texts.join(u" | "_s).toStdString();
    EXPECT_EQ(texts.at(2), u"Third of the night."_s);
    EXPECT_EQ(texts.at(3), u"First of the night."_s);
    // Then the two pages after it, before any page that is not near the reader.
    EXPECT_EQ(texts.at(4), u"Morning came."_s);
    EXPECT_EQ(texts.at(5), u"Cut material."_s);
    EXPECT_EQ(texts.at(6), u"The Lanthorn Road ran east. It was late."_s);
}

TEST_F(Rendering, AHoldCancelsTheTakeAndWorkResumesHalfAMinuteAfterTheLastRelease)
{
    // Holds are counted: two of them need two releases, and the 30 s run from the last one, so the
    // 60 s that pass after the first release bring no second take.
    studio.tone.takeTime = 2s;
    bool ended = false;
    tickAside(prerenderer, ended);
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 1; }));
    prerenderer.hold();
    prerenderer.hold();
    ASSERT_TRUE(until([&] { return prerenderer.current().waiting; }));
    // Two holds cancel one take, since one was in progress. A cancelled take leaves no index
    // behind.
    EXPECT_EQ(studio.tone.cancelled, 1);
    EXPECT_FALSE(QFileInfo::exists(path + u"/audio/index.json"_s));
    clock.advance(60s);
    prerenderer.release();
    clock.advance(60s);
    EXPECT_EQ(studio.tone.calls.size(), 1);
    prerenderer.release();
    const qint64 released = clock.monotonicMicros();
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 2; }));
    // The resumed call must not come before 30 s have passed since the release. Up to 2 s more are
    // allowed, because the clock moves in steps of 100 ms and a pass waiting for the reader looks
    // again a second at a time.
    EXPECT_GE(studio.tone.calls.at(1).at - released, 30'000'000);
    EXPECT_LT(studio.tone.calls.at(1).at - released, 32'000'000);
    // The interrupted segment is made again, not skipped.
    EXPECT_EQ(studio.tone.calls.at(1).text, studio.tone.calls.at(0).text);
    studio.tone.takeTime = 0s;
    ASSERT_TRUE(until([&] { return ended; }, 60000));
    EXPECT_FALSE(prerenderer.current().waiting);
}

TEST_F(Rendering, AFailingSegmentIsNotTriedAgainInThePassAndItsProblemStaysUntilAPassWithout)
{
    const QString failing = u"Nobody saw the Lanthorn go out."_s;
    // The engine is handed marked-up text, so the markup is stripped before comparing. A string
    // returned here is the failure's sentence; nullopt lets the call succeed.
    studio.tone.failing = [&](const QString &text) -> std::optional<QString> {
        if (voices::SpeechMarkup::plain(text) == failing)
            return u"The engine ran out of memory."_s;
        return std::nullopt;
    };
    pass();
    EXPECT_EQ(spoken().count(failing), 1);
    EXPECT_EQ(prerenderer.current().problem, u"The engine ran out of memory."_s);
    // The pair is done and total: the page's one segment was tried and has no take.
    EXPECT_EQ(prerenderer.current().scenes.value(u"outs0001"_s), (SceneAudio{0, 1}));
    // A failure alone does not keep the pass from being complete: a rescan
    // tries the segment again.
    prerenderer.rescan();
    EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    // The first pass and the rescan account for one try apiece, so the count goes from 1 to 2.
    EXPECT_EQ(spoken().count(failing), 2);
    EXPECT_EQ(prerenderer.current().problem, u"The engine ran out of memory."_s);
    // With the failure lifted the same segment succeeds, and a pass without a failure is what
    // removes the problem from the state.
    studio.tone.failing = {};
    prerenderer.rescan();
    EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    EXPECT_EQ(prerenderer.current().problem, std::nullopt);
    EXPECT_EQ(prerenderer.current().scenes.value(u"outs0001"_s), (SceneAudio{1, 1}));
}

TEST_F(Rendering, ClearAllDuringATakeDeletesEveryTakeAndStartsAgain)
{
    pass();
    const qsizetype first = studio.tone.calls.size();
    ASSERT_GT(QDir(path + u"/audio"_s).entryList({u"*.opus"_s}).size(), 5);
    // One changed page of one paragraph gives the next pass a single take to be busy with when
    // everything is cleared.
    writePage(u"text/loos0001.md"_s, {u"A new morning."_s}, u"lx"_s);
    studio.tone.takeTime = 1s;
    prerenderer.startNow();
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == first + 1; }));
    bool cleared = false;
    // The pointers go in as parameters because a coroutine copies its parameters into its frame.
    // Captures would live in the lambda object, which is gone at the end of this statement while
    // the coroutine may still be suspended.
    [](AudioPrerenderer *p, bool *flag) -> QCoro::Task<void> {
        auto clearing = p->clearAll();
        co_await clearing;
        *flag = true;
    }(&prerenderer, &cleared);
    // The counts are empty as soon as clearAll has been called, with no turn of the event loop in
    // between.
    EXPECT_TRUE(prerenderer.current().scenes.isEmpty());
    ASSERT_TRUE(until([&] { return cleared; }));
    EXPECT_EQ(studio.tone.cancelled, 1);
    studio.tone.takeTime = 0s;
    // With the stored takes gone, the project is voiced afresh. If the first pass made 20 calls,
    // the cancelled take is call 21 and the fresh pass has to bring the total to 40 or more. The
    // count in the condition keeps an idle moment before that pass from ending the wait.
    ASSERT_TRUE(until([&] { return !prerenderer.isRunning() && studio.tone.calls.size() >= 2 * first; }, 60000));
    EXPECT_EQ(prerenderer.current().scenes.value(u"dock0001"_s).done,
              prerenderer.current().scenes.value(u"dock0001"_s).total);
}

TEST_F(Rendering, ANewClipGivesNewKeysWhileTheOldTakesStay)
{
    // Mara reads the chapter "Chapter One"; her voice is the fixture's maravoice1.
    pass();
    const QStringList before = QDir(path + u"/audio"_s).entryList({u"*.opus"_s});
    // Marks where the second round begins: calls from this index on belong to the rescan.
    const qsizetype calls = studio.tone.calls.size();
    QStringList maraLines;
    for (const ToneEngine::Call &c : studio.tone.calls) {
        if (c.voice == u"maravoice1"_s)
            maraLines.append(voices::SpeechMarkup::plain(c.text));
    }
    ASSERT_FALSE(maraLines.isEmpty());
    // The shelf puts this clip into the voice's next reference. The key of a take depends on the
    // clip, so Mara's stored takes no longer match, while those of the other voices still do.
    shelf.clipOf.insert(u"maravoice1"_s, QList<float>{0.5f, -0.25f});
    prerenderer.rescan();
    EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    QStringList again;
    for (qsizetype i = calls; i < studio.tone.calls.size(); ++i)
        again.append(voices::SpeechMarkup::plain(studio.tone.calls.at(i).text));
    for (const QString &line : maraLines)
        EXPECT_TRUE(again.contains(line)) << line.toStdString();
    const QStringList after = QDir(path + u"/audio"_s).entryList({u"*.opus"_s});
    for (const QString &file : before)
        EXPECT_TRUE(after.contains(file));
    // One new file per line of Mara's and none beyond: with 20 files before and 4 lines of hers,
    // 24 are expected. A line in another voice made again, or an old take removed, would upset the
    // sum.
    EXPECT_EQ(after.size(), before.size() + maraLines.size());
}

TEST_F(Rendering, AVoiceThatResolvesToNoneIsLeftOutOfThePage)
{
    // Without the built-in voices the outside narrator of "The Lantern Out"
    // has no voice; Eve's line between its paragraphs has hers.
    builtinsGone();
    writePage(u"text/outs0001.md"_s, {u"Night fell."_s, u"Come in, all of you."_s, u"Nobody came."_s}, u"ox"_s);
    // The span ends before its end offset: Eve's sentence has 20 characters, so 0 to 20 gives her
    // the whole paragraph, full stop included.
    markSpeaker(u"outs0001"_s, u"ox0002"_s, 0, 20, u"eve"_s);
    age(u"text/outs0001.md"_s, 1h);
    pass();
    // The total is 1 and not 3. Paragraphs without a voice do not count as outstanding, so the
    // page can be complete without them.
    EXPECT_EQ(prerenderer.current().scenes.value(u"outs0001"_s), (SceneAudio{1, 1}));
    EXPECT_TRUE(spoken().contains(u"Come in, all of you."_s));
    EXPECT_FALSE(spoken().contains(u"Night fell."_s));
}

TEST_F(Rendering, WithTwoEnginesTheLoadedOnesSegmentsComeFirst)
{
    // Mara's chapter is read by Zonos, the rest by the built-in voice, whose
    // model is not loaded.
    QStringList order;
    auto zonos = std::make_shared<LoadableTone>(clock);
    auto basic = std::make_shared<LoadableTone>(clock);
    // Both engines write to one list, so the order can be compared across them. An entry is the
    // engine's name, a bar and the text.
    zonos->log = basic->log = &order;
    zonos->name = u"zonos"_s;
    basic->name = u"zezuzezo"_s;
    basic->loaded = false;
    voices::RoutingVoiceEngine router(std::make_shared<StreamingTone>(),
                                      {{u"zonos"_s, zonos}, {u"zezuzezo"_s, basic}});
    studio.graph = &router;
    pass();
    // The titles, made once no page has a segment for a loaded engine, do
    // not count here: pages only.
    const QSet<QString> titles{u"The Lanthorn Road."_s, u"By Ada Vale."_s, u"Dedication"_s, u"Chapter One"_s,
                               u"Part A"_s, u"Empty Part"_s, u"The Lanthorn Out"_s, u"Afterword"_s};
    QStringList pages;
    for (const QString &entry : order) {
        // Taking the section from field 1 to the end keeps a bar that belongs to the text itself.
        const QString text = voices::SpeechMarkup::plain(entry.section(u'|', 1));
        if (!titles.contains(text))
            pages.append(entry.section(u'|', 0, 0));
    }
    // Both names have to occur before their positions are compared: lastIndexOf gives -1 for a
    // missing name, and -1 would pass as coming first.
    ASSERT_TRUE(pages.contains(u"zonos"_s) && pages.contains(u"zezuzezo"_s));
    EXPECT_LT(pages.lastIndexOf(u"zonos"_s), pages.indexOf(u"zezuzezo"_s)) << order.join(u" / "_s).toStdString();
    EXPECT_EQ(prerenderer.current().problem, std::nullopt);
}

TEST_F(Rendering, AQueuedIdThatIsNoPageDoesNotHoldThePassUp)
{
    pass();
    // The return value is the number of ids asked for, including one that names no page.
    EXPECT_EQ(prerenderer.renderNow({u"nosuch"_s, u"dock0001"_s}, u"dk0004"_s), 2);
    // Left queued, the id would make the pass leave every scene at once, for ever.
    EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    EXPECT_FALSE(prerenderer.isMaking(u"nosuch"_s));
    EXPECT_FALSE(prerenderer.isMaking(u"dock0001"_s));
    EXPECT_TRUE(prerenderer.current().queued.isEmpty());
}

// "Render audio now" never leaves a scene waiting for a pass that cannot
// come: while nothing can render the request ends at once and says why.
TEST_F(Rendering, ARequestThatNothingCanRenderEndsAtOnceAndSaysWhy)
{
    // One way of making rendering impossible, and how to undo it. The rows share one fixture, so a
    // row has to put back what it changed before the next is tried.
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        std::function<void()> restore;
        QString problem;
    };
    const QList<Row> rows = {
        {"nothing that speaks", [this] { studio.speaks = false; }, [this] { studio.speaks = true; },
         u"Download a voice engine first, in Settings \u25B8 Speech \u25B8 Voice engines."_s},
        {"no native library", [this] { studio.nativeFolder.reset(); },
         [this] { studio.nativeFolder = u"native"_s; },
         u"This version of Tolvi has no engine that reads in a voice of your own."_s},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        r.arrange();
        // Both scenes are counted in the return value, yet neither stays queued. The three checks
        // that follow run before the event loop turns, so the request has to be ended inside the
        // call itself.
        EXPECT_EQ(prerenderer.renderNow({u"dock0001"_s, u"deep0001"_s}), 2);
        EXPECT_FALSE(prerenderer.isMaking(u"dock0001"_s));
        EXPECT_TRUE(prerenderer.state().queued.isEmpty());
        EXPECT_EQ(prerenderer.state().problem, r.problem);
        EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }));
        EXPECT_TRUE(studio.tone.calls.isEmpty());
        r.restore();
    }

    // With a voice that can, the same request writes its takes and the
    // scene counts as rendered, which is what its row shows.
    EXPECT_EQ(prerenderer.renderNow({u"dock0001"_s}), 1);
    // The scene counts as being made from the call on, before the event loop has turned.
    EXPECT_TRUE(prerenderer.isMaking(u"dock0001"_s));
    // Both conditions are awaited, because a scene could be finished while the pass goes on with
    // other pages.
    ASSERT_TRUE(until([&] { return !prerenderer.isMaking(u"dock0001"_s) && !prerenderer.isRunning(); }));
    const SceneAudio dock = prerenderer.state().scenes.value(u"dock0001"_s);
    EXPECT_GT(dock.total, 0);
    EXPECT_EQ(dock.done, dock.total);
    EXPECT_FALSE(studio.tone.calls.isEmpty());
    EXPECT_FALSE(indexBytes().isEmpty());
    EXPECT_EQ(prerenderer.state().problem, std::nullopt);
}

// A pass that fails for any other reason (here the takes cannot be stored)
// ends the scenes asked for too, with the failure's sentence; the next tick
// tries again from scratch.
TEST_F(Rendering, APassThatFailsEndsTheRequestsItWasServing)
{
    // A plain file under the name of the audio folder keeps that folder from being created, so
    // storing a take fails. Its content does not matter, so it is closed empty.
    QFile blocker(path + u"/audio"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The request is accepted here, unlike the ones that end at once, because the obstacle shows
    // up when the pass needs the folder.
    EXPECT_EQ(prerenderer.renderNow({u"dock0001"_s}), 1);
    ASSERT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    EXPECT_FALSE(prerenderer.isMaking(u"dock0001"_s));
    EXPECT_TRUE(prerenderer.state().queued.isEmpty());
    // Asserted first because the next line dereferences the optional. The wording is left open;
    // what counts is that there is a sentence.
    ASSERT_TRUE(prerenderer.state().problem);
    EXPECT_FALSE(prerenderer.state().problem->isEmpty());
    EXPECT_EQ(prerenderer.current().problem, prerenderer.state().problem);
}

TEST_F(Rendering, WithTheSettingOffATickDoesNothing)
{
    settings.prerenderAudio = false;
    pass();
    EXPECT_TRUE(studio.tone.calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path + u"/audio"_s));
    // The setting is not among the reasons unavailable() gives: with it off the answer is still
    // nullopt, until an engine that speaks is missing.
    EXPECT_EQ(prerenderer.unavailable(), std::nullopt);
    studio.speaks = false;
    EXPECT_EQ(prerenderer.unavailable(), u"Download a voice engine first, in Settings \u25B8 Speech \u25B8 Voice engines."_s);
}

TEST_F(Rendering, WhyNothingCanBeRenderedAsOneTable)
{
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        std::optional<QString> reason;
    };
    // The rows are not undone, so their conditions pile up and the table also fixes which reason
    // wins. The missing narrator voice still holds when the system voice is reported, and in the
    // last row four conditions hold at once and the native library is named. The order of the rows
    // is therefore part of the test.
    const QList<Row> rows = {
        {"ready", [] {}, std::nullopt},
        {"no narrator voice",
         [this] {
             // Both sources of a narrator's voice are taken away: the project's own choice and the
             // built-in voices.
             await(session.updateMeta([](format::ProjectMeta m) { m.narratorVoice.reset(); return m; }, u"test"_s));
             voicelib::BuiltinVoices::setHere([] { return false; });
         },
         u"Choose the narrator\u2019s voice first."_s},
        {"the system voice here", [this] { studio.speed().chooseSystemVoice(true); },
         u"You chose the system voice on this device, in Settings \u25B8 Speech \u25B8 Read aloud."_s},
        {"nothing that speaks", [this] { studio.speaks = false; },
         u"Download a voice engine first, in Settings \u25B8 Speech \u25B8 Voice engines."_s},
        {"no native library", [this] { studio.nativeFolder.reset(); },
         u"This version of Tolvi has no engine that reads in a voice of your own."_s},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        r.arrange();
        EXPECT_EQ(prerenderer.unavailable(), r.reason);
    }
    // Without a studio the answer is the same sentence as without the native library, so
    // unavailable() has to work with a null pointer here.
    AudioPrerenderer none(&libraries, session, [this] { return settings; }, nullptr, &clock);
    EXPECT_EQ(none.unavailable(), u"This version of Tolvi has no engine that reads in a voice of your own."_s);
    // The conditions set up by the table are still in force, so this tick must not reach the
    // engine.
    pass();
    EXPECT_TRUE(studio.tone.calls.isEmpty());
}

TEST_F(Rendering, WhenStartingNowIsOfferedAsOneTable)
{
    EXPECT_FALSE(prerenderer.canStartNow()); // nothing counted yet
    writePage(u"text/loos0001.md"_s, {u"A fresh morning."_s}, u"lx"_s);
    // At 5 s the page is too fresh for an ordinary tick, so the pass ends with this page undone,
    // and that is what there is to start.
    age(u"text/loos0001.md"_s, 5s);
    pass();
    EXPECT_TRUE(prerenderer.canStartNow()); // a page is left to do
    prerenderer.pause();
    EXPECT_FALSE(prerenderer.canStartNow());
    prerenderer.resume();
    EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    prerenderer.liveStarting();
    EXPECT_FALSE(prerenderer.canStartNow());
    prerenderer.liveEnded();
    prerenderer.hold();
    // With a hold in place the pass begins but stops to wait for the reader. Starting now is
    // offered in that state, whereas it is not while paused or during live speech.
    prerenderer.startNow();
    // Either outcome ends the wait and the next line tells them apart, so a pass that ended early
    // fails there and not by running out of time.
    ASSERT_TRUE(until([&] { return prerenderer.current().waiting || !prerenderer.isRunning(); }));
    EXPECT_TRUE(prerenderer.current().waiting);
    EXPECT_TRUE(prerenderer.canStartNow()); // waiting for the reader
    prerenderer.release();
    // The delay after a release runs on the fake clock. until() moves it 100 ms a step, so 30 s
    // take 300 steps.
    EXPECT_TRUE(until([&] { return !prerenderer.isRunning(); }, 60000));
    EXPECT_FALSE(prerenderer.canStartNow()); // everything done
}

TEST_F(Rendering, AClosedOrSwitchedProjectStopsThePassAndKeepsTheTakeInProgress)
{
    studio.tone.takeTime = 1s;
    bool ended = false;
    tickAside(prerenderer, ended);
    // The second take is in progress when the pre-renderer is closed. It is finished and no third
    // one is begun.
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 2; }));
    prerenderer.close();
    ASSERT_TRUE(until([&] { return ended; }));
    EXPECT_EQ(studio.tone.calls.size(), 2);
    // Both takes were finished and stored: nothing is lost by closing.
    EXPECT_EQ(QDir(path + u"/audio"_s).entryList({u"*.opus"_s}).size(), 2);

    // A new pre-renderer on the same project finds those two takes stored, so its first call is
    // the third overall.
    AudioPrerenderer second(&libraries, session, [this] { return settings; }, &studio, &clock);
    bool secondEnded = false;
    tickAside(second, secondEnded);
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 3; }));
    // Another project opened during the take: the take still goes to the
    // project it was made for, and nothing is written into the new one.
    const QString otherPath = dir.filePath(u"Projects/Another Road.tolvi"_s);
    // path goes on naming the first project, so after the switch the two audio folders can be
    // checked separately.
    ASSERT_TRUE(copyFixtureFolder(u"narration/lantern-project"_s, otherPath));
    await(session.open(await(projects.registerFolder(otherPath))));
    ASSERT_TRUE(until([&] { return secondEnded; }));
    EXPECT_EQ(studio.tone.calls.size(), 3);
    EXPECT_EQ(QDir(path + u"/audio"_s).entryList({u"*.opus"_s}).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(otherPath + u"/audio"_s));

    AudioPrerenderer third(&libraries, session, [this] { return settings; }, &studio, &clock);
    studio.tone.takeTime = 0s;
    bool thirdEnded = false;
    tickAside(third, thirdEnded);
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 4; }));
    session.close();
    ASSERT_TRUE(until([&] { return thirdEnded; }));
    EXPECT_EQ(third.store(), nullptr);
    // The take may or may not have been stored when the session closed, so 0 and 1 are both right.
    // A folder that does not exist lists as empty and counts as 0.
    EXPECT_LE(QDir(otherPath + u"/audio"_s).entryList({u"*.opus"_s}).size(), 1);
}

TEST_F(Rendering, ClosingAtAnyPointOfAPassLosesNoStoredTake)
{
    // Close after 0, 3, 6, … turns of the event loop: wherever the pass is
    // waiting then, it ends at its next check and what it stored stays.
    for (int turns = 0; turns < 60; turns += 3) {
        SCOPED_TRACE(turns);
        // The rounds share one project folder, so a later round starts from the takes that earlier
        // ones stored.
        AudioPrerenderer closing(&libraries, session, [this] { return settings; }, &studio, &clock,
                                 [this] { return nextSeed++; });
        bool ended = false;
        tickAside(closing, ended);
        for (int i = 0; i < turns && !ended; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        closing.close();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        // If a round closed before an index was written, the bytes are empty, the parsed document
        // has no segments and the loops do not run.
        const QJsonDocument index = QJsonDocument::fromJson(indexBytes());
        for (const QJsonValue &entry : index.object().value(u"segments"_s).toObject()) {
            for (const QJsonValue &take : entry.toObject().value(u"takes"_s).toArray())
                EXPECT_TRUE(QFileInfo::exists(path + u"/audio/"_s + take.toObject().value(u"file"_s).toString()));
        }
    }
    // Everything stored so far is found by a full pass, which makes only the rest.
    const qsizetype made = studio.tone.calls.size();
    pass();
    QSet<QString> texts;
    for (const ToneEngine::Call &c : studio.tone.calls)
        texts.insert(c.text);
    // A stored take made again would add a call without adding a text. For example, 30 calls of
    // which 2 were cancelled and later repeated leave 28 distinct texts.
    EXPECT_EQ(texts.size(), studio.tone.calls.size() - studio.tone.cancelled) << made;
}

TEST_F(Rendering, APrerendererDestroyedAtAnyPointOfAPassEndsItQuietly)
{
    // Destroyed unclosed after 0, 2, 4, … turns of the event loop, with a
    // take in progress or a wait for the reader: the pass and whoever waits
    // for it end without touching it, and what was stored stays usable.
    studio.tone.takeTime = 300ms;
    for (int turns = 0; turns < 40; turns += 2) {
        SCOPED_TRACE(turns);
        auto going = std::make_unique<AudioPrerenderer>(&libraries, session, [this] { return settings; }, &studio,
                                                        &clock, [this] { return nextSeed++; });
        // Rounds 2, 6, 10 and so on take a hold before the tick; the others go straight to their
        // takes. Both kinds of waiting are interrupted this way.
        if (turns % 4 == 2)
            going->hold(); // the pass waits for the reader, a second at a time
        bool ended = false;
        tickAside(*going, ended);
        for (int i = 0; i < turns && !ended; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // At 100 ms a turn, a take of 300 ms spans three turns, so a round can end inside a
            // take as well as between two.
            clock.advance(100ms);
        }
        going.reset();
        // ended belongs to this round, so the coroutine waiting on the tick has to be over before
        // it goes out of scope.
        EXPECT_TRUE(until([&] { return ended; }));
    }
    // Let every cancelled take and dropped wait run out on the clock; every
    // take the index names is then a file, and a full pass still runs.
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == studio.tone.cancelled + studio.tone.finished; }));
    studio.tone.takeTime = 0s;
    pass();
    const QJsonDocument index = QJsonDocument::fromJson(indexBytes());
    // Checked first, because an empty index would let the loop below pass without looking at a
    // single file.
    EXPECT_FALSE(index.object().value(u"segments"_s).toObject().isEmpty());
    for (const QJsonValue &entry : index.object().value(u"segments"_s).toObject()) {
        for (const QJsonValue &take : entry.toObject().value(u"takes"_s).toArray())
            EXPECT_TRUE(QFileInfo::exists(path + u"/audio/"_s + take.toObject().value(u"file"_s).toString()));
    }
}

} // namespace
} // namespace tolvi::test
