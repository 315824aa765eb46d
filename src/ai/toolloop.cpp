/*
 * Settles how far a request about a document reaches, puts that reach and a run's early stops into
 * words, and assembles the system prompt from stored texts and sections that depend on the mode. A
 * resolved Scope goes into systemPrompt, which words it through scopeText. No state is kept
 * between calls. A run ends in an exception picked by the AI mode, before the client or the cost
 * guard is touched.
 */
#include "ai/toolloop.h"

#include "ai/values/aicommand.h"
#include "ai/values/llmexception.h"

#include "common/text/whitespace.h"

namespace tolvi::ai {

namespace {

QString trimmedPrompt(QStringView id) { return text::trim(promptText(id).text()); }

// Texts are made out here: GCC 12 cannot compile QStringLiteral inside a
// coroutine body.
LlmException aiOff() { return LlmException(QStringLiteral("AI is off.")); }

ToolsUnsupportedException noTools()
{
    return ToolsUnsupportedException(QStringLiteral(
        "Project-wide requests are not available yet: the AI service does not support tools. Paragraph requests "
        "still work."));
}

} // namespace

// Empty for the two ends that count as complete. There is no default case, so compilers that check
// enum switches can point out a new LoopStop; without its own case it would pass as complete.
std::optional<QString> LoopResult::incompleteMessage() const
{
    switch (stop) {
    case LoopStop::CostCap:
        return QStringLiteral("Incomplete: stopped at your cost cap");
    case LoopStop::MaxTurns:
        return QStringLiteral("Incomplete: stopped after too many steps");
    case LoopStop::Error:
        return QStringLiteral("Incomplete: ") + (error ? error->message() : QStringLiteral("the request failed"));
    case LoopStop::Cancelled:
        return QStringLiteral("Incomplete: cancelled");
    case LoopStop::CutOff:
        return QStringLiteral("Incomplete: the reply reached its length limit (0 tokens)");
    case LoopStop::Finished:
    case LoopStop::ModelEnded:
        break;
    }
    return std::nullopt;
}

Scope resolveScope(const format::Structure &structure, ScopeKind kind, const std::optional<QString> &docId,
                   bool includePlan)
{
    // The docId test must come first, as the later ones dereference it. A document that is unknown
    // or outside the draft widens the reach to the book even when a scene was asked for.
    if (!docId || kind == ScopeKind::Book || !structure.find(*docId) || !structure.isInDraft(*docId))
        return {ScopeKind::Book, includePlan};
    return {kind == ScopeKind::Scene ? ScopeKind::Scene : ScopeKind::Chapter, includePlan};
}

QString scopeText(ScopeKind kind)
{
    switch (kind) {
    case ScopeKind::Scene:
        return QStringLiteral("this scene");
    case ScopeKind::Chapter:
        return QStringLiteral("this chapter");
    case ScopeKind::Book:
        break;
    }
    return QStringLiteral("the whole book");
}

QString ToolLoop::systemPrompt(ModelFamily family, bool fuzzerAvailable, const Humaniser *rules, AiModePolicy mode,
                               Scope scope)
{
    QString out;
    const auto line = [&out](const QString &text) { out += text + QLatin1Char('\n'); };
    line(trimmedPrompt(u"loop.intro"));
    line(QString());
    line(QStringLiteral("How to work:"));
    line(trimmedPrompt(u"loop.howTo"));
    line(promptText(fuzzerAvailable ? u"loop.fuzzOn" : u"loop.fuzzOff").defaultText);
    line(QStringLiteral("- When done, call finish(summary). Always end with finish."));
    line(QString());
    line(QStringLiteral("Scope: ") + scopeText(scope.kind)
         + (scope.includePlan ? QStringLiteral(", with the Plan (notes, mind map, characters and places)")
                              : QStringLiteral(", manuscript only"))
         + QLatin1Char('.'));
    switch (mode) {
    case AiModePolicy::Full:
        line(QString());
        line(trimmedPrompt(u"loop.full"));
        // The rules may be null, and they are read in Full mode alone; passing them in Editing
        // mode changes nothing.
        if (rules) {
            line(QString());
            line(rules->systemBlock(name(family)));
        }
        break;
    case AiModePolicy::Editing:
        line(QString());
        line(trimmedPrompt(u"loop.editing"));
        break;
    case AiModePolicy::Off:
        break;
    }
    return text::trimRight(out);
}

QCoro::Task<LoopResult> ToolLoop::run(CancelToken, LlmClient &, std::optional<Fuzzer>, CostGuard &, AiModePolicy mode,
                                      ProgressCallback)
{
    if (mode == AiModePolicy::Off)
        throw aiOff();
    throw noTools();
    // The co_return makes this function a coroutine, so the exceptions above are stored in the
    // task and come out where it is awaited, not at the call.
    co_return LoopResult();
}

} // namespace tolvi::ai
