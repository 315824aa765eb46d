/*
 * Sorts model ids into families, prices a request and works out how many reply tokens to ask for.
 * The budget passes through a chain: tokensFor asks sentReasoningExtraTokens, which first maps the
 * effort with sentReasoningEffort and then looks up the extra. No state is kept apart from the two
 * patterns, each built on first use.
 */
#include "ai/values/modelinfo.h"

#include "common/text/ecmaregex.h"

#include <QRegularExpression>

#include <algorithm>

namespace tolvi::ai {

namespace {

const QRegularExpression &claudePattern()
{
    static const QRegularExpression pattern =
        text::ecmaRegex(u"(^|[^a-z])(claude|opus|sonnet|haiku|fable)");
    return pattern;
}

const QRegularExpression &gptPattern()
{
    // The o-and-digit form counts only at the very start of the id: "o3-mini" matches, "foo3" does
    // not.
    static const QRegularExpression pattern = text::ecmaRegex(u"(^|[^a-z])(gpt|chatgpt)|^o\\d");
    return pattern;
}

} // namespace

ModelFamily modelFamilyOf(QStringView modelId)
{
    const QString lower = modelId.toString().toLower();
    if (claudePattern().match(lower).hasMatch())
        return ModelFamily::Claude;
    if (gptPattern().match(lower).hasMatch())
        return ModelFamily::Gpt;
    return ModelFamily::Other;
}

double ModelInfo::usdFor(qint64 inputTokens, qint64 outputTokens, std::optional<qint64> prompt) const
{
    const qint64 promptSize = prompt.value_or(inputTokens);
    double input = usdPerMInput;
    double output = usdPerMOutput;
    // The long prices cover the whole request, not just the part past the threshold; a prompt of
    // exactly the threshold still pays the normal ones.
    if (longPrompt && promptSize > longPrompt->thresholdTokens) {
        input = longPrompt->usdPerMInput;
        output = longPrompt->usdPerMOutput;
    }
    return (double(inputTokens) * input + double(outputTokens) * output) / 1'000'000.0;
}

std::optional<ModelInfo> findModel(const QList<ModelInfo> &models, QStringView id)
{
    for (const ModelInfo &model : models)
        if (model.id == id)
            return model;
    return std::nullopt;
}

bool providerTakesEffort(QStringView provider)
{
    return provider == u"anthropic" || provider == u"custom" || provider == u"openai"
        || provider == u"gemini";
}

ReasoningEffort sentReasoningEffort(QStringView provider, ReasoningEffort effort)
{
    if ((provider == u"openai" || provider == u"gemini") && effort == ReasoningEffort::None)
        return ReasoningEffort::Low;
    return effort;
}

int sentReasoningExtraTokens(const ModelInfo &model, ReasoningEffort effort)
{
    if (!model.reasoning || !model.provider || !providerTakesEffort(*model.provider))
        return 0;
    return reasoningExtraTokens(sentReasoningEffort(*model.provider, effort));
}

qint64 tokensFor(AiReplyLength length, const ModelInfo &model, std::optional<ReasoningEffort> effort)
{
    if (length != AiReplyLength::Maximum)
        return std::min<qint64>(tokens(length), model.maxOutputTokens);
    if (!effort)
        return model.maxOutputTokens;
    // For a reasoning model whose provider takes High, a limit of 10000 gives 10000 - 16384, so
    // the budget is 0.
    return std::max<qint64>(0, model.maxOutputTokens - sentReasoningExtraTokens(model, *effort));
}

} // namespace tolvi::ai
