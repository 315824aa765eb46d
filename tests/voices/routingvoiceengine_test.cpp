/*
 * Tests the engines that wrap other engines: the router that picks one by the tag in the text and
 * frees memory for a retry, the timer that measures speaking speed, and the split between
 * designing and reading. The fakes beneath them write each call into one shared Journal, and most
 * tests compare that list whole, so an extra, absent or misplaced call fails. FakeCore holds the
 * behaviour, and thin classes give it the different engine interfaces. Outcomes and gates are set
 * on a fake before the call they steer; after a gate is opened, settle lets the waiting coroutines
 * run on.
 */
#include "voices/routingvoiceengine.h"
#include "voices/speechmarkup.h"

#include "common/preferences/preferencesstore.h"
#include "streamparts.h"
#include "tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using voices::test::PartGate;
using voices::test::settle;

namespace {

// An empty type of its own, so that the variant can tell a cancellation from success and from a
// message.
struct Cancelled
{
};
// What one call does: succeed, fail with an engine message, or be cancelled.
using Outcome = std::variant<std::monostate, QString, Cancelled>;

// The calls of every fake, in the order they were made: "name.op(text)".
struct Journal
{
    QStringList calls;
};

// Records its calls in the journal; each call takes the next scripted outcome
// (none left is success). Streaming parts: two clips, failing after
// failAfterParts when that is set.
class FakeCore
{
public:
    // Keeps a reference to the journal, which therefore has to outlive the fake.
    FakeCore(Journal &journal, QString name) : m_journal(journal), m_name(std::move(name)) {}

    std::deque<Outcome> outcomes;
    int failAfterParts = -1;
    QStringList languages;
    QList<int> seeds;
    // Not owned. When set, speak waits on it before taking its outcome, and speakParts before its
    // second part; null lets calls run straight through.
    PartGate *gate = nullptr;

    // Strips the markup, so a tagged sentence still reads eleven.speak(Hi): the journal shows who
    // was called, not how the text was tagged.
    void note(const char *op, const QString &text = {})
    {
        m_journal.calls.append(m_name + u'.' + QLatin1String(op) + u'(' + SpeechMarkup::plain(text) + u')');
    }
    // Takes one outcome off the queue and carries it out. It is removed before the throw, so with
    // a single scripted failure the retry finds the queue empty and succeeds; to fail the retry as
    // well, script two.
    void fire()
    {
        if (outcomes.empty())
            return;
        // A copy, because pop_front destroys the element.
        const Outcome next = outcomes.front();
        outcomes.pop_front();
        if (const auto *message = std::get_if<QString>(&next))
            throw VoiceEngineException(*message);
        if (std::holds_alternative<Cancelled>(next))
            throw VoiceEngineCancelled();
    }
    QCoro::Task<VoiceAudio> design(QString text, int seed, QString language)
    {
        note("design", text);
        languages.append(language);
        seeds.append(seed);
        fire();
        co_return voices::test::ramp(24000);
    }
    QCoro::Task<VoiceAudio> speak(QString text, SpeakOptions options)
    {
        note("speak", text);
        languages.append(options.language);
        seeds.append(options.seed);
        if (gate) {
            auto opened = qCoro(gate, &PartGate::opened);
            co_await opened;
        }
        // After the gate, so a waiting call takes its outcome when it is let go.
        fire();
        co_return voices::test::ramp(24000);
    }
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, SpeakOptions options)
    {
        note("parts", text);
        languages.append(options.language);
        seeds.append(options.seed);
        for (int i = 0; i < 2; ++i) {
            // Decides where in the sequence the outcome strikes. With failAfterParts at -1 it is
            // before the first part. With 1, the pass for i = 0 yields its half second and the
            // pass for i = 1 throws, so the listener already holds one part.
            if (i == failAfterParts || (i == 0 && failAfterParts < 0))
                fire();
            if (gate && i > 0) {
                auto opened = qCoro(gate, &PartGate::opened);
                co_await opened;
            }
            note("part");
            co_yield voices::test::ramp(12000, float(i));
        }
    }
    QCoro::Task<> releaseDesign()
    {
        note("releaseDesign");
        co_return;
    }
    QCoro::Task<> close()
    {
        note("close");
        co_return;
    }

private:
    Journal &m_journal;
    QString m_name;
};

class FakeStreaming : public StreamingVoiceEngine, public FakeCore
{
public:
    using FakeCore::FakeCore;
    // The unnamed first argument is the description. It is dropped, so the journal shows the
    // sample text alone, and the others go on in the order FakeCore takes them.
    QCoro::Task<VoiceAudio> design(QString, int seed, QString text, QString language) override
    {
        return FakeCore::design(text, seed, language);
    }
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference, SpeakOptions options) override
    {
        return FakeCore::speak(text, options);
    }
    QCoro::AsyncGenerator<VoiceAudio> speakParts(QString text, VoiceReference, SpeakOptions options) override
    {
        return FakeCore::speakParts(text, options);
    }
    // Without the qualifier this would call itself.
    QCoro::Task<> releaseDesign() override { return FakeCore::releaseDesign(); }
    QCoro::Task<> close() override { return FakeCore::close(); }
};

// The router counts fakes without LoadableEngine as loaded; this one can say no.
class FakeLoadable : public FakeStreaming, public LoadableEngine
{
public:
    FakeLoadable(Journal &journal, QString name, bool loaded) : FakeStreaming(journal, std::move(name)), loaded(loaded) {}
    bool loaded;
    bool isLoaded() const override { return loaded; }
};

// Not streaming: the router must fall back to its own speak.
class FakePlain : public VoiceEngine, public FakeCore
{
public:
    using FakeCore::FakeCore;
    QCoro::Task<VoiceAudio> design(QString, int seed, QString text, QString language) override
    {
        return FakeCore::design(text, seed, language);
    }
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference, SpeakOptions options) override
    {
        return FakeCore::speak(text, options);
    }
    QCoro::Task<> releaseDesign() override { return FakeCore::releaseDesign(); }
    QCoro::Task<> close() override { return FakeCore::close(); }
};

// Puts the tag into the markup of the text. The router reads it there, and FakeCore::note takes it
// off again before writing the journal.
QString tagged(const QString &tag, const QString &text)
{
    SpeechStyle style;
    style.g = tag;
    return SpeechMarkup::styled(text, style);
}

// The graph of the studio in small: a default engine, a plain cloud engine
// under "elevenlabs", a loaded engine under "ming" and an unloaded one under
// "zonos".
struct Graph
{
    // Declared first: the fakes take a reference to it as they are made.
    Journal journal;
    std::shared_ptr<FakeStreaming> fallback = std::make_shared<FakeStreaming>(journal, u"default"_s);
    std::shared_ptr<FakePlain> cloud = std::make_shared<FakePlain>(journal, u"eleven"_s);
    std::shared_ptr<FakeLoadable> ming = std::make_shared<FakeLoadable>(journal, u"ming"_s, true);
    std::shared_ptr<FakeLoadable> zonos = std::make_shared<FakeLoadable>(journal, u"zonos"_s, false);
    // The routing keys are not the names in the journal: elevenlabs leads to eleven, and the
    // fallback is noted as default.
    RoutingVoiceEngine router{fallback,
                              {{u"elevenlabs"_s, cloud}, {u"ming"_s, ming}, {u"zonos"_s, zonos}}};
};

// The message of the failure, empty on success; also the parts delivered.
QCoro::Task<QString> outcomeOf(QCoro::Task<VoiceAudio> task)
{
    // A cancellation is caught here too and comes back as its message; an exception of an
    // unrelated type passes through to the test.
    try {
        co_await std::move(task);
    } catch (const VoiceEngineException &e) {
        co_return e.message();
    }
    co_return QString();
}

// count is written as each part arrives, so it keeps its value when the sequence fails midway. The
// generator is taken by value and lives in this coroutine's frame until it ends.
QCoro::Task<QString> partsOutcome(QCoro::AsyncGenerator<VoiceAudio> parts, int *count)
{
    try {
        QCORO_FOREACH(VoiceAudio part, parts) {
            Q_UNUSED(part);
            ++*count;
        }
    } catch (const VoiceEngineException &e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

TEST(RoutingVoiceEngine, TagsChooseTheEngine)
{
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    const QList<Case> cases = {
        {"elevenlabs tag", tagged(u"elevenlabs"_s, u"Hi"_s), u"eleven.speak(Hi)"_s},
        {"qwen tag is not routed", tagged(u"qwen"_s, u"Hi"_s), u"default.speak(Hi)"_s},
        {"no tag", u"Hi"_s, u"default.speak(Hi)"_s},
        {"empty tag", tagged(QString(), u"Hi"_s), u"default.speak(Hi)"_s},
    };
    for (const Case &c : cases) {
        // A new graph for each row keeps the journal to one call; comparing the whole list also
        // shows that no other engine was touched.
        Graph g;
        EXPECT_EQ(QCoro::waitFor(outcomeOf(g.router.speak(c.text, {}, {}))), QString()) << c.name;
        EXPECT_EQ(g.journal.calls, QStringList{c.expected}) << c.name;
    }
    // design reads the tag of its sample sentence, never of the description.
    Graph g;
    QCoro::waitFor(outcomeOf(g.router.design(tagged(u"ming"_s, u"calm"_s), 7, tagged(u"elevenlabs"_s, u"Hi"_s),
                                             u"German"_s)));
    EXPECT_EQ(g.journal.calls, QStringList{u"eleven.design(Hi)"_s});
    // German was asked for, yet the engine is handed English; the seed passes unchanged.
    EXPECT_EQ(g.cloud->languages, QStringList{u"English"_s});
    EXPECT_EQ(g.cloud->seeds, QList<int>{7});

    EXPECT_EQ(&g.router.engineFor(tagged(u"zonos"_s, u"x"_s)), g.zonos.get());
    EXPECT_EQ(g.router.routed(u"qwen"_s), nullptr);
    EXPECT_TRUE(g.router.isLoaded(u"ming"_s));
    EXPECT_FALSE(g.router.isLoaded(u"zonos"_s));
    // An engine that cannot report its state counts as loaded, and so does a tag with no route,
    // such as qwen, for which routed gives null.
    EXPECT_TRUE(g.router.isLoaded(u"elevenlabs"_s));
    EXPECT_TRUE(g.router.isLoaded(u"qwen"_s));
    EXPECT_EQ(&g.router.live(), &g.router);
}

TEST(RoutingVoiceEngine, OnlyMemoryFailuresWantRoom)
{
    struct Case
    {
        QString message;
        bool wants;
    };
    // The match ignores case but needs the right words: a failed load counts for the speech or
    // voice model, not for just the model, and a line break inside the phrase spoils it.
    const QList<Case> cases = {
        {u"The voice engine had to stop: failed to allocate 2.1 GB"_s, true},
        {u"THE VOICE ENGINE HAD TO STOP: FAILED TO ALLOCATE 2.1 GB"_s, true},
        {u"the voice engine had to stop: Failed To Allocate 2.1 gb"_s, true},
        {u"Could not load the speech model"_s, true},
        {u"Could not load the voice model: out of memory"_s, true},
        {u"CUDA_ERROR_OUT_OF_MEMORY"_s, true},
        {u"buffer allocation failed"_s, true},
        {u"Could not load the model"_s, false},
        {u"Could not load the speech\nmodel"_s, false},
        {u"The voice engine stopped unexpectedly."_s, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RoutingVoiceEngine::wantsRoom(std::make_exception_ptr(VoiceEngineException(c.message))), c.wants)
            << c.message.toStdString();
        // The whole table again, one retry each: the outcome follows the verdict.
        Graph g;
        // One failure is scripted, so a retry succeeds and gives an empty message, while no retry
        // hands the message back.
        g.cloud->outcomes = {c.message};
        const QString failure = QCoro::waitFor(outcomeOf(g.router.speak(tagged(u"elevenlabs"_s, u"Hi"_s), {}, {})));
        EXPECT_EQ(failure, c.wants ? QString() : c.message) << c.message.toStdString();
    }
    EXPECT_FALSE(RoutingVoiceEngine::wantsRoom(std::make_exception_ptr(VoiceEngineCancelled())));
    // The type matters as well as the text: the words out of memory in a plain runtime_error do
    // not count.
    EXPECT_FALSE(RoutingVoiceEngine::wantsRoom(std::make_exception_ptr(std::runtime_error("out of memory"))));
}

TEST(RoutingVoiceEngine, MakesRoomOnceThenRetries)
{
    const QString oom = u"The voice engine had to stop: failed to allocate 2.1 GB"_s;
    {
        // A routed engine fails: the other loaded routed engines close, the
        // unloaded one stays, the default's design model goes, one retry.
        Graph g;
        g.cloud->outcomes = {oom};
        EXPECT_EQ(QCoro::waitFor(outcomeOf(g.router.speak(tagged(u"elevenlabs"_s, u"Hi"_s), {}, {}))), QString());
        EXPECT_EQ(g.journal.calls, (QStringList{u"eleven.speak(Hi)"_s, u"ming.close()"_s,
                                                u"default.releaseDesign()"_s, u"eleven.speak(Hi)"_s}));
    }
    {
        // A second failure of the retry reaches the caller with its own message.
        Graph g;
        // The second message would itself ask for room, as the table above shows, so this proves
        // that the retry is not retried.
        g.cloud->outcomes = {oom, u"Could not load the speech model"_s};
        EXPECT_EQ(QCoro::waitFor(outcomeOf(g.router.speak(tagged(u"elevenlabs"_s, u"Hi"_s), {}, {}))),
                  u"Could not load the speech model"_s);
        EXPECT_EQ(g.journal.calls.count(u"eleven.speak(Hi)"_s), 2);
    }
    {
        // The default fails: the loaded routed engine is closed, then a retry.
        Graph g;
        g.fallback->outcomes = {oom};
        EXPECT_EQ(QCoro::waitFor(outcomeOf(g.router.design(u"d"_s, 3, u"Hi"_s))), QString());
        // eleven cannot say whether it is loaded, so it is closed too; zonos is unloaded and left
        // out. The default's design model is not released, since the default is the engine about
        // to try again.
        EXPECT_EQ(g.journal.calls, (QStringList{u"default.design(Hi)"_s, u"eleven.close()"_s, u"ming.close()"_s,
                                                u"default.design(Hi)"_s}));
    }
    {
        // The default fails and every routed engine is an unloaded loadable
        // one: nothing to free, no retry.
        Journal journal;
        // A graph of its own, because Graph has eleven and ming, which would give the router
        // something to close.
        auto fallback = std::make_shared<FakeStreaming>(journal, u"default"_s);
        auto zonos = std::make_shared<FakeLoadable>(journal, u"zonos"_s, false);
        RoutingVoiceEngine router(fallback, {{u"zonos"_s, zonos}});
        fallback->outcomes = {oom};
        EXPECT_EQ(QCoro::waitFor(outcomeOf(router.speak(u"Hi"_s, {}, {}))), oom);
        EXPECT_EQ(journal.calls, QStringList{u"default.speak(Hi)"_s});
    }
    {
        // Cancellation closes nothing.
        Graph g;
        g.ming->outcomes = {Cancelled{}};
        EXPECT_EQ(QCoro::waitFor(outcomeOf(g.router.speak(tagged(u"ming"_s, u"Hi"_s), {}, {}))),
                  VoiceEngineCancelled().message());
        EXPECT_EQ(g.journal.calls, QStringList{u"ming.speak(Hi)"_s});
    }
}

TEST(RoutingVoiceEngine, SpeakPartsRetriesOnlyBeforeItsFirstPart)
{
    const QString oom = u"failed to allocate 2.1 GB"_s;
    {
        Graph g;
        g.ming->outcomes = {oom};
        int parts = 0;
        EXPECT_EQ(QCoro::waitFor(partsOutcome(g.router.speakParts(tagged(u"ming"_s, u"Hi"_s), {}, {}), &parts)),
                  QString());
        EXPECT_EQ(parts, 2);
        // The first try leaves a parts entry with no part after it, so the listener has heard
        // nothing when the sequence starts again. ming is not closed, as it is the engine to be
        // retried.
        EXPECT_EQ(g.journal.calls, (QStringList{u"ming.parts(Hi)"_s, u"eleven.close()"_s,
                                                u"default.releaseDesign()"_s, u"ming.parts(Hi)"_s,
                                                u"ming.part()"_s, u"ming.part()"_s}));
        EXPECT_EQ(g.ming->seeds, (QList<int>{1, 1}));
        EXPECT_EQ(g.ming->languages, (QStringList{u"English"_s, u"English"_s}));
    }
    {
        // After a part the failure is the sequence's end, and the part stays.
        Graph g;
        // The first part, half a second, is already with the listener; starting over would deliver
        // it twice.
        g.ming->failAfterParts = 1;
        g.ming->outcomes = {oom};
        int parts = 0;
        EXPECT_EQ(QCoro::waitFor(partsOutcome(g.router.speakParts(tagged(u"ming"_s, u"Hi"_s), {}, {}), &parts)), oom);
        EXPECT_EQ(parts, 1);
        EXPECT_EQ(g.journal.calls, (QStringList{u"ming.parts(Hi)"_s, u"ming.part()"_s}));
    }
    {
        // A plain engine goes through the router's own speak, with its retry.
        Graph g;
        g.cloud->outcomes = {oom};
        int parts = 0;
        EXPECT_EQ(
            QCoro::waitFor(partsOutcome(g.router.speakParts(tagged(u"elevenlabs"_s, u"Hi"_s), {}, {}), &parts)),
            QString());
        // The whole clip comes as one part, where a streaming fake gives two.
        EXPECT_EQ(parts, 1);
        EXPECT_EQ(g.journal.calls.count(u"eleven.speak(Hi)"_s), 2);
    }
}

TEST(RoutingVoiceEngine, AListenerThatStopsEndsTheEnginesSequence)
{
    Graph g;
    PartGate gate;
    g.fallback->gate = &gate;
    // parts is a local, so it is destroyed when the coroutine returns with the first part's size;
    // this is how a listener stops early.
    auto takeOne = [&]() -> QCoro::Task<qsizetype> {
        auto parts = g.router.speakParts(u"Hi"_s, {}, {});
        auto first = co_await parts.begin();
        co_return (*first).samples().size();
    };
    EXPECT_EQ(QCoro::waitFor(takeOne()), 12000);
    // Gives a sequence that had survived the chance to go on, so that the journal below would show
    // its second part.
    gate.next();
    settle();
    // The second part was never made: the engine's sequence went with the router's.
    EXPECT_EQ(g.journal.calls, (QStringList{u"default.parts(Hi)"_s, u"default.part()"_s}));
}

TEST(RoutingVoiceEngine, ReleaseAndCloseWalkTheGraph)
{
    Graph g;
    QCoro::waitFor(g.router.releaseDesign());
    QCoro::waitFor(g.router.close());
    // close reaches zonos as well, though it is unloaded, unlike making room, which skips it.
    // releaseDesign goes to the default alone.
    EXPECT_EQ(g.journal.calls, (QStringList{u"default.releaseDesign()"_s, u"default.close()"_s, u"eleven.close()"_s,
                                            u"ming.close()"_s, u"zonos.close()"_s}));
}

namespace {

QByteArray jq(const QString &filter, const QString &file)
{
    return voices::test::runTool(u"jq"_s, {u"-c"_s, filter, file}).out.trimmed();
}

// Members are made from top to bottom and take what stands above them: the store its directory,
// the speed its store, the timed engine its inner fake and the speed. Reordering them would use
// something not yet made.
struct Timed
{
    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    VoiceSpeed speed{prefs};
    Journal journal;
    std::shared_ptr<FakeStreaming> inner = std::make_shared<FakeStreaming>(journal, u"inner"_s);
    TimedVoiceEngine timed{inner, speed};
};

} // namespace

TEST(TimedVoiceEngine, OnlyACallThatOverlapsNothingAtItsEndsRecords)
{
    struct Case
    {
        const char *name;
        bool earlierEndsFirst;
        bool recorded;
    };
    // The later call never records; the earlier one only when it ends last.
    const QList<Case> cases = {{"earlier ends first", true, false}, {"earlier ends last", false, true}};
    for (const Case &c : cases) {
        Timed t;
        PartGate earlierGate, laterGate;
        t.inner->gate = &earlierGate;
        // The task starts at once and reads the gate pointer before it first waits, so changing
        // the pointer afterwards leaves this call on its own gate.
        auto earlier = outcomeOf(t.timed.speak(u"one"_s, {}, {}));
        t.inner->gate = &laterGate;
        auto later = outcomeOf(t.timed.speak(u"two"_s, {}, {}));
        EXPECT_EQ(t.timed.busy(), 2);
        (c.earlierEndsFirst ? earlierGate : laterGate).next();
        settle();
        // Whichever ends first ends beside the other, so neither row has a factor yet.
        EXPECT_FALSE(t.speed.factor().has_value()) << c.name;
        (c.earlierEndsFirst ? laterGate : earlierGate).next();
        settle();
        EXPECT_EQ(QCoro::waitFor(std::move(earlier)), QString());
        EXPECT_EQ(QCoro::waitFor(std::move(later)), QString());
        // With the earlier call ending last, nothing ran when it began and nothing else runs when
        // it ends, so it counts. In the other row the last to end began during the earlier one and
        // does not.
        EXPECT_EQ(t.speed.factor().has_value(), c.recorded) << c.name;
        EXPECT_EQ(t.timed.busy(), 0);

        // A later call on its own records again, and the factor is stored.
        t.inner->gate = nullptr;
        // Empty in the first row and a number in the second, so the check below covers both a
        // first factor and a changed one.
        const std::optional<double> before = t.speed.factor();
        EXPECT_EQ(QCoro::waitFor(outcomeOf(t.timed.speak(u"three"_s, {}, {}))), QString());
        ASSERT_TRUE(t.speed.factor().has_value());
        EXPECT_NE(t.speed.factor(), before);
        // jq prints a string with its quotes, so they belong to the expected text.
        EXPECT_EQ(jq(u".voiceSpeedFactor | type"_s, t.home.filePath(u"preferences.json"_s)), "\"number\"");
        EXPECT_DOUBLE_EQ(jq(u".voiceSpeedFactor"_s, t.home.filePath(u"preferences.json"_s)).toDouble(),
                         *t.speed.factor());
        EXPECT_EQ(t.inner->languages, QStringList(3, u"English"_s));
    }
}

TEST(TimedVoiceEngine, PartsRecordOnlyAWholeSequenceAndFailuresNever)
{
    {
        Timed t;
        int parts = 0;
        EXPECT_EQ(QCoro::waitFor(partsOutcome(t.timed.speakParts(u"Hi"_s, {}, {}), &parts)), QString());
        EXPECT_EQ(parts, 2);
        // Two 0.5 s parts make one second of audio: enough to count.
        EXPECT_TRUE(t.speed.factor().has_value());
        EXPECT_EQ(t.timed.busy(), 0);
    }
    {
        Timed t;
        auto takeOne = [&]() -> QCoro::Task<qsizetype> {
            auto parts = t.timed.speakParts(u"Hi"_s, {}, {});
            auto first = co_await parts.begin();
            co_return (*first).samples().size();
        };
        // One part is heard and the rest dropped: no factor, but busy still has to come back to 0,
        // or later calls would seem to overlap.
        EXPECT_EQ(QCoro::waitFor(takeOne()), 12000);
        EXPECT_FALSE(t.speed.factor().has_value());
        EXPECT_EQ(t.timed.busy(), 0);
    }
    {
        Timed t;
        // One failure for speakParts and one for speak; the timed engine does not retry, so each
        // call uses up one.
        t.inner->outcomes = {u"failed to allocate"_s, u"failed to allocate"_s};
        int parts = 0;
        EXPECT_EQ(QCoro::waitFor(partsOutcome(t.timed.speakParts(u"Hi"_s, {}, {}), &parts)), u"failed to allocate"_s);
        EXPECT_EQ(QCoro::waitFor(outcomeOf(t.timed.speak(u"Hi"_s, {}, {}))), u"failed to allocate"_s);
        EXPECT_FALSE(t.speed.factor().has_value());
        EXPECT_EQ(t.timed.busy(), 0);
    }
}

TEST(SplitVoiceEngine, DesignsWithOneEngineAndReadsWithTheOther)
{
    Timed t;
    // A second timer over the same inner fake and speed as t.timed, so the journal of t shows what
    // the reader does.
    auto reader = std::make_shared<TimedVoiceEngine>(t.inner, t.speed);
    {
        // Without a designer, design fails with advice to the user, releaseDesign reaches no
        // engine, and close goes to the reader alone.
        SplitVoiceEngine split(nullptr, reader);
        EXPECT_EQ(QCoro::waitFor(outcomeOf(split.design(u"calm"_s, 1, u"Hi"_s))),
                  u"Download Voice design to make voices from a description."_s);
        QCoro::waitFor(split.releaseDesign());
        QCoro::waitFor(split.close());
        EXPECT_EQ(t.journal.calls, QStringList{u"inner.close()"_s});
    }
    t.journal.calls.clear();
    auto designer = std::make_shared<FakeStreaming>(t.journal, u"design"_s);
    SplitVoiceEngine split(designer, reader);
    const VoiceCancel cancel;
    // French and 5 differ from the English and 1 expected for the parts, so a value replaced on
    // the way shows up.
    SpeakOptions options{cancel, u"French"_s, 5};
    EXPECT_EQ(QCoro::waitFor(outcomeOf(split.design(u"calm"_s, 9, u"Hi"_s, u"French"_s))), QString());
    EXPECT_EQ(QCoro::waitFor(outcomeOf(split.speak(u"Read"_s, {}, options))), QString());
    int parts = 0;
    EXPECT_EQ(QCoro::waitFor(partsOutcome(split.speakParts(u"More"_s, {}, options), &parts)), QString());
    EXPECT_EQ(parts, 2);
    QCoro::waitFor(split.releaseDesign());
    QCoro::waitFor(split.close());
    EXPECT_EQ(t.journal.calls,
              (QStringList{u"design.design(Hi)"_s, u"inner.speak(Read)"_s, u"inner.parts(More)"_s, u"inner.part()"_s,
                           u"inner.part()"_s, u"design.releaseDesign()"_s, u"design.close()"_s, u"inner.close()"_s}));
    EXPECT_EQ(designer->seeds, QList<int>{9});
    EXPECT_EQ(designer->languages, QStringList{u"English"_s});
    // speak keeps the seed; parts always read with seed 1; both in English.
    EXPECT_EQ(t.inner->seeds, (QList<int>{5, 1}));
    EXPECT_EQ(t.inner->languages, (QStringList{u"English"_s, u"English"_s}));
}
