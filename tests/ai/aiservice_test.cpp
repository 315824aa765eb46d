// The AI service over the novel fixture, sending through the real routing
// client and the providers' own clients to a loopback server.

#include "novelfixture.h"

#include "ai/values/aicommand.h"
#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/values/llmexception.h"
#include "ai/openaiclient.h"
#include "ai/paraid.h"
#include "ai/tooldefinitions.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "../support/fakeprovider.h"
#include "offlinerelay.h"
#include "openaireply.h"

#include <QRandomGenerator>

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace tolvi::testsupport;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Builds a list entry with fixed limits of 200000 context and 64000 reply tokens, so tests vary
// only the prices, the reasoning flag and the provider. Tests that work out a budget by hand count
// on the 64000.
ModelInfo model(QString id, double in, double out, bool reasoning = false, QString provider = u"anthropic"_s)
{
    ModelInfo m;
    m.id = std::move(id);
    m.contextTokens = 200000;
    m.maxOutputTokens = 64000;
    m.usdPerMInput = in;
    m.usdPerMOutput = out;
    m.reasoning = reasoning;
    m.provider = std::move(provider);
    // One price above 0 is enough to make the price known. An entry at 0 and 0, such as
    // custom:local, therefore counts as unpriced, not as free.
    m.priceKnown = in > 0 || out > 0;
    return m;
}

// Wraps the text in a single text block of a Messages reply. The stop reason defaults to a normal
// end; a test that wants a reply cut at its limit passes "max_tokens".
FakeReply anthropicReply(const QString &text, const char *stop = "end_turn")
{
    FakeReply reply;
    reply.body = json::writeCompact(json::Value(json::Object{
                                        {u"content"_s, json::Array{json::Object{{u"type"_s, u"text"_s}, {u"text"_s, text}}}},
                                        {u"stop_reason"_s, QString::fromLatin1(stop)},
                                        {u"usage"_s, json::Object{{u"input_tokens"_s, 100}, {u"output_tokens"_s, 50}}}}))
                     .toUtf8();
    return reply;
}

// The text of a message as a provider's body holds it: a string, or blocks.
QString contentText(const json::Value &content)
{
    if (content.isString())
        return content.toString();
    // Blocks are joined with nothing between them, so the result matches the text that was sent
    // only when the sender added no separators of its own.
    QString text;
    for (const json::Value &block : content.toArray())
        text += block.toObject().value(u"text").toString();
    return text;
}

// The prompt's estimate and the reply budget of a body as the server got it.
std::pair<ChatRequest, qint64> received(const FakeRequest &request)
{
    const json::Object body = json::parseUtf8(request.body).toObject();
    ChatRequest chat;
    // A Messages body keeps the system prompt in its own key, outside the messages. It is put back
    // as the first message so that an estimate over the rebuilt request counts its text too. A
    // body without that key goes straight on to its messages.
    if (body.value(u"system").isString()) {
        ChatMessage system;
        system.role = ChatRole::System;
        system.content = body.value(u"system").toString();
        chat.messages.append(system);
    }
    for (const json::Value &m : body.value(u"messages").toArray()) {
        ChatMessage message;
        // Only the text is copied and the role stays at its default, so callers can use the result
        // for estimates and budgets but not to check who said what.
        message.content = contentText(m.toObject().value(u"content"));
        chat.messages.append(message);
    }
    // The two providers' bodies name the budget differently. max_completion_tokens wins when it is
    // there, and max_tokens is read otherwise.
    const json::Value budget = body.value(u"max_completion_tokens").isNull() ? body.value(u"max_tokens")
                                                                             : body.value(u"max_completion_tokens");
    return {chat, qint64(budget.toDouble())};
}

// Builds the whole chain for each test: the service calls the routing client, which picks a
// provider client by the model id, which posts to the loopback server. Settings and models are
// read through callbacks that capture this, so a test changes a member and the next call sees it,
// with no need to rebuild the service.
class AiServiceTest : public NovelProject
{
protected:
    AiServiceTest()
    {
        settings.aiMode = AiMode::Full;
        settings.aiModelId = u"anthropic:claude-test"_s;
        settings.aiReplyLength = AiReplyLength::Long;
        // The order matters. Entry 0 is the one the service falls back to when the chosen model is
        // unset or gone, and entries 1 to 3 are the ones the random cap test gives new prices.
        models = {model(u"relay-one"_s, 0, 0, false, QString()), model(u"anthropic:claude-test"_s, 3, 15),
                  model(u"anthropic:claude-think"_s, 3, 15, true), model(u"openrouter:vendor/model"_s, 1, 4, false,
                                                                          u"openrouter"_s),
                  model(u"custom:local"_s, 0, 0, true, u"custom"_s)};
        // The helper always stores a string, so the relay model would carry an empty provider
        // name. The reset leaves it with no provider at all.
        models[0].provider.reset();
        const auto transport = std::make_shared<HttpPackageTransport>(10s);
        // Looks the model up at the time of the call, so changes to the list count. An id that is
        // not in the list is treated as a model that does not reason.
        const auto reasons = [this](const QString &id) {
            const std::optional<ModelInfo> m = findModel(models, id);
            return m && m->reasoning;
        };
        const auto effort = [this] { return settings.aiReasoning; };
        anthropic = providerClient(ApiProvider::Anthropic, server.base(), u"key"_s, effort, reasons, transport);
        openRouter = providerClient(ApiProvider::OpenRouter, server.base(), u"key"_s, effort, reasons, transport);
        custom = providerClient(ApiProvider::Custom, server.base(), std::nullopt, effort, reasons, transport);
        // Routes by the prefix of the id. relay-one has none of the three prefixes, so the lookup
        // gives null for it and no provider client is chosen.
        routing = std::make_unique<RoutingLlmClient>(relay, QHash<QString, std::shared_ptr<LlmClient>>(),
                                                     [this](const QString &id) -> std::shared_ptr<LlmClient> {
                                                         if (id.startsWith(u"anthropic:"))
                                                             return anthropic;
                                                         if (id.startsWith(u"openrouter:"))
                                                             return openRouter;
                                                         if (id.startsWith(u"custom:"))
                                                             return custom;
                                                         return nullptr;
                                                     });
        // Both callbacks return copies, so what the service holds during a call is not altered by
        // a later change to the members.
        service = std::make_unique<AiService>(*routing, session, plan, [this] { return settings; },
                                              [this] { return models; }, DocumentReader(), reporter, clock);
    }

    // The premise comes first and the target second. A test that needs a request without a target
    // takes element 0 alone, so keep this order.
    QList<ContextBlock> blocks(const QString &target = u"Tom said the mill would not last."_s) const
    {
        return {{ContextKind::Premise, u"Premise"_s, u"A family fights to keep its mill."_s},
                {ContextKind::Target, u"This paragraph"_s, target}};
    }

    // Members are destroyed in reverse order, so the service goes first, then the routing and the
    // clients, and only then the settings, the relay and the server they refer to. Keep the
    // service and the clients below what they use.
    FakeProvider server;
    NoRelay relay;
    NoReporter reporter;
    data::AppSettings settings;
    QList<ModelInfo> models;
    std::shared_ptr<LlmClient> anthropic;
    std::shared_ptr<LlmClient> openRouter;
    std::shared_ptr<LlmClient> custom;
    std::unique_ptr<RoutingLlmClient> routing;
    std::unique_ptr<AiService> service;
};

// Runs the task to its end and turns a UserError into its message. An empty string means the task
// succeeded, and its result is dropped. Any exception that is not a UserError passes through and
// fails the test.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const UserError &error) {
        return error.message();
    }
    return QString();
}

} // namespace

TEST_F(AiServiceTest, SettingsAreReadAnewForEveryGetter)
{
    // Each row sets the model, the fuzzer and the mode, then lists what the getters must say.
    // Fuzzing needs both a fuzzer id that is still in the list and the Full mode: the same two ids
    // give true in Full and false in Editing.
    struct Case
    {
        const char *what;
        std::optional<QString> modelId;
        std::optional<QString> fuzzerId;
        AiMode mode;
        QString expectedModel;
        bool canFuzz;
        bool unavailable;
    };
    const Case cases[] = {
        {"unset model: the first listed", std::nullopt, std::nullopt, AiMode::Full, u"relay-one"_s, false, true},
        {"a vanished model: the first listed", u"anthropic:gone"_s, std::nullopt, AiMode::Full, u"relay-one"_s, false,
         true},
        {"an own-key model", u"anthropic:claude-test"_s, u"openrouter:vendor/model"_s, AiMode::Full,
         u"anthropic:claude-test"_s, true, false},
        {"a fuzzer only in Full AI", u"anthropic:claude-test"_s, u"openrouter:vendor/model"_s, AiMode::Editing,
         u"anthropic:claude-test"_s, false, false},
        {"a vanished fuzzer", u"custom:local"_s, u"gone"_s, AiMode::Full, u"custom:local"_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        settings.aiModelId = c.modelId;
        settings.aiFuzzerModelId = c.fuzzerId;
        settings.aiMode = c.mode;
        EXPECT_EQ(service->model().id, c.expectedModel);
        EXPECT_EQ(service->mode(), policyFor(c.mode));
        EXPECT_EQ(service->canFuzz(), c.canFuzz);
        // canFuzz and fuzzer must agree, since a caller may test the one and then dereference the
        // other.
        EXPECT_EQ(service->fuzzer().has_value(), c.canFuzz);
        EXPECT_EQ(service->projectRequestsUnavailable().has_value(), c.unavailable);
    }
    // The settings are still those of the last row here, so this checks that custom:local can take
    // project requests. The next lines switch to the relay model, which cannot.
    EXPECT_EQ(service->projectRequestsUnavailable(), std::nullopt);
    settings.aiModelId = u"relay-one"_s;
    EXPECT_EQ(service->projectRequestsUnavailable(),
              u"Project-wide requests need an update to Tolvi's AI service, which hasn't shipped yet. Requests about "
              "one paragraph work now."_s);

    // The reply budget follows the length, the model and the effort.
    settings.aiModelId = u"anthropic:claude-think"_s;
    settings.aiReplyLength = AiReplyLength::Maximum;
    settings.aiReasoning = ReasoningEffort::High;
    // High effort sets aside 16384 tokens for reasoning, which the client adds on top of the reply
    // budget when it sends. The budget is therefore held to 64000 - 16384 = 47616, and the sum
    // stays within the model's limit.
    EXPECT_EQ(service->replyTokens(), 64000 - 16384);
    settings.aiReplyLength = AiReplyLength::Short;
    // The short length already leaves room for the reasoning tokens, so it comes back unreduced.
    EXPECT_EQ(service->replyTokens(), tokens(AiReplyLength::Short));

    // Writing rules only when switched on; a blank fuzz text gives no fuzzer.
    service->setRules(std::make_shared<Humaniser>());
    EXPECT_NE(service->rules(), nullptr);
    // Switching the setting off hides the rules from the getter without dropping them from the
    // service.
    settings.aiHumanising = false;
    EXPECT_EQ(service->rules(), nullptr);
    settings.aiModelId = u"anthropic:claude-test"_s;
    settings.aiFuzzerModelId = u"openrouter:vendor/model"_s;
    settings.aiMode = AiMode::Full;
    // The overrides are set through a static call and are not tied to this fixture, so they
    // outlive the service. The empty list at the end of the test puts the built-in prompts back
    // for the tests that follow.
    Prompts::replaceOverrides({{u"fuzz"_s, u"  Make it louder.  "_s}});
    ASSERT_TRUE(service->fuzzer());
    EXPECT_EQ(service->fuzzer()->model.id, u"openrouter:vendor/model"_s);
    EXPECT_EQ(service->fuzzer()->maxTokens, 16000);
    Prompts::replaceOverrides({});
}

TEST_F(AiServiceTest, ParagraphRepliesComeBackCleanAndCutAtTheSentBudget)
{
    // The reply is wrapped in a code fence and then in straight quotes. Both must go, and only the
    // sentence may be left.
    server.script("POST", "/v1/messages", anthropicReply(u"```\n\"Tom swore the mill would stand.\"\n```"_s));
    const ParagraphOutcome clean =
        await(service->runParagraph(blocks(), CancelToken(), u"Make it stronger"_s));
    EXPECT_EQ(clean.reply.text, u"Tom swore the mill would stand."_s);
    EXPECT_EQ(clean.reply.error, std::nullopt);
    EXPECT_EQ(clean.cutAt, std::nullopt);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/v1/messages");
    EXPECT_EQ(received(server.requests()[0]).second, service->replyTokens());

    // Stopped at its limit: cutAt is what the server saw, here lowered by a
    // small cap below the reply budget.
    settings.aiReplyLength = AiReplyLength::Maximum;
    // At 15 dollars per million output tokens, 0.05 dollars buys at most 3333 tokens even before
    // the prompt is paid for. The budget sent must therefore fall well below the one that the
    // length setting alone would give.
    settings.aiCapUsd = 0.05;
    server.replace("POST", "/v1/messages", anthropicReply(u"Tom swore"_s, "max_tokens"));
    const ParagraphOutcome cut = await(service->runParagraph(blocks(), CancelToken(), u"Make it stronger"_s));
    const qint64 seen = received(server.requests().back()).second;
    // An assertion, not an expectation, because the next check dereferences the value.
    ASSERT_TRUE(cut.cutAt);
    EXPECT_EQ(*cut.cutAt, seen);
    EXPECT_LT(seen, service->replyTokens());

    // describeRequest is the request as it would go.
    const ChatRequest built = service->paragraphRequest(blocks(), u"Make it stronger"_s);
    EXPECT_EQ(service->describeRequest(blocks(), u"Make it stronger"_s),
              u"SYSTEM\n"_s + built.messages[0].content + u"\n\nUSER\n"_s + built.messages[1].content);
}

TEST_F(AiServiceTest, RulesOffSendsNoRulesYetTheReplyIsLinted)
{
    // The two lists do different work. A common rule is text that goes out with the prompt, while
    // a banned word is looked for in the reply. With the setting off the first must stay out of
    // the request, yet the second must still raise an issue.
    Humaniser rules;
    rules.banned = {u"tapestry"_s};
    rules.common = {u"A rule nobody else writes."_s};
    service->setRules(std::make_shared<Humaniser>(rules));
    settings.aiHumanising = false;
    server.script("POST", "/v1/messages", anthropicReply(u"A tapestry of rain."_s));
    const ParagraphOutcome outcome = await(service->runParagraph(blocks(), CancelToken(), u"Rewrite"_s));
    // The search runs over the raw JSON bytes. It works because the rule is plain ASCII with no
    // quotes or backslashes, so escaping leaves it as written.
    EXPECT_FALSE(server.requests()[0].body.contains("A rule nobody else writes."));
    EXPECT_FALSE(outcome.reply.issues.isEmpty());

    settings.aiHumanising = true;
    await(service->runParagraph(blocks(), CancelToken(), u"Rewrite"_s));
    EXPECT_TRUE(server.requests()[1].body.contains("A rule nobody else writes."));
}

TEST_F(AiServiceTest, WithoutATargetQuotesGoAndEditingSetsNoErrorButRewritingProseDoes)
{
    settings.aiMode = AiMode::Editing;
    // Only the premise is kept, so there is no paragraph to compare the reply with.
    const QList<ContextBlock> noTarget = {blocks()[0]};
    server.script("POST", "/v1/messages", anthropicReply(u"\u201cAn entirely new paragraph of prose.\u201d"_s));
    // In Editing mode a wholly new paragraph passes here, as there is no original it could have
    // strayed from. The curly quotes around it are removed as well.
    const ParagraphOutcome untargeted = await(service->runParagraph(noTarget, CancelToken(), u"Fix"_s));
    EXPECT_EQ(untargeted.reply.text, u"An entirely new paragraph of prose."_s);
    EXPECT_EQ(untargeted.reply.error, std::nullopt);

    // The same mode with a target: this reply shares almost nothing with the paragraph about the
    // mill, so it counts as a rewrite. The error is set on the reply and not thrown, so the caller
    // still receives an outcome.
    server.replace("POST", "/v1/messages", anthropicReply(u"Something else entirely, written anew by the model."_s));
    const ParagraphOutcome rewritten = await(service->runParagraph(blocks(), CancelToken(), u"Fix the typo"_s));
    EXPECT_TRUE(rewritten.reply.error.has_value());
}

TEST_F(AiServiceTest, ACapItCannotMeetSendsNothing)
{
    // With a cap of 0, any request to a model with known prices costs too much. The paragraph and
    // the voice request must both refuse with the same message before anything reaches the server.
    settings.aiCapUsd = 0;
    const QString expected =
        u"This request alone would pass your cost cap of US$0.00. Raise “Stop each request at” in Settings ▸ AI, or ask about less of the book."_s;
    EXPECT_EQ(failureOf(service->runParagraph(blocks(), CancelToken(), u"Rewrite"_s)), expected);
    EXPECT_EQ(failureOf(service->voiceForCharacter(u"Tom"_s, QString())), expected);
    EXPECT_TRUE(server.requests().isEmpty());

    // An unpriced model goes at any cap while nothing has been spent.
    settings.aiModelId = u"custom:local"_s;
    server.script("POST", "/v1/chat/completions", openAiReply(u"Fine."_s));
    EXPECT_EQ(await(service->runParagraph(blocks(), CancelToken(), u"Rewrite"_s)).reply.text, u"Fine."_s);
    EXPECT_EQ(server.requests().size(), 1);
}

// Draws random prices, caps, lengths and texts and checks one rule from both sides. Either nothing
// was sent, and then the failure is the cap message and the model was not free, or the request
// that the server got costs no more than the cap. The cost is worked out again from the received
// body, so a mistake in the service's own estimate cannot hide itself.
TEST_F(AiServiceTest, TheCapHoldsForEveryRequestTheServerReceives)
{
    // One scripted reply per path answers all the rounds. It is JSON with a description so that
    // the voice request can read it; the paragraph request takes it as plain text.
    server.script("POST", "/v1/messages", anthropicReply(u"{\"description\": \"Low.\", \"line\": \"Aye.\"}"_s));
    server.script("POST", "/chat/completions", openAiReply(u"{\"description\": \"Low.\"}"_s));
    // The seed is fixed, so each run draws the same cases and the round number printed with a
    // failure leads back to the same one.
    QRandomGenerator random(59);
    const QString ids[] = {u"anthropic:claude-test"_s, u"anthropic:claude-think"_s, u"openrouter:vendor/model"_s};
    int sent = 0;
    int refused = 0;
    for (int i = 0; i < 10000; ++i) {
        // The model given new prices need not be the one chosen below. Prices set in one round
        // therefore stay in force until a later round draws the same entry again.
        ModelInfo &m = models[1 + random.bounded(3)];
        // Zero prices are drawn often on purpose, input in half of the draws and output in a
        // fifth. This brings up models that are free on one side or on both, which continuous
        // draws would almost never give.
        m.usdPerMInput = random.bounded(2) ? 0.0 : random.bounded(30.0);
        m.usdPerMOutput = random.bounded(5) == 0 ? 0.0 : random.bounded(150.0);
        m.longPrompt.reset();
        if (random.bounded(2))
            m.longPrompt = LongPromptPrice{random.bounded(1200), random.bounded(60.0), random.bounded(300.0)};
        settings.aiModelId = ids[random.bounded(3)];
        settings.aiCapUsd = random.bounded(5.0);
        // The bound of 4 covers the values 0 to 3. If either enum gains a value, raise its bound,
        // or the new value is not drawn.
        settings.aiReasoning = ReasoningEffort(random.bounded(4));
        settings.aiReplyLength = AiReplyLength(random.bounded(4));
        // Taken after the new prices and the choice of model, so the checks below use the prices
        // that the service saw.
        const ModelInfo current = service->model();
        // Emptied in each round, so any request found afterwards belongs to this round and a count
        // of 0 means that nothing was sent.
        server.clearRequests();
        const qsizetype before = 0;
        const int kind = random.bounded(3);
        QString failure;
        if (kind == 0) {
            failure = failureOf(service->voiceForCharacter(u"Tom"_s, QString(random.bounded(4000), u'n')));
        } else if (kind == 1) {
            failure = failureOf(service->runParagraph(blocks(QString(random.bounded(4000), u't')), CancelToken(),
                                                      u"Rewrite"_s));
        } else {
            // The scene writer reports the cap in its outcome rather than throwing.
            const ProjectOutcome outcome = await(service->runSceneWrite(
                u"Write "_s + QString(random.bounded(4000), u'w'), id(NovelIds::scene), CancelToken(), true));
            // Only a stop at the cap is turned into a failure text. It must also leave no
            // changeset, since a refused run has written nothing.
            if (outcome.result.stop == LoopStop::CostCap) {
                EXPECT_FALSE(outcome.changeset) << i;
                failure = outcome.result.error ? outcome.result.error->message() : QString();
            }
        }
        if (server.requests().size() == before) {
            EXPECT_EQ(failure, AiService::capMessage(settings.aiCapUsd)) << i;
            const std::optional<LongPromptPrice> &longer = current.longPrompt;
            // A model is free only if the prices for long prompts are 0 as well. One that is free
            // for short prompts but charges beyond its threshold may rightly be refused.
            const bool free = current.usdPerMInput == 0 && current.usdPerMOutput == 0
                && (!longer || (longer->usdPerMInput == 0 && longer->usdPerMOutput == 0));
            EXPECT_FALSE(free) << i << ": a model priced at 0 goes at any cap";
            ++refused;
            continue;
        }
        ++sent;
        EXPECT_EQ(failure, QString()) << i << " " << current.id.toStdString();
        const auto [chat, budget] = received(server.requests().back());
        const qint64 prompt = estimateRequestTokens(chat);
        double input = current.usdPerMInput;
        double output = current.usdPerMOutput;
        // The threshold itself still pays the normal price; one token more moves the whole
        // request, prompt and reply, to the long prices. With a threshold of 1000, a prompt of
        // 1000 is normal and one of 1001 is long.
        if (current.longPrompt && prompt > current.longPrompt->thresholdTokens) {
            input = current.longPrompt->usdPerMInput;
            output = current.longPrompt->usdPerMOutput;
        }
        // Assumes the reply uses its full budget, which is the worst case the cap has to cover.
        // For example, a prompt of 1000 at 3 dollars and a budget of 400 at 15 dollars come to
        // 0.003 + 0.006 = 0.009.
        const double cost = (double(prompt) * input / 1'000'000.0) + double(budget) * output / 1'000'000.0;
        // The small margin allows for rounding in the floating point sum, not for real
        // overspending.
        ASSERT_LE(cost, settings.aiCapUsd + 1e-12) << i << " " << current.id.toStdString() << " budget " << budget;
    }
    // Without these two counts the test could pass with nearly every round falling on one side,
    // leaving the other side unchecked.
    EXPECT_GT(sent, 1000);
    EXPECT_GT(refused, 500);
}

TEST_F(AiServiceTest, VoiceReplies)
{
    struct Case
    {
        const char *what;
        QString reply;
        QString description;
        QString line;
        QString error;
    };
    // A row with an error expects a failure; the others expect a description and perhaps a line,
    // both trimmed. A reply that does not hold one JSON object is used whole as the description,
    // while an object without a description is an error even if it has a line.
    const Case cases[] = {
        {"a lead-in then JSON", u"Here you go:\n{\"description\": \"  Low and slow. \", \"line\": \" Aye. \"}"_s,
         u"Low and slow."_s, u"Aye."_s, QString()},
        {"no braces", u"  A dry, quick voice.  "_s, u"A dry, quick voice."_s, QString(), QString()},
        {"no description", u"{\"line\": \"Aye.\"}"_s, QString(), QString(),
         u"The AI sent back no voice description. Try again?"_s},
        {"two objects: not JSON, the whole reply", u"{\"description\": \"A\"} and {\"description\": \"B\"}"_s,
         u"{\"description\": \"A\"} and {\"description\": \"B\"}"_s, QString(), QString()},
        {"braces inside text", u"{\"description\": \"Uses {curly} words\"}"_s, u"Uses {curly} words"_s, QString(),
         QString()},
        {"a blank reply", u"   "_s, QString(), QString(), u"The AI sent back no voice description. Try again?"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.replace("POST", "/v1/messages", anthropicReply(c.reply));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(failureOf(service->voiceForCharacter(u"Tom"_s, QString())), c.error);
            continue;
        }
        const auto [description, line] = await(service->voiceForCharacter(u"Tom"_s, u" Jo's brother. "_s));
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(line, c.line);
    }
    // The last request comes from the last row, which is an error row and so was sent without a
    // description. That is why the body says there is none yet. If a row that succeeds were put
    // last, the body would hold the text about Jo's brother instead.
    const json::Object body = json::parseUtf8(server.requests().back().body).toObject();
    EXPECT_TRUE(body.value(u"system").toString().endsWith(
        u"\n\nReply with JSON only: {\"description\": \"...\", \"line\": \"...\"}."_s));
    EXPECT_EQ(contentText(body.value(u"messages").toArray()[0].toObject().value(u"content")),
              u"Character: Tom\n\n(no description yet)"_s);
    EXPECT_EQ(body.value(u"max_tokens").toInt(), 400);
}

TEST_F(AiServiceTest, DocumentsAndTitles)
{
    // A bare id names a scene, and the prefixes codex: and note: lead to the other kinds of
    // document. An id that leads nowhere gives an empty document and no exception.
    const format::DocumentText scene = await(service->readSaved(id(NovelIds::scene)));
    EXPECT_FALSE(scene.isEmpty());
    EXPECT_EQ(await(service->textOf(id(NovelIds::scene))), scene);
    EXPECT_FALSE(await(service->readSaved(u"codex:"_s + id(NovelIds::tom))).isEmpty());
    EXPECT_TRUE(await(service->readSaved(u"codex:nobody"_s)).isEmpty());
    EXPECT_FALSE(await(service->readSaved(u"note:"_s + id(NovelIds::timeline))).isEmpty());
    EXPECT_TRUE(await(service->readSaved(u"not-there"_s)).isEmpty());

    EXPECT_EQ(service->titleOf(id(NovelIds::scene)), u"Homecoming"_s);
    // Any note gets the same fixed title, even one that does not exist. An id with no title to
    // show comes back unchanged.
    EXPECT_EQ(service->titleOf(u"note:anything"_s), u"a note"_s);
    EXPECT_EQ(service->titleOf(u"codex:"_s + id(NovelIds::tom)), u"codex:"_s + id(NovelIds::tom));
    EXPECT_EQ(service->titleOf(u"not-there"_s), u"not-there"_s);

    // Closing comes last because the rest of the test needs the project. Afterwards reading
    // throws, while the title and the scope fall back to the id and to the whole book.
    session.close();
    EXPECT_EQ(failureOf(service->readSaved(id(NovelIds::scene))), u"No project open"_s);
    EXPECT_EQ(service->titleOf(id(NovelIds::scene)), id(NovelIds::scene));
    EXPECT_EQ(service->scopeFor(ScopeKind::Scene, id(NovelIds::scene), false), (Scope{ScopeKind::Book, false}));
}

TEST_F(AiServiceTest, ScopesAndFuzzRequests)
{
    struct Case
    {
        ScopeKind kind;
        std::optional<QString> docId;
        ScopeKind expected;
    };
    // The wanted scope holds only if the document has a place in it. The research document is in
    // no chapter, so Chapter widens to Book, as it does for an unknown id or none at all.
    const Case cases[] = {
        {ScopeKind::Scene, id(NovelIds::scene), ScopeKind::Scene},
        {ScopeKind::Chapter, id(NovelIds::scene), ScopeKind::Chapter},
        {ScopeKind::Scene, id(NovelIds::chapter), ScopeKind::Scene},
        {ScopeKind::Book, id(NovelIds::scene), ScopeKind::Book},
        {ScopeKind::Chapter, id(NovelIds::research), ScopeKind::Book},
        {ScopeKind::Scene, u"not-there"_s, ScopeKind::Book},
        {ScopeKind::Scene, std::nullopt, ScopeKind::Book},
    };
    for (const Case &c : cases)
        EXPECT_EQ(service->scopeFor(c.kind, c.docId, false), (Scope{c.expected, false}))
            << toString(c.kind).toStdString() << " " << c.docId.value_or(u"-"_s).toStdString();

    const QString scene = id(NovelIds::scene);
    const format::DocumentText text = await(service->readSaved(scene));
    // The fixture's scene must contain the target paragraph, because the search result is
    // dereferenced at once. The address is then built from the paragraph's position and text, so
    // it follows any change to the fixture's wording.
    const int index = int(text.paragraphs().indexOf(*std::find_if(
        text.paragraphs().begin(), text.paragraphs().end(),
        [](const format::Paragraph &p) { return p.id() == id(NovelIds::target); })));
    const QString address = formatParaId(index, text.paragraphs()[index].plainText());
    EXPECT_EQ(await(service->fuzzRequest(u"Fuzz it"_s, ScopeKind::Scene, scene, id(NovelIds::target))),
              u"Fuzz it\n\nFuzz only paragraph "_s + address + u" of document "_s + scene
                  + u": call fuzz once with uuid \""_s + scene + u"\" and para_ids [\""_s + address
                  + u"\"]. Then finish."_s);
    // A paragraph that is not in the document widens the request to the whole document. With no
    // document either, the request covers every scene in scope.
    EXPECT_EQ(await(service->fuzzRequest(u"Fuzz it"_s, ScopeKind::Scene, scene, u"nope"_s)),
              u"Fuzz it\n\nFuzz the whole of document "_s + scene + u": call fuzz once with uuid \""_s + scene
                  + u"\". Then finish."_s);
    EXPECT_EQ(await(service->fuzzRequest(u"Fuzz it"_s, ScopeKind::Scene, std::nullopt, std::nullopt)),
              u"Fuzz it\n\nFuzz every scene in scope: call fuzz once for each, with its uuid. Then finish."_s);
}

TEST_F(AiServiceTest, ProjectRequestsFailAtOnceAndSendNothing)
{
    EXPECT_EQ(failureOf(service->runProjectRequest(u"Check continuity"_s, Scope{}, CancelToken())),
              u"Project-wide requests are not available yet: the AI service does not support tools. Paragraph "
              "requests still work."_s);
    // The model is the same as before, so the changed message shows that the mode is checked ahead
    // of tool support.
    settings.aiMode = AiMode::Off;
    EXPECT_EQ(failureOf(service->runProjectRequest(u"Check continuity"_s, Scope{}, CancelToken())), u"AI is off."_s);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(relay.sent.isEmpty());
}

TEST(LoopResultTest, IncompleteMessages)
{
    struct Case
    {
        LoopStop stop;
        std::optional<LlmException> error;
        std::optional<QString> expected;
    };
    // Only the first two stops count as complete and give no message. An error stop quotes its
    // exception if it has one and uses a general text if not. The cut-off row shows 0 tokens
    // because the result's limit is left at its default.
    const Case cases[] = {
        {LoopStop::Finished, std::nullopt, std::nullopt},
        {LoopStop::ModelEnded, std::nullopt, std::nullopt},
        {LoopStop::CostCap, std::nullopt, u"Incomplete: stopped at your cost cap"_s},
        {LoopStop::MaxTurns, std::nullopt, u"Incomplete: stopped after too many steps"_s},
        {LoopStop::Error, LlmException(u"The model is busy."_s), u"Incomplete: The model is busy."_s},
        {LoopStop::Error, std::nullopt, u"Incomplete: the request failed"_s},
        {LoopStop::Cancelled, std::nullopt, u"Incomplete: cancelled"_s},
        {LoopStop::CutOff, std::nullopt, u"Incomplete: the reply reached its length limit (0 tokens)"_s},
    };
    for (const Case &c : cases) {
        LoopResult result;
        result.stop = c.stop;
        result.error = c.error;
        EXPECT_EQ(result.incompleteMessage(), c.expected) << int(c.stop);
    }
}

TEST(ToolLoopTest, SystemPromptsAsGoldenText)
{
    Humaniser rules;
    rules.common = {u"Vary the length of sentences."_s};
    rules.families = {{u"claude"_s, {u"No lists in prose."_s}}};
    // Compares whole prompts with stored files, so any change of wording needs the matching golden
    // file updated too. The three calls differ in model family, rules, mode and scope, and the
    // last one passes no rules at all.
    expectGolden(u"ai/loop-prompt-full.txt"_s,
                 ToolLoop::systemPrompt(ModelFamily::Claude, true, &rules, AiModePolicy::Full, {ScopeKind::Book, true}));
    expectGolden(u"ai/loop-prompt-editing.txt"_s, ToolLoop::systemPrompt(ModelFamily::Gpt, false, &rules,
                                                                         AiModePolicy::Editing,
                                                                         {ScopeKind::Chapter, false}));
    expectGolden(u"ai/loop-prompt-off.txt"_s,
                 ToolLoop::systemPrompt(ModelFamily::Other, false, nullptr, AiModePolicy::Off, {ScopeKind::Scene, true}));
}

TEST_F(AiServiceTest, EstimatesClampTheExpectedOutputAndCountTheLoopsPromptAndTools)
{
    settings.aiCapUsd = 5;
    const ModelInfo current = service->model();
    // Works backwards from the low estimate to the reply length it assumed: take the prompt's cost
    // off, then divide by the output price. With a prompt of 1000 and a low cost of 0.0042, that
    // is (4200 - 3000) / 15 = 80. The rounding removes floating point noise, and the output price
    // must not be 0.
    const auto expectedOutput = [&](const QString &target) {
        const CostEstimate estimate = service->estimateParagraph(blocks(target), u"Rewrite"_s);
        const qint64 prompt = estimateRequestTokens(service->paragraphRequest(blocks(target), u"Rewrite"_s));
        // lowUsd is the prompt and the expected output at the model's prices.
        return qint64(std::llround((estimate.lowUsd * 1e6 - double(prompt) * current.usdPerMInput)
                                   / current.usdPerMOutput));
    };
    // The short and the very long target show the two limits, 80 and 1200. The one of 400
    // characters falls between them and is not clamped.
    EXPECT_EQ(expectedOutput(u"Short."_s), 80);
    EXPECT_EQ(expectedOutput(QString(400, u'a')), 200);
    EXPECT_EQ(expectedOutput(QString(9000, u'a')), 1200);

    // A project estimate prices the loop's prompt and the mode's tools.
    const Scope scope{ScopeKind::Chapter, true};
    const QString system = ToolLoop::systemPrompt(current.family(), false, service->rules(), service->mode(), scope);
    ChatMessage sys;
    sys.role = ChatRole::System;
    sys.content = system;
    ChatMessage user;
    user.content = u"Check the timeline"_s;
    // The 500 is the same number handed to estimateProject below, which counts it as further
    // prompt tokens. The tools are included because their definitions travel with the request and
    // cost input too.
    const qint64 prompt = 500 + estimateMessagesTokens({sys, user}, toolsFor(service->mode(), false, true));
    EXPECT_EQ(service->estimateProject(u"Check the timeline"_s, scope, 500),
              estimateCost(prompt, std::min(service->replyTokens(), 16000), current, 400, ScopeKind::Chapter));
    // Held to the cap.
    settings.aiCapUsd = 0.01;
    // The cap replaces the high end of the estimate, so the user is not shown a cost that the
    // service would refuse to reach.
    EXPECT_EQ(service->estimateProject(u"Check the timeline"_s, scope, 500).highUsd, 0.01);
}
