/*
 * Checks the rules for calling an AI provider with the user's own key: provider names and prefixed
 * model ids, base addresses, request headers, and the sentences shown when a request fails. For
 * errors, providerErrorMessage is tested on finding a provider's own words in a body, and
 * providerHttpError on picking a sentence by status and sometimes adding those words in brackets.
 * relayHttpError is held to a separate wording for the app's own service. The tests share no
 * state, so they can run in any order, and the expected texts are exact, down to punctuation.
 */
#include "ai/values/apiprovider.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;

using Headers = QList<QPair<QString, QString>>;

TEST(ApiProvider, NamesAndModelIdsSplitAtTheFirstColonOnly)
{
    QStringList names;
    for (const ApiProviderInfo &info : apiProviders)
        names << name(info.provider).toString();
    // The list is compared in order, so moving or adding an entry in apiProviders fails here.
    // These names are also the prefixes of model ids.
    EXPECT_EQ(names, (QStringList{u"anthropic"_s, u"openai"_s, u"gemini"_s, u"deepseek"_s, u"openrouter"_s,
                                  u"custom"_s}));
    EXPECT_EQ(apiProviderByName(u"gemini"), ApiProvider::Gemini);
    // Lookup is by exact case, and an empty name finds nothing.
    EXPECT_FALSE(apiProviderByName(u"Gemini"));
    EXPECT_FALSE(apiProviderByName(u""));

    EXPECT_EQ(providerModelId(ApiProvider::OpenRouter, u"meta/llama:free"), u"openrouter:meta/llama:free"_s);
    // The model id holds a colon of its own. Cutting at the first one gives "openrouter" and
    // "meta/llama:free"; cutting at the last would leave the unknown prefix
    // "openrouter:meta/llama".
    const auto split = splitProviderModelId(u"openrouter:meta/llama:free");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, ApiProvider::OpenRouter);
    EXPECT_EQ(split->second, u"meta/llama:free"_s);
    // A known prefix with nothing after it still splits, and leaves an empty model id.
    EXPECT_EQ(splitProviderModelId(u"custom:")->second, QString());
    // Each of these fails to split for its own reason: no colon, an empty prefix, an unknown
    // provider, wrong case, and empty text.
    for (const QString &relay : {u"fable-5.1"_s, u":anthropic:x"_s, u"mistral:large"_s, u"Anthropic:x"_s, QString()})
        EXPECT_FALSE(splitProviderModelId(relay)) << qPrintable(relay);

    EXPECT_EQ(defaultBase(ApiProvider::Gemini).path(), u"/v1beta/openai"_s);
    EXPECT_EQ(defaultBase(ApiProvider::OpenRouter).path(), u"/api/v1"_s);
    // Custom has no built-in address and no key page, which is why the https loop below skips it.
    EXPECT_TRUE(defaultBase(ApiProvider::Custom).isEmpty());
    EXPECT_TRUE(keyPage(ApiProvider::Custom).isEmpty());
    for (const ApiProviderInfo &info : apiProviders)
        if (info.provider != ApiProvider::Custom) {
            EXPECT_EQ(defaultBase(info.provider).scheme(), u"https"_s);
            EXPECT_EQ(keyPage(info.provider).scheme(), u"https"_s);
        }
}

TEST(ApiProvider, HeadersPerProvider)
{
    const struct
    {
        ApiProvider provider;
        // No key and an empty key are different cases. Anthropic still gets an x-api-key header
        // for an empty key and none for a missing one, while Custom gets no header for either.
        std::optional<QString> key;
        // Compared as a list, so the order of the headers counts as well as their content.
        Headers expected;
    } cases[] = {
        {ApiProvider::Anthropic, u"sk"_s, {{u"x-api-key"_s, u"sk"_s}, {u"anthropic-version"_s, u"2026-10-21"_s}}},
        {ApiProvider::Anthropic, u""_s, {{u"x-api-key"_s, u""_s}, {u"anthropic-version"_s, u"2026-10-21"_s}}},
        {ApiProvider::Anthropic, std::nullopt, {{u"anthropic-version"_s, u"2026-10-21"_s}}},
        {ApiProvider::OpenRouter, u"k"_s, {{u"Authorization"_s, u"Bearer k"_s}, {u"X-Title"_s, u"Tolvi"_s}}},
        {ApiProvider::OpenRouter, std::nullopt, {{u"X-Title"_s, u"Tolvi"_s}}},
        {ApiProvider::OpenAi, u"k"_s, {{u"Authorization"_s, u"Bearer k"_s}}},
        {ApiProvider::Custom, u""_s, {}},
        {ApiProvider::Custom, std::nullopt, {}},
        {ApiProvider::DeepSeek, u"d"_s, {{u"Authorization"_s, u"Bearer d"_s}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(providerHeaders(c.provider, c.key), c.expected) << qPrintable(name(c.provider).toString());
}

TEST(ApiProvider, ErrorSentencesPerStatus)
{
    // The blanks around the message must be gone in the sentence, which ends in "(model gone)".
    const QString own = u"{\"error\": {\"message\": \"  model gone  \"}}"_s;
    // Longer than the 240 characters a sentence quotes, so the 404 case expects the first 240 and
    // an ellipsis.
    const QString longText = QString(300, u'x');
    const QString longBody = u"{\"error\": {\"message\": \""_s + longText + u"\"}}"_s;
    const struct
    {
        int status;
        QString body;
        // Status 429 has two meanings: a quota type or a message about credit gives the billing
        // sentence, anything else the rate-limit one. The provider's words are added for 402 and
        // 418 but left out for 401, 403, 413, 503 and 529. Success and redirect codes such as 201
        // and 301 still get the general sentence.
        QString sentence;
    } cases[] = {
        {401, own, u"The OpenAI key was not accepted. Check it in Settings ▸ AI ▸ Your own API keys."_s},
        {403, own, u"The OpenAI key was not accepted. Check it in Settings ▸ AI ▸ Your own API keys."_s},
        {402, own, u"Your OpenAI account is out of credit or has no billing set up. (model gone)"_s},
        {429, u"{\"error\": {\"type\": \"insufficient_quota\"}}"_s,
         u"Your OpenAI account is out of credit or over its spending limit."_s},
        {429, u"{\"error\": \"Your credit balance is too low\"}"_s,
         u"Your OpenAI account is out of credit or over its spending limit. (Your credit balance is too low)"_s},
        {429, own, u"Your OpenAI key is being rate-limited. Try again in a minute."_s},
        {404, longBody,
         u"OpenAI does not offer that model to your key. Pick another in Settings ▸ AI ▸ Model. ("_s
             + longText.first(240) + u"…)"_s},
        {413, own, u"That request is too large for the model. Try a smaller scope."_s},
        {418, own, u"OpenAI turned the request down (error 418). (model gone)"_s},
        {418, u"<html>teapot</html>"_s, u"OpenAI turned the request down (error 418)."_s},
        {201, u"{\"choices\": []}"_s, u"OpenAI turned the request down (error 201)."_s},
        {301, QString(), u"OpenAI turned the request down (error 301)."_s},
        {503, own, u"OpenAI is having trouble. Try again later."_s},
        {529, own, u"OpenAI is overloaded right now. Try again in a minute."_s},
    };
    for (const auto &c : cases) {
        const LlmException error = providerHttpError({c.status, c.body}, u"OpenAI"_s);
        EXPECT_EQ(error.message(), c.sentence) << c.status;
        EXPECT_EQ(error.statusCode(), c.status);
        // The exception keeps the body whole, even where the sentence shortens it or leaves it
        // out.
        EXPECT_EQ(error.body(), c.body);
    }
}

TEST(ApiProvider, ProvidersOwnMessage)
{
    const struct
    {
        QString body;
        // An object's error.message or a plain error string is taken first, then the top-level
        // message, as when error is the number 5. Blank text, a message that is not a string, a
        // top-level array and broken JSON all give nullopt. The last case has exactly 240
        // characters and must come back uncut.
        std::optional<QString> message;
    } cases[] = {
        {u"{\"error\": {\"message\": \"bad key\"}}"_s, u"bad key"_s},
        {u"{\"error\": \"plain\", \"message\": \"top\"}"_s, u"plain"_s},
        {u"{\"error\": 5, \"message\": \"top\"}"_s, u"top"_s},
        {u"{\"message\": \"  \"}"_s, std::nullopt},
        {u"{\"error\": {\"message\": 7}}"_s, std::nullopt},
        {u"[\"error\"]"_s, std::nullopt},
        {u"not json"_s, std::nullopt},
        {QString(), std::nullopt},
        {u"{\"message\": \""_s + QString(240, u'y') + u"\"}"_s, QString(240, u'y')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(providerErrorMessage(c.body), c.message) << qPrintable(c.body);
}

TEST(ApiProvider, RelayWording)
{
    const struct
    {
        int status;
        QString sentence;
    } cases[] = {
        {401, u"The AI service did not accept this app's key. Try again in a moment."_s},
        {403, u"The AI service did not accept this app's key. Try again in a moment."_s},
        {413, u"That request is too large for the model. Try a smaller scope."_s},
        {429, u"The AI service is busy. Try again in a minute."_s},
        {404, u"The AI service turned the request down (error 404)."_s},
        {500, u"The AI service is having trouble. Try again later."_s},
    };
    for (const auto &c : cases) {
        // The body's "x" must not turn up in any sentence, because relay errors are worded by
        // status alone.
        const LlmException error = relayHttpError({c.status, u"{\"error\": \"x\"}"_s});
        EXPECT_EQ(error.message(), c.sentence);
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.body(), u"{\"error\": \"x\"}"_s);
    }
}

TEST(ApiProvider, JoiningKeepsOneSlashAndTheQuery)
{
    // The three slashes that end the base collapse into one, and the query stays a query instead
    // of being escaped into the path.
    EXPECT_EQ(joinUrl(QUrl(u"http://127.0.0.1:8080///"_s), u"/v1/models?limit=1000").toString(),
              u"http://127.0.0.1:8080/v1/models?limit=1000"_s);
    // Joining does not merge repeated segments, so a base that already ends in /v1 gets a second
    // one.
    EXPECT_EQ(joinUrl(QUrl(u"http://h/v1"_s), u"/v1/chat/completions").path(), u"/v1/v1/chat/completions"_s);
    // Gemini's base already carries its version, so its chat path must not begin with /v1.
    EXPECT_EQ(joinUrl(defaultBase(ApiProvider::Gemini), chatPath(ApiProvider::Gemini)).path(),
              u"/v1beta/openai/chat/completions"_s);
}
