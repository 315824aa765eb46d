#include "ai/values/approster.h"
#include "ai/values/provideraccount.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::ai;

namespace {

ModelInfo model(const QString &id)
{
    ModelInfo m;
    m.id = id;
    return m;
}

TEST(ProviderAccount, LabelNamesACustomServerByHostAndPort)
{
    struct Case
    {
        const char *name;
        ProviderAccount account;
        QString label;
    };
    const Case cases[] = {
        {"named provider", {ApiProvider::OpenRouter, std::nullopt, {}, true}, u"OpenRouter"_s},
        {"custom with port", {ApiProvider::Custom, QUrl(u"http://localhost:11434/v1"_s), {}, true}, u"localhost:11434"_s},
        {"custom without port", {ApiProvider::Custom, QUrl(u"https://llm.example.org/api"_s), {}, true}, u"llm.example.org"_s},
        {"custom without address", {ApiProvider::Custom, std::nullopt, {}, true}, u"Other (OpenAI-compatible)"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.account.label(), c.label);
    }
}

TEST(ProviderAccount, EqualByProviderAddressModelIdsAndKey)
{
    ProviderAccount a{ApiProvider::Anthropic, std::nullopt, {model(u"anthropic:x"_s)}, true};
    ProviderAccount renamed = a;
    renamed.models[0].name = u"X"_s;
    renamed.models[0].usdPerMInput = 9;
    EXPECT_EQ(a, renamed);
    ProviderAccount other = a;
    other.models.append(model(u"anthropic:y"_s));
    EXPECT_NE(a, other);
    ProviderAccount noKey = a;
    noKey.hasKey = false;
    EXPECT_NE(a, noKey);
}

TEST(ApiKeysState, ModelsFollowTheAccountsOrder)
{
    ApiKeysState state{{{ApiProvider::Gemini, std::nullopt, {model(u"gemini:b"_s)}, true},
                        {ApiProvider::Anthropic, std::nullopt, {model(u"anthropic:a"_s), model(u"anthropic:c"_s)}, true}},
                       true};
    QStringList ids;
    for (const ModelInfo &m : state.models())
        ids << m.id;
    EXPECT_EQ(ids, (QStringList{u"gemini:b"_s, u"anthropic:a"_s, u"anthropic:c"_s}));
    ASSERT_TRUE(state.account(ApiProvider::Anthropic));
    EXPECT_EQ(state.account(ApiProvider::Anthropic)->models.size(), 2);
    EXPECT_FALSE(state.account(ApiProvider::OpenAi));
}

TEST(AppRoster, TheRelayModelsInTheirOrder)
{
    const QList<ModelInfo> roster = appRoster();
    QStringList ids;
    for (const ModelInfo &m : roster) {
        ids << m.id;
        EXPECT_FALSE(m.reasoning);
        EXPECT_TRUE(m.priceKnown);
        EXPECT_FALSE(m.provider);
        EXPECT_EQ(m.maxOutputTokens, 128000);
        EXPECT_FALSE(splitProviderModelId(m.id)) << m.id.toStdString();
    }
    EXPECT_EQ(ids, (QStringList{u"sonnet-5.5"_s, u"opus-5.5"_s, u"fable-5.1"_s, u"haiku-5.5"_s, u"gpt-6.1-sol"_s,
                                u"gemini-4-argon"_s, u"deepseek-v4-pro"_s, u"deepseek-v4.1-flash"_s}));
    EXPECT_EQ(roster[0].name, u"Claude Sonnet 5.5"_s);
    EXPECT_EQ(roster[6].usdPerMInput, 0.955);
    EXPECT_EQ(roster[4].contextTokens, 1050000);
    EXPECT_EQ(roster[3].longPrompt, (LongPromptPrice{100000, 0.5, 2.5}));
    // Above the threshold the long-prompt prices apply.
    EXPECT_DOUBLE_EQ(roster[3].usdFor(100001, 1000000), 0.5 * 0.100001 + 2.5);
    EXPECT_DOUBLE_EQ(roster[3].usdFor(100000, 1000000), 0.1 * 0.1 + 0.5);
    // A fresh list each time.
    QList<ModelInfo> changed = appRoster();
    changed.clear();
    EXPECT_EQ(appRoster().size(), 8);
    EXPECT_EQ(tokensFor(AiReplyLength::Maximum, roster[0], ReasoningEffort::High), 128000);
    EXPECT_EQ(tokensFor(AiReplyLength::Long, roster[0]), 6000);
}

} // namespace
