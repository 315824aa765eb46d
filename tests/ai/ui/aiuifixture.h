/*
 * Builds a working assistant in one test process: SetUp makes the settings holder, provider
 * client, service, log and request cubit in the order they refer to each other, then a shown
 * window whose pages pass through the assistant's host. A request goes from the cubit to the
 * service and over HTTP to the loopback server, unless a test scripts `project`, which stands in
 * for a project run. Settings and models are read through lambdas, so later changes reach the
 * running objects. Service, log and cubit take the fixture's clock, while waits for widgets use
 * real time. TearDown removes the views before what they refer to.
 */
#pragma once

// The assistant's views over the real request holder, the real AI service
// and routing client sending to a loopback provider with an own-key account,
// on a copy of the novel fixture, with the real run log and history in a
// temporary folder; a real router in a shown window, and small doubles for
// the dictation, audiobook and editor ends.

#include "../novelfixture.h"
#include "../offlinerelay.h"

#include "ai/aihistory.h"
#include "ai/airequestcubit.h"
#include "ai/aiservice.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"
#include "ai/routingllmclient.h"
#include "ai/ui/aibar.h"
#include "ai/ui/aihost.h"
#include "ai/ui/airequestsheet.h"
#include "ai/values/airunlog.h"
#include "ai/values/apiprovider.h"
#include "ai/values/llmexception.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "common/state/cubit.h"
#include "narration/audiobookcubitport.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "../../doubles/recordingeditorai.h"
#include "../../support/fakeprovider.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <type_traits>
#include <variant>

namespace aiuitest {

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace tolvi::testsupport;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// SetUp hands this to the editor double as the text of the paragraph under the caret, so a request
// that names no paragraph still has one to work on.
inline const QString targetText = u"Tom said the Mill would not last another flood, annex and all."_s;

// The usage is fixed so that costs can be worked out: at the fixture model's prices, 900 prompt
// tokens at 1 USD per million make 0.0009 and 60 completion tokens at 4 USD make 0.00024, together
// 0.00114 USD.
inline FakeReply openAiReply(const QString &text, int delayMs = 0)
{
    FakeReply reply;
    reply.delayMs = delayMs;
    reply.body = json::writeCompact(json::Value(json::Object{
                                        {u"choices"_s, json::Array{json::Object{
                                                           {u"message"_s, json::Object{{u"content"_s, text}}},
                                                           {u"finish_reason"_s, u"stop"_s}}}},
                                        {u"usage"_s, json::Object{{u"prompt_tokens"_s, 900}, {u"completion_tokens"_s, 60}}}}))
                     .toUtf8();
    return reply;
}

// Items get an id and nothing else: changesetOf(3) holds i0, i1 and i2. Two changesets built here
// share their item ids, so a test that needs several attempts must pass a different `id` for each.
inline data::Changeset changesetOf(int items, const QString &id = u"ai-1"_s)
{
    data::Changeset c;
    c.id = id;
    c.source = data::ChangesetSource::Ai;
    c.scope = u"this chapter"_s;
    for (int i = 0; i < items; ++i) {
        auto item = std::make_shared<data::InsertParagraphsItem>();
        item->id = u"i"_s + QString::number(i);
        c.items.append(item);
    }
    return c;
}

// Project runs give what a test scripts: a changeset, or a wait first.
class ScriptedProjectService : public AiService
{
public:
    using AiService::AiService;
    // Left empty, runs go to the real service. The function is called anew for each project run. A
    // coroutine lambda keeps its captures in the closure stored here, not in its own frame, so
    // don't replace `project` while a scripted run is still suspended.
    std::function<QCoro::Task<ProjectOutcome>()> project;

    // A scripted run sees none of the arguments, the cancel token included: cancelling doesn't
    // wake it, and it ends when the script itself returns.
    QCoro::Task<ProjectOutcome> runProjectRequest(QString text, Scope scope, CancelToken cancel,
                                                  std::optional<QString> asked, ProgressCallback progress) override
    {
        if (!project) {
            auto running = AiService::runProjectRequest(std::move(text), scope, std::move(cancel), std::move(asked),
                                                        std::move(progress));
            co_return co_await running;
        }
        auto running = project();
        co_return co_await running;
    }
};

// Opens the cubit's emit to tests. The service and the request cubit ask for state() through a
// lambda, so a set() in the middle of a test counts from their next read, with nothing rebuilt.
class SettingsHolder : public Cubit<data::AppSettings>
{
public:
    using Cubit::Cubit;
    void set(const data::AppSettings &s) { emitState(s); }
};

// Dictation that starts and stops at once and records what it was sent.
class RecordingDictation : public dictation::DictationBlocPort, private Cubit<dictation::DictationState>
{
public:
    RecordingDictation() : Cubit(dictation::DictationState()) {}
    const dictation::DictationState &dictationState() const override { return state(); }
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> l) override
    {
        return listen(std::move(l));
    }
    // The event is recorded before the state changes, so a listener that runs on the new state
    // already finds it in `events`. Events other than start and stop are recorded and leave the
    // status as it was.
    void addDictation(dictation::DictationEvent e) override
    {
        events.append(e);
        if (std::holds_alternative<dictation::DictationStartRequested>(e))
            setStatus(dictation::DictationStatus::Listening);
        else if (std::holds_alternative<dictation::DictationStopRequested>(e))
            setStatus(dictation::DictationStatus::Idle);
    }
    // Tests call this directly to play recognised words. Leaving out `partial` passes an empty
    // string, as the start and stop events do.
    void setStatus(dictation::DictationStatus s, const QString &partial = {})
    {
        emitState(state().copyWith({.status = s, .partial = partial}));
    }
    // `index` is the alternative's position in the DictationEvent variant, counted from 0, so
    // reordering the variant's types changes what a given number counts.
    int count(std::size_t index) const
    {
        return int(std::count_if(events.begin(), events.end(), [index](const auto &e) { return e.index() == index; }));
    }
    QList<dictation::DictationEvent> events;
};

// Tests write the public fields and then call changed(); writing a field alone tells no listener.
// stop() just counts the call and leaves `isRunning` alone, so a test that wants the run to end
// must clear it and call changed() itself.
class FakeAudiobook : public narration::AudiobookCubitPort
{
public:
    bool isRunning = false;
    std::optional<QString> line;
    int done = 0;
    int total = 0;
    int stops = 0;
    bool running() const override { return isRunning; }
    std::optional<QString> message() const override { return line; }
    int linesDone() const override { return done; }
    int linesTotal() const override { return total; }
    void stop() override { ++stops; }
    // Ending the subscription empties the shared slot instead of removing it from the list, so
    // positions in `listeners` don't shift. The closure co-owns the slot and doesn't touch this
    // object, so it can run after the audiobook is gone.
    Subscription onChange(std::function<void()> listener) override
    {
        auto shared = std::make_shared<std::function<void()>>(std::move(listener));
        listeners.append(shared);
        return Subscription([shared] { *shared = nullptr; });
    }
    // Emptied slots belong to ended subscriptions and must be skipped, since calling an empty
    // std::function throws.
    void changed()
    {
        for (const auto &l : std::as_const(listeners))
            if (*l)
                (*l)();
    }
    QList<std::shared_ptr<std::function<void()>>> listeners;
};

// The name serves both as the label's text and as the object name, so find() can tell which page
// is up: the route /write gives "page/write". The caller takes ownership of the widget.
inline QWidget *page(const QString &name)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *layout = new QVBoxLayout(w);
    layout->addWidget(new QLabel(name, w));
    return w;
}

// Over a project fixture with `dir`, `clock`, `session` and `plan`: the novel
// fixture, or the workflows' project.
template<typename Base>
class AiUiFixture : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        // A skip or fatal failure in the base returns from the base's SetUp alone, so without this
        // check the code below would run on a half-built project. TearDown still runs after the
        // early return.
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
            return;
        // The source is shared by the whole process, which is why TearDown sets it back to null.
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        settings.aiMode = AiMode::Full;
        // Must be the same string as the id of the model put into `models` below, or the chosen
        // model isn't among those on offer.
        settings.aiModelId = u"openrouter:vendor/model"_s;
        settings.aiWarnUsd = 0.25;
        settings.aiCapUsd = 1.0;
        settings.voiceOn = true;
        // The holder starts from a copy. Editing `settings` later has no effect until it is passed
        // to set().
        settingsHolder = std::make_unique<SettingsHolder>(settings);
        // With these prices a full context of 200,000 tokens costs 0.20 USD and a full output of
        // 64,000 tokens 0.256 USD. Together that is 0.456 USD, above the warning at 0.25 and below
        // the cap at 1.0.
        ModelInfo m;
        m.id = u"openrouter:vendor/model"_s;
        m.contextTokens = 200000;
        m.maxOutputTokens = 64000;
        m.usdPerMInput = 1;
        m.usdPerMOutput = 4;
        m.provider = u"openrouter"_s;
        models = {m};
        const auto transport = std::make_shared<HttpPackageTransport>(10s);
        openRouter = providerClient(
            ApiProvider::OpenRouter, server.base(), u"key"_s, [] { return ReasoningEffort::Low; },
            [](const QString &) { return false; }, transport);
        // The lambda returns the same loopback client whatever it is asked for. It reads the
        // member at call time, so a test may swap `openRouter` after SetUp.
        routing = std::make_unique<RoutingLlmClient>(relay, QHash<QString, std::shared_ptr<LlmClient>>(),
                                                     [this](const QString &) { return openRouter; });
        // Members of the base need `this->` here, because the compiler doesn't look into a
        // dependent base for plain names.
        service = std::make_unique<ScriptedProjectService>(*routing, this->session, this->plan,
                                                           [this] { return settingsHolder->state(); },
                                                           [this] { return models; }, DocumentReader(), reporter,
                                                           this->clock);
        // For a base that isn't a NovelProject this branch isn't compiled, and the editor double
        // keeps its defaults: a test there sets the open document and caret itself.
        if constexpr (std::is_base_of_v<NovelProject, Base>) {
            editor.openDoc = id(NovelIds::scene);
            editor.caret = CaretText{id(NovelIds::target), targetText};
        }
        prefs = std::make_unique<data::PreferencesStore>(this->dir.filePath(u"ai-prefs.json"_s));
        history = std::make_unique<AiHistory>(*prefs);
        logPath = this->dir.filePath(u"ai-log.jsonl"_s);
        log = std::make_unique<AiRunLog>(logPath, AiRunLog::defaultMaxBytes, this->clock);
        cubit = std::make_unique<AiRequestCubit>(*service, editor, *history, *log,
                                                 [this] { return settingsHolder->state(); }, this->clock);
        makeWindow();
    }
    void TearDown() override
    {
        // The views go first, while the cubit, log, history and doubles they got from services()
        // are still alive.
        window.reset();
        router.reset();
        // Scripted work still sleeping on the fake clock ends before the
        // clock goes, as it would in the running program.
        this->clock.advance(std::chrono::hours(1));
        // Advancing the clock makes sleepers due; turning the event loop lets them run to their
        // end before the cubit closes.
        settle();
        // The cubit is null when SetUp stopped early.
        if (cubit)
            cubit->close();
        shell::Motion::setSource(nullptr);
        Base::TearDown();
    }

    // Hands out references into the fixture, so the host must not outlive it. `workflows` is null
    // by default; a test that needs it sets it and then calls makeWindow() again. Editor events
    // end up in `editorEvents` and reach no editor.
    AiHostServices services()
    {
        return AiHostServices{*cubit,     *history, *log, *settingsHolder, dictationBloc, workflows, &audiobook,
                              [this] { return editor.openDoc; },
                              [this](editor::EditorEvent e) { editorEvents.append(e); }};
    }

    // May be called again in a test for another size or changed services. It replaces window,
    // router and host, so pointers to widgets taken earlier are dead afterwards.
    void makeWindow(QSize size = {900, 760})
    {
        window.reset();
        router.reset();
        window = std::make_unique<QWidget>();
        window->setObjectName(u"window"_s);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new AiHost(services());
        // The path is captured by value because the router calls the builder long after this
        // lambda's argument is gone.
        const auto branch = [](const QString &path) {
            return shell::Route{path, [path](const shell::RouteState &) { return page(u"page"_s + path); }};
        };
        // `needsExtra` marks a route that must be pushed with a value, as /changeset is with its
        // changeset.
        const auto pushed = [](const QString &path, bool needsExtra = false) {
            return shell::Route{path, [path](const shell::RouteState &) { return page(u"page"_s + path); }, needsExtra};
        };
        router = std::make_unique<shell::Router>(
            std::vector<shell::Route>{branch(u"/projects"_s), branch(u"/write"_s)},
            [](shell::NavigationShell &nav) { return nav.view(); },
            std::vector<shell::Route>{pushed(u"/changeset"_s, true), pushed(u"/workflows"_s), pushed(u"/audiobook"_s),
                                      pushed(u"/settings"_s)},
            u"/projects"_s, nullptr, [this](shell::Router &r, QWidget *p) { return host->host(r, p); });
        layout->addWidget(router->view());
        window->resize(size);
        window->show();
        // The widget lookups below go by visibility, so tests must not start before the window is
        // really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }

    // Waits in real time while events run; the fixture's clock stands still, so scripted sleeps
    // don't end here.
    void settle(int ms = 20)
    {
        QCoreApplication::processEvents();
        QTest::qWait(ms);
        QCoreApplication::processEvents();
    }

    AiStart paragraph(const QString &text) const
    {
        AiStart start;
        start.text = text;
        return start;
    }
    // Sends the request down the project run, and so to the scripted `project` if there is one.
    AiStart projectWide(const QString &text) const
    {
        AiStart start;
        start.text = text;
        start.projectWide = true;
        return start;
    }

    // Opens a request the way a screen does and waits for the sheet.
    void compose(const AiStart &start)
    {
        // Takes a start that doesn't send at once: one that does may leave Composing before the
        // wait sees it. A failed assertion returns from this helper alone, and the test goes on
        // unless it checks.
        cubit->start(start);
        ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Composing && !cubit->state().loadingContext; }));
        ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
        settle();
    }

    // Hidden sheets are passed over, because a closed one can stay among the window's children
    // until it is deleted.
    AiRequestSheet *sheet() const
    {
        for (AiRequestSheet *s : window->findChildren<AiRequestSheet *>())
            if (s->isVisible())
                return s;
        return nullptr;
    }
    // Climbs from the sheet through its parents to the dialog around it; null if no sheet is
    // showing.
    shell::TolviDialog *sheetDialog() const
    {
        AiRequestSheet *s = sheet();
        for (QWidget *w = s ? s->parentWidget() : nullptr; w; w = w->parentWidget())
            if (auto *d = qobject_cast<shell::TolviDialog *>(w))
                return d;
        return nullptr;
    }
    void closeSheetByEscape()
    {
        shell::TolviDialog *d = sheetDialog();
        ASSERT_NE(d, nullptr);
        QTest::keyClick(d, Qt::Key_Escape);
        // Waits for the widget and for the host's own flag, so that a following compose() doesn't
        // meet a sheet that is still closing.
        ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr && !host->isSheetOpen(); }));
        settle();
    }

    // The key is the widget's object name. The first visible match wins, and null means that none
    // is showing.
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        for (T *w : window->findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // The bar shown under a key, or null.
    AiBar *bar(const QString &key) const
    {
        // A bar can count as visible to Qt and still be squeezed to nothing, so its own height and
        // its parent's must both be above zero.
        for (AiBar *b : window->findChildren<AiBar *>(key))
            if (b->isVisible() && b->height() > 0 && b->parentWidget()->height() > 0)
                return b;
        return nullptr;
    }

    // Runs the jq program on the log as it is on disk, so jq must be on the path. The result has
    // one compact line per value the filter yields, without the last newline.
    QByteArray jq(const QString &filter) const
    {
        QProcess process;
        process.start(u"jq"_s, {u"-c"_s, filter, logPath});
        EXPECT_TRUE(process.waitForFinished(10000));
        return process.readAllStandardOutput().trimmed();
    }

    // Members are destroyed from the bottom up, so each object stands below what it refers to:
    // routing below the relay, the service below routing, the cubit below service, editor, history
    // and log. Keep that order when adding one.
    FakeProvider server;
    NoRelay relay;
    NoReporter reporter;
    data::AppSettings settings;
    std::unique_ptr<SettingsHolder> settingsHolder;
    QList<ModelInfo> models;
    std::shared_ptr<LlmClient> openRouter;
    std::unique_ptr<RoutingLlmClient> routing;
    std::unique_ptr<ScriptedProjectService> service;
    doubles::RecordingEditorAi editor;
    std::unique_ptr<data::PreferencesStore> prefs;
    std::unique_ptr<AiHistory> history;
    QString logPath;
    std::unique_ptr<AiRunLog> log;
    std::unique_ptr<AiRequestCubit> cubit;
    RecordingDictation dictationBloc;
    FakeAudiobook audiobook;
    plan::WorkflowCubit *workflows = nullptr;
    QList<editor::EditorEvent> editorEvents;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    AiHost *host = nullptr;
};

using AiUiTest = AiUiFixture<NovelProject>;

} // namespace aiuitest
