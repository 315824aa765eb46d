// The on-device engines and the registry over real model folders (sparse
// files of the exact sizes), a voice-host double, and streaming engines over a
// scripted recogniser worker.

#include "enginetestsupport.h"

#include "dictation/dictationengineregistry.h"
#include "dictation/modelrequiredengine.h"
#include "dictation/ondevicevoiceengine.h"
#include "dictation/voiceengines.h"
#include "dictation/voicemodelsstate.h"

#include "common/fakeclock.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "voicelib/stores/speechengines.h"
#include "voices/desktopvoicehost.h"

#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::dictation;
using namespace tolvi::dictation::enginetest;

namespace {

// Runs the on-device engines, the registry that picks among them and syncVoiceEngines against
// temporary model folders and scripted doubles. Services wires the store and the registry to one
// host, microphone state, clock and recogniser script that its engines share, so a count such as
// workers or starts is a total over both models. A test sets a double's answer or failure first,
// then calls the engine, then compares the states and segments that Recorded gathered. Polling
// follows the fake clock, which the test moves by hand, while the worker's effects arrive in their
// own time and are awaited with waitUntil.
class HostDouble : public voices::DesktopVoiceHost
{
public:
    bool permits = true;
    std::optional<voices::PlatformError> beginFailure;
    int begins = 0;
    int ends = 0;

    QCoro::Task<bool> ensureMicPermission() override { co_return permits; }
    QCoro::Task<void> listeningBegins() override
    {
        // Counted before the throw, so a refused begin still shows in begins although no
        // listeningEnds follows it.
        ++begins;
        if (beginFailure)
            throw *beginFailure;
        co_return;
    }
    QCoro::Task<void> listeningEnds() override
    {
        ++ends;
        co_return;
    }
};

// The service set-up's registry: the placeholder, then one on-device engine
// per model of the table, each making its streaming engine over the script.
struct Services
{
    // Declared first because the preferences and the store take their paths from it; being
    // destroyed last, it also keeps the folders on disk until the engines are gone.
    QTemporaryDir home;
    data::PreferencesStore preferences{home.filePath(u"preferences.json"_s)};
    VoiceModelsRepository store{home.filePath(u"models"_s), preferences};
    HostDouble host;
    FakeClock clock;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<MicState> mic = std::make_shared<MicState>();
    // Streaming engines made so far by all on-device engines together; a released one is not
    // subtracted, so the number shows whether an engine was reused or made afresh.
    int innerMade = 0;
    // Declared last so that it is destroyed first: its engines refer to the store, host and clock
    // above and their factories capture this.
    std::unique_ptr<DictationEngineRegistry> registry;

    Services(bool small, bool tiny, std::optional<QString> selected = std::nullopt)
    {
        if (small)
            installModel(store.dirFor(*store.byId(u"small")), *store.byId(u"small"));
        if (tiny)
            installModel(store.dirFor(*store.byId(u"tiny")), *store.byId(u"tiny"));
        // The folders and the selection are in place before startOrder reads the store below; a
        // selection made after the constructor would not change the order already set.
        store.setSelected(selected);
        std::vector<std::unique_ptr<DictationEngine>> engines;
        engines.push_back(std::make_unique<ModelRequiredEngine>());
        for (const MoonshineModel &model : store.models()) {
            engines.push_back(std::make_unique<OnDeviceVoiceEngine>(
                model, store, host, [this] { return std::make_unique<FakeMic>(mic); },
                [](const MoonshineModel &m, bool installed) { return voicelib::dictationEngine(m, installed); },
                [this](const MoonshineModel &m, const QString &folder, OnDeviceVoiceEngine::MicFactory micFactory) {
                    ++innerMade;
                    MoonshineEngineOptions options;
                    // The engine keeps time by the test's clock, so its 100 ms polls and its
                    // three-second silence limit pass without real waiting.
                    options.clock = &clock;
                    options.wrap = scripted(script);
                    return std::make_unique<MoonshineDictationEngine>(m, folder, std::move(micFactory), options);
                }));
        }
        registry = std::make_unique<DictationEngineRegistry>(std::move(engines));
        registry->setOrder(startOrder(store));
    }

    OnDeviceVoiceEngine &engine(const char *modelId)
    {
        // The cast is unchecked and the result is dereferenced, so modelId has to name a model of
        // the table, for which the constructor made an OnDeviceVoiceEngine.
        return *static_cast<OnDeviceVoiceEngine *>(registry->engine(EngineIds::moonshine(QString::fromUtf8(modelId))));
    }
};

// A DictationException flattened to values, so that message and flags are compared in one
// EXPECT_EQ. Flags left out of an expected value are false, which makes an unexpected permission
// or model flag fail the comparison.
struct Thrown
{
    QString message;
    bool permission = false;
    bool needsModel = false;
    bool operator==(const Thrown &) const = default;
};

// Awaits the task to its end and turns each outcome into a Thrown. A foreign exception or a normal
// return becomes a bracketed message, so the comparison fails with a readable text instead of the
// exception leaving the test.
Thrown thrownBy(QCoro::Task<void> task)
{
    try {
        test::await(std::move(task));
    } catch (const DictationException &e) {
        return {e.message(), e.isPermission(), e.needsModel()};
    } catch (...) {
        return {u"(not a DictationException)"_s};
    }
    return {u"(nothing thrown)"_s};
}

} // namespace

TEST(OnDeviceVoiceEngine, LabelsComeFromTheCatalogue)
{
    // Nothing is installed here: the labels and ids have to be right for models the user has yet
    // to download.
    Services s(false, false);
    EXPECT_EQ(s.engine("small").label(), u"Balanced · Moonshine Small · on device"_s);
    EXPECT_EQ(s.engine("tiny").label(), u"Light · fastest · Moonshine Tiny · on device"_s);
    EXPECT_EQ(s.engine("tiny").id(), u"moonshine-tiny"_s);
}

TEST(OnDeviceVoiceEngine, RefusalsGiveTheirStatesAndFlags)
{
    struct Case
    {
        const char *name;
        bool installed;
        bool permits;
        std::optional<voices::PlatformError> beginFailure;
        Thrown thrown;
        EngineState state;
        // States sent on the stream: the begin hook's refusal is told by the
        // exception alone.
        QList<EngineState> sent;
    };
    // The rows follow the order in which start can be refused: the model, the permission, then the
    // host's begin hook. The first two stop before any loading, so Preparing is not sent; the last
    // two have loaded already and show Preparing and Ready. An error without a message falls back
    // to "Could not start".
    const Case cases[] = {
        {"model not installed", false, true, std::nullopt,
         {u"Download Balanced · Moonshine Small to dictate on this device"_s, false, true},
         EngineState::Unavailable, {EngineState::Unavailable}},
        {"microphone refused", true, false, std::nullopt, {u"Microphone blocked"_s, true, false},
         EngineState::PermissionDenied, {EngineState::PermissionDenied}},
        {"host refuses with the permission code",
         true, true, voices::PlatformError(u"permission"_s, u"Allow Tolvi to use the microphone."_s),
         {u"Allow Tolvi to use the microphone."_s, true, false}, EngineState::PermissionDenied,
         {EngineState::Preparing, EngineState::Ready}},
        {"host fails without a message", true, true, voices::PlatformError(u"busy"_s),
         {u"Could not start"_s, false, false}, EngineState::Error, {EngineState::Preparing, EngineState::Ready}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New services for each row, so the zero counts checked below belong to this refusal
        // alone.
        Services s(c.installed, false);
        s.host.permits = c.permits;
        s.host.beginFailure = c.beginFailure;
        OnDeviceVoiceEngine &engine = s.engine("small");
        Recorded seen(engine);
        EXPECT_EQ(thrownBy(engine.start()), c.thrown);
        // In the two host rows this differs from the last state sent: the engine reads
        // PermissionDenied or Error while the stream ended with Ready.
        EXPECT_EQ(engine.state(), c.state);
        EXPECT_EQ(seen.states, c.sent);
        // The host is never told that listening ended when it did not begin.
        EXPECT_EQ(s.host.ends, 0);
        EXPECT_EQ(s.mic->starts, 0);
    }
}

TEST(OnDeviceVoiceEngine, AnInnerEngineThatFailsToStartEndsTheListeningHook)
{
    Services s(true, false);
    // The host agrees and the device then fails, so begins is 1 by the time the error appears. The
    // engine has to balance it with one listeningEnds, or the host would go on believing that it
    // listens.
    s.mic->startFailure = u"No capture device is connected."_s;
    OnDeviceVoiceEngine &engine = s.engine("small");
    // Both flags stay false: a missing device is neither a permission to ask for nor a model to
    // download.
    EXPECT_EQ(thrownBy(engine.start()), (Thrown{u"Microphone unavailable: No capture device is connected."_s}));
    EXPECT_EQ(engine.state(), EngineState::Error);
    EXPECT_EQ(s.host.begins, 1);
    EXPECT_EQ(s.host.ends, 1);
}

TEST(DictationEngineRegistry, OverTheOnDeviceEngines)
{
    {
        SCOPED_TRACE("no model installed");
        Services s(false, false);
        // With an empty order the choice falls to the placeholder, whose start throws the message
        // that asks for a download. There is no fallback from it or from an engine that is not
        // installed.
        DictationEngine *chosen = s.registry->choose();
        ASSERT_EQ(chosen, s.registry->system());
        EXPECT_EQ(thrownBy(chosen->start()),
                  (Thrown{u"Download a dictation model to dictate on this computer."_s, false, true}));
        EXPECT_EQ(s.registry->fallbackFor(*chosen), nullptr);
        EXPECT_EQ(s.registry->fallbackFor(s.engine("small")), nullptr);
    }
    {
        SCOPED_TRACE("both installed, tiny selected");
        Services s(true, true, u"tiny"_s);
        // The table lists small before tiny, so tiny at the front comes from the selection. The
        // three engines counted below are the placeholder and the two models.
        EXPECT_EQ(s.registry->order(), (QStringList{u"moonshine-tiny"_s, u"moonshine-small"_s}));
        EXPECT_EQ(s.registry->choose(), &s.engine("tiny"));
        EXPECT_EQ(s.registry->engines().size(), 3);
    }
}

TEST(OnDeviceVoiceEngine, ListensThroughTheInnerEngineOnce)
{
    Services s(true, false);
    OnDeviceVoiceEngine &engine = s.engine("small");
    Recorded seen(engine);
    // No streaming engine exists yet, as the null inner below shows, so the on-device engine has
    // to hold the words itself and hand them on when it makes one.
    test::await(engine.setVocabulary({u"Holmes"_s, u"Mary Ann"_s}));
    engine.setPrecedingText(u"He said,"_s);
    EXPECT_EQ(engine.inner(), nullptr);

    test::await(engine.start());
    // A second start while listening has to change nothing: a repeated begin or microphone start
    // would show as 2 in the counts below.
    test::await(engine.start());
    EXPECT_EQ(engine.state(), EngineState::Listening);
    EXPECT_EQ(s.innerMade, 1);
    EXPECT_EQ(s.host.begins, 1);
    EXPECT_EQ(s.mic->starts, 1);
    // The vocabulary held before the first prepare reached the recogniser.
    ASSERT_EQ(s.script->keyterms.size(), 1);
    EXPECT_EQ(s.script->keyterms.first(), (QStringList{u"Holmes"_s, u"Mary Ann"_s}));

    // Set before stop, because the worker answers the stop request with these lines. The clock has
    // not moved since start, so there were no polls and no partials come before the finals.
    s.script->finalLines = {line(1, u"Holmes laughed"_s, true), line(2, u"The End"_s, true)};
    test::await(engine.stop());
    EXPECT_EQ(seen.texts(), (QStringList{toString(DictationSegment{u"m1"_s, u"Holmes laughed"_s, true}),
                                         toString(DictationSegment{u"m2"_s, u"The End"_s, true})}));
    EXPECT_EQ(seen.states, (QList<EngineState>{EngineState::Preparing, EngineState::Ready,
                                               EngineState::Listening, EngineState::Ready}));
    EXPECT_EQ(s.host.ends, 1);
}

TEST(OnDeviceVoiceEngine, InnerFailuresPassOnOnlyWhileListening)
{
    Services s(true, false);
    OnDeviceVoiceEngine &engine = s.engine("small");
    Recorded seen(engine);
    test::await(engine.start());
    // Set after start, so loading and opening the stream succeed and the failure meets the first
    // audio batch, which the 100 ms step below sends.
    s.script->audioFailure = u"transcribe failed: boom"_s;
    s.clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return !seen.errors.isEmpty(); }));
    EXPECT_EQ(seen.errors, QStringList{u"MoonshineException: transcribe failed: boom"_s});
    EXPECT_EQ(engine.state(), EngineState::Error);
    // Already 1 before stop is called: the failure itself ends the host's listening.
    EXPECT_EQ(s.host.ends, 1);

    // The microphone going away while listening is an error too.
    test::await(engine.stop());
    test::await(engine.start());
    EXPECT_EQ(engine.state(), EngineState::Listening);
    s.mic->delivering = false;
    // One 100 ms poll more than the three seconds without sound that the streaming engine allows.
    s.clock.advance(3100ms);
    EXPECT_EQ(engine.state(), EngineState::Error);
    EXPECT_EQ(seen.errors.last(), MoonshineDictationEngine::silentMicrophone());
    test::await(engine.stop());

    // Not listening: the inner engine's own states stay its own.
    const qsizetype sent = seen.states.size();
    // Unloading drops the loaded recogniser. Without it the prepare below would find one ready and
    // the load failure would not be met.
    test::await(engine.unload());
    s.script->loadFailure = u"load failed: no encoder"_s;
    EXPECT_EQ(thrownBy(engine.prepare()).message,
              u"Moonshine Small failed to load: MoonshineException: load failed: no encoder"_s);
    EXPECT_EQ(engine.inner()->state(), EngineState::Error);
    // The inner Error is not passed on, because this engine was not listening; the caller learns
    // of the failure from the exception. The states sent since the mark are Idle from the unload
    // and Preparing from the prepare.
    EXPECT_EQ(engine.state(), EngineState::Preparing);
    EXPECT_EQ(seen.states.mid(sent), (QList<EngineState>{EngineState::Idle, EngineState::Preparing}));
}

TEST(OnDeviceVoiceEngine, UnloadReleasesTheWorkerAndAPrepareDuringItGetsAFreshEngine)
{
    Services s(true, false);
    OnDeviceVoiceEngine &engine = s.engine("small");
    test::await(engine.start());
    test::await(engine.unload());
    EXPECT_EQ(engine.state(), EngineState::Idle);
    EXPECT_EQ(engine.inner(), nullptr);
    // Unloading while listening ends the host's listening as well, without a stop before it.
    EXPECT_EQ(s.host.ends, 1);
    EXPECT_TRUE(waitUntil([&] { return s.script->workersAlive == 0; }));

    // An unload racing a prepare that is still loading.
    s.script->loadMs = 200;
    QCoro::Task<void> first = engine.prepare();
    // workers counts every worker made, so 2 means the one from the start above plus the one now
    // loading. Waiting for it makes sure that the unload lands in the middle of the 200 ms load.
    ASSERT_TRUE(waitUntil([&] { return s.script->workers == 2; }));
    QCoro::Task<void> unloading = engine.unload();
    // A QCoro task runs as soon as it is called, so this prepare begins before the unload has been
    // awaited. It must not join the load being torn down: the first prepare fails, while this one
    // succeeds.
    QCoro::Task<void> second = engine.prepare();
    EXPECT_TRUE(thrownBy(std::move(first)).message.startsWith(u"Moonshine Small failed to load: "_s));
    test::await(std::move(unloading));
    test::await(std::move(second));
    ASSERT_NE(engine.inner(), nullptr);
    EXPECT_TRUE(engine.inner()->hasWorker());
    // One engine for the start, one for the interrupted prepare and one for the second prepare.
    // Only the last still has a live worker.
    EXPECT_EQ(s.innerMade, 3);
    EXPECT_TRUE(waitUntil([&] { return s.script->workersAlive == 1; }));
    test::await(engine.start());
    EXPECT_EQ(engine.state(), EngineState::Listening);
    test::await(engine.unload());
    EXPECT_TRUE(waitUntil([&] { return s.script->workersAlive == 0; }));
}

namespace {

ModelEntry entryOf(const MoonshineModel &model, ModelStatus status)
{
    ModelEntry entry;
    entry.model = model;
    entry.status = status;
    return entry;
}

// The models state after a download or a deletion: each model of `installed`
// installed, the rest of `models` absent.
VoiceModelsState modelsState(const QList<MoonshineModel> &models, const QStringList &installed, QString selected)
{
    // Builds the state that syncVoiceEngines is given, without touching the store or the disk. The
    // entries keep the order of models, whatever the order of installed.
    VoiceModelsState state;
    state.loaded = true;
    for (const MoonshineModel &model : models)
        state.entries.append(
            entryOf(model, installed.contains(model.id) ? ModelStatus::Installed : ModelStatus::Absent));
    // Not checked against installed, so a test can leave a deleted model selected.
    state.selectedId = std::move(selected);
    return state;
}

// An on-device engine that only counts the times it was asked to unload.
class CountingEngine : public OnDeviceEngine
{
public:
    CountingEngine(MoonshineModel model, EngineState state) : m_model(std::move(model)), m_state(state) {}

    QString id() const override { return EngineIds::moonshine(m_model.id); }
    QString label() const override { return m_model.label; }
    // Fixed at construction and unchanged by unload, so a case can put the engine in any state
    // without driving it there, and the count alone tells whether it was released.
    EngineState state() const override { return m_state; }
    data::Broadcast<EngineState> &states() override { return m_states; }
    data::Broadcast<SegmentEvent> &segments() override { return m_segments; }
    EngineCapabilities capabilities() const override { return {}; }
    QCoro::Task<void> prepare() override { co_return; }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> setVocabulary(QStringList) override { co_return; }
    void setPrecedingText(const QString &) override {}
    const MoonshineModel &model() const override { return m_model; }
    QCoro::Task<void> unload() override
    {
        ++unloads;
        co_return;
    }

    int unloads = 0;

private:
    MoonshineModel m_model;
    EngineState m_state;
    data::Broadcast<EngineState> m_states;
    data::Broadcast<SegmentEvent> m_segments;
};

} // namespace

TEST(SyncVoiceEngines, ADeletedModelsEngineLeavesTheOrderAndAListeningOneRunsUntilStopped)
{
    Services s(true, true);
    OnDeviceVoiceEngine &small = s.engine("small");
    OnDeviceVoiceEngine &tiny = s.engine("tiny");
    test::await(small.start());
    test::await(tiny.prepare());
    // One worker for each engine, so a later fall to 1 or 0 shows how many recognisers were
    // released.
    ASSERT_TRUE(waitUntil([&] { return s.script->workersAlive == 2; }));

    // The small model is deleted while it is being dictated into.
    const VoiceModelsState deleted = modelsState(s.store.models(), {u"tiny"_s}, u"small"_s);
    // The small model is still the selected one but is no longer installed, so the order holds
    // tiny alone and tiny becomes the choice. Small is Listening and keeps its inner engine, since
    // releasing it would cut off the dictation.
    syncVoiceEngines(*s.registry, deleted);
    EXPECT_EQ(s.registry->order(), QStringList{u"moonshine-tiny"_s});
    EXPECT_EQ(s.registry->choose(), &tiny);
    EXPECT_EQ(small.state(), EngineState::Listening);
    ASSERT_NE(small.inner(), nullptr);
    EXPECT_EQ(s.host.ends, 0);

    // Once stopped, the next state releases its recogniser; the active one keeps its own.
    test::await(small.stop());
    // The same state again: what has changed is that small now stands at Ready instead of
    // Listening, which allows its release. The call is not awaited, hence the wait for Idle.
    syncVoiceEngines(*s.registry, deleted);
    EXPECT_TRUE(waitUntil([&] { return small.state() == EngineState::Idle; }));
    EXPECT_EQ(small.inner(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return s.script->workersAlive == 1; }));
    EXPECT_EQ(tiny.state(), EngineState::Ready);
    EXPECT_NE(tiny.inner(), nullptr);

    // An idle engine is left alone when its model goes.
    Recorded seen(small);
    // With no model installed the two engines differ by their state: tiny is Ready and gets
    // released, small is Idle and is not even asked, so its stream stays silent.
    syncVoiceEngines(*s.registry, modelsState(s.store.models(), {}, u"small"_s));
    EXPECT_TRUE(s.registry->order().isEmpty());
    EXPECT_EQ(s.registry->choose(), s.registry->system());
    EXPECT_EQ(small.state(), EngineState::Idle);
    EXPECT_TRUE(seen.states.isEmpty());
    EXPECT_EQ(s.innerMade, 2);
    // The tiny one was ready and is now no model's: released too.
    EXPECT_TRUE(waitUntil([&] { return s.script->workersAlive == 0; }));
    EXPECT_EQ(tiny.state(), EngineState::Idle);
}

TEST(SyncVoiceEngines, OrdersTheInstalledModelsAndReleasesTheOthersHeldRecognisers)
{
    const MoonshineModel smallModel = *moonshineModelById(moonshineModels(), u"small");
    const MoonshineModel tinyModel = *moonshineModelById(moonshineModels(), u"tiny");
    // A copy of small under an id for which the registry below has no engine, so it tests a model
    // that the state knows and the registry does not.
    MoonshineModel stranger = smallModel;
    stranger.id = u"large"_s;
    stranger.label = u"Moonshine Large"_s;
    struct Case
    {
        const char *name;
        QList<ModelEntry> entries;
        QString selected;
        EngineState smallState, tinyState;
        QStringList order;
        int smallUnloads, tinyUnloads;
    };
    const auto installed = [](const MoonshineModel &m) { return entryOf(m, ModelStatus::Installed); };
    const auto with = entryOf;
    // An engine is expected to unload when it is neither active nor Listening nor Idle. In the
    // first row tiny is selected, so small at Ready gives 1 and tiny 0. In the last row the
    // selected large has no engine, so tiny, the first known installed entry, is active and small
    // is released; the order there follows the entries, not the table.
    const Case cases[] = {
        {"both installed, the selected one first", {installed(smallModel), installed(tinyModel)}, u"tiny"_s,
         EngineState::Ready, EngineState::Ready, {u"moonshine-tiny"_s, u"moonshine-small"_s}, 1, 0},
        {"nothing selected that is installed: the first installed is active",
         {installed(smallModel), installed(tinyModel)}, u"none"_s, EngineState::Ready, EngineState::Preparing,
         {u"moonshine-small"_s, u"moonshine-tiny"_s}, 0, 1},
        {"downloading and failed models are not in the order",
         {with(smallModel, ModelStatus::Downloading), with(tinyModel, ModelStatus::Failed)}, u"small"_s,
         EngineState::Error, EngineState::Unavailable, {}, 1, 1},
        {"no active model: listening and idle engines are kept", {}, u"small"_s, EngineState::Listening,
         EngineState::Idle, {}, 0, 0},
        {"a refused microphone still holds nothing worth keeping",
         {with(smallModel, ModelStatus::Absent), installed(tinyModel)}, u"small"_s, EngineState::PermissionDenied,
         EngineState::Listening, {u"moonshine-tiny"_s}, 1, 0},
        {"a model outside the table is neither ordered nor active",
         {installed(stranger), installed(tinyModel), installed(smallModel)}, u"large"_s, EngineState::Ready,
         EngineState::Ready, {u"moonshine-tiny"_s, u"moonshine-small"_s}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<DictationEngine>> engines;
        engines.push_back(std::make_unique<ModelRequiredEngine>());
        engines.push_back(std::make_unique<CountingEngine>(smallModel, c.smallState));
        engines.push_back(std::make_unique<CountingEngine>(tinyModel, c.tinyState));
        DictationEngineRegistry registry(std::move(engines));
        // A starting order that matches no expected one, so a sync that left the order alone would
        // fail in every row.
        registry.setOrder({u"moonshine-large"_s, u"moonshine-small"_s});
        VoiceModelsState state;
        state.loaded = true;
        state.entries = c.entries;
        state.selectedId = c.selected;
        syncVoiceEngines(registry, state);
        EXPECT_EQ(registry.order(), c.order);
        // Read without waiting, because the counting unload runs to its end without suspending.
        EXPECT_EQ(static_cast<CountingEngine *>(registry.engine(u"moonshine-small"))->unloads, c.smallUnloads);
        EXPECT_EQ(static_cast<CountingEngine *>(registry.engine(u"moonshine-tiny"))->unloads, c.tinyUnloads);
    }
}

// An engine destroyed while its recogniser still loads: the prepare ends
// without reaching the engine, and the recogniser's worker goes with it.
TEST(OnDeviceVoiceEngine, AnEngineDestroyedWhilePreparingEndsItsPrepareQuietly)
{
    Services s(true, false);
    s.script->loadMs = 200;
    QCoro::Task<void> preparing = s.engine("small").prepare();
    // The recogniser has to be loading before the registry goes, or the test would destroy an
    // engine with nothing under way.
    ASSERT_TRUE(waitUntil([&] { return s.script->workers == 1; }));
    s.registry.reset();
    // Only the end of the task is checked, not its outcome. A prepare left suspended after its
    // engine is gone would time out here.
    EXPECT_TRUE(waitUntil([&] { return preparing.isReady(); }));
    EXPECT_TRUE(waitUntil([&] { return s.script->workersAlive == 0; }));
}
