/*
 * Checks the functions that turn settings data into the words a user reads: prices, model titles
 * and rows, the model chosen from a list, command labels and command phrases. Most tests are
 * tables walked in a loop, with SCOPED_TRACE naming the row that fails. They share no state, only
 * the priced() builder.
 */
#include "shell/settingstexts.h"

#include "ai/values/approster.h"
#include "dictation/commandkind.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::shell;
using ai::ApiProvider;
using ai::ModelInfo;

namespace {

// The name is left unset, so titles have to come from the id unless a test sets one. No provider
// stands for a relay model, and known = false marks the zeros as a missing price, not a free
// model.
ModelInfo priced(const QString &id, std::optional<QString> provider, double in, double out, bool known = true)
{
    ModelInfo m;
    m.id = id;
    m.provider = std::move(provider);
    m.usdPerMInput = in;
    m.usdPerMOutput = out;
    m.priceKnown = known;
    m.maxOutputTokens = 16384;
    return m;
}

TEST(SettingsTexts, PriceLine)
{
    ModelInfo haiku;
    // The prices come from the real roster, so a change to this model there also needs a change to
    // the first expected line.
    for (const ModelInfo &m : ai::appRoster())
        if (m.id == u"haiku-5.5")
            haiku = m;
    ModelInfo longOwn = priced(u"gemini:g"_s, u"gemini"_s, 1.25, 10);
    // The threshold ends in 500 to tell cutting from rounding: 200500 / 1000 is 200.5, shown as
    // 200K where rounding half up would give 201K.
    longOwn.longPrompt = ai::LongPromptPrice{200500, 2.5, 15};
    struct Case
    {
        const char *name;
        ModelInfo model;
        bool billed;
        QString line;
    };
    // Without a known price the whole line is replaced, by one text for a custom provider and
    // another for the rest. The expected US$0.95 for 0.955 is right: the nearest double lies just
    // below 0.955, so two decimals round down.
    const Case cases[] = {
        {"relay with long prompts", haiku, false,
         u"US$0.10 in · US$0.50 out per million tokens (US$0.50 · US$2.50 when you send more than 100K)"_s},
        {"own key", priced(u"anthropic:a"_s, u"anthropic"_s, 3, 15), true,
         u"US$3.00 in · US$15.00 out per million tokens, billed to you"_s},
        {"own key, long prompts, threshold cut", longOwn, true,
         u"US$1.25 in · US$10.00 out per million tokens (US$2.50 · US$15.00 when you send more than 200K), billed to you"_s},
        {"rounded to cents", priced(u"deepseek-v4-pro"_s, std::nullopt, 0.955, 1.911), false,
         u"US$0.95 in · US$1.91 out per million tokens"_s},
        {"custom without a price", priced(u"custom:llama"_s, u"custom"_s, 0, 0, false), true, u"Your own server"_s},
        {"another provider without a price", priced(u"openrouter:x"_s, u"openrouter"_s, 0, 0, false), true,
         u"Price set by the provider"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(priceLine(c.model, c.billed), c.line);
    }
}

TEST(SettingsTexts, ModelTitlesAndRows)
{
    // The single account is a custom one without a name, so its row falls back on the host and
    // port of the URL, with the scheme dropped.
    const ai::ApiKeysState keys{{{ApiProvider::Custom, QUrl(u"http://127.0.0.1:1234"_s), {}, true}}, true};
    struct Case
    {
        const char *name;
        ModelInfo model;
        QString title;
        QString row;
    };
    ModelInfo named = priced(u"anthropic:claude-z"_s, u"anthropic"_s, 1, 1);
    named.name = u"Claude Z"_s;
    // The provider field decides, not the look of the id. With a known provider the id is cut
    // after its first colon only, so "openai:gpt-x:beta" gives "gpt-x:beta"; with none, or an
    // unknown one, the id stays whole and no key is mentioned.
    const Case cases[] = {
        {"relay id", priced(u"my-relay-model"_s, std::nullopt, 1, 1), u"my-relay-model"_s, u"my-relay-model"_s},
        {"unknown prefix is a relay id", priced(u"acme:big"_s, std::nullopt, 1, 1), u"acme:big"_s, u"acme:big"_s},
        {"own id without a name", priced(u"openai:gpt-x:beta"_s, u"openai"_s, 1, 1), u"gpt-x:beta"_s,
         u"gpt-x:beta · your OpenAI key"_s},
        {"own named model", named, u"Claude Z"_s, u"Claude Z · your Anthropic key"_s},
        {"custom account by address", priced(u"custom:m"_s, u"custom"_s, 0, 0, false), u"m"_s,
         u"m · your 127.0.0.1:1234 key"_s},
        {"provider that names no provider is a relay model", priced(u"zz:q"_s, u"zeta"_s, 1, 1), u"zz:q"_s, u"zz:q"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(modelTitle(c.model), c.title);
        EXPECT_EQ(modelRowSubtitle(c.model, keys), c.row);
    }
    EXPECT_EQ(modelRowSubtitle(std::nullopt, keys), u"None"_s);
}

TEST(SettingsTexts, ChosenModels)
{
    const QList<ModelInfo> models = pickableModels({});
    // Asserted, not just expected, because the next lines dereference results that are empty when
    // there is nothing to choose from.
    ASSERT_EQ(models.size(), 8);
    EXPECT_EQ(chosenModel(models, std::nullopt)->id, u"sonnet-5.5"_s);
    // A stored id that is no longer offered counts as no choice and gives the default. The
    // optional variant below gives nothing instead, since having no model is a valid answer there.
    EXPECT_EQ(chosenModel(models, u"gone"_s)->id, u"sonnet-5.5"_s);
    EXPECT_EQ(chosenModel(models, u"opus-5.5"_s)->id, u"opus-5.5"_s);
    EXPECT_FALSE(chosenOptionalModel(models, u"gone"_s));
    EXPECT_FALSE(chosenOptionalModel(models, std::nullopt));
    EXPECT_FALSE(chosenModel({}, std::nullopt));
    EXPECT_EQ(usdAmount(0.25), u"US$0.25"_s);
    EXPECT_EQ(usdAmount(5), u"US$5.00"_s);
}

TEST(SettingsTexts, CommandLabels)
{
    const char *const commandLabels[] = {
        "New paragraph", "New line", "Scene break", "New scene", "Delete word", "Delete sentence",
        "Delete paragraph", "Delete that", "Scratch that", "Delete phrase", "Replace", "Insert before",
        "Insert after", "Select last sentence", "Select", "Cap that", "Capitalise", "All caps that", "Undo", "Redo",
        "Go to end", "Go to start", "Go to synopsis", "Go to notes", "Go back", "Title", "Read that back",
        "Add that to names", "Add to names", "Pause", "What can i say", "Speaker", "Scene heading", "Character",
        "Action", "Dialogue", "Parenthetical", "Transition", "Accept", "Try again", "Reject", "Send", "Cancel",
    };
    // One index walks both arrays, so unequal sizes would read past an end. A new kind needs its
    // label at the same position.
    ASSERT_EQ(std::size(commandLabels), std::size(dictation::commandKinds));
    for (size_t i = 0; i < std::size(commandLabels); ++i)
        EXPECT_EQ(commandLabel(dictation::commandKinds[i].name), QString::fromUtf8(commandLabels[i]));
    const char *const shortcutLabels[] = {"Scratch that", "Delete that", "New paragraph", "New line"};
    ASSERT_EQ(std::size(shortcutLabels), std::size(dictation::shortcutKinds));
    for (size_t i = 0; i < std::size(shortcutLabels); ++i)
        EXPECT_EQ(commandLabel(dictation::shortcutKinds[i].name), QString::fromUtf8(shortcutLabels[i]));
}

TEST(SettingsTexts, CommandPhrases)
{
    struct Case
    {
        const char *name;
        QString answer;
        std::optional<QStringList> phrases;
    };
    // No value means the answer held no phrase at all. The BOM case matters because
    // QString::trimmed() does not count U+FEFF as a space and would leave it in the phrase.
    const Case cases[] = {
        {"blank piece dropped", u"Banana, , Split"_s, QStringList{u"banana"_s, u"split"_s}},
        {"only commas and blanks", u" , ,\u00a0,"_s, std::nullopt},
        {"trim set includes no-break space and BOM", u"\u00a0Go\ufeff,\u3000Stop "_s, QStringList{u"go"_s, u"stop"_s}},
        {"full lower-casing", u"ÉCRIRE"_s, QStringList{u"écrire"_s}},
        {"slots kept", u"Swap {x} For {y}"_s, QStringList{u"swap {x} for {y}"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commandPhrases(c.answer), c.phrases);
    }
}

} // namespace
