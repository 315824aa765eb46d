/*
 * Holds the relay's model list as a table in code: a local helper fills in what the entries share,
 * and each row gives what differs.
 */
#include "ai/values/approster.h"

namespace tolvi::ai {

namespace {

ModelInfo relayModel(const char *id, const char *name, qint64 context, double in, double out,
                     std::optional<LongPromptPrice> longPrompt = std::nullopt)
{
    ModelInfo m;
    m.id = QString::fromUtf8(id);
    m.name = QString::fromUtf8(name);
    m.contextTokens = context;
    m.maxOutputTokens = 128000;
    m.usdPerMInput = in;
    m.usdPerMOutput = out;
    m.reasoning = false;
    m.priceKnown = true;
    // Unset unless the row passes one, as only haiku-5.5 does here.
    m.longPrompt = longPrompt;
    return m;
}

} // namespace

QList<ModelInfo> appRoster()
{
    // An id must not begin with a provider's name and a colon, such as "openai:", or
    // splitProviderModelId would take it for that provider's model.
    return {
        relayModel("sonnet-5.5", "Claude Sonnet 5.5", 1000000, 2.0, 10.0),
        relayModel("opus-5.5", "Claude Opus 5.5", 1000000, 4.0, 20.0),
        relayModel("fable-5.1", "Claude Fable 5.1", 1000000, 10.0, 50.0),
        relayModel("haiku-5.5", "Claude Haiku 5.5", 1000000, 0.1, 0.5, LongPromptPrice{100000, 0.5, 2.5}),
        relayModel("gpt-6.1-sol", "GPT-6.1 Sol", 1050000, 2.0, 10.0),
        relayModel("gemini-4-argon", "Gemini 4 Argon", 1048576, 2.0, 10.0),
        relayModel("deepseek-v4-pro", "DeepSeek V4 Pro", 1048576, 0.955, 1.911),
        relayModel("deepseek-v4.1-flash", "DeepSeek V4.1 Flash", 1048576, 0.14, 0.42),
    };
}

} // namespace tolvi::ai
