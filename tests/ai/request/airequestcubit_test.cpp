// The one AI request over the real AI service and routing client, sending to
// a loopback provider with an own-key account, on a copy of the novel fixture,
// with the real run log and request history in a temporary folder, a fake
// clock and a recording editor.

#include "../novelfixture.h"

#include "ai/values/aicommand.h"
#include "ai/aihistory.h"
#include "ai/airequestcubit.h"
#include "ai/values/airunlog.h"
#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "../../doubles/recordingeditorai.h"
#include "../../support/fakeprovider.h"
#include "../offlinerelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <stdexcept>

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace tolvi::testsupport;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The caret reports this as the paragraph's words, and an accept has to hand the same words back
// as the text it expects to replace.
const QString targetText = u"Tom said the Mill would not last another flood, annex and all."_s;
const QString relayWord = u"Project-wide requests need an update to Tolvi's AI service, which hasn't shipped yet. "
                          "Requests about one paragraph work now."_s;

// Prices are in US dollars per million tokens. A model counts as priced if either price is above
// zero, so 0 and 0 make one with an unknown price. No provider stands for a relay model.
ModelInfo model(QString id, double in, double out, std::optional<QString> provider)
{
    ModelInfo m;
    m.id = std::move(id);
    m.contextTokens = 200000;
    m.maxOutputTokens = 64000;
    m.usdPerMInput = in;
    m.usdPerMOutput = out;
    m.provider = std::move(provider);
    m.priceKnown = in > 0 || out > 0;
    return m;
}

// Builds a chat-completions reply: the text sits in choices[0].message.content, and the usage is
// fixed at 900 and 60 tokens. The delay does not follow the fixture's fake clock, which the server
// is never given, so advancing that clock does not bring the reply any sooner.
FakeReply openAiReply(const QString &text, int delayMs = 0)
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

// The same for the Anthropic path, where the text sits in a list of typed blocks and both the stop
// reason and the token counts go by other names. A reply of the wrong shape would fail as
// unreadable rather than as the case under test.
FakeReply anthropicReply(const QString &text, int delayMs = 0)
{
    FakeReply reply;
    reply.delayMs = delayMs;
    reply.body = json::writeCompact(json::Value(json::Object{
                                        {u"content"_s, json::Array{json::Object{{u"type"_s, u"text"_s}, {u"text"_s, text}}}},
                                        {u"stop_reason"_s, u"end_turn"_s},
                                        {u"usage"_s, json::Object{{u"input_tokens"_s, 1000}, {u"output_tokens"_s, 200}}}}))
                     .toUtf8();
    return reply;
}

// The service with the seams a test needs: context reads that take their
// time on the fake clock, a paragraph run that throws what a double would,
// and project runs with scripted outcomes.
class TestService : public AiService
{
public:
    using AiService::AiService;
    using AiService::runProjectRequest;

    // Not owned. It has to be set before any delay is, because a delayed read sleeps on it; the
    // fixture sets it right after making the service.
    FakeClock *clock = nullptr;
    // Goes up when a read starts, before its delay, so a read still in flight is counted.
    int contextReads = 0;
    // Delay by paragraph id, on the fake clock. A paragraph that is not listed reads without
    // sleeping.
    QHash<QString, std::chrono::microseconds> readDelay;
    // Makes the run fail with an ordinary runtime_error instead of the LlmException a provider
    // failure brings.
    bool throwPlain = false;
    // While this is empty, project requests go through the real service.
    std::function<QCoro::Task<ProjectOutcome>(ProgressCallback)> project;

    // Sleeps if asked to, then does the real read. A delayed read stays suspended until the test
    // advances the clock, so a test can overlap two reads and decide which one ends first.
    QCoro::Task<QList<ContextBlock>> paragraphContext(QString docId, QString paragraphId, int recent) override
    {
        ++contextReads;
        if (const auto delay = readDelay.value(paragraphId, 0us); delay > 0us) {
            auto sleeping = clock->sleep(delay);
            co_await sleeping;
        }
        auto reading = AiService::paragraphContext(docId, paragraphId, recent);
        co_return co_await reading;
    }

    // As this is a coroutine, the exception is kept in the task and reaches the caller at its
    // co_await, not at the call itself.
    QCoro::Task<ParagraphOutcome> runParagraph(QList<ContextBlock> blocks, CancelToken cancel,
                                               QString request) override
    {
        if (throwPlain)
            throw std::runtime_error("the double broke");
        auto running = AiService::runParagraph(std::move(blocks), std::move(cancel), std::move(request));
        co_return co_await running;
    }

    // A scripted run gets only the progress callback. Text, scope, cancel token and the asked
    // words are dropped, so a script cannot be used to check what was passed or whether a cancel
    // arrived.
    QCoro::Task<ProjectOutcome> runProjectRequest(QString text, Scope scope, CancelToken cancel,
                                                  std::optional<QString> asked, ProgressCallback progress) override
    {
        if (!project) {
            auto running = AiService::runProjectRequest(std::move(text), scope, std::move(cancel), std::move(asked),
                                                        std::move(progress));
            co_return co_await running;
        }
        auto running = project(std::move(progress));
        co_return co_await running;
    }
};

// The id carries the count, so changesetOf(1) is "ai-1" and changesets of different sizes can be
// told apart. Zero gives a changeset without items, which stands for a run that proposed nothing.
data::Changeset changesetOf(int items)
{
    data::Changeset c;
    c.id = u"ai-"_s + QString::number(items);
    c.source = data::ChangesetSource::Ai;
    c.scope = u"this chapter"_s;
    for (int i = 0; i < items; ++i) {
        auto item = std::make_shared<data::InsertParagraphsItem>();
        item->id = u"i"_s + QString::number(i);
        c.items.append(item);
    }
    return c;
}

// Wires the whole chain for each test: cubit, service, routing client, provider client, loopback
// server. Settings and models are passed as functions reading the members below, so a test can
// change settings halfway and the next request sees it. Members are destroyed in reverse order, so
// what the cubit refers to has to be declared before it.
class AiRequestCubitTest : public NovelProject
{
protected:
    void SetUp() override
    {
        // The base class goes first, because the session, plan, clock and folder used below are
        // inherited from it.
        NovelProject::SetUp();
        settings.aiMode = AiMode::Full;
        settings.aiModelId = u"openrouter:vendor/model"_s;
        settings.aiReplyLength = AiReplyLength::Long;
        settings.aiWarnUsd = 0.05;
        settings.aiCapUsd = 1.0;
        // One model for each route: no provider for the relay, and one each for the two provider
        // clients. The default is the OpenRouter one, which is why most tests script
        // /chat/completions.
        models = {model(u"relay-one"_s, 2, 8, std::nullopt), model(u"openrouter:vendor/model"_s, 1, 4, u"openrouter"_s),
                  model(u"anthropic:claude-test"_s, 3, 15, u"anthropic"_s)};
        const auto transport = std::make_shared<HttpPackageTransport>(10s);
        const auto effort = [] { return ReasoningEffort::Low; };
        const auto reasons = [](const QString &) { return false; };
        // Both clients talk to the same server. Only the path they post to tells them apart there.
        openRouter = providerClient(ApiProvider::OpenRouter, server.base(), u"key"_s, effort, reasons, transport);
        anthropic = providerClient(ApiProvider::Anthropic, server.base(), u"key"_s, effort, reasons, transport);
        // Picks the client by the prefix of the model id. An id with neither prefix, such as
        // relay-one, gets null, meaning that no own-key client serves it.
        routing = std::make_unique<RoutingLlmClient>(relay, QHash<QString, std::shared_ptr<LlmClient>>(),
                                                     [this](const QString &id) -> std::shared_ptr<LlmClient> {
                                                         if (id.startsWith(u"openrouter:"))
                                                             return openRouter;
                                                         if (id.startsWith(u"anthropic:"))
                                                             return anthropic;
                                                         return nullptr;
                                                     });
        service = std::make_unique<TestService>(*routing, session, plan, [this] { return settings; },
                                                [this] { return models; }, DocumentReader(), reporter, clock);
        service->clock = &clock;
        // The scene is open and the caret stands in the target paragraph. A request that names no
        // document or paragraph of its own takes both from here.
        editor.openDoc = id(NovelIds::scene);
        editor.caret = CaretText{id(NovelIds::target), targetText};
        prefsPath = dir.filePath(u"prefs/preferences.json"_s);
        // The store writes into this folder. A later test removes it to make the history write
        // fail, which works only while nothing has been saved in it.
        ASSERT_TRUE(QDir(dir.path()).mkpath(u"prefs"_s));
        prefs = std::make_unique<data::PreferencesStore>(prefsPath);
        history = std::make_unique<AiHistory>(*prefs);
        logPath = dir.filePath(u"ai-log.jsonl"_s);
        log = std::make_unique<AiRunLog>(logPath, AiRunLog::defaultMaxBytes, clock);
        cubit = std::make_unique<AiRequestCubit>(*service, editor, *history, *log, [this] { return settings; }, clock);
        // Keeps a copy of each published state, so tests can check how often the cubit published
        // as well as what. Subscribing does not deliver the current state: OffModeOpensNothing
        // counts on an empty list.
        subscription = cubit->listen([this](const AiRequestState &s) { published.append(s); });
    }

    // Sets nothing but the text, which leaves the document and paragraph to the editor.
    AiStart paragraph(const QString &text) const
    {
        AiStart start;
        start.text = text;
        return start;
    }

    // Opens a paragraph request and lets its context arrive.
    void compose(const QString &text)
    {
        await(cubit->startTask(paragraph(text)));
        // An ASSERT in a helper returns from the helper alone. The calling test goes on, so its
        // later failures may only be the result of this one.
        ASSERT_EQ(cubit->state().phase, AiPhase::Composing);
        ASSERT_FALSE(cubit->state().blocks.isEmpty());
    }

    // Sends the request that compose opened and requires a proposal. It replaces the reply for
    // /chat/completions only, so it suits the OpenRouter model and not the Anthropic one.
    void proposal(const QString &reply)
    {
        server.replace("POST", "/chat/completions", openAiReply(reply));
        await(cubit->send());
        ASSERT_EQ(cubit->state().phase, AiPhase::Proposal) << cubit->state().error.value_or(QString()).toStdString();
    }

    // Needs the jq tool on the path. Each result is one line and the last newline is trimmed, so
    // three results hold two newlines and a single one holds none.
    QByteArray jq(const QString &filter, const QString &file) const
    {
        QProcess process;
        process.start(u"jq"_s, {u"-c"_s, filter, file});
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().trimmed();
    }
    // Picks the log lines of one event and applies a jq expression to them, such as ".error" or
    // "[.why, .request]". Lines come back in the order they were logged.
    QByteArray logged(const QString &event, const QString &fields) const
    {
        // Nothing logged yet means no file yet. Returning empty here lets a test ask for an event
        // that never happened without jq failing on the missing file.
        if (!QFile::exists(logPath))
            return {};
        return jq(u"select(.event == \""_s + event + u"\") | "_s + fields, logPath);
    }

    // The request the server got last, its user message.
    QString lastUserMessage() const
    {
        // At least one request must have arrived. The user's message is the last in the list, so
        // anything sent ahead of it does not matter.
        const json::Array messages =
            json::parseUtf8(server.requests().back().body).toObject().value(u"messages").toArray();
        return messages.last().toObject().value(u"content").toString();
    }

    FakeProvider server;
    // Its list of sent requests shows whether anything was routed to the relay by mistake.
    NoRelay relay;
    NoReporter reporter;
    data::AppSettings settings;
    QList<ModelInfo> models;
    std::shared_ptr<LlmClient> openRouter;
    std::shared_ptr<LlmClient> anthropic;
    std::unique_ptr<RoutingLlmClient> routing;
    std::unique_ptr<TestService> service;
    doubles::RecordingEditorAi editor;
    QString prefsPath;
    std::unique_ptr<data::PreferencesStore> prefs;
    std::unique_ptr<AiHistory> history;
    QString logPath;
    std::unique_ptr<AiRunLog> log;
    std::unique_ptr<AiRequestCubit> cubit;
    // Grows through the whole test, across several requests. Tests either clear it or compare its
    // size before and after a step.
    QList<AiRequestState> published;
    Subscription subscription;
};

} // namespace

// ---- the state value -----------------------------------------------------------

TEST(AiRequestState, ViewsClampAndEqualityIgnoresBlockContentEstimateDetailAndCommandText)
{
    AiRequestState s;
    // With no attempts there is nothing to clamp to, so the views give null and none.
    EXPECT_EQ(s.attempt(), nullptr);
    EXPECT_FALSE(s.changeset());
    s.attempts = {{u"one"_s, {}}, {u"two"_s, {}}};
    // The index is stored as given and clamped when read: 7 with two attempts reads the second,
    // and -3 reads the first changeset.
    s.selected = 7;
    EXPECT_EQ(s.attempt()->text, u"two"_s);
    s.changesets = {changesetOf(1), changesetOf(2)};
    s.selectedChangeset = -3;
    EXPECT_EQ(s.changeset()->id, u"ai-1"_s);

    s.blocks = {{ContextKind::Premise, u"Premise"_s, u"p"_s}, {ContextKind::Target, u"This paragraph"_s, u"t"_s},
                {ContextKind::RecentParagraphs, u"Before"_s, u"r"_s}};
    // Index 0 is the premise and index 1 the target. Both are switched off, yet only the premise
    // goes, so three blocks leave two.
    s.removed = {0, 1};
    const QList<ContextBlock> kept = s.keptBlocks();
    ASSERT_EQ(kept.size(), 2) << "a switched-off target is still sent";
    EXPECT_EQ(kept[0].kind, ContextKind::Target);
    EXPECT_EQ(kept[1].kind, ContextKind::RecentParagraphs);

    // Changing the text of all three blocks leaves the states equal. Taking one block away makes
    // it two against three, and they differ.
    AiRequestState other = s;
    for (ContextBlock &b : other.blocks)
        b.text += u"changed"_s;
    EXPECT_EQ(other, s) << "blocks compare by count";
    other.blocks.removeLast();
    EXPECT_NE(other, s);

    AiCommand command = aiCommand(u"writeScene");
    s.command = command;
    // The command's id is unchanged and only its default wording differs, so the states still
    // count as equal until a command with another id is put in.
    other = s;
    other.command->defaultText = u"reworded"_s;
    EXPECT_EQ(other, s) << "a command compares by id";
    other.command = aiCommand(u"tagSpeakers");
    EXPECT_NE(other, s);
    // seq takes part in the comparison, so two states that match in all else still differ once one
    // has moved on.
    other = s;
    other.seq += 1;
    EXPECT_NE(other, s);
}

TEST(AiRequestState, CopyWithKeepsSetsAndClearsAndTheFreshIdleStateKeepsOnlyTheMode)
{
    AiRequestState s;
    s.mode = AiMode::Editing;
    s.phase = AiPhase::Failed;
    s.error = u"Broke."_s;
    s.notice = u"Hello"_s;
    s.docId = u"doc"_s;
    s.seq = 4;
    s.inlineTag = u"mindmap:1"_s;
    s.rejected = {u"i1"_s};

    // Naming no field copies them all.
    const AiRequestState kept = s.copyWith({});
    EXPECT_EQ(kept, s);
    // A field has three possible fates here: left out keeps the old value, yields(x) sets it, and
    // cleared() empties it. A plain optional could not tell "keep" from "empty".
    const AiRequestState changed =
        s.copyWith({.phase = AiPhase::Composing, .error = cleared<QString>(), .notice = yields(u"Again"_s)});
    EXPECT_EQ(changed.phase, AiPhase::Composing);
    EXPECT_FALSE(changed.error) << "a yielded none clears";
    EXPECT_EQ(changed.notice, u"Again"_s);
    EXPECT_EQ(changed.docId, u"doc"_s);

    // Only the mode is carried over, and seq moves on from 4 to 5. The document, error, notice,
    // inline tag and rejected items go back to their defaults.
    const AiRequestState fresh = s.freshIdle();
    AiRequestState expected;
    expected.mode = AiMode::Editing;
    expected.seq = 5;
    EXPECT_EQ(fresh, expected);
    EXPECT_FALSE(fresh.inlineTag);
    EXPECT_TRUE(fresh.rejected.isEmpty());
}

TEST(AiRequestState, EstimateLabels)
{
    struct Case
    {
        const char *name;
        double low;
        double high;
        std::optional<QString> billedBy;
        bool priceKnown;
        QString label;
    };
    // Amounts are compared as whole cents: 0.012 and 0.014 both show as 0.01, so one amount with
    // "About" is given instead of a range. Anything that rounds below a cent reads "under
    // US$0.01". With an unknown price no amount appears at all, even though 0.01 and 0.02 were
    // estimated, and only who pays is named.
    const Case cases[] = {
        {"one cent on both bounds", 0.004, 0.004, u"OpenAI"_s, true, u"About under US$0.01 on your OpenAI bill"_s},
        {"a range from under a cent", 0.004, 0.02, u"OpenAI"_s, true, u"under US$0.01–0.02 on your OpenAI bill"_s},
        {"a range", 0.02, 0.05, u"OpenAI"_s, true, u"US$0.02–0.05 on your OpenAI bill"_s},
        {"equal after rounding", 0.012, 0.014, u"OpenRouter"_s, true, u"About US$0.01 on your OpenRouter bill"_s},
        {"own server, prices unknown", 0, 0, u"your own server"_s, false, u"Paid by your own server"_s},
        {"own key, prices unknown", 0.01, 0.02, u"Anthropic"_s, false, u"Paid with your own Anthropic key"_s},
        {"no provider and free", 0, 0, std::nullopt, true, u"Free (your own model)"_s},
        {"a relay model", 0.02, 0.05, std::nullopt, true, u"US$0.02–0.05 through Parlowe"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AiRequestState s;
        // Before there is an estimate there is no label either.
        EXPECT_FALSE(s.estimateLabel());
        s.estimate = CostEstimate{c.low, c.high};
        s.billedBy = c.billedBy;
        s.priceKnown = c.priceKnown;
        EXPECT_EQ(s.estimateLabel(), c.label);
    }
}

TEST(AiRequestCubitText, CleanHeadAndCapitalised)
{
    // The leading word goes in upper or lower case, and a tab after it will do as well as a space.
    // It has to be a word of its own, so "editor" stays, and "edit" alone stays because nothing
    // would be left of the request.
    EXPECT_EQ(AiRequestCubit::clean(u"  edit  rewrite this \n"_s), u"rewrite this"_s);
    EXPECT_EQ(AiRequestCubit::clean(u"EDIT\ttighten"_s), u"tighten"_s);
    EXPECT_EQ(AiRequestCubit::clean(u"editor, look here"_s), u"editor, look here"_s);
    EXPECT_EQ(AiRequestCubit::clean(u"edit"_s), u"edit"_s);
    // Half of a surrogate pair is not valid text, but it has to come through unchanged rather than
    // be lost or upset the match.
    const QString lone = u"edit "_s + QChar(0xD800) + u"x"_s;
    EXPECT_EQ(AiRequestCubit::clean(lone), QString(QChar(0xD800)) + u"x"_s);

    // The limit is 120 units. One more is cut and marked with an ellipsis, making 121 again, while
    // exactly 120 come back unmarked.
    const QString long121 = QString(121, u'a');
    EXPECT_EQ(AiRequestCubit::_head(long121), QString(120, u'a') + u"…"_s);
    EXPECT_EQ(AiRequestCubit::_head(QString(120, u'a')), QString(120, u'a'));

    EXPECT_EQ(AiRequestCubit::_capitalised(u""_s), u""_s);
    EXPECT_EQ(AiRequestCubit::_capitalised(u"stopped at your cost cap"_s), u"Stopped at your cost cap"_s);
    // The capital of ß is two letters, so the result is longer than the input. Replacing the first
    // character in place would not do.
    EXPECT_EQ(AiRequestCubit::_capitalised(u"ßig"_s), u"SSig"_s);
}

// ---- a paragraph request ---------------------------------------------------------

TEST_F(AiRequestCubitTest, AParagraphRequestFromStartToAccept)
{
    // seq goes up once when the request opens and once more by the time its proposal is in, so the
    // checks count from the value at the start.
    const int seq = cubit->state().seq;
    compose(u"tighten this"_s);
    const AiRequestState &composed = cubit->state();
    EXPECT_EQ(composed.seq, seq + 1);
    EXPECT_EQ(composed.mode, AiMode::Full);
    EXPECT_EQ(composed.docId, id(NovelIds::scene));
    EXPECT_EQ(composed.paragraphId, id(NovelIds::target));
    EXPECT_EQ(composed.paragraphText, targetText);
    EXPECT_EQ(composed.kind, RequestKind::Paragraph);
    EXPECT_FALSE(composed.loadingContext);
    EXPECT_EQ(service->contextReads, 1);
    ASSERT_TRUE(composed.estimate);
    // Compared with a fresh estimate for the same blocks and text, so the test holds no price that
    // a change to the fixture would upset.
    EXPECT_EQ(*composed.estimate, service->estimateParagraph(composed.keptBlocks(), u"tighten this"_s));
    EXPECT_EQ(composed.billedBy, u"OpenRouter"_s);
    EXPECT_TRUE(composed.estimateLabel()->endsWith(u" on your OpenRouter bill"_s)) << composed.estimateLabel()->toStdString();
    EXPECT_FALSE(composed.warn);
    EXPECT_TRUE(cubit->fullRequest().contains(u"tighten this"_s));
    EXPECT_TRUE(cubit->fullRequest().contains(targetText));

    // Cleared so that the first state in the list is the one send publishes: Running, with its
    // progress line.
    published.clear();
    // The dash in this reply is what fixDashes replaces further down.
    proposal(u"Tom said the mill would not last — not another flood."_s);
    EXPECT_EQ(jq(u".aiHistory"_s, prefsPath), R"(["tighten this"])");
    ASSERT_GE(published.size(), 2);
    EXPECT_EQ(published.first().phase, AiPhase::Running);
    EXPECT_EQ(published.first().progress, u"Writing a suggestion…"_s);
    const AiRequestState &first = cubit->state();
    ASSERT_EQ(first.attempts.size(), 1);
    EXPECT_EQ(first.selected, 0);
    EXPECT_EQ(first.seq, seq + 2);
    EXPECT_FALSE(first.progress);
    EXPECT_TRUE(lastUserMessage().contains(u"tighten this"_s));

    server.replace("POST", "/chat/completions", openAiReply(u"Tom said the mill could not last one more flood."_s));
    // Trying again adds an attempt and selects it. The first one is kept, so the writer can go
    // back to it.
    await(cubit->tryAgainTask());
    ASSERT_EQ(cubit->state().attempts.size(), 2);
    EXPECT_EQ(cubit->state().selected, 1);
    EXPECT_EQ(cubit->state().attempt()->text, u"Tom said the mill could not last one more flood."_s);

    const qsizetype before = published.size();
    // Unlike the state's own views, the cubit does not clamp: with two attempts, 5 and -1 are
    // ignored.
    cubit->selectAttempt(5);
    cubit->selectAttempt(-1);
    EXPECT_EQ(published.size(), before) << "an attempt that is not there changes nothing";
    cubit->selectAttempt(0);
    EXPECT_EQ(cubit->state().selected, 0);

    // Works on the selected attempt alone, which is the first one here; the second keeps its text.
    cubit->fixDashes();
    EXPECT_EQ(cubit->state().attempts[0].text, Humaniser::fixDashes(u"Tom said the mill would not last — not another flood."_s));
    EXPECT_FALSE(cubit->state().attempts[0].text.contains(u"—"_s));
    EXPECT_EQ(cubit->state().attempts[1].text, u"Tom said the mill could not last one more flood."_s);

    // Read before accepting, because accepting empties the attempts.
    const QString underView = cubit->state().attempt()->text;
    await(cubit->acceptTask());
    ASSERT_EQ(editor.accepts.size(), 1);
    const doubles::RecordingEditorAi::Accept &accepted = editor.accepts[0];
    EXPECT_EQ(accepted.docId, id(NovelIds::scene));
    EXPECT_EQ(accepted.paragraphId, id(NovelIds::target));
    // The words seen when the request was made go along with the new text, so the editor can tell
    // whether the paragraph has changed in between.
    EXPECT_EQ(accepted.expected, targetText);
    EXPECT_EQ(accepted.text, underView);
    EXPECT_FALSE(accepted.force);
    EXPECT_TRUE(accepted.mark) << "Full AI marks a rewrite as AI-written";
    EXPECT_EQ(cubit->state().phase, AiPhase::Idle);
    EXPECT_TRUE(cubit->state().attempts.isEmpty());
    EXPECT_EQ(cubit->state().notice, u"Suggestion accepted. Undo puts your words back."_s);
    EXPECT_EQ(cubit->state().mode, AiMode::Full);
    // The notice stays in the state until it is reported as shown, and then it alone is cleared.
    cubit->noticeShown();
    EXPECT_FALSE(cubit->state().notice);
}

TEST_F(AiRequestCubitTest, AMechanicalEditIsNotMarkedAndAModeWithoutFullAiNeverMarks)
{
    // Asking for a spelling fix counts as a mechanical edit. The mode is still Full here, so it is
    // the kind of request that keeps the mark away.
    compose(u"fix the spelling"_s);
    proposal(u"Tom said the Mill would not last another flood, annex and all!"_s);
    await(cubit->acceptTask());
    ASSERT_EQ(editor.accepts.size(), 1);
    EXPECT_FALSE(editor.accepts[0].mark);

    // The settings function is read again when the next request opens, so no new cubit is needed.
    settings.aiMode = AiMode::Editing;
    compose(u"fix the spelling"_s);
    proposal(u"Tom said the Mill would not last another flood, annex and all!"_s);
    await(cubit->insertTask());
    // The double notes an insert as document, kind and text with bars between. The kind has to be
    // "plain" in a mode without Full AI.
    EXPECT_EQ(editor.inserts, QStringList{id(NovelIds::scene) + u"|plain|Tom said the Mill would not last another flood, annex and all!"_s});
}

TEST_F(AiRequestCubitTest, RefusedAcceptsKeepTheAttemptsAndOfferTheOtherWays)
{
    struct Case
    {
        const char *name;
        std::optional<AcceptOutcome> accept; // none: insert at the cursor
        bool inserted;
        QString error;
        std::optional<AcceptOutcome> blocked;
    };
    // Two cases refuse an accept and the third fails an insert. Only a refused accept is
    // remembered in acceptBlocked, where it tells which other way to offer: replace anyway, or
    // insert at the cursor.
    const Case cases[] = {
        {"changed", AcceptOutcome::Changed, true,
         u"That paragraph has changed since you asked. Replace it anyway, or ask again?"_s, AcceptOutcome::Changed},
        {"gone", AcceptOutcome::Gone, true,
         u"The paragraph this was for is no longer there. Insert it at the cursor instead?"_s, AcceptOutcome::Gone},
        {"insert failed", std::nullopt, false, u"Could not insert it: open the scene and try again."_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compose(u"tighten this"_s);
        proposal(u"Tom said the mill could not last."_s);
        // The double keeps its answers from case to case, so both are set each time. The insert
        // case puts the accept answer back to Applied.
        editor.acceptAnswer = c.accept.value_or(AcceptOutcome::Applied);
        editor.insertAnswer = c.inserted;
        if (c.accept)
            await(cubit->acceptTask());
        else
            await(cubit->insertTask());
        const AiRequestState &s = cubit->state();
        EXPECT_EQ(s.phase, AiPhase::Failed);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.acceptBlocked, c.blocked);
        // The attempt has to outlive the refusal, or there would be nothing left to replace or
        // insert.
        EXPECT_EQ(s.attempts.size(), 1);
        EXPECT_TRUE(s.hasProposal());
    }

    // After "changed", Replace anyway forces the same text in.
    compose(u"tighten this"_s);
    proposal(u"Tom said the mill could not last."_s);
    editor.acceptAnswer = AcceptOutcome::Changed;
    await(cubit->acceptTask());
    // The answer is turned round and the refused accept removed from the record, so the one entry
    // found afterwards must be the forced one.
    editor.acceptAnswer = AcceptOutcome::Applied;
    editor.accepts.clear();
    await(cubit->acceptTask(true));
    ASSERT_EQ(editor.accepts.size(), 1);
    EXPECT_TRUE(editor.accepts[0].force);
    EXPECT_EQ(cubit->state().phase, AiPhase::Idle);
    EXPECT_EQ(cubit->state().notice, u"Suggestion accepted. Undo puts your words back."_s);

    compose(u"tighten this"_s);
    proposal(u"Tom said the mill could not last."_s);
    cubit->rejectProposal();
    EXPECT_EQ(cubit->state().phase, AiPhase::Idle);
    EXPECT_EQ(cubit->state().notice, u"Suggestion rejected. Your paragraph is unchanged."_s);
    const qsizetype before = published.size();
    // With no proposal left, a second rejection publishes nothing.
    cubit->rejectProposal();
    EXPECT_EQ(published.size(), before);
}

TEST_F(AiRequestCubitTest, RepliesWithNothingToUseFail)
{
    struct Case
    {
        const char *name;
        FakeReply reply;
        QString error;
    };
    // Blank text again, but with the stop reason changed from "stop" to "length". That alone turns
    // "nothing to use" into the sentence about the reply budget.
    FakeReply cut = openAiReply(u"   "_s);
    cut.body.replace("\"stop\"", "\"length\"");
    FakeReply providerError;
    providerError.status = 401;
    providerError.body = R"({"error":{"message":"Invalid key"}})";
    // These are parts of sentences, looked for with contains, because the budget sentence goes on
    // with a number and the key sentence with advice.
    const Case cases[] = {
        {"blank", openAiReply(u" \n "_s), u"The AI sent back nothing to use. Try again?"_s},
        {"cut at the budget", cut, u"The model used its whole reply budget ("_s},
        {"provider error", providerError, u"The OpenRouter key was not accepted."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compose(u"tighten this"_s);
        server.replace("POST", "/chat/completions", c.reply);
        await(cubit->send());
        EXPECT_EQ(cubit->state().phase, AiPhase::Failed);
        EXPECT_TRUE(cubit->state().error.value_or(QString()).contains(c.error))
            << cubit->state().error.value_or(QString()).toStdString();
        EXPECT_EQ(cubit->state().text, u"tighten this"_s) << "the request survives";
    }
    // Three failures but one log line: trimmed jq output without a newline holds one result at
    // most, and the next check shows that it is there.
    const QByteArray failures = logged(u"failed"_s, u".error"_s);
    EXPECT_EQ(failures.count('\n'), 0) << "an empty reply is not logged";
    EXPECT_TRUE(failures.contains("key was not accepted")) << "a model error is";
}

TEST_F(AiRequestCubitTest, GatesRefuseBeforeAnythingIsSent)
{
    // Blank text.
    compose(u"  "_s);
    // Blank text leaves the request open, with the error shown, so the writer can go on typing.
    await(cubit->send());
    EXPECT_EQ(cubit->state().phase, AiPhase::Composing);
    EXPECT_EQ(cubit->state().error, u"Say or type what you would like first."_s);

    // Needs Full AI: not sent, nothing published.
    settings.aiMode = AiMode::Editing;
    await(cubit->startTask(paragraph(u"rewrite this paragraph in a darker voice"_s)));
    // The mode decides the kind when the request opens. This kind is not priced, because it cannot
    // be sent.
    ASSERT_EQ(cubit->state().kind, RequestKind::NeedsFullAi);
    EXPECT_FALSE(cubit->state().estimate);
    qsizetype before = published.size();
    // send simply returns here, while the spoken command has to answer, so it gives the reason as
    // its chip.
    await(cubit->send());
    EXPECT_EQ(published.size(), before);
    EXPECT_EQ(cubit->voiceCommand(AiVoiceCommand::Send), u"That needs Full AI. Switch in Manage?"_s);
    // Put back to Full, or the cases below would stop at the mode before reaching the gate each
    // one is about.
    settings.aiMode = AiMode::Full;

    struct Case
    {
        const char *name;
        AiStart start;
        QString modelId;
        std::optional<QString> openDoc;
        QString error;
    };
    AiStart fuzz;
    fuzz.text = u"fuzz this"_s;
    AiStart project;
    project.text = u"check the whole book for continuity"_s;
    project.projectWide = true;
    AiStart scene;
    scene.command = aiCommand(u"writeScene");
    scene.text = scene.command->text();
    scene.scope = ScopeKind::Scene;
    // Each case names its model and open document in full, because both stay set from the case
    // before. The first three are refused for the kind of request or the model, the last for want
    // of a paragraph to work on.
    const Case cases[] = {
        {"fuzz without a Fuzzer model", fuzz, u"openrouter:vendor/model"_s, id(NovelIds::scene),
         u"Fuzzing needs a Fuzzer model. Pick one in Settings ▸ AI, then ask again."_s},
        {"project request on the relay", project, u"relay-one"_s, id(NovelIds::scene), relayWord},
        {"scene write on the relay", scene, u"relay-one"_s, id(NovelIds::scene), relayWord},
        {"no document open", paragraph(u"tighten this"_s), u"openrouter:vendor/model"_s, std::nullopt,
         u"Put the cursor in the paragraph you want help with, then ask again."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.aiModelId = c.modelId;
        editor.openDoc = c.openDoc;
        await(cubit->startTask(c.start));
        await(cubit->send());
        EXPECT_EQ(cubit->state().phase, AiPhase::Failed);
        EXPECT_EQ(cubit->state().error, c.error);
    }
    // Checked once after all the gates: neither the server nor the relay got anything, and neither
    // the log nor the history was written.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(relay.sent.isEmpty());
    EXPECT_FALSE(QFile::exists(logPath)) << "refusals log nothing";
    EXPECT_FALSE(prefs->contains(u"aiHistory"_s)) << "refused requests are not kept";
}

TEST_F(AiRequestCubitTest, OffModeOpensNothing)
{
    // Off is noticed before the context is read, so the document is not touched and no state is
    // published.
    settings.aiMode = AiMode::Off;
    await(cubit->startTask(paragraph(u"tighten this"_s)));
    EXPECT_TRUE(published.isEmpty());
    EXPECT_EQ(service->contextReads, 0);
}

// ---- cancelling, dropping, closing ------------------------------------------------

namespace tolvi::test {
// A caller of ours that the run log must name.
[[gnu::noinline]] void cancelFromTheBar(AiRequestCubit &cubit)
{
    cubit.cancel();
    // The empty statement keeps the call above from becoming a tail call. Otherwise this function
    // could be gone from the stack when cancel looks for its callers, and the log could not name
    // it.
    asm volatile("");
}
} // namespace tolvi::test

TEST_F(AiRequestCubitTest, CancelMidReplyAndTheLateReplyPublishesNothing)
{
    compose(u"tighten this"_s);
    // The long delay makes sure that the reply is still outstanding when the cancel comes.
    server.replace("POST", "/chat/completions", openAiReply(u"Too late."_s, 2000));
    auto sending = cubit->send();
    // Waiting until the server has the request makes this a cancel in mid-reply, not one before
    // sending.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    QTest::qWait(100);
    const int seq = cubit->state().seq;
    tolvi::test::cancelFromTheBar(*cubit);
    EXPECT_EQ(cubit->state().phase, AiPhase::Idle);
    EXPECT_EQ(cubit->state().notice, u"Cancelled. Nothing was changed."_s);
    EXPECT_EQ(cubit->state().seq, seq) << "the cancelled state keeps everything else";
    EXPECT_EQ(cubit->state().text, u"tighten this"_s);
    const qsizetype after = published.size();
    // The abandoned send has to end first, and then the event loop gets a little more time.
    // Anything it still published would raise the count.
    await(std::move(sending));
    QTest::qWait(50);
    EXPECT_EQ(published.size(), after);

    // `from` lists the functions that led to the cancel: cancel itself, then its caller, five at
    // most. The log's own functions must not appear, as they would push the callers out.
    const QByteArray from = logged(u"cancelled"_s, u"[.request, .from]"_s);
    EXPECT_TRUE(from.startsWith(R"(["tighten this",[")")) << from.toStdString();
    EXPECT_EQ(jq(u"select(.event == \"cancelled\") | .from | length <= 5"_s, logPath), "true");
    EXPECT_TRUE(logged(u"cancelled"_s, u".from[0]"_s).contains("AiRequestCubit::cancel()")) << from.toStdString();
    EXPECT_TRUE(logged(u"cancelled"_s, u".from[1]"_s).startsWith("\"tolvi::test::cancelFromTheBar"))
        << from.toStdString();
    EXPECT_FALSE(from.contains("AiRunLog")) << from.toStdString();
}

TEST_F(AiRequestCubitTest, StartWhileRunningDropsTheOldRun)
{
    compose(u"tighten this"_s);
    // The delay leaves the first run unanswered while the second request opens.
    server.replace("POST", "/chat/completions", openAiReply(u"Old reply."_s, 500));
    auto sending = cubit->send();
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    await(cubit->startTask(paragraph(u"make it shorter"_s)));
    // Logged under the old request's words, since that is the run that was lost.
    EXPECT_EQ(logged(u"dropped"_s, u"[.why, .request]"_s), R"(["a new request was started","tighten this"])");
    EXPECT_TRUE(logged(u"dropped"_s, u".from[0]"_s).contains("AiRequestCubit::startTask"));
    // A copy taken while the old run is still ending, so the comparison below shows that its end
    // left no trace in the new request.
    const AiRequestState fresh = cubit->state();
    await(std::move(sending));
    QTest::qWait(50);
    EXPECT_EQ(cubit->state(), fresh);
    EXPECT_EQ(cubit->state().phase, AiPhase::Composing);
    EXPECT_EQ(cubit->state().text, u"make it shorter"_s);
    EXPECT_TRUE(cubit->state().attempts.isEmpty());
}

TEST_F(AiRequestCubitTest, DismissCancelAndClose)
{
    const qsizetype none = published.size();
    // There is nothing to dismiss, so neither a state nor a new seq results.
    cubit->dismiss();
    EXPECT_EQ(published.size(), none);
    EXPECT_EQ(cubit->state().seq, 0) << "dismissing when idle keeps seq";

    compose(u"tighten this"_s);
    const int seq = cubit->state().seq;
    // Cancel means two things. While composing it dismisses, so seq moves on and no notice
    // appears; in a running request it keeps seq and says that nothing was changed.
    cubit->cancel();
    EXPECT_EQ(cubit->state().phase, AiPhase::Idle) << "cancel while composing dismisses";
    EXPECT_EQ(cubit->state().seq, seq + 1);
    EXPECT_FALSE(cubit->state().notice);

    compose(u"tighten this"_s);
    server.replace("POST", "/chat/completions", openAiReply(u"After closing."_s, 300));
    auto sending = cubit->send();
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    const qsizetype before = published.size();
    // Closes with a reply still on its way. The run may finish inside the cubit, but no listener
    // hears of it.
    cubit->close();
    await(std::move(sending));
    QTest::qWait(50);
    EXPECT_EQ(published.size(), before);
    cubit->dismiss();
    // Destroyed only after the send has been awaited, so no coroutine is left that would come back
    // to a cubit that is gone.
    cubit.reset();
}

// ---- ordering ------------------------------------------------------------------------

TEST_F(AiRequestCubitTest, OnlyTheNewestReadAndRefreshPublish)
{
    // Two setText calls while the one read is in flight: the read is not
    // repeated and only the newer text is priced.
    service->readDelay.insert(id(NovelIds::target), 1s);
    // Not awaited on purpose of order: the read sleeps on the fake clock, which moves only when
    // the test advances it, so both setText calls fall inside the read.
    auto starting = cubit->startTask(paragraph(QString()));
    EXPECT_TRUE(cubit->state().loadingContext);
    cubit->setText(u"make it"_s);
    cubit->setText(u"make it shorter"_s);
    published.clear();
    clock.advance(1s);
    await(std::move(starting));
    EXPECT_EQ(service->contextReads, 1);
    // Gathers the texts of the states that carry an estimate. "make it" must not be among them, or
    // an outdated text would have been priced.
    QList<QString> priced;
    for (const AiRequestState &s : published)
        if (s.estimate)
            priced.append(s.text);
    EXPECT_EQ(priced, QList<QString>{u"make it shorter"_s});
    EXPECT_FALSE(cubit->state().loadingContext);

    // A read for an earlier paragraph ends first: it neither publishes its
    // blocks nor clears the newer read's loading flag.
    service->readDelay.clear();
    // Both reads start at the same fake time, so the first paragraph's ends after one second and
    // the second's after two.
    service->readDelay.insert(u"hm0002"_s, 1s);
    service->readDelay.insert(u"hm0005"_s, 2s);
    // The request takes its paragraph from the caret when it opens, so moving the caret between
    // the two starts is what makes them differ.
    editor.caret = CaretText{u"hm0002"_s, u"Beatrice came up the lane with a lantern, asking for Silas."_s};
    auto earlier = cubit->startTask(paragraph(u"tighten"_s));
    editor.caret = CaretText{u"hm0005"_s, u"The river kept rising."_s};
    auto later = cubit->startTask(paragraph(u"tighten"_s));
    clock.advance(1s);
    await(std::move(earlier));
    // After one second the older read is done, but the newer request still has no blocks and still
    // shows as loading.
    EXPECT_TRUE(cubit->state().blocks.isEmpty());
    EXPECT_TRUE(cubit->state().loadingContext);
    clock.advance(1s);
    await(std::move(later));
    EXPECT_FALSE(cubit->state().loadingContext);
    ASSERT_FALSE(cubit->state().blocks.isEmpty());
    // Finding the second paragraph's words in the target block shows which of the two reads the
    // blocks came from.
    bool targetIsLater = false;
    for (const ContextBlock &b : cubit->state().blocks)
        targetIsLater = targetIsLater || (b.kind == ContextKind::Target && b.text == u"The river kept rising."_s);
    EXPECT_TRUE(targetIsLater);
}

// ---- voice ---------------------------------------------------------------------------

TEST_F(AiRequestCubitTest, DictationGoesOnlyIntoAVoiceRequest)
{
    // A request opened by typing does not take dictation: the call returns false and the text
    // stays.
    compose(u"tighten"_s);
    EXPECT_FALSE(cubit->takesVoice());
    EXPECT_FALSE(cubit->appendVoiceText(u"words"_s));
    EXPECT_EQ(cubit->state().text, u"tighten"_s);

    // Turns the open request into a voice request and keeps what was typed.
    cubit->listenByVoice();
    EXPECT_TRUE(cubit->takesVoice());
    const qsizetype before = published.size();
    // Blank dictation returns true and yet publishes nothing. True means the words belonged to
    // this request, not that the text changed.
    EXPECT_TRUE(cubit->appendVoiceText(u"  \t "_s));
    EXPECT_EQ(published.size(), before);
    // The words are trimmed and joined to the text by one space.
    EXPECT_TRUE(cubit->appendVoiceText(u" this paragraph "_s));
    EXPECT_EQ(cubit->state().text, u"tighten this paragraph"_s);

    // The text of a start is cleaned too, so the leading "edit" goes. History later holds the
    // cleaned words.
    AiStart spoken = paragraph(u"edit rewrite"_s);
    spoken.voice = true;
    await(cubit->startTask(spoken));
    EXPECT_TRUE(cubit->takesVoice());
    EXPECT_EQ(cubit->state().text, u"rewrite"_s);
    proposal(u"Tom said the mill could not last."_s);
    // Once a proposal is shown the request no longer takes words, so speech cannot alter what was
    // asked.
    EXPECT_FALSE(cubit->takesVoice());
    EXPECT_EQ(jq(u".aiHistory[0]"_s, prefsPath), R"("rewrite")");
}

TEST_F(AiRequestCubitTest, SpokenCommands)
{
    struct Case
    {
        const char *name;
        AiPhase phase;
        AiVoiceCommand command;
        // None means that the command does not apply in this phase.
        std::optional<QString> chip;
    };
    // Send works from Failed as well as from Composing, since the request text survives a failure.
    // Reject does not work from Failed here, because the failure comes from a blank reply and
    // leaves no proposal to turn down.
    const Case cases[] = {
        {"accept a proposal", AiPhase::Proposal, AiVoiceCommand::Accept, u"✓ Suggestion accepted"_s},
        {"accept while composing", AiPhase::Composing, AiVoiceCommand::Accept, std::nullopt},
        {"reject a proposal", AiPhase::Proposal, AiVoiceCommand::Reject, u"✓ Suggestion rejected"_s},
        {"reject when failed", AiPhase::Failed, AiVoiceCommand::Reject, std::nullopt},
        {"try a proposal again", AiPhase::Proposal, AiVoiceCommand::TryAgain, u"✓ Trying again"_s},
        {"try again while composing", AiPhase::Composing, AiVoiceCommand::TryAgain, std::nullopt},
        {"send while composing", AiPhase::Composing, AiVoiceCommand::Send, u"✓ Sending"_s},
        {"send when failed", AiPhase::Failed, AiVoiceCommand::Send, u"✓ Sending"_s},
        {"send a proposal", AiPhase::Proposal, AiVoiceCommand::Send, std::nullopt},
        {"cancel while composing", AiPhase::Composing, AiVoiceCommand::Cancel, u"✓ Cancelled"_s},
        {"cancel when idle", AiPhase::Idle, AiVoiceCommand::Cancel, std::nullopt},
    };
    // The send and try-again commands start real runs, so a usable reply has to be in place before
    // each command.
    server.replace("POST", "/chat/completions", openAiReply(u"Tom said the mill could not last."_s));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        compose(u"tighten this"_s);
        if (c.phase == AiPhase::Proposal)
            proposal(u"Tom said the mill could not last."_s);
        else if (c.phase == AiPhase::Failed) {
            // A blank reply is the way into Failed. The good one is put back at once, as the
            // command under test may send again.
            server.replace("POST", "/chat/completions", openAiReply(u" "_s));
            await(cubit->send());
            server.replace("POST", "/chat/completions", openAiReply(u"Tom said the mill could not last."_s));
        } else if (c.phase == AiPhase::Idle)
            cubit->dismiss();
        ASSERT_EQ(cubit->state().phase, c.phase);
        const std::optional<QString> chip = cubit->voiceCommand(c.command);
        EXPECT_EQ(chip, c.chip);
        // A spoken send returns its chip while the run goes on. Waiting here keeps that run from
        // reaching into the next case.
        waitUntil([&] { return cubit->state().phase != AiPhase::Running; });
        if (!c.chip) {
            EXPECT_EQ(cubit->state().phase, c.phase) << "a command that does not apply changes nothing";
        }
    }
}

// ---- the project run -------------------------------------------------------------

TEST_F(AiRequestCubitTest, ASceneWriteShowsItsTimeAndEndsInAChangeset)
{
    // The scene goes to the Anthropic client, so its reply is scripted under /v1/messages in that
    // client's format.
    settings.aiModelId = u"anthropic:claude-test"_s;
    server.replace("POST", "/v1/messages",
                  anthropicReply(u"Martha Reed knocked twice.\n\nNobody answered him.\n\nThe wheel groaned."_s, 800));
    AiStart scene;
    scene.command = aiCommand(u"writeScene");
    scene.text = scene.command->text();
    scene.scope = ScopeKind::Scene;
    scene.docId = id(NovelIds::scene);
    await(cubit->startTask(scene));
    const int seq = cubit->state().seq;
    // QCoro tasks run at once up to their first suspension, so the Running state can be checked
    // without waiting.
    auto sending = cubit->send();
    EXPECT_EQ(cubit->state().phase, AiPhase::Running);
    EXPECT_EQ(cubit->state().progress, u"Writing the scene… · 0 s"_s);
    // The seconds in the line come from the fake clock. The server's delay does not, which is why
    // the run is still going after three of them.
    clock.advance(3s);
    EXPECT_EQ(cubit->state().progress, u"Writing the scene… · 3 s"_s);
    await(std::move(sending));

    const AiRequestState &s = cubit->state();
    ASSERT_EQ(s.phase, AiPhase::Changeset) << s.error.value_or(QString()).toStdString();
    ASSERT_EQ(s.changesets.size(), 1);
    EXPECT_EQ(s.selectedChangeset, 0);
    // As with a paragraph request, the finished run adds one to seq.
    EXPECT_EQ(s.seq, seq + 1);
    EXPECT_FALSE(s.progress);
    EXPECT_GE(s.changeset()->items.size(), 1);
    EXPECT_EQ(editor.flushes, 1) << "the editor is saved before the project is read";
    EXPECT_EQ(logged(u"sent"_s, u"[.request, .model, .scope, .sceneWrite]"_s),
              R"(["Write this scene from its synopsis.","anthropic:claude-test","scene",true])");
    // At the fixture's prices, 1000 input tokens at 3 dollars a million and 200 output tokens at
    // 15 make 0.003 each, so about 0.006 in all. The test asks only that the cost be above zero.
    EXPECT_EQ(logged(u"finished"_s, u"[.stop, .turns, .usd > 0, .items > 0, .dropped]"_s),
              R"(["finished",1,true,true,false])");

    // The clock stopped ticking with the run.
    const qsizetype after = published.size();
    // A timer that outlived its run would publish a new progress line here.
    clock.advance(5s);
    EXPECT_EQ(published.size(), after);

    server.replace("POST", "/v1/messages", anthropicReply(u"The lamp was out.\n\nJo waited."_s));
    // A second run adds a changeset and selects it, just as attempts do. That run and the
    // selection after it add two to seq together.
    await(cubit->tryAgainTask());
    EXPECT_EQ(cubit->state().changesets.size(), 2);
    EXPECT_EQ(cubit->state().selectedChangeset, 1);
    cubit->selectChangeset(0);
    EXPECT_EQ(cubit->state().selectedChangeset, 0);
    EXPECT_EQ(cubit->state().seq, seq + 3);
}

TEST_F(AiRequestCubitTest, AProjectRequestOnAnOwnKeyFailsWithTheToolLoopsSentence)
{
    // An own-key model passes the gate that stops the relay, so this request is priced and logged
    // as sent before it fails inside the run.
    AiStart project;
    project.text = u"check the whole book for continuity"_s;
    project.projectWide = true;
    project.scope = ScopeKind::Book;
    await(cubit->startTask(project));
    EXPECT_TRUE(cubit->state().estimate) << "a project request is priced too";
    await(cubit->send());
    EXPECT_EQ(cubit->state().phase, AiPhase::Failed);
    EXPECT_EQ(cubit->state().error, u"Project-wide requests are not available yet: the AI service does not support "
                                     "tools. Paragraph requests still work."_s);
    EXPECT_EQ(logged(u"sent"_s, u"[.scope, .sceneWrite]"_s), R"(["book",false])");
    // A run that broke off is logged as failed and not as finished too, so each sent request has
    // one ending here.
    EXPECT_TRUE(logged(u"finished"_s, u".stop"_s).isEmpty());
    EXPECT_FALSE(logged(u"failed"_s, u".error"_s).isEmpty());
}

TEST_F(AiRequestCubitTest, OutcomesOfAProjectRun)
{
    struct Case
    {
        const char *name;
        int items;
        LoopStop stop;
        std::optional<QString> summary;
        AiPhase phase;
        std::optional<QString> message; // the error, or the incomplete line
    };
    // The stop reason has to be read together with the item count. At the cost cap, two items
    // still make a changeset with a line saying it is incomplete, while none make a failure with
    // advice on which setting to raise. A summary from the model is quoted after the error.
    const Case cases[] = {
        {"nothing proposed", 0, LoopStop::Finished, std::nullopt, AiPhase::Failed,
         u"The AI finished without proposing any changes."_s},
        {"nothing proposed, with a summary", 0, LoopStop::ModelEnded, u"Nothing to change"_s, AiPhase::Failed,
         u"The AI finished without proposing any changes. It said: “Nothing to change”"_s},
        {"items at the cap", 2, LoopStop::CostCap, std::nullopt, AiPhase::Changeset,
         u"Incomplete: stopped at your cost cap"_s},
        {"nothing at the cap", 0, LoopStop::CostCap, std::nullopt, AiPhase::Failed,
         u"Stopped at your cost cap before proposing any changes. Raise “Stop each request at” in Settings ▸ AI."_s},
        {"nothing before the length limit", 0, LoopStop::CutOff, std::nullopt, AiPhase::Failed,
         u"The reply reached its length limit (0 tokens) before proposing any changes. Set Longest reply to Model "
         "maximum in Settings ▸ AI, or lower Thinking."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The coroutine reads `c` through the lambda object kept in service->project. Replacing
        // that member while a run is going would leave the run with a dead object, so it is set
        // only between runs.
        service->project = [&c](ProgressCallback) -> QCoro::Task<ProjectOutcome> {
            ProjectOutcome outcome;
            outcome.result.stop = c.stop;
            outcome.result.summary = c.summary;
            outcome.result.turns = 3;
            // The token usage is left at its default, which is why the length-limit sentence
            // speaks of 0 tokens.
            outcome.changeset = changesetOf(c.items);
            co_return outcome;
        };
        AiStart project;
        project.text = u"summarise every chapter"_s;
        project.projectWide = true;
        await(cubit->startTask(project));
        await(cubit->send());
        EXPECT_EQ(cubit->state().phase, c.phase);
        // One column serves both endings: it holds the error of a failed run, or the incomplete
        // line of a changeset.
        if (c.phase == AiPhase::Failed)
            EXPECT_EQ(cubit->state().error, c.message);
        else
            EXPECT_EQ(cubit->state().incompleteMessage, c.message);
    }
    // One line for each case, in order. Runs that proposed nothing are logged as finished as well,
    // with 0 items, although the cubit shows them as failed.
    EXPECT_EQ(logged(u"finished"_s, u".items"_s), "0\n0\n2\n0\n0");
}

TEST_F(AiRequestCubitTest, TheProgressLineNamesTheDocumentBeingRead)
{
    std::function<void()> finish;
    bool done = false;
    // This script keeps the run open on the fake clock, so the progress line can be read at chosen
    // moments.
    service->project = [&](ProgressCallback progress) -> QCoro::Task<ProjectOutcome> {
        LoopProgress p;
        p.step = 2;
        // The activity names the document by its id. The line shown has to carry its title,
        // “Homecoming”, instead.
        p.activity = u"Reading "_s + id(NovelIds::scene) + u"…"_s;
        progress(p);
        auto sleeping = clock.sleep(20s);
        co_await sleeping;
        done = true;
        ProjectOutcome outcome;
        outcome.changeset = changesetOf(1);
        co_return outcome;
    };
    AiStart project;
    project.text = u"summarise every chapter"_s;
    project.projectWide = true;
    await(cubit->startTask(project));
    auto sending = cubit->send();
    EXPECT_EQ(cubit->state().progress, u"Step 2 · Reading “Homecoming”… · 0 s"_s);
    // 14 of the 20 seconds pass here, so the run is still going. The 6 that follow complete the
    // sleep and let it end.
    clock.advance(14s);
    EXPECT_EQ(cubit->state().progress, u"Step 2 · Reading “Homecoming”… · 14 s"_s);
    clock.advance(6s);
    await(std::move(sending));
    EXPECT_TRUE(done);
    EXPECT_EQ(cubit->state().phase, AiPhase::Changeset);
}

// ---- bad input ---------------------------------------------------------------------

TEST_F(AiRequestCubitTest, TenThousandKeystrokesLeaveOneEstimateAndOneRead)
{
    // The read sleeps for one fake second. No fake time passes during the loop, so all the typing
    // falls inside that one read.
    service->readDelay.insert(id(NovelIds::target), 1s);
    auto starting = cubit->startTask(paragraph(QString()));
    // Counted, not kept: ten thousand texts of up to ten thousand units.
    subscription.cancel();
    // States are counted only if they carry an estimate; the loading states published along the
    // way add nothing.
    int estimates = 0;
    Subscription counting = cubit->listen([&](const AiRequestState &s) { estimates += s.estimate ? 1 : 0; });
    QString typed;
    for (int i = 0; i < 10000; ++i) {
        // Runs through a to z again and again, so that each text differs from the one before and
        // none can be skipped as a repeat.
        typed += QChar(u'a' + i % 26);
        cubit->setText(typed);
    }
    // Without the context there is nothing to price yet, however much has been typed.
    EXPECT_EQ(estimates, 0);
    clock.advance(1s);
    await(std::move(starting));
    EXPECT_EQ(service->contextReads, 1);
    // The finished read prices the newest text once. One estimate per keystroke would make 10000.
    EXPECT_EQ(estimates, 1);
    EXPECT_EQ(cubit->state().text, typed);
    EXPECT_TRUE(cubit->state().estimate);
}

TEST_F(AiRequestCubitTest, AwkwardTextsAndRepliesGoThrough)
{
    // Unpaired surrogates, a line separator and a very long line. Each has to get through the
    // estimate, the saved history and the JSON of the request before an answer can come.
    const QString awkward[] = {
        u"tighten "_s + QChar(0xD800) + u" this "_s + QChar(0xDC00),
        u"tighten\u2028this"_s,
        QString(100000, u'x'),
    };
    for (const QString &text : awkward) {
        SCOPED_TRACE(text.size());
        compose(text);
        EXPECT_TRUE(cubit->state().estimate);
        proposal(u"Tom said the mill could not last."_s);
    }

    // 1 << 20 is 1048576 letters. The size check at the end shows that the attempt holds the reply
    // uncut.
    FakeReply huge = openAiReply(QString(1 << 20, u'w'));
    compose(u"tighten this"_s);
    server.replace("POST", "/chat/completions", huge);
    await(cubit->send());
    ASSERT_EQ(cubit->state().phase, AiPhase::Proposal);
    EXPECT_EQ(cubit->state().attempts.size(), 1);
    EXPECT_EQ(cubit->state().attempts[0].text.size(), 1 << 20);
}

TEST_F(AiRequestCubitTest, AFailedHistoryWriteAndAPlainErrorEndInFailed)
{
    compose(u"tighten this"_s);
    // rmdir removes only an empty folder, so this has to happen before the first send has saved
    // any history. The store then has no place to write to.
    ASSERT_TRUE(QDir(dir.path()).rmdir(u"prefs"_s));
    await(cubit->send());
    EXPECT_EQ(cubit->state().phase, AiPhase::Failed);
    EXPECT_TRUE(cubit->state().error.value_or(QString()).contains(u"preferences.json"_s))
        << cubit->state().error.value_or(QString()).toStdString();
    // The history is written before the request goes out, so a failed write ends the send without
    // any cost.
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing is sent";
    // The folder comes back so that the next failure is the thrown one and not the store's again.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"prefs"_s));

    service->throwPlain = true;
    await(cubit->tryAgainTask());
    EXPECT_EQ(cubit->state().phase, AiPhase::Failed);
    // An ordinary exception brings no sentence made for the user, so its text is added to a
    // general one.
    EXPECT_EQ(cubit->state().error, u"Something went wrong with the request: the double broke"_s);
    // Earlier failures may have logged lines of their own, so only the newest is looked at.
    EXPECT_EQ(logged(u"failed"_s, u".detail"_s).split('\n').last(), R"("the double broke")");
}

TEST_F(AiRequestCubitTest, ALongRequestIsLoggedByItsHead)
{
    // One letter over the limit, so the log has to hold 120 letters and the ellipsis.
    const QString long121 = QString(121, u'q');
    compose(long121);
    server.replace("POST", "/chat/completions", openAiReply(u"Late."_s, 300));
    auto sending = cubit->send();
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    // Dismissing during a run is logged as a drop with its reason, where cancel would have logged
    // a cancelled event.
    cubit->dismiss();
    await(std::move(sending));
    EXPECT_EQ(logged(u"dropped"_s, u"[.why, .request]"_s),
              QByteArray(R"(["dismissed",")") + QByteArray(120, 'q') + QByteArray("…\"]"));
}
