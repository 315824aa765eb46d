// Token estimates, cost estimates and the cost guard, as exact figures.

#include "ai/cost.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::ai;
using namespace Qt::StringLiterals;

namespace {

// Prices are dollars per million tokens. priceKnown is set even for prices of 0, so a free model
// counts as priced at nothing, not as unknown.
ModelInfo priced(double in = 3, double out = 15)
{
    ModelInfo m;
    m.id = u"anthropic:claude-test"_s;
    m.maxOutputTokens = 128000;
    m.usdPerMInput = in;
    m.usdPerMOutput = out;
    m.priceKnown = true;
    return m;
}

ChatMessage user(QString content)
{
    ChatMessage m;
    m.content = std::move(content);
    return m;
}

// raw stands for arguments kept as text; when it is given, the estimate counts it in place of
// input.
ToolCall call(QString name, json::Object input, std::optional<QString> raw = std::nullopt)
{
    ToolCall c;
    c.id = u"c"_s;
    c.name = std::move(name);
    c.input = std::move(input);
    c.rawArguments = std::move(raw);
    return c;
}

// A request whose prompt estimates at exactly `tokens`: one message of
// (tokens - 4) * 4 characters.
ChatRequest promptOf(qint64 tokens, int maxTokens)
{
    // Reverses the estimate of four characters per token plus 4 tokens per message: 10000 tokens
    // need 9996 * 4 = 39984 characters. tokens must be at least 4, or the length goes negative.
    return {u"m"_s, {user(QString(int((tokens - 4) * 4), u'x'))}, {}, maxTokens};
}

} // namespace

TEST(TokenEstimate, MessagesToolCallsAndTools)
{
    EXPECT_EQ(estimateMessagesTokens({user(QString())}, {}), 4);
    // 401 characters are 100.25 tokens, rounded up to 101.
    EXPECT_EQ(estimateMessagesTokens({user(QString(401, u'a'))}, {}), 101 + 4);

    ChatMessage calling = user(QString());
    calling.role = ChatRole::Assistant;
    calling.toolCalls.append(call(u"read"_s, {{u"id"_s, u"abc"_s}})); // {"id":"abc"}: 12 → 3
    calling.toolCalls.append(call(u"fuzzy"_s, {}, u"not json!"_s));  // raw text: 9 → 3
    // The 4 is for the message; each name and each argument text is then rounded up on its own.
    // "read" gives 1 and "fuzzy", with five letters, gives 2, for 13 in all.
    EXPECT_EQ(estimateMessagesTokens({calling}, {}), 4 + (1 + 3) + (2 + 3));

    // {"name":"t","description":"d","parameters":{}}: 47 units → 12.
    const ToolDefinition tool{u"t"_s, u"d"_s, {}};
    EXPECT_EQ(estimateMessagesTokens({}, {tool}), 12);
    // A request counts its messages only.
    EXPECT_EQ(estimateRequestTokens({u"m"_s, {user(u"abcde"_s)}, {tool}, 10}), 2 + 4);
}

TEST(CostEstimateTest, ExactFiguresWithAndWithoutScope)
{
    // The prompt costs 10000 * 3 / 1e6 = 0.03. The low figure adds 0.006, a reply of 400 tokens at
    // 15, and the high one adds the full 2048 tokens, 0.03072.
    const CostEstimate plain = estimateCost(10000, 2048, priced());
    EXPECT_EQ(plain.lowUsd, 0.036);
    EXPECT_EQ(plain.highUsd, 0.06072);
    EXPECT_EQ(plain.toString(), u"CostEstimate($0.0360-$0.0607)"_s);

    const CostEstimate scene = estimateCost(10000, 2048, priced(), 400, ScopeKind::Scene);
    // By hand: 22250 * 3 / 1e6 + 800 * 15 / 1e6 = 0.06675 + 0.012 = 0.07875.
    EXPECT_EQ(scene.lowUsd, priced().usdFor(22250, 800));
    EXPECT_EQ(scene.lowUsd, 0.07875);
    EXPECT_EQ(scene.highUsd, priced().usdFor(81000, 3072));
    EXPECT_EQ(scene.highUsd, 0.28908);
    // Four decimals round exact ties up.
    EXPECT_EQ((CostEstimate{0.00005, 0.28908}).toString(), u"CostEstimate($0.0001-$0.2891)"_s);
}

TEST(CostEstimateTest, LongPromptPricesStartOneTokenAboveTheThreshold)
{
    ModelInfo m = priced(1, 5);
    m.longPrompt = LongPromptPrice{100000, 2, 10};
    m.maxOutputTokens = 1000000;
    EXPECT_EQ(estimateCost(100000, 0, m, 0).lowUsd, 0.1);
    // Past the threshold the whole prompt takes the higher price, not just the one token above it:
    // 0.200002 instead of 0.100003.
    EXPECT_EQ(estimateCost(100001, 0, m, 0).lowUsd, 100001 * 2 / 1e6);

    CostGuard guard(5, 1);
    // The third figure, cached tokens, is summed in usage() but leaves the cost unchanged, even
    // when it covers the whole prompt as in the next call.
    EXPECT_EQ(guard.record({100000, 1000, 50}, m), (100000.0 * 1 + 1000.0 * 5) / 1e6);
    EXPECT_EQ(guard.record({100001, 1000, 100001}, m), (100001.0 * 2 + 1000.0 * 10) / 1e6);
    EXPECT_EQ(guard.usage(), (Usage{200001, 2000, 100051}));
    EXPECT_DOUBLE_EQ(guard.spentUsd(), 0.105 + 0.210002);

    // The guard's fit picks the prices by the prompt's estimate the same way.
    CostGuard fresh(1.0000001, 1);
    EXPECT_EQ(fresh.fitOutput(m, promptOf(100000, 1'000'000)), 180000);  // (1 - 0.1) / 5
    EXPECT_EQ(fresh.fitOutput(m, promptOf(100001, 1'000'000)), 79999);   // (1 - 0.200002) / 10
}

TEST(CostGuardTest, FitOutputTable)
{
    struct Case
    {
        const char *what;
        double cap;
        double spent;
        int maxTokens;
        qint64 extra;
        // nullopt means that the request is refused.
        std::optional<qint64> expected;
    };
    // A prompt of 10000 tokens at 3 / 15 costs 0.03; the rest of a cap of 1
    // buys 64666 reply tokens.
    const Case cases[] = {
        {"the room", 1.0, 0, 100000, 0, 64666},
        {"the request's own budget when smaller", 1.0, 0, 4096, 0, 4096},
        {"the model's limit when smaller", 5.0, 0, 200000, 0, 128000},
        {"budget 500, room 600", 0.03 + 600.5 * 15 / 1e6, 0, 500, 0, 500},
        {"budget 500, room 400", 0.03 + 400.5 * 15 / 1e6, 0, 500, 0, std::nullopt},
        {"room below the minimum of 1024", 0.03 + 1000 * 15 / 1e6, 0, 4096, 0, std::nullopt},
        {"room of exactly 1024", 0.03 + 1024.5 * 15 / 1e6, 0, 4096, 0, 1024},
        {"money already spent", 1.0, 0.5, 100000, 0, 31333},
        {"a cap of 0", 0.0, 0, 4096, 0, std::nullopt},
        {"a cap above 5 counts as 5", 50.0, 0, 1'000'000, 0, 128000},
        {"the reasoning extra comes out of the room", 1.0, 0, 100000, 16384, 64666 - 16384},
        {"budget and extra must both fit", 0.03 + 20000.5 * 15 / 1e6, 0, 8000, 16384, 3616},
        {"no room left once the extra is taken", 0.03 + 16384.5 * 15 / 1e6, 0, 8000, 16384, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CostGuard guard(c.cap, 0.25);
        // Spends through reply tokens: 0.5 becomes 33333 tokens at 15, or 0.499995. With 0.03 for
        // the prompt, 0.470005 remains, which buys 31333 tokens.
        if (c.spent > 0)
            guard.record({0, qint64(c.spent / 15 * 1e6), 0}, priced());
        EXPECT_EQ(guard.fitOutput(priced(), promptOf(10000, c.maxTokens), 1024, c.extra), c.expected);
    }
}

TEST(CostGuardTest, UnpricedModelsPassUntilMoneyIsSpent)
{
    const ModelInfo free = priced(0, 0);
    EXPECT_EQ(CostGuard(0, 0).fitOutput(free, promptOf(500000, 4096)), 4096);
    CostGuard spent(1, 0);
    spent.record({0, 100000, 0}, priced());  // 1.5
    // Spending of 1.5 is over the cap of 1, and then even a model that costs nothing is refused.
    EXPECT_EQ(spent.fitOutput(free, promptOf(10, 4096)), std::nullopt);
    // Input-only prices: refused only when the prompt alone passes the cap.
    const ModelInfo inputOnly = priced(10, 0);
    // 100000 tokens at 10 cost exactly the cap of 1 and pass; one more token makes 1.00001 and is
    // refused.
    EXPECT_EQ(CostGuard(1, 0).fitOutput(inputOnly, promptOf(100000, 4096)), 4096);
    EXPECT_EQ(CostGuard(1, 0).fitOutput(inputOnly, promptOf(100001, 4096)), std::nullopt);
    // The cap is held between 0 and 5.
    EXPECT_EQ(CostGuard(-3, 0).capUsd(), 0.0);
    EXPECT_EQ(CostGuard(7, 0).capUsd(), 5.0);
}
