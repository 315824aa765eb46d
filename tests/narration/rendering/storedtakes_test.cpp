/*
 * Checks what callers get from stored takes: where a page's segments lie, which of them have a
 * take, how a take is waited for, performed, chosen and played, and that reading aloud finds what
 * a pass made. The StoredTakes fixture builds a page's editor ops from the project files and can
 * put a take into the store without the engine, so stored and missing segments can be set up by
 * hand. Segments and takes are tied together by the segment's key, which has to come out the same
 * when rendering and when playing.
 */
#include "renderingfixture.h"
#include "tickaside.h"

#include "common/errors.h"
#include "editor/editorops.h"
#include "narration/pageops.h"
#include "narration/prerenderedplayback.h"
#include "narration/readaloudcubit.h"
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"
#include "voices/ttsservice.h"


using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvi::test {
namespace {

using narration::AudioPrerenderer;
using narration::RenderedSpan;
using narration::SegmentAt;

// A read-aloud service that only counts what it is asked to say.
class CountingTts : public voices::TtsService
{
public:
    // Stays 0 as long as reading aloud gets by on stored takes.
    int spoken = 0;
    QCoro::Task<void> speak(QString, double) override
    {
        ++spoken;
        co_return;
    }
    QCoro::Task<void> stop() override { co_return; }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_progress; }

private:
    data::Broadcast<voices::TtsProgress> m_progress;
};

// Adds direct access to a page's segments and to the store, so a test does not need a pass to have
// takes.
class StoredTakes : public Rendering
{
protected:
    // Reads the page from the project folder and joins it with its speaker marks and spoken
    // entries. Nothing is kept between calls, so a page or mark rewritten by a test shows in the
    // next call, while ops fetched earlier stay as they were. A project has to be open.
    std::shared_ptr<editor::EditorOps> opsOf(const QString &docId)
    {
        const format::DocumentText text = session.folder().readText(u"text/"_s + docId + u".md"_s);
        voicelib::SpeakerRepository speakers(session);
        voicelib::SpokenRepository spoken(session);
        return narration::pageOps(text, session.current()->meta.sceneSeparator, await(speakers.forDocument(docId)),
                                  await(spoken.forDocument(docId)));
    }
    QList<SegmentAt> segments(const QString &docId) { return await(prerenderer.segmentsIn(opsOf(docId), docId)); }
    // Stores the tone the fake engine would make for the segment's text under the segment's key. A
    // second call for the same segment adds another take, for which the caller passes another
    // seed.
    void store(const SegmentAt &s, int seed = 1)
    {
        await(prerenderer.store()->add(s.key, ToneEngine::toneFor(s.text), seed));
    }
};

TEST_F(StoredTakes, WhereSegmentsLieAndWhichHaveTakesAsOneTable)
{
    const QList<SegmentAt> dock = segments(u"dock0001"_s);
    ASSERT_GE(dock.size(), 4);
    // Two segments of one paragraph meet at one offset: the earlier wins.
    const auto shared = std::adjacent_find(dock.begin(), dock.end(), [](const SegmentAt &a, const SegmentAt &b) {
        return a.nodeId == b.nodeId && a.end >= b.start;
    });
    ASSERT_NE(shared, dock.end());
    const SegmentAt &first = *shared;
    const SegmentAt &second = *(shared + 1);
    const auto at = [&](const QString &node, int offset) {
        return await(prerenderer.segmentAt(opsOf(u"dock0001"_s), node, offset, u"dock0001"_s));
    };
    // A segment includes its end offset, and where two meet the earlier one is found: with 0 to 20
    // and 20 to 35 in one paragraph, offset 20 gives the first and 35 the second.
    EXPECT_EQ(at(first.nodeId, first.end)->key, first.key);
    EXPECT_EQ(at(second.nodeId, second.end)->key, second.key);
    EXPECT_EQ(at(first.nodeId, first.start)->takes, 0);

    // Takes for segments 0, 1 and 3: parities 0, 1, 1.
    store(dock.at(0));
    store(dock.at(1));
    store(dock.at(3));
    store(dock.at(3), 2);
    EXPECT_EQ(at(dock.at(3).nodeId, dock.at(3).start)->takes, 2);
    const QList<RenderedSpan> spans = await(prerenderer.renderedSpans(opsOf(u"dock0001"_s), u"dock0001"_s));
    ASSERT_EQ(spans.size(), 3);
    // Parity is the segment's place on the page modulo 2, and segments without a take count as
    // well: places 0, 1 and 3 give 0, 1, 1, where counting stored ones alone would give 0, 1, 0.
    // The two takes of the last one make a single span.
    EXPECT_EQ((QList<int>{spans.at(0).parity, spans.at(1).parity, spans.at(2).parity}), (QList<int>{0, 1, 1}));
    EXPECT_EQ(spans.at(2), (RenderedSpan{dock.at(3).nodeId, dock.at(3).start, dock.at(3).end, 1}));

    // Without the built-in voices the outside narrator of "The Lantern Out"
    // has no voice: its groups give no segment, and Eve's line between them
    // counts its parity without them.
    writePage(u"text/outs0001.md"_s, {u"Night fell."_s, u"Come in, all of you."_s, u"Nobody came."_s}, u"ox"_s);
    markSpeaker(u"outs0001"_s, u"ox0002"_s, 0, 20, u"eve"_s);
    const QList<SegmentAt> night = segments(u"outs0001"_s);
    ASSERT_EQ(night.size(), 3);
    // The narrator's segments get takes too, so a missing take is not what keeps them out of the
    // results below.
    for (const SegmentAt &s : night)
        store(s);
    voicelib::BuiltinVoices::setHere([] { return false; });
    AudioPrerenderer without(&libraries, session, [this] { return settings; }, &studio, &clock);
    const auto ops = opsOf(u"outs0001"_s);
    EXPECT_EQ(await(without.segmentAt(ops, u"ox0001"_s, 3, u"outs0001"_s)), std::nullopt);
    // Eve's key is the same with and without the built-in voices, so her stored take is still
    // found.
    EXPECT_EQ(await(without.segmentAt(ops, u"ox0002"_s, 3, u"outs0001"_s))->key, night.at(1).key);
    // Her line was the second of three segments, which would be parity 1. Now it is the page's
    // first segment and has parity 0.
    EXPECT_EQ(await(without.renderedSpans(ops, u"outs0001"_s)), (QList<RenderedSpan>{{u"ox0002"_s, 0, 20, 0}}));
}

TEST_F(StoredTakes, QueueingReadingAndLiveSpeechAsOneTable)
{
    studio.tone.takeTime = 2s;
    // renderNow with an id already queued: same queue, the new start, still counted.
    settings.prerenderAudio = false; // hold passes back while the queue is read
    EXPECT_EQ(prerenderer.renderNow({u"dock0001"_s, u"open0001"_s}), 2);
    // The return value counts the ids of this request and not those newly added, so an id that is
    // already queued still gives 1.
    EXPECT_EQ(prerenderer.renderNow({u"dock0001"_s}, u"dk0004"_s), 1);
    EXPECT_TRUE(prerenderer.isMaking(u"dock0001"_s));
    EXPECT_EQ(prerenderer.current().queued, (QSet<QString>{u"dock0001"_s, u"open0001"_s}));
    settings.prerenderAudio = true;

    // The pass voices dock0001 from its fourth paragraph; queueing the scene
    // being voiced again leaves its take running.
    prerenderer.rescan();
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 1; }));
    EXPECT_EQ(prerenderer.current().sceneId, u"dock0001"_s);
    EXPECT_TRUE(voices::SpeechMarkup::plain(studio.tone.calls.at(0).text).startsWith(u"Eve laughed"_s));
    prerenderer.renderNow({u"dock0001"_s});
    prerenderer.renderNow({u"deep0001"_s}); // queued behind it
    // This is 100 ms into a take of 2 s, so the take is still running when the count of cancelled
    // ones is read.
    clock.advance(100ms);
    EXPECT_EQ(studio.tone.cancelled, 0);

    // liveStarting twice publishes live once; liveEnded alone still counts as a release.
    int lives = 0;
    // Remembers the last state so that a change from not live to live is what counts: false, true,
    // true, false adds 1 to lives.
    bool wasLive = false;
    auto watching = prerenderer.watch([&](const narration::PrerenderState &s) {
        lives += s.live && !wasLive ? 1 : 0;
        wasLive = s.live;
    });
    prerenderer.liveStarting();
    prerenderer.liveStarting();
    EXPECT_EQ(lives, 1);
    ASSERT_TRUE(until([&] { return studio.tone.cancelled == 1; })); // live speech stops the take
    prerenderer.liveEnded();
    prerenderer.liveEnded();
    EXPECT_FALSE(prerenderer.current().live);
    const qsizetype calls = studio.tone.calls.size();
    // A jump of 20 s stays short of the 30 s that have to pass after live speech before work
    // resumes.
    clock.advance(20s);
    EXPECT_EQ(studio.tone.calls.size(), calls); // within 30 s of the end of live speech
    studio.tone.takeTime = 0s;
    ASSERT_TRUE(until([&] { return !prerenderer.isRunning(); }, 60000));

    // readingAt twice with the same place starts one pass.
    writePage(u"text/loos0001.md"_s, {u"A new morning."_s}, u"lx"_s);
    age(u"text/loos0001.md"_s, 1h);
    const qsizetype before = studio.tone.calls.size();
    prerenderer.readingAt(u"loos0001"_s, u"lx0001"_s);
    prerenderer.readingAt(u"loos0001"_s, u"lx0001"_s);
    ASSERT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    // The rewritten page has one paragraph and so one segment. A single further call shows that
    // naming the same place twice did not have it made twice.
    EXPECT_EQ(studio.tone.calls.size(), before + 1);
    prerenderer.readingStopped();
}

TEST_F(StoredTakes, WaitingForATakeAsOneTable)
{
    const QList<SegmentAt> open = segments(u"open0001"_s);
    ASSERT_FALSE(open.isEmpty());
    const SegmentAt target = open.back();
    // The outer optional tells whether whenMade has returned, the inner one is its answer. An
    // outer value that holds nullopt means that the wait ended without a take.
    std::optional<std::optional<SegmentAt>> made;
    // Starts a wait and returns without awaiting it. The coroutine writes through a pointer to
    // made, so made has to outlive it, and the reset clears the answer of an earlier wait.
    const auto waitFor = [&] {
        made.reset();
        [](AudioPrerenderer *p, std::shared_ptr<editor::EditorOps> ops, SegmentAt t,
           std::optional<std::optional<SegmentAt>> *out) -> QCoro::Task<void> {
            auto waiting = p->whenMade(ops, t.nodeId, t.start, u"open0001"_s);
            *out = co_await waiting;
        }(&prerenderer, opsOf(u"open0001"_s), target, &made);
    };

    // Stored before the call: at once.
    store(target);
    waitFor();
    ASSERT_TRUE(waitUntil([&] { return made.has_value(); }));
    EXPECT_EQ((*made)->takes, 1);

    // Nothing stored, no pass: none after 180 s.
    const SegmentAt first = open.front();
    made.reset();
    [](AudioPrerenderer *p, std::shared_ptr<editor::EditorOps> ops, SegmentAt t,
       std::optional<std::optional<SegmentAt>> *out) -> QCoro::Task<void> {
        auto waiting = p->whenMade(ops, t.nodeId, t.start, u"open0001"_s);
        *out = co_await waiting;
    }(&prerenderer, opsOf(u"open0001"_s), first, &made);
    // At 179 s the wait must still be open. The next line turns the event loop for 200 ms of real
    // time with the clock standing still, and until() then supplies the last second.
    clock.advance(179s);
    EXPECT_TRUE(waitUntil([&] { return made.has_value(); }, 200) == false);
    ASSERT_TRUE(until([&] { return made.has_value(); }));
    EXPECT_EQ(*made, std::nullopt);

    // Switched off during the wait: none at the next check.
    made.reset();
    [](AudioPrerenderer *p, std::shared_ptr<editor::EditorOps> ops, SegmentAt t,
       std::optional<std::optional<SegmentAt>> *out) -> QCoro::Task<void> {
        auto waiting = p->whenMade(ops, t.nodeId, t.start, u"open0001"_s);
        *out = co_await waiting;
    }(&prerenderer, opsOf(u"open0001"_s), first, &made);
    settings.prerenderAudio = false;
    // One second is enough to reach the next check and far short of the 180 s limit, so the answer
    // comes from the setting and not from the time running out.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return made.has_value(); }));
    EXPECT_EQ(*made, std::nullopt);
}

TEST_F(StoredTakes, TheTakeBeingMadeIsWaitedForFiveSeconds)
{
    narration::PrerenderedPlayback playback([this] { return &prerenderer; }, &clock);
    studio.tone.takeTime = 3s;
    bool ended = false;
    tickAside(prerenderer, ended);
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 1; }));
    const ToneEngine::Call making = studio.tone.calls.at(0);
    const auto rendering = [&](const QString &text, std::optional<QString> voice) {
        // The coroutine writes into this local, so the helper suits requests that are answered
        // without suspending. The two requests that have to wait further down keep their result in
        // the test body instead.
        std::optional<std::optional<voices::VoiceAudio>> out;
        [](narration::PrerenderedPlayback *p, QString t, std::optional<QString> v,
           std::optional<std::optional<voices::VoiceAudio>> *o) -> QCoro::Task<void> {
            auto waiting = p->rendering(t, v);
            *o = co_await waiting;
        }(&playback, text, voice, &out);
        return out;
    };
    // Another text: none at once.
    auto other = rendering(u"Something else entirely."_s, std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, std::nullopt);

    // The text being made (the built-in narrator reads it) within 5 s.
    std::optional<std::optional<voices::VoiceAudio>> within;
    [](narration::PrerenderedPlayback *p, QString t, std::optional<std::optional<voices::VoiceAudio>> *o)
        -> QCoro::Task<void> {
        auto waiting = p->rendering(t, std::nullopt); // the narrator reads the front matter
        *o = co_await waiting;
    }(&playback, making.text, &within);
    // The clock stands still while the take is stored.
    ASSERT_TRUE(until([&] { return studio.tone.finished == 1; }));
    // The take was done after 3 s of the 5 s allowed. Storing it needs real time and no clock
    // time, so the clock stays put here; moving it would use up the rest of the 5 s.
    ASSERT_TRUE(waitUntil([&] { return within.has_value(); }));
    ASSERT_TRUE(within->has_value());
    // Takes are kept as Opus files, a lossy format. The check is on the length, to within 960
    // samples, and not on equal samples.
    EXPECT_NEAR(double((*within)->samples().size()), double(ToneEngine::toneFor(making.text).samples().size()), 960);

    // Beyond 5 s: none, and the take goes on being made and is stored.
    studio.tone.takeTime = 8s;
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == 2; }));
    const ToneEngine::Call slow = studio.tone.calls.at(1);
    std::optional<std::optional<voices::VoiceAudio>> beyond;
    [](narration::PrerenderedPlayback *p, QString t, std::optional<std::optional<voices::VoiceAudio>> *o)
        -> QCoro::Task<void> {
        auto waiting = p->rendering(t, std::nullopt);
        *o = co_await waiting;
    }(&playback, slow.text, &beyond);
    // until() moves the clock past the 5 s limit while the take still needs its 8 s, so the wait
    // ends without audio.
    ASSERT_TRUE(until([&] { return beyond.has_value(); }));
    EXPECT_EQ(*beyond, std::nullopt);
    studio.tone.takeTime = 0s;
    ASSERT_TRUE(until([&] { return ended; }, 60000));
    // Giving up the wait did not cancel the take, so it is found once the pass has ended.
    EXPECT_TRUE(await(playback.find(slow.text, std::nullopt)).has_value());
}

TEST_F(StoredTakes, PerformancesChoosingAndPlayingAsOneTable)
{
    const SegmentAt segment = segments(u"open0001"_s).front();
    // Without takes play does nothing.
    await(prerenderer.playSegment(segment));
    EXPECT_EQ(studio.played.samples, 0);

    // A performance is made even when the segment has a take already. The result is the index of
    // the new take together with its audio.
    const std::optional<std::pair<int, voices::VoiceAudio>> first = await(prerenderer.perform(segment, {}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 0);
    const std::optional<std::pair<int, voices::VoiceAudio>> second = await(prerenderer.perform(segment, {}));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, 1);
    // The store chose the first take only.
    auto [takes, chosen] = await(prerenderer.performances(segment));
    EXPECT_EQ(takes.size(), 2);
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(takes.at(0) && takes.at(1));
    // Text and voice are the same in both calls, so the seed is what sets the second performance
    // apart from the first.
    EXPECT_NE(studio.tone.calls.at(0).seed, studio.tone.calls.at(1).seed);

    const int revision = prerenderer.current().revision;
    await(prerenderer.use(segment, 1));
    EXPECT_EQ(await(prerenderer.performances(segment)).second, 1);
    await(prerenderer.use(segment, 5)); // beyond the takes: no choice, a new revision
    EXPECT_EQ(await(prerenderer.performances(segment)).second, 1);
    // Both calls to use() raise the revision by one, including the one whose index 5 lies beyond
    // the two takes and changes no choice.
    EXPECT_EQ(prerenderer.current().revision, revision + 2);

    settings.playbackSpeed = 1.5;
    // The speed is taken from the settings as they stand now, after the pre-renderer was built,
    // because it reads them through a function.
    await(prerenderer.playSegment(segment));
    EXPECT_GT(studio.played.samples, 0);
    EXPECT_EQ(studio.played.tempos.back(), 1.5);

    // A raised flag gives none and stores nothing; a failure passes on unchanged.
    voices::VoiceCancel cancelled;
    cancelled.cancel();
    // The flag is raised before the call, so this covers a performance cancelled from the start.
    EXPECT_EQ(await(prerenderer.perform(segment, cancelled)), std::nullopt);
    studio.tone.failing = [](const QString &) { return std::optional(u"The voice engine stopped."_s); };
    EXPECT_EQ(awaitError<voices::VoiceEngineException>(prerenderer.perform(segment, {})),
              u"The voice engine stopped."_s);
    // Still two takes: neither the cancelled performance nor the failed one left anything in the
    // store.
    EXPECT_EQ(await(prerenderer.performances(segment)).first.size(), 2);
}

TEST_F(StoredTakes, ATakeStoredByAPassIsWhatReadingAloudPlays)
{
    pass();
    narration::PrerenderedPlayback playback([this] { return &prerenderer; }, &clock);
    CountingTts narrator;
    narration::NarrationSource source = [this](QString docId) -> QCoro::Task<std::optional<narration::Narration>> {
        auto reading = narration::narrationOf(session, &libraries, docId);
        co_return co_await reading;
    };
    // The pass read the project's pronunciations; reading aloud must too, or
    // the texts (and keys) differ.
    narration::PronunciationLoader pronunciations = [this]() -> QCoro::Task<std::optional<voicelib::Pronunciations>> {
        // The repository is a local of the coroutine, so it stays in the frame until the awaited
        // load has finished.
        voicelib::PronunciationRepository repository(session);
        auto loading = repository.load();
        co_return co_await loading;
    };
    // The counting service is handed over both as the narrator and as the answer for other voices,
    // so speech that does not come from a stored take shows up in its count.
    narration::ReadAloudCubit reader(narrator, source, pronunciations, playback,
                                     [&narrator](const QString &) { return &narrator; }, 1.0, &clock);
    const qint64 before = studio.played.samples;
    bool done = false;
    [](narration::ReadAloudCubit *r, std::shared_ptr<editor::EditorOps> ops, bool *flag) -> QCoro::Task<void> {
        auto reading = r->playDocument(ops, u"open0001"_s, u"Opening"_s, false);
        co_await reading;
        *flag = true;
    }(&reader, opsOf(u"open0001"_s), &done);
    ASSERT_TRUE(until([&] { return done; }, 60000));
    // Both checks are needed. A reader that did nothing would also leave the count at 0, and the
    // samples played show that stored audio was heard.
    EXPECT_EQ(narrator.spoken, 0);
    EXPECT_GT(studio.played.samples, before);
    // Closed while the narrator, the playback and the loaders it was given are still in scope.
    reader.close();
}

} // namespace
} // namespace tolvi::test
