/*
 * Builds, prices and sends AI requests about one paragraph, the whole project or a character's
 * voice, reading the settings through a callback each time they are needed. For a paragraph, the
 * gathered context blocks become a request, its budget is lowered to the cost cap, and the reply
 * is parsed into an outcome for the caller. The price estimate and the readable preview use the
 * same request builder as the real run, so the three agree on the messages. The service may be
 * destroyed while a coroutine waits, so code that needs its members after a wait must first check
 * a lifetime marker taken before it.
 */
#include "ai/aiservice.h"

#include "ai/values/aicommand.h"
#include "ai/values/llmexception.h"
#include "ai/paraid.h"
#include "ai/stylenotes.h"
#include "ai/tooldefinitions.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/whitespace.h"

#include <algorithm>

namespace tolvi::ai {

namespace {

// Texts are made out here: GCC 12 cannot compile QStringLiteral or braced
// lists inside a coroutine body.

QString voiceSystem()
{
    // The two keys asked for here are the ones parseVoiceReply looks up, so they must change
    // together.
    return text::trim(aiCommand(u"voiceDescription").text())
        + QStringLiteral("\n\nReply with JSON only: {\"description\": \"...\", \"line\": \"...\"}.");
}

QString voiceUser(const QString &name, const QString &description)
{
    const QString trimmed = text::trim(description);
    return QStringLiteral("Character: ") + name + QStringLiteral("\n\n")
        + (trimmed.isEmpty() ? QStringLiteral("(no description yet)") : trimmed);
}

ChatMessage message(ChatRole role, QString content)
{
    ChatMessage m;
    m.role = role;
    m.content = std::move(content);
    return m;
}

// Null gives an empty string. A value that is not a string, such as a list or a number, is kept as
// its JSON text, so a reply of a slightly different shape still shows something.
QString memberText(const json::Object &object, QStringView key)
{
    const json::Value value = object.value(key);
    if (value.isNull())
        return QString();
    return value.isString() ? value.toString() : json::writeCompact(value);
}

// The description and the line of a voice reply: the JSON object from the
// first "{" to the last "}" when there is one, else the whole reply.
std::pair<QString, QString> parseVoiceReply(const QString &content)
{
    const qsizetype open = content.indexOf(u'{');
    // Taking the outermost braces drops any chatter or code fence around the object. Where the
    // last "}" comes before the first "{", nothing is parsed.
    const qsizetype close = content.lastIndexOf(u'}');
    std::optional<json::Value> parsed;
    if (open >= 0 && close > open) {
        // A parse failure is not an error here: `parsed` stays empty and the whole reply serves as
        // the description, with no line.
        try {
            parsed = json::parse(content.mid(open, close - open + 1));
        } catch (const ParseError &) {
        }
    }
    QString description;
    QString line;
    if (parsed && parsed->isObject()) {
        description = text::trim(memberText(parsed->toObject(), u"description"));
        line = text::trim(memberText(parsed->toObject(), u"line"));
    } else {
        description = text::trim(content);
    }
    // Reached by a blank reply, and also by a valid object that has a line but no description; the
    // line alone is not enough.
    if (description.isEmpty())
        throw LlmException(QStringLiteral("The AI sent back no voice description. Try again?"));
    return {description, line};
}

QString fuzzParagraphSentence(const QString &id, const QString &address)
{
    return QStringLiteral("Fuzz only paragraph ") + address + QStringLiteral(" of document ") + id
        + QStringLiteral(": call fuzz once with uuid \"") + id + QStringLiteral("\" and para_ids [\"") + address
        + QStringLiteral("\"].");
}

QString fuzzDocumentSentence(const QString &id)
{
    return QStringLiteral("Fuzz the whole of document ") + id + QStringLiteral(": call fuzz once with uuid \"") + id
        + QStringLiteral("\".");
}

QString fuzzEverySceneSentence() { return QStringLiteral("Fuzz every scene in scope: call fuzz once for each, with its uuid."); }

QString fuzzJoined(const QString &request, const QString &sentence)
{
    return request + QStringLiteral("\n\n") + sentence + QStringLiteral(" Then finish.");
}

// Gives the first target block only, and none when the context has no target.
std::optional<QString> targetText(const QList<ContextBlock> &blocks)
{
    for (const ContextBlock &block : blocks)
        if (block.kind == ContextKind::Target)
            return block.text;
    return std::nullopt;
}

QString familyName(const ModelInfo &model) { return name(model.family()).toString(); }

void requireFolder(const data::ProjectSession &session) { session.folder(); }

// What a document reads as once the service that would read it is gone.
QCoro::Task<format::DocumentText> noText()
{
    co_return format::DocumentText();
}

} // namespace

AiService::AiService(RoutingLlmClient &client, data::ProjectSession &session, data::PlanRepository &plan,
                     SettingsReader settings, ModelListReader models, DocumentReader reader, AiReporter &reporter,
                     const Clock &clock)
    : m_client(client), m_session(session), m_plan(plan), m_settings(std::move(settings)),
      m_models(std::move(models)), m_reader(std::move(reader)), m_reporter(reporter), m_clock(clock)
{
}

// An unset id, or one no longer in the list, falls back to the first model, so callers always have
// a model to work with.
ModelInfo AiService::model() const
{
    const QList<ModelInfo> models = m_models();
    if (const std::optional<ModelInfo> found = findModel(models, m_settings().aiModelId.value_or(QString())))
        return *found;
    // The list is never empty; an empty one still gives a model (unpriced,
    // no budget), which the cap and the client then refuse with a sentence.
    return models.isEmpty() ? ModelInfo() : models.first();
}

AiModePolicy AiService::mode() const { return policyFor(m_settings().aiMode); }

int AiService::replyTokens() const
{
    const data::AppSettings settings = m_settings();
    // The minimum is taken in 64 bits before narrowing, so an oversized budget becomes INT_MAX
    // instead of wrapping round to some other number.
    return int(std::min<qint64>(tokensFor(settings.aiReplyLength, model(), settings.aiReasoning), INT_MAX));
}

// The pointer is borrowed from `m_rules` and is good only while that object is held; setRules may
// replace it. Null means either switched off or not loaded yet.
const Humaniser *AiService::rules() const { return m_settings().aiHumanising ? m_rules.get() : nullptr; }

// Unlike model(), this has no fallback: an unset or unknown id gives none, which turns fuzzing
// off.
std::optional<ModelInfo> AiService::fuzzerModel() const
{
    const std::optional<QString> id = m_settings().aiFuzzerModelId;
    if (!id)
        return std::nullopt;
    return findModel(m_models(), *id);
}

bool AiService::canFuzz() const { return mode() == AiModePolicy::Full && fuzzerModel().has_value(); }

std::optional<Fuzzer> AiService::fuzzer() const
{
    // This check also covers the dereference of fuzzerModel() below, which looks the model up a
    // second time.
    if (!canFuzz())
        return std::nullopt;
    // Trimmed only to test for blank instructions; the fuzzer itself gets the text untrimmed.
    const QString instructions = text::trim(aiCommand(u"fuzz").text());
    if (instructions.isEmpty())
        return std::nullopt;
    return Fuzzer{&m_client, *fuzzerModel(), aiCommand(u"fuzz").text(), 16000};
}

LlmClient &AiService::modelClient() const
{
    // The routing client keeps the chosen client alive; the map or the own
    // keys hold it for as long as the account stands.
    return *m_client.clientFor(model().id);
}

bool AiService::supportsProjectRequests() const { return m_client.clientFor(model().id)->supportsTools(); }

std::optional<QString> AiService::projectRequestsUnavailable() const
{
    if (supportsProjectRequests())
        return std::nullopt;
    return QStringLiteral("Project-wide requests need an update to Tolvi's AI service, which hasn't shipped yet. "
                          "Requests about one paragraph work now.");
}

CostGuard AiService::newGuard() const
{
    const data::AppSettings settings = m_settings();
    return CostGuard(settings.aiCapUsd, settings.aiWarnUsd);
}

QString AiService::capMessage(double capUsd)
{
    // Two decimals are always shown, so a cap of 0.5 reads US$0.50.
    return QStringLiteral("This request alone would pass your cost cap of US$") + QString::number(capUsd, 'f', 2)
        + QStringLiteral(". Raise “Stop each request at” in Settings ▸ AI, or ask about less of the book.");
}

ChatRequest AiService::fitToCap(ChatRequest request) const
{
    const data::AppSettings settings = m_settings();
    const ModelInfo current = model();
    const CostGuard guard = newGuard();
    // The model's own client adds the reasoning extra on top of the budget,
    // so the extra must fit within the cap as well.
    const int extra = sentReasoningExtraTokens(current, settings.aiReasoning);
    const std::optional<qint64> budget = guard.fitOutput(current, request, 1024, extra);
    // No budget means that no acceptable reply fits under the cap, so the request is refused here,
    // before anything is sent.
    if (!budget)
        throw LlmException(capMessage(guard.capUsd()));
    if (*budget == request.maxTokens)
        return request;
    // Only the model and the messages are carried over beside the new budget, and the third member
    // is left empty, so pass in requests that need nothing else.
    return {request.model, request.messages, {}, int(*budget)};
}

CostEstimate AiService::withinCap(CostEstimate estimate) const
{
    const double cap = m_settings().aiCapUsd;
    // Clips the range to the cap, since a request is held to it: with a cap of 2.00, an estimate
    // of 0.40 to 3.00 becomes 0.40 to 2.00, and one of 2.50 to 3.00 becomes 2.00 to 2.00.
    if (estimate.highUsd <= cap)
        return estimate;
    return {std::min(estimate.lowUsd, cap), cap};
}

CostEstimate AiService::estimateParagraph(const QList<ContextBlock> &blocks, const QString &request) const
{
    const ChatRequest built = paragraphRequest(blocks, request);
    QString target;
    for (const ContextBlock &block : blocks)
        if (block.kind == ContextKind::Target)
            target += block.text;
    // Takes four characters as a token, rounded up, and expects a reply of twice the target. 1000
    // characters give 250 tokens and so 500; 30 characters give 16, raised to 80; 5000 give 2500,
    // lowered to 1200. Without a target block the result is 80.
    const qint64 expected = std::clamp<qint64>(2 * ((target.size() + 3) / 4), 80, 1200);
    return withinCap(estimateCost(estimateRequestTokens(built), std::min(built.maxTokens, 16000), model(), expected));
}

CostEstimate AiService::estimateProject(const QString &request, Scope scope, qint64 briefTokens) const
{
    const ModelInfo current = model();
    const AiModePolicy policy = mode();
    // The same flag goes to the system prompt and to the tool list, so that the prompt and the
    // tools priced with it agree on whether fuzzing is offered.
    const bool fuzzing = fuzzer().has_value();
    const QString system = ToolLoop::systemPrompt(current.family(), fuzzing, rules(), policy, scope);
    const QList<ToolDefinition> tools = toolsFor(policy, fuzzing, scope.includePlan);
    const qint64 prompt =
        estimateMessagesTokens({message(ChatRole::System, system), message(ChatRole::User, request)}, tools);
    // The brief is not part of the prompt measured above; its tokens come in as a count and are
    // added here.
    return withinCap(estimateCost(briefTokens + prompt, std::min(replyTokens(), 16000), current, 400, scope.kind));
}

QCoro::Task<QList<ContextBlock>> AiService::paragraphContext(QString docId, QString paragraphId, int recentParagraphs)
{
    // The reader carries its own marker because it may be called after the service is gone; it
    // then gives an empty document instead of touching `this`.
    const auto reader = [this, alive = m_lifetime.alive()](QString id) {
        return alive ? textOf(std::move(id)) : noText();
    };
    // The source and the assembler live in the coroutine's frame, so both last until the awaited
    // assembly has finished.
    AppContextSource source(m_session, m_plan, reader, m_rules, m_settings().aiHumanising);
    DefaultContextAssembler assembler(source);
    auto assembling = assembler.assemble(std::move(docId), familyName(model()), std::move(paragraphId),
                                         recentParagraphs);
    co_return co_await assembling;
}

ChatRequest AiService::paragraphRequest(const QList<ContextBlock> &blocks, const QString &request) const
{
    const ModelInfo current = model();
    return ParagraphRequest::build(blocks, current.family(), rules(), request, replyTokens(), mode(), current.id);
}

// Shows the messages before the budget is fitted to the cap. Fitting changes only the budget, so
// the text is still what would be sent.
QString AiService::describeRequest(const QList<ContextBlock> &blocks, const QString &request) const
{
    QStringList parts;
    for (const ChatMessage &m : paragraphRequest(blocks, request).messages)
        parts.append(name(m.role).toString().toUpper() + QLatin1Char('\n') + m.content);
    return parts.join(QStringLiteral("\n\n"));
}

QCoro::Task<ParagraphOutcome> AiService::runParagraph(QList<ContextBlock> blocks, CancelToken cancel, QString request)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // The cap is applied before sending, so a request that can't fit throws without costing
    // anything.
    const ChatRequest sent = fitToCap(paragraphRequest(blocks, request));
    auto sending = m_client.send(sent, cancel);
    const ChatResponse response = co_await sending;
    ParagraphOutcome outcome;
    // The mode and the rules below are members' values, so with the service gone the reply is
    // dropped and an empty outcome returned.
    if (!alive)
        co_return outcome;
    // The loaded rules are passed even when the writer has them switched off, unlike in
    // paragraphRequest. The mode is read again, so a change made during the wait applies to the
    // parsing.
    outcome.reply = ParagraphRequest::parseReply(response.content, m_rules.get(), mode(), targetText(blocks));
    // Reports the budget actually sent, which may be lower than the one in the settings.
    if (response.stopReason == StopReason::MaxTokens)
        outcome.cutAt = sent.maxTokens;
    co_return outcome;
}

QCoro::Task<format::DocumentText> AiService::textOf(QString docId)
{
    // Without a live reader the saved file is the only source; with one, its answer is used as it
    // is.
    if (!m_reader) {
        auto reading = readSaved(std::move(docId));
        co_return co_await reading;
    }
    auto reading = m_reader(std::move(docId));
    co_return co_await reading;
}

QCoro::Task<format::DocumentText> AiService::readSaved(QString docId)
{
    // Called for its failure alone: without an open project the read ends here, before a reader is
    // made.
    requireFolder(m_session);
    auto reading = folderDocumentReader(m_session, m_plan)(std::move(docId));
    co_return co_await reading;
}

QString AiService::titleOf(const QString &docId) const
{
    // Notes are not looked up in the project structure and share one wording. An unknown or
    // untitled document falls through to its id, so the result is never blank for a real id.
    if (docId.startsWith(u"note:"))
        return QStringLiteral("a note");
    if (const std::optional<data::OpenProject> &project = m_session.current()) {
        const std::optional<format::BinderNode> node = project->structure.find(docId);
        if (node && !node->title.isEmpty())
            return node->title;
    }
    return docId;
}

Scope AiService::scopeFor(ScopeKind kind, std::optional<QString> docId, bool includePlan) const
{
    if (const std::optional<data::OpenProject> &project = m_session.current())
        return resolveScope(project->structure, kind, docId, includePlan);
    // Without a project there is nothing to resolve `kind` or `docId` against, so both are
    // ignored.
    return {ScopeKind::Book, includePlan};
}

QCoro::Task<QString> AiService::fuzzRequest(QString request, ScopeKind kind, std::optional<QString> docId,
                                            std::optional<QString> paragraphId)
{
    if (docId && paragraphId) {
        auto reading = textOf(*docId);
        const format::DocumentText document = co_await reading;
        const QList<format::Paragraph> &paragraphs = document.paragraphs();
        // The address is made from the paragraph's position and its current text, so it must be
        // worked out from the document just read. If the paragraph is no longer there, the request
        // widens to the document or to every scene, depending on `kind`.
        for (qsizetype i = 0; i < paragraphs.size(); ++i)
            if (paragraphs[i].id() == *paragraphId)
                co_return fuzzJoined(request,
                                     fuzzParagraphSentence(*docId, formatParaId(int(i), paragraphs[i].plainText())));
    }
    if (kind == ScopeKind::Scene && docId)
        co_return fuzzJoined(request, fuzzDocumentSentence(*docId));
    co_return fuzzJoined(request, fuzzEverySceneSentence());
}

QCoro::Task<ProjectOutcome> AiService::runProjectRequest(QString text, Scope scope, CancelToken cancel,
                                                         std::optional<QString> asked)
{
    // Goes through the virtual overload with an empty callback, so an override of that one also
    // receives these calls.
    auto running = runProjectRequest(std::move(text), scope, std::move(cancel), std::move(asked), ProgressCallback());
    co_return co_await running;
}

QCoro::Task<ProjectOutcome> AiService::runProjectRequest(QString, Scope scope, CancelToken cancel,
                                                         std::optional<QString>, ProgressCallback onProgress)
{
    // The policy, the guard and the fuzzer are fixed before the first wait, so a settings change
    // while the brief is being read doesn't alter them.
    const AiModePolicy policy = mode();
    CostGuard guard = newGuard();
    const ModelInfo current = model();
    const Humaniser *writingRules = rules();
    std::optional<Fuzzer> fuzz = fuzzer();
    // folder() fails without an open project, so such a run ends before the brief is gathered.
    const std::optional<QString> style = styleText(m_session.folder());
    const Lifetime::Alive alive = m_lifetime.alive();
    auto briefing = projectBrief(scope);
    const std::optional<QString> brief = co_await briefing;
    // Must come before replyTokens() and the use of `m_client`, which both reach into the service.
    if (!alive)
        co_return ProjectOutcome();
    const int budget = replyTokens();
    Q_UNUSED(current)
    Q_UNUSED(writingRules)
    Q_UNUSED(style)
    Q_UNUSED(brief)
    Q_UNUSED(budget)
    // The loop fails at once in this build, so a result never comes back
    // here to be turned into a changeset.
    auto looping = ToolLoop::run(std::move(cancel), m_client, std::move(fuzz), guard, policy, std::move(onProgress));
    const LoopResult result = co_await looping;
    ProjectOutcome outcome;
    outcome.result = result;
    co_return outcome;
}

QCoro::Task<std::pair<QString, QString>> AiService::voiceForCharacter(QString name, QString notes)
{
    ChatRequest request;
    request.model = model().id;
    request.messages = {message(ChatRole::System, voiceSystem()), message(ChatRole::User, voiceUser(name, notes))};
    request.maxTokens = 400;
    const ChatRequest sent = fitToCap(std::move(request));
    // The new token is not shared with anyone, so a caller has no means of cancelling this
    // request.
    auto sending = m_client.send(sent, CancelToken());
    const ChatResponse response = co_await sending;
    // Only the local response is used after the wait, so no lifetime check is needed here.
    co_return parseVoiceReply(response.content);
}

} // namespace tolvi::ai
