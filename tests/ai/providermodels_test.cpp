// Model lists over real HTTP on loopback, each provider answering in its own
// wire format: which entries count, what each one reads, the order, and the
// sentences for every way a list can fail.

#include "data/printers.h"

#include "ai/providermodels.h"

#include "../support/fakeprovider.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

struct Listed
{
    QList<ModelInfo> models;
    QString error;
    std::optional<int> status;
    std::optional<QString> body;
};

QCoro::Task<Listed> listOver(ApiProvider provider, std::optional<QUrl> base, std::optional<QString> key)
{
    HttpPackageTransport transport(5s);
    Listed out;
    try {
        QCoro::Task<QList<ModelInfo>> listing = listProviderModels(provider, base, key, transport);
        out.models = co_await listing;
    } catch (const LlmException &e) {
        out.error = e.message();
        out.status = e.statusCode();
        out.body = e.body();
    }
    co_return out;
}

FakeReply jsonReply(QByteArray body, int status = 200)
{
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

FakeReply resetReply()
{
    FakeReply reply;
    reply.reset = true;
    return reply;
}

QStringList idsOf(const QList<ModelInfo> &models)
{
    QStringList ids;
    for (const ModelInfo &m : models)
        ids.append(m.id);
    return ids;
}

std::optional<ModelInfo> parsed(ApiProvider provider, QByteArray entry)
{
    return parseProviderModel(provider, json::parse(QString::fromUtf8(entry)).toObject());
}

} // namespace

TEST(ProviderModels, AnthropicListReadsTablePricesSizesAndOrder)
{
    FakeProvider server;
    server.script("GET", "/v1/models", jsonReply(R"({"data":[
        {"id":"claude-opus-5-20270301","display_name":"Opus 5","max_input_tokens":"150000","max_tokens":0,
         "capabilities":{"effort":{"supported":true}}},
        {"id":"claude-mystery-9","display_name":"mystery 9","capabilities":{"effort":{"supported":"yes"}}},
        {"id":" claude-haiku-5-5-20270101 ","display_name":"Haiku 5.5","max_input_tokens":-5,"max_tokens":64000},
        {"id":"claude-sonnet-4-6","display_name":"Sonnet 4.6","max_tokens":12.0},
        "not an entry", {"display_name":"no id"}, {"id":"   "}
    ],"has_more":false})"));

    const Listed listed = QCoro::waitFor(listOver(ApiProvider::Anthropic, server.base(), u"sk-ant-k"_s));
    ASSERT_EQ(listed.error, QString());

    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models?limit=1000");
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-k");
    EXPECT_EQ(request.header("anthropic-version"), "2026-10-21");
    EXPECT_EQ(request.header("accept"), "application/json");

    // By lower-cased display name: "Haiku", "mystery", "Opus", "Sonnet".
    ASSERT_EQ(idsOf(listed.models),
              QStringList({u"anthropic:claude-haiku-5-5-20270101"_s, u"anthropic:claude-mystery-9"_s,
                           u"anthropic:claude-opus-5-20270301"_s, u"anthropic:claude-sonnet-4-6"_s}));
    const ModelInfo &haiku = listed.models[0];
    const ModelInfo &mystery = listed.models[1];
    const ModelInfo &opus = listed.models[2];
    const ModelInfo &sonnet = listed.models[3];

    EXPECT_EQ(haiku.provider, u"anthropic"_s);
    EXPECT_EQ(haiku.name, u"Haiku 5.5"_s);
    EXPECT_EQ(haiku.contextTokens, 200000) << "a negative size is the default";
    EXPECT_EQ(haiku.maxOutputTokens, 64000);
    EXPECT_DOUBLE_EQ(haiku.usdPerMInput, 0.1);
    EXPECT_DOUBLE_EQ(haiku.usdPerMOutput, 0.5);
    EXPECT_TRUE(haiku.priceKnown);
    EXPECT_EQ(haiku.longPrompt, (LongPromptPrice{100000, 0.5, 2.5}));
    EXPECT_FALSE(haiku.reasoning);

    EXPECT_FALSE(mystery.priceKnown);
    EXPECT_EQ(mystery.usdPerMInput, 0);
    EXPECT_EQ(mystery.usdPerMOutput, 0);
    EXPECT_FALSE(mystery.reasoning) << "only the JSON value true";
    EXPECT_EQ(mystery.longPrompt, std::nullopt);

    EXPECT_EQ(opus.contextTokens, 150000) << "a count given as text";
    EXPECT_EQ(opus.maxOutputTokens, 32000) << "a size of 0 is the default";
    EXPECT_TRUE(opus.reasoning);
    EXPECT_DOUBLE_EQ(opus.usdPerMInput, 5.0) << "priced by the id less its date";
    EXPECT_DOUBLE_EQ(opus.usdPerMOutput, 25.0);
    EXPECT_TRUE(opus.priceKnown);

    EXPECT_EQ(sonnet.maxOutputTokens, 12);
    EXPECT_DOUBLE_EQ(sonnet.usdPerMInput, 3.0);
}

TEST(ProviderModels, EachProviderKeepsItsChatModels)
{
    const struct
    {
        const char *what;
        ApiProvider provider;
        QByteArray path;
        QByteArray body;
        QStringList ids;
        QList<bool> reasoning;
    } cases[] = {
        {"openai", ApiProvider::OpenAi, "/v1/models", R"({"object":"list","data":[
            {"id":"gpt-5"},{"id":"gpt-4o"},{"id":"o3"},{"id":"chatgpt-4o-latest"},{"id":"text-embedding-3-large"},
            {"id":"gpt-4o-audio-preview"},{"id":"gpt-4o-realtime-preview"},{"id":"gpt-4o-mini-tts"},
            {"id":"gpt-image-1"},{"id":"gpt-4o-search-preview"},{"id":"omni-moderation-latest"},
            {"id":"gpt-5-codex"},{"id":"gpt-4o-transcribe"},{"id":"gpt-3.5-turbo-instruct"},{"id":"dall-e-3"},
            {"id":"whisper-1"},{"id":"o1-mini"},{"id":"gpt-12"}]})",
         {u"openai:chatgpt-4o-latest"_s, u"openai:gpt-12"_s, u"openai:gpt-4o"_s, u"openai:gpt-5"_s,
          u"openai:o1-mini"_s, u"openai:o3"_s},
         {false, true, false, true, true, true}},
        {"gemini", ApiProvider::Gemini, "/models", R"({"object":"list","data":[
            {"id":"models/gemini-2.5-pro","display_name":"Gemini 2.5 Pro"},
            {"id":"models/gemini-2.0-flash","display_name":"Gemini 2.0 Flash"},
            {"id":"models/gemini-1.5-pro"},{"id":"models/gemini-embedding-001"},
            {"id":"models/gemini-2.5-flash-image"},{"id":"models/gemini-2.5-flash-preview-tts"},
            {"id":"models/gemini-live-2.5-flash"},{"id":"models/aqa"},{"id":"models/imagen-4"},{"id":"models/"}]})",
         // Named models sort by "gemini 2…", before the bare id "gemini:gemini-1…".
         {u"gemini:gemini-2.0-flash"_s, u"gemini:gemini-2.5-pro"_s, u"gemini:gemini-1.5-pro"_s},
         {false, true, false}},
        {"deepseek", ApiProvider::DeepSeek, "/models",
         R"({"object":"list","data":[{"id":"deepseek-reasoner"},{"id":"deepseek-chat"}]})",
         {u"deepseek:deepseek-chat"_s, u"deepseek:deepseek-reasoner"_s}, {false, false}},
        {"openrouter", ApiProvider::OpenRouter, "/models", R"({"data":[
            {"id":"a/text","name":"B text","architecture":{"output_modalities":["text"]},
             "supported_parameters":["tools","reasoning"]},
            {"id":"a/pictures","name":"A pictures","architecture":{"output_modalities":["image"]}},
            {"id":"a/both","name":"A both","architecture":{"output_modalities":["image","text"]},
             "supported_parameters":"reasoning"},
            {"id":"a/unsaid","architecture":{"output_modalities":"image"}}]})",
         {u"openrouter:a/both"_s, u"openrouter:a/text"_s, u"openrouter:a/unsaid"_s}, {false, true, false}},
        {"custom, listed under models", ApiProvider::Custom, "/v1/models",
         R"({"models":[{"id":"qwen3:8b"},{"id":"Llama-3"},{"id":"qwen3:8b"}]})",
         {u"custom:Llama-3"_s, u"custom:qwen3:8b"_s, u"custom:qwen3:8b"_s}, {true, true, true}},
    };
    for (const auto &c : cases) {
        FakeProvider server;
        server.script("GET", c.path, jsonReply(c.body));
        const Listed listed = QCoro::waitFor(listOver(c.provider, server.base(), u"k"_s));
        ASSERT_EQ(listed.error, QString()) << c.what;
        EXPECT_EQ(idsOf(listed.models), c.ids) << c.what;
        QList<bool> reasoning;
        for (const ModelInfo &m : listed.models) {
            reasoning.append(m.reasoning);
            EXPECT_EQ(m.provider, name(c.provider).toString()) << c.what;
            EXPECT_FALSE(m.priceKnown && c.provider != ApiProvider::OpenRouter) << c.what;
        }
        EXPECT_EQ(reasoning, c.reasoning) << c.what;
        ASSERT_EQ(server.requests().size(), 1) << c.what;
        EXPECT_EQ(server.requests().front().header("authorization"), "Bearer k") << c.what;
    }
}

TEST(ProviderModels, DefaultsPerProviderFromAnIdAlone)
{
    const struct
    {
        ApiProvider provider;
        QByteArray entry;
        qint64 context;
        qint64 reply;
        bool reasoning;
    } cases[] = {
        {ApiProvider::Anthropic, R"({"id":"claude-x"})", 200000, 32000, false},
        {ApiProvider::OpenAi, R"({"id":"gpt-4.1"})", 128000, 16384, false},
        {ApiProvider::Gemini, R"({"id":"gemini-3-pro"})", 1048576, 65536, true},
        {ApiProvider::DeepSeek, R"({"id":"deepseek-chat"})", 128000, 8192, false},
        {ApiProvider::OpenRouter, R"({"id":"x/y"})", 128000, 16384, false},
        {ApiProvider::Custom, R"({"id":"my model"})", 128000, 16384, true},
    };
    for (const auto &c : cases) {
        const std::optional<ModelInfo> model = parsed(c.provider, c.entry);
        ASSERT_TRUE(model) << c.entry.constData();
        EXPECT_EQ(model->name, std::nullopt) << c.entry.constData();
        EXPECT_EQ(model->contextTokens, c.context) << c.entry.constData();
        EXPECT_EQ(model->maxOutputTokens, c.reply) << c.entry.constData();
        EXPECT_EQ(model->reasoning, c.reasoning) << c.entry.constData();
        EXPECT_FALSE(model->priceKnown) << c.entry.constData();
    }
    EXPECT_EQ(parsed(ApiProvider::Custom, R"({"id":12})"), std::nullopt);
    EXPECT_EQ(parsed(ApiProvider::Gemini, R"({"id":" models/ "})"), std::nullopt);
}

TEST(ProviderModels, OpenRouterPricesAndSizes)
{
    const struct
    {
        const char *what;
        QByteArray entry;
        double in;
        double out;
        bool known;
        qint64 context;
        qint64 reply;
    } cases[] = {
        {"prices as per-token text", R"({"id":"a/b","pricing":{"prompt":"0.000003","completion":"0.000015"}})", 3.0,
         15.0, true, 128000, 16384},
        {"prices as numbers, sizes as text",
         R"({"id":"a/b","pricing":{"prompt":0.0000005,"completion":0},"context_length":"64000",
             "top_provider":{"max_completion_tokens":"4096"}})",
         0.5, 0, true, 64000, 4096},
        {"a negative price is missing", R"({"id":"a/b","pricing":{"prompt":"-1","completion":"0.000015"}})", 0, 15.0,
         false, 128000, 16384},
        {"text that is no number, sizes of nonsense",
         R"({"id":"a/b","pricing":{"prompt":"free","completion":"0.1"},"context_length":"lots",
             "top_provider":{"max_completion_tokens":-1}})",
         0, 100000.0, false, 128000, 16384},
        {"no pricing at all", R"({"id":"a/b","pricing":"n/a","context_length":0})", 0, 0, false, 128000, 16384},
    };
    for (const auto &c : cases) {
        const std::optional<ModelInfo> model = parsed(ApiProvider::OpenRouter, c.entry);
        ASSERT_TRUE(model) << c.what;
        EXPECT_DOUBLE_EQ(model->usdPerMInput, c.in) << c.what;
        EXPECT_DOUBLE_EQ(model->usdPerMOutput, c.out) << c.what;
        EXPECT_EQ(model->priceKnown, c.known) << c.what;
        EXPECT_EQ(model->contextTokens, c.context) << c.what;
        EXPECT_EQ(model->maxOutputTokens, c.reply) << c.what;
    }
}

TEST(ProviderModels, FailuresAreSentencesForTheWriter)
{
    const struct
    {
        const char *what;
        ApiProvider provider;
        FakeReply reply;
        QString error;
        std::optional<int> status;
    } cases[] = {
        {"not JSON", ApiProvider::OpenAi, jsonReply("<html>oops</html>"), u"OpenAI sent a model list Tolvi could not read."_s,
         std::nullopt},
        {"neither data nor models", ApiProvider::DeepSeek, jsonReply(R"({"object":"list"})"),
         u"DeepSeek sent a model list Tolvi could not read."_s, std::nullopt},
        {"data that is not a list", ApiProvider::Gemini, jsonReply(R"({"data":{"id":"gemini-2.5-pro"},"models":[]})"),
         u"Google Gemini sent a model list Tolvi could not read."_s, std::nullopt},
        {"a bare list", ApiProvider::OpenRouter, jsonReply(R"([{"id":"a/b"}])"),
         u"OpenRouter sent a model list Tolvi could not read."_s, std::nullopt},
        {"key refused", ApiProvider::Anthropic, jsonReply(R"({"type":"error","error":{"message":"invalid x-api-key"}})", 401),
         u"The Anthropic key was not accepted. Check it in Settings \u25b8 AI \u25b8 Your own API keys."_s, 401},
        {"no credit", ApiProvider::OpenRouter, jsonReply(R"({"error":{"message":"Add credits"}})", 402),
         u"Your OpenRouter account is out of credit or has no billing set up. (Add credits)"_s, 402},
        {"unreachable named provider", ApiProvider::DeepSeek, resetReply(), u"Could not reach DeepSeek."_s,
         std::nullopt},
    };
    for (const auto &c : cases) {
        FakeProvider server;
        server.script("GET", c.provider == ApiProvider::OpenAi || c.provider == ApiProvider::Anthropic
                                 ? "/v1/models"
                                 : "/models",
                      c.reply);
        const Listed listed = QCoro::waitFor(listOver(c.provider, server.base(), u"k"_s));
        EXPECT_EQ(listed.error, c.error) << c.what;
        EXPECT_EQ(listed.status, c.status) << c.what;
        EXPECT_TRUE(listed.models.isEmpty()) << c.what;
        if (!c.reply.reset)
            EXPECT_EQ(listed.body, QString::fromUtf8(c.reply.body)) << c.what << ": the reply kept for the log";
        else
            EXPECT_FALSE(listed.body.value_or(QString()).isEmpty()) << c.what << ": the failure kept for the log";
    }
}

TEST(ProviderModels, ACustomServerIsNamedByItsHostAndPort)
{
    FakeProvider server;
    const QString host = u"127.0.0.1:"_s + QString::number(server.base().port());
    QUrl base = server.base();
    base.setPath(u"/local/"_s);

    server.replace("GET", "/local/v1/models", jsonReply("{}", 500));
    Listed listed = QCoro::waitFor(listOver(ApiProvider::Custom, base, std::nullopt));
    EXPECT_EQ(listed.error, host + u" is having trouble. Try again later."_s);
    EXPECT_EQ(server.requests().back().header("authorization"), "") << "no key, no header";

    server.replace("GET", "/local/v1/models", jsonReply("not json"));
    listed = QCoro::waitFor(listOver(ApiProvider::Custom, base, std::nullopt));
    EXPECT_EQ(listed.error, host + u" sent a model list Tolvi could not read."_s);

    server.replace("GET", "/local/v1/models", resetReply());
    listed = QCoro::waitFor(listOver(ApiProvider::Custom, base, std::nullopt));
    EXPECT_EQ(listed.error, u"Could not reach "_s + host + u". Is the server running?"_s);

    const qsizetype seen = server.requests().size();
    for (const std::optional<QUrl> &none : {std::optional<QUrl>(), std::optional<QUrl>(QUrl(u"localhost"_s))}) {
        listed = QCoro::waitFor(listOver(ApiProvider::Custom, none, std::nullopt));
        EXPECT_EQ(listed.error, u"Enter the server\u2019s address, like http://localhost:11434."_s);
    }
    EXPECT_EQ(server.requests().size(), seen) << "nothing is sent without an address";
}

TEST(ProviderModels, ANamedProviderIsAskedAtItsDefaultAddress)
{
    FakeProvider server;
    server.script("GET", "/v9/models", jsonReply(R"({"data":[{"id":"deepseek-chat"}]})"));
    const QUrl before = defaultBase(ApiProvider::DeepSeek);
    QUrl base = server.base();
    base.setPath(u"/v9"_s);
    setDefaultBase(ApiProvider::DeepSeek, base);
    const Listed listed = QCoro::waitFor(listOver(ApiProvider::DeepSeek, std::nullopt, u"d"_s));
    setDefaultBase(ApiProvider::DeepSeek, before);
    EXPECT_EQ(listed.error, QString());
    EXPECT_EQ(idsOf(listed.models), QStringList{u"deepseek:deepseek-chat"_s});
}

TEST(ProviderModels, ALargeListIsQuick)
{
    QByteArray body = R"({"data":[)";
    for (int i = 0; i < 5000; ++i) {
        if (i)
            body += ',';
        body += R"({"id":"vendor/model-)" + QByteArray::number(4999 - i) + R"(","name":"Model )"
            + QByteArray::number(4999 - i) + R"(","context_length":"32000","pricing":{"prompt":"0.000001",)"
            + R"("completion":0.000002},"architecture":{"output_modalities":["text"]},)"
            + R"("supported_parameters":["reasoning"]})";
    }
    body += "]}";
    FakeProvider server;
    server.script("GET", "/models", jsonReply(body));
    QElapsedTimer timer;
    timer.start();
    const Listed listed = QCoro::waitFor(listOver(ApiProvider::OpenRouter, server.base(), u"k"_s));
    EXPECT_LT(timer.elapsed(), 1000);
    ASSERT_EQ(listed.models.size(), 5000);
    EXPECT_EQ(listed.models.front().name, u"Model 0"_s);
    EXPECT_EQ(listed.models.back().name, u"Model 999"_s) << "code-unit order of the lower-cased names";
}
