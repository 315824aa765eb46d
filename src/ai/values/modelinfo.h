#pragma once

#include "ai/values/aireplylength.h"
#include "ai/values/reasoningeffort.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::ai {

// Which family of extra writing rules a model gets.
enum class ModelFamily { Claude, Gpt, Other };

struct ModelFamilyInfo
{
    ModelFamily family;
    QStringView name;
};

inline constexpr ModelFamilyInfo modelFamilies[] = {
    {ModelFamily::Claude, u"claude"},
    {ModelFamily::Gpt, u"gpt"},
    {ModelFamily::Other, u"other"},
};
static_assert(std::size(modelFamilies) == 1 + int(ModelFamily::Other));

inline QStringView name(ModelFamily family) { return modelFamilies[int(family)].name; }

// Searched anywhere in the lower-cased id, so the colon of "anthropic:…"
// counts as the non-letter before the model's own name.
ModelFamily modelFamilyOf(QStringView modelId);

// Prices that apply once the prompt is larger than the threshold.
struct LongPromptPrice
{
    qint64 thresholdTokens = 0;
    double usdPerMInput = 0;
    double usdPerMOutput = 0;

    bool operator==(const LongPromptPrice &) const = default;
};

// A chat model the writer can pick.
struct ModelInfo
{
    QString id;
    std::optional<QString> name;
    qint64 contextTokens = 0;
    qint64 maxOutputTokens = 0;
    double usdPerMInput = 0;
    double usdPerMOutput = 0;
    bool reasoning = false;
    // The provider's stored name for an own-key model; absent for relay models.
    std::optional<QString> provider;
    bool priceKnown = false;
    std::optional<LongPromptPrice> longPrompt;

    bool operator==(const ModelInfo &) const = default;

    ModelFamily family() const { return modelFamilyOf(id); }
    // US dollars; `prompt` is the size that picks the long-prompt prices,
    // inputTokens when absent.
    double usdFor(qint64 inputTokens, qint64 outputTokens, std::optional<qint64> prompt = std::nullopt) const;
};

// The first model with this id, or none.
std::optional<ModelInfo> findModel(const QList<ModelInfo> &models, QStringView id);

// The reasoning tokens that a model's own client really adds on top of the
// budget for this effort: what the request carries, not what the setting
// says. Providers that take no effort get none; OpenAI and Gemini know no
// "off", so their clients send "low" for it. Clients and `tokensFor` share
// this one table so that budget plus extra never passes the model's limit.
ReasoningEffort sentReasoningEffort(QStringView provider, ReasoningEffort effort);
int sentReasoningExtraTokens(const ModelInfo &model, ReasoningEffort effort);
// Whether the provider's client sends an effort at all.
bool providerTakesEffort(QStringView provider);

// The reply budget for this length; for Maximum the model's limit less the
// extra its client adds, never below 0.
qint64 tokensFor(AiReplyLength length, const ModelInfo &model,
                 std::optional<ReasoningEffort> effort = std::nullopt);

} // namespace tolvi::ai
