/*
 * Pins the value-level rules about models and replies that the clients rely on: family from the
 * id, price, output budget, tool call decoding and the refusal of filtered replies. Most tests run
 * a table of inputs through one pure function, so a new rule usually means a new row. Nothing here
 * touches the network, and the two helpers build just the fields a test needs.
 */
#include "ai/values/llmexception.h"
#include "ai/values/hash.h"
#include "ai/values/modelinfo.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;

namespace {

// The context size doubles as a marker that tells apart two models with the same id in the
// findModel test.
ModelInfo modelWith(QString id, qint64 contextTokens = 0)
{
    ModelInfo model;
    model.id = std::move(id);
    model.contextTokens = contextTokens;
    return model;
}

ChatResponse replyWith(QString content, StopReason reason)
{
    ChatResponse reply;
    reply.content = std::move(content);
    reply.stopReason = reason;
    return reply;
}

} // namespace

TEST(ModelFamily, PatternsSearchTheLowerCasedIdAnywhere)
{
    // The short "o" plus digit pattern is anchored, so "o3-mini" is Gpt but "openai:o3" is not,
    // while "gpt" and the Claude words are also found after a provider prefix. Order counts too:
    // "x-sonnet-gpt" fits both families and comes out as Claude.
    const struct
    {
        QString id;
        ModelFamily family;
    } cases[] = {
        {u"o3-mini"_s, ModelFamily::Gpt},
        {u"openai:o3"_s, ModelFamily::Other}, // ^o\d only at the very start
        {u"openai:gpt-5"_s, ModelFamily::Gpt},
        {u"fable-5.1"_s, ModelFamily::Claude},
        {u"anthropic:Claude-Opus-4"_s, ModelFamily::Claude},
        {u"openrouter:openai/ChatGPT-4o"_s, ModelFamily::Gpt},
        {u"deepseek:deepseek-chat"_s, ModelFamily::Other},
        {u"myclaude"_s, ModelFamily::Other}, // a letter before the word
        {u"x-sonnet-gpt"_s, ModelFamily::Claude}, // claude is tried first
        {QString(), ModelFamily::Other},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modelFamilyOf(c.id), c.family) << qPrintable(c.id);
        // The member has to agree with the free function for each id, so callers may use either.
        EXPECT_EQ(modelWith(c.id).family(), c.family);
    }
}

TEST(ModelInfo, LongPromptPricesApplyOnlyAboveTheThreshold)
{
    ModelInfo model = modelWith(u"m"_s);
    model.usdPerMInput = 3;
    model.usdPerMOutput = 15;
    model.longPrompt = LongPromptPrice{100000, 6, 22.5};
    // Exactly 100,000 tokens still cost the normal price: 0.30 for input plus 0.015 for output,
    // 0.315 dollars. One token more moves the whole request, output included, to the higher
    // prices, not just the part above the threshold.
    EXPECT_DOUBLE_EQ(model.usdFor(100000, 1000), (100000 * 3.0 + 1000 * 15.0) / 1e6);
    EXPECT_DOUBLE_EQ(model.usdFor(100001, 1000), (100001 * 6.0 + 1000 * 22.5) / 1e6);
    // The prompt size, not the billed input, picks the prices.
    EXPECT_DOUBLE_EQ(model.usdFor(10, 0, 100001), 10 * 6.0 / 1e6);
    // The reverse case: 100,001 billed tokens with a prompt size of 5 stay at 3 dollars a million.
    // When the third argument is left out, the input count decides, as in the first two checks.
    EXPECT_DOUBLE_EQ(model.usdFor(100001, 0, 5), 100001 * 3.0 / 1e6);
    model.longPrompt.reset();
    // Without long-prompt prices size makes no difference, so a million tokens each way cost 3 +
    // 15 = 18 dollars.
    EXPECT_DOUBLE_EQ(model.usdFor(1'000'000, 1'000'000), 18.0);
}

TEST(ModelInfo, FindModelGivesTheFirstWithTheId)
{
    // Two entries share the id "a" and differ only in context size, so a result of 1 proves that
    // the first one was returned.
    const QList<ModelInfo> models = {modelWith(u"a"_s, 1), modelWith(u"b"_s), modelWith(u"a"_s, 2)};
    ASSERT_TRUE(findModel(models, u"a"));
    EXPECT_EQ(findModel(models, u"a")->contextTokens, 1);
    // Ids are compared with case, and an empty list gives an empty result that callers have to
    // test before using it.
    EXPECT_FALSE(findModel(models, u"A"));
    EXPECT_FALSE(findModel({}, u"a"));
}

TEST(TokensFor, MaximumLeavesRoomForTheExtraTheModelsClientReallySends)
{
    // A provider of nullopt stands for a model that has none set, which the table expects to keep
    // its full maximum.
    const auto model = [](std::optional<QString> provider, bool reasoning, qint64 max) {
        ModelInfo info = modelWith(u"x"_s);
        info.maxOutputTokens = max;
        info.reasoning = reasoning;
        info.provider = std::move(provider);
        return info;
    };
    using E = ReasoningEffort;
    using L = AiReplyLength;
    // Only Maximum takes off the reasoning extra: 2048 for Low, 8192 for Medium and 16384 for
    // High. So 32000 at Medium leaves 23808, and 1000 at High would be -15384 and is held at 0.
    // The other lengths are fixed sizes capped by the model's maximum: Short stays 2048 even at
    // High, and Long on a 4000-token model gives 4000. An effort of nullopt takes nothing off,
    // unlike None, which still costs 2048 on openai and gemini.
    const struct
    {
        ModelInfo model;
        L length;
        std::optional<E> effort;
        qint64 expected;
    } cases[] = {
        {model(u"anthropic"_s, true, 16384), L::Maximum, E::High, 0},
        {model(u"anthropic"_s, true, 32000), L::Maximum, E::Medium, 32000 - 8192},
        {model(u"anthropic"_s, true, 32000), L::Maximum, E::None, 32000},
        {model(u"custom"_s, true, 32000), L::Maximum, E::Low, 32000 - 2048},
        {model(u"custom"_s, true, 32000), L::Maximum, E::None, 32000},
        // "off" goes out as "low" to these two, with its extra.
        {model(u"openai"_s, true, 32000), L::Maximum, E::None, 32000 - 2048},
        {model(u"gemini"_s, true, 32000), L::Maximum, E::None, 32000 - 2048},
        {model(u"openai"_s, true, 32000), L::Maximum, E::High, 32000 - 16384},
        // No effort is ever sent to these, so nothing is kept back.
        {model(u"openrouter"_s, true, 16384), L::Maximum, E::High, 16384},
        {model(u"deepseek"_s, true, 16384), L::Maximum, E::High, 16384},
        {model(std::nullopt, true, 16384), L::Maximum, E::High, 16384},
        {model(u"anthropic"_s, false, 16384), L::Maximum, E::High, 16384},
        {model(u"anthropic"_s, true, 16384), L::Maximum, std::nullopt, 16384},
        {model(u"anthropic"_s, true, 1000), L::Maximum, E::High, 0}, // never below 0
        {model(u"anthropic"_s, true, 32000), L::Short, E::High, 2048},
        {model(u"anthropic"_s, true, 4000), L::Long, E::High, 4000},
        {model(std::nullopt, false, 64000), L::VeryLong, std::nullopt, 16000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokensFor(c.length, c.model, c.effort), c.expected)
            << qPrintable(c.model.provider.value_or(u"-"_s)) << " " << c.model.maxOutputTokens << " "
            << qPrintable(name(c.length).toString());
}

TEST(DecodeArguments, EveryShapeOfArguments)
{
    const QString notObject = u"arguments must be a JSON object"_s;
    // The raw text is kept only when the arguments came as non-blank text, so they can be sent
    // back exactly as received. Blank text counts as no arguments, not as an error. Valid JSON of
    // another kind, such as "[1,2]" or 7, leaves input empty and sets the error instead of
    // throwing.
    const struct
    {
        const char *what;
        json::Value arguments;
        json::Object input;
        std::optional<QString> raw;
        std::optional<QString> error;
    } cases[] = {
        {"absent", json::Value(), {}, std::nullopt, std::nullopt},
        {"blank text", u" \n\t "_s, {}, std::nullopt, std::nullopt},
        {"object", json::Object{{u"a"_s, 1}}, {{u"a"_s, 1}}, std::nullopt, std::nullopt},
        {"object text", u"{\"a\": [1]}"_s, {{u"a"_s, json::Array{1}}}, u"{\"a\": [1]}"_s, std::nullopt},
        {"list text", u"[1,2]"_s, {}, u"[1,2]"_s, notObject},
        {"number text", u"7"_s, {}, u"7"_s, notObject},
        {"number", 7, {}, std::nullopt, notObject},
        {"list", json::Array{json::Object{}}, {}, std::nullopt, notObject},
    };
    for (const auto &c : cases) {
        const ToolCall call = decodeArguments(u"id1"_s, u"tool"_s, c.arguments);
        EXPECT_EQ(call.id, u"id1"_s);
        EXPECT_EQ(call.name, u"tool"_s);
        EXPECT_EQ(call.input, c.input) << c.what;
        EXPECT_EQ(call.rawArguments, c.raw) << c.what;
        EXPECT_EQ(call.argumentsError, c.error) << c.what;
    }

    // Text cut off in the middle of an object is the parse failure case: the input is empty, the
    // broken text is kept as raw, and the parser's own message goes in the brackets.
    const ToolCall invalid = decodeArguments(u"i"_s, u"t"_s, u"{\"a\": "_s);
    EXPECT_TRUE(invalid.input.isEmpty());
    EXPECT_EQ(invalid.rawArguments, u"{\"a\": "_s);
    ASSERT_TRUE(invalid.argumentsError);
    EXPECT_TRUE(invalid.argumentsError->startsWith(u"arguments are not valid JSON ("_s))
        << qPrintable(*invalid.argumentsError);
    EXPECT_TRUE(invalid.argumentsError->endsWith(u')'));
    // Being longer than the wording with empty brackets proves that the parser's message is really
    // there.
    EXPECT_GT(invalid.argumentsError->size(), u"arguments are not valid JSON ()"_s.size());
}

TEST(DecodeArguments, MadeIdsAreStableAndTellCallsApart)
{
    const QString a = madeToolCallId(0, u"t", u"{}"_s);
    EXPECT_TRUE(a.startsWith(u"call_0_"_s));
    // Seven characters of "call_0_" and eight hex digits of the digest.
    EXPECT_EQ(a.size(), 7 + 8);
    EXPECT_EQ(a, madeToolCallId(0, u"t", u"{}"_s));
    // The position is part of the id, so two identical calls in one reply still get different ids.
    EXPECT_NE(a, madeToolCallId(1, u"t", u"{}"_s));
    EXPECT_NE(a, madeToolCallId(0, u"u", u"{}"_s));
    // An object is digested through its JSON text, so it equals that text.
    EXPECT_EQ(madeToolCallId(2, u"t", json::Object{{u"a"_s, 1}}), madeToolCallId(2, u"t", u"{\"a\":1}"_s));
    // The separator keeps name and arguments from running together.
    EXPECT_NE(madeToolCallId(0, u"ab", u"c"_s), madeToolCallId(0, u"a", u"bc"_s));
    // Pins the exact digest input: the name, a NUL, then the arguments as JSON, where an absent
    // value is written as null. The literal carries its length, so the NUL at its front is not
    // lost. Changing this layout would change each id made this way.
    EXPECT_EQ(madeToolCallId(3, u"", json::Value()), u"call_3_"_s + fnv1a32Hex(u"\u0000null"_s));
}

TEST(LlmRefusedException, OnlyAFilteredReplyIsStoppedWithItsPartialTextAsBody)
{
    for (const StopReason reason : {StopReason::EndTurn, StopReason::ToolUse, StopReason::MaxTokens,
                                    StopReason::Other}) {
        // For the other stop reasons check returns a reply equal to the one given, so a caller can
        // wrap a call in it and go on with the result.
        const ChatResponse reply = replyWith(u"fine"_s, reason);
        EXPECT_EQ(LlmRefusedException::check(reply), reply);
    }
    const ChatResponse filtered = replyWith(u"The knife"_s, StopReason::ContentFilter);
    try {
        LlmRefusedException::check(filtered);
        FAIL() << "a filtered reply must not reach the caller";
    } catch (const LlmRefusedException &refused) {
        EXPECT_EQ(refused.message(),
                  u"The model\u2019s safety filter stopped the reply partway, so nothing from it was kept. "
                  "With fiction this is often a false alarm (weapons, drugs, disease, violence). Try again, "
                  "reword what it was asked (a synopsis, say), or pick another model for this in "
                  "Settings \u25b8 AI."_s);
        // The partial text travels as the body for reporting, while the message tells the user
        // that nothing was kept.
        EXPECT_EQ(refused.body(), u"The knife"_s);
        // The refusal comes from a reply that arrived, not from a failed request, so there is no
        // HTTP status.
        EXPECT_FALSE(refused.statusCode());
    }
}
