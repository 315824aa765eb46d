// The provider accounts over a real keyring, a real preferences file and the
// loopback server standing in for each provider: a key is checked by listing
// models before anything is stored, the stored form, loading, routing, and
// every way the keychain can refuse.

#include "data/printers.h"

#include "ai/apikeyscubit.h"
#include "ai/values/approster.h"
#include "ai/values/llmexception.h"
#include "ai/parloweclient.h"
#include "ai/routingllmclient.h"
#include "ai/secureapikeystore.h"
#include "common/preferences/preferencesstore.h"

#include "../../support/fakeprovider.h"
#include "keyring.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// The body is taken by value and moved into the reply, so a call can pass a literal or one of the
// constants below. Only the replies that stand for a refusal or a broken server give a status.
FakeReply jsonReply(QByteArray body, int status = 200)
{
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

// The three entries take different paths. The first has a dated id and an effort capability, the
// second an undated id and no capabilities, the third neither limits nor a price the program
// knows. They are out of alphabetical order here, so the sorted order expected after a save cannot
// come from the reply.
const QByteArray anthropicModels = R"({"data":[
    {"id":"claude-sonnet-5-5-20270615","display_name":"Claude Sonnet 5.5","max_input_tokens":1000000,
     "max_tokens":128000,"capabilities":{"effort":{"supported":true}}},
    {"id":"claude-haiku-5-5","display_name":"Claude Haiku 5.5","max_input_tokens":1000000,"max_tokens":128000},
    {"id":"claude-mystery-9","display_name":"Claude Mystery 9"}
],"has_more":false})";

// The embedding model is there to be filtered out: a save with this list leaves openai:gpt-4o
// alone.
const QByteArray openAiModels = R"({"object":"list","data":[
    {"id":"gpt-4o","object":"model"},{"id":"text-embedding-3-large","object":"model"}]})";

// The two answers hold different texts, so the content of a reply tells which server a request
// reached. Their shapes differ too, as the two clients read different JSON.
const QByteArray anthropicAnswer = R"({"content":[{"type":"text","text":"from anthropic"}],"stop_reason":"end_turn"})";
const QByteArray relayAnswer = R"({"choices":[{"message":{"content":"from the relay"},"finish_reason":"stop"}]})";

// Compared before and after a refused save to show that the file kept its bytes. A file that
// cannot be opened gives an empty array, which never equals the 64 hex digits of a real hash.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The folder is a string literal set by the build and joined to the slash at compile time. A file
// that does not open marks the test failed but lets it go on with empty bytes.
QByteArray golden(const char *name)
{
    QFile file(QStringLiteral(TOLVI_AI_KEYS_GOLDEN_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
QStringList idsOf(const QList<ModelInfo> &models)
{
    QStringList ids;
    for (const ModelInfo &m : models)
        ids.append(m.id);
    return ids;
}

QStringList providersOf(const ApiKeysState &state)
{
    QStringList names;
    for (const ProviderAccount &a : state.accounts)
        names.append(name(a.provider).toString());
    return names;
}

// Reads the file with an outside program, so the stored form is checked without the code that
// wrote it. With -r a string result is printed without its quotes, and trimming drops the newline
// at the end, so the result compares directly with plain text.
QString jq(const QString &file, const QString &filter)
{
    QProcess p;
    p.start(u"jq"_s, {u"-r"_s, filter, file});
    p.waitForFinished(10000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Turns the exception of a failed load into a value that can be compared: an empty string means
// the load went through, anything else is the sentence of the UserError. Other exceptions pass on
// to the caller.
QCoro::Task<QString> loadCatching(ApiKeysCubit &keys)
{
    try {
        QCoro::Task<void> loading = keys.load();
        co_await loading;
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

// A failure comes back as text starting with "failed: ", so it cannot be taken for either server's
// answer. The model is a copy held by the coroutine, but the client is a reference and must live
// until the task has ended.
QCoro::Task<QString> askThrough(LlmClient &client, QString model)
{
    ChatRequest request;
    request.model = model;
    request.maxTokens = 64;
    ChatMessage message;
    message.content = u"Hello"_s;
    request.messages = {message};
    try {
        QCoro::Task<ChatResponse> sending = client.send(request);
        const ChatResponse response = co_await sending;
        co_return response.content;
    } catch (const LlmException &e) {
        co_return u"failed: "_s + e.message();
    }
}

// A home of its own for each test, the named providers pointed at loopback
// servers through "ai.defaultBase." + name, and no key of any provider in the
// keyring.
class ApiKeys : public ::testing::Test
{
protected:
    // The bases have to be in the preferences before a test makes its ApiKeysCubit and saves a
    // key, or the check would go to the real provider. Tests that need another model list swap the
    // one scripted here with replace.
    void SetUp() override
    {
        // The keyring outlives the process, unlike the temporary folder, so an entry left by an
        // earlier run that broke off must go first.
        for (const ApiProviderInfo &info : apiProviders)
            test::clearEntry(info.name.toString());
        data::PreferencesStore::Changes bases;
        for (const ApiProviderInfo &info : apiProviders) {
            // A custom server has no default address; the tests pass one with the save.
            if (info.provider == ApiProvider::Custom)
                continue;
            // Providers without a fake server are pointed at a loopback port, so a stray request
            // to one of them stays on this machine.
            const QString base = info.provider == ApiProvider::Anthropic ? anthropic.base().toString()
                : info.provider == ApiProvider::OpenAi                   ? openAi.base().toString()
                                                                         : u"http://127.0.0.1:1"_s;
            bases.setString(ApiKeysCubit::defaultBasePrefix.toString() + info.name.toString(), base);
        }
        prefs.write(bases);
        anthropic.script("GET", "/v1/models", jsonReply(anthropicModels));
        openAi.script("GET", "/v1/models", jsonReply(openAiModels));
    }

    // Deleting the temporary folder does not touch the keyring, so the entries are cleared by hand
    // here.
    void TearDown() override
    {
        for (const ApiProviderInfo &info : apiProviders)
            test::clearEntry(info.name.toString());
    }

    // Each call gives a new holder over the same keyring and preferences, which is how the tests
    // act out a restart of the program. The effort is fixed at Medium, and the routing test looks
    // for it as "medium" in the request body.
    std::unique_ptr<ApiKeysCubit> makeKeys()
    {
        return std::make_unique<ApiKeysCubit>(
            store, prefs, [] { return ReasoningEffort::Medium; },
            [] { return std::make_shared<HttpPackageTransport>(5s); });
    }

    // Takes the key before the address because most tests give no address; keys.save wants them
    // the other way round. The result is nullopt when the save went through and otherwise the
    // sentence for the user. A key of nullopt and an empty one both mean that the field was left
    // empty.
    std::optional<QString> save(ApiKeysCubit &keys, ApiProvider provider, std::optional<QString> key,
                                std::optional<QUrl> base = std::nullopt, QString model = {})
    {
        return QCoro::waitFor(keys.save(provider, std::move(base), std::move(key), std::move(model)));
    }

    QString storedProviders() const { return prefs.getString(ApiKeysCubit::providersKey.toString()).value_or(u"-"_s); }

    // Has to stay above prefs: members are initialised in the order of declaration, and the path
    // of prefs is taken from this folder.
    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    SecureApiKeyStore store;
    FakeProvider anthropic;
    FakeProvider openAi;
};

} // namespace

// Follows one key through the whole save: the check at the provider, the account in memory, the
// keyring entry and the text in the file. Then it saves a second provider and the first again, to
// see that the order holds, and reads everything back with a new holder.
TEST_F(ApiKeys, SavingAnthropicChecksTheKeyThenStoresItAndTheAccountInOrder)
{
    auto keys = makeKeys();
    ASSERT_EQ(QCoro::waitFor(loadCatching(*keys)), QString());
    EXPECT_TRUE(keys->state().loaded);

    // The spaces and the newline stand for a careless paste. They must be gone both from the
    // header sent and from the stored key.
    EXPECT_EQ(save(*keys, ApiProvider::Anthropic, u"  sk-tolvi-test-anthropic \n"_s), std::nullopt);

    ASSERT_EQ(anthropic.requests().size(), 1);
    EXPECT_EQ(anthropic.requests().front().target, "/v1/models?limit=1000");
    EXPECT_EQ(anthropic.requests().front().header("x-api-key"), "sk-tolvi-test-anthropic") << "trimmed";

    // This pointer and the references taken through it are read before the next save and not after
    // it, since a save changes the accounts.
    const ProviderAccount *account = keys->state().account(ApiProvider::Anthropic);
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->hasKey);
    // The loopback address comes from the preferences override and is not made part of the
    // account.
    EXPECT_EQ(account->base, std::nullopt);
    // The server listed sonnet, haiku, mystery. The account holds them sorted by id, with the
    // provider's name and a colon in front.
    ASSERT_EQ(idsOf(account->models), (QStringList{u"anthropic:claude-haiku-5-5"_s, u"anthropic:claude-mystery-9"_s,
                                                   u"anthropic:claude-sonnet-5-5-20270615"_s}));
    const ModelInfo &haiku = account->models[0];
    // The reply holds no prices, so these figures come from the program itself.
    EXPECT_DOUBLE_EQ(haiku.usdPerMInput, 0.1);
    EXPECT_EQ(haiku.longPrompt, (LongPromptPrice{100000, 0.5, 2.5}));
    // An unknown price is stored as 0 with priceKnown false, so the 0 must not be read as free of
    // charge without looking at the flag.
    EXPECT_FALSE(account->models[1].priceKnown);
    EXPECT_EQ(account->models[1].usdPerMInput, 0);
    // For pricing, claude-sonnet-5-5-20270615 is looked up as claude-sonnet-5-5, while the id
    // itself keeps its date.
    const ModelInfo &sonnet = account->models[2];
    EXPECT_TRUE(sonnet.priceKnown) << "priced by the id less its date";
    EXPECT_DOUBLE_EQ(sonnet.usdPerMOutput, 10.0);
    EXPECT_TRUE(sonnet.reasoning);

    // Asked through secret-tool and not through SecureApiKeyStore, so that a mistake shared by the
    // store's writing and reading would still show.
    EXPECT_EQ(test::lookupKey(u"anthropic"_s), u"sk-tolvi-test-anthropic"_s);
    EXPECT_TRUE(test::searchEntry(u"anthropic"_s).contains(u"tolvi.apikey.anthropic"_s));

    // Byte for byte what a fresh store reads from the file.
    data::PreferencesStore reread(prefs.path());
    // Only the golden file is trimmed, for the newline at its end; the stored text has to match as
    // it stands.
    const QByteArray expected = golden("ai-providers-anthropic.json").trimmed();
    EXPECT_EQ(reread.getString(ApiKeysCubit::providersKey.toString())->toUtf8(), expected);
    // The value of "ai.providers" is a string that itself holds JSON, hence fromjson. Since the
    // models are sorted, models[0] is haiku, and its long-prompt price is written as a plain list
    // of three numbers.
    EXPECT_EQ(jq(prefs.path(), u".\"ai.providers\" | fromjson | .anthropic.models[0].long | @csv"_s),
              u"100000,0.5,2.5"_s);

    // OpenAI is saved between two saves of Anthropic. If a repeated save put its provider at the
    // end, the order would now be openai, anthropic.
    EXPECT_EQ(save(*keys, ApiProvider::OpenAi, u"sk-tolvi-test-openai"_s), std::nullopt);
    EXPECT_EQ(save(*keys, ApiProvider::Anthropic, u"sk-tolvi-test-anthropic-2"_s), std::nullopt);
    EXPECT_EQ(providersOf(keys->state()), (QStringList{u"anthropic"_s, u"openai"_s}));
    // It has to be keys_unsorted, because the plain keys of jq sorts the names and would give this
    // result for either order in the file.
    EXPECT_EQ(jq(prefs.path(), u".\"ai.providers\" | fromjson | keys_unsorted | join(\",\")"_s), u"anthropic,openai"_s)
        << "a provider saved again keeps its place";
    // The joined list follows the order of the accounts, and the embedding model OpenAI listed is
    // not in it.
    EXPECT_EQ(idsOf(keys->state().models()),
              (QStringList{u"anthropic:claude-haiku-5-5"_s, u"anthropic:claude-mystery-9"_s,
                           u"anthropic:claude-sonnet-5-5-20270615"_s, u"openai:gpt-4o"_s}));
    EXPECT_EQ(test::lookupKey(u"anthropic"_s), u"sk-tolvi-test-anthropic-2"_s);

    // A new holder over the same file and keyring reads back the same accounts.
    auto again = makeKeys();
    ASSERT_EQ(QCoro::waitFor(loadCatching(*again)), QString());
    EXPECT_EQ(again->state(), keys->state());
    EXPECT_EQ(again->state().accounts.front().models, keys->state().accounts.front().models) << "prices too";
}

// A save checks first and stores afterwards, so a refusal at the check must leave the keyring, the
// state and the file as they were. The second half covers what an empty key field means with and
// without a stored key.
TEST_F(ApiKeys, ARejectedKeyChangesNothingAndAnEmptyFieldRechecksTheStoredKey)
{
    auto keys = makeKeys();
    ASSERT_EQ(save(*keys, ApiProvider::Anthropic, u"sk-tolvi-test-good"_s), std::nullopt);
    // A copy, not a reference, so that it still holds the old state after the refused save.
    const ApiKeysState before = keys->state();
    const QByteArray fileBefore = sha256Of(prefs.path());

    anthropic.replace("GET", "/v1/models", jsonReply(R"({"error":{"message":"invalid x-api-key"}})", 401));
    EXPECT_EQ(save(*keys, ApiProvider::Anthropic, u"sk-tolvi-test-bad"_s),
              u"The Anthropic key was not accepted. Check it in Settings ▸ AI ▸ Your own API keys."_s);
    // Shows that the new key really went out, so the refusal is the provider's answer to it and
    // not to the stored one.
    EXPECT_EQ(anthropic.requests().back().header("x-api-key"), "sk-tolvi-test-bad");
    EXPECT_EQ(test::lookupKey(u"anthropic"_s), u"sk-tolvi-test-good"_s);
    EXPECT_EQ(keys->state(), before);
    EXPECT_EQ(sha256Of(prefs.path()), fileBefore);

    anthropic.replace("GET", "/v1/models", jsonReply(anthropicModels));
    // No key at all and one made of spaces are treated alike: after trimming nothing is left, so
    // the stored key is sent to the provider again.
    for (const std::optional<QString> &empty : {std::optional<QString>(), std::optional<QString>(u"  "_s)}) {
        EXPECT_EQ(save(*keys, ApiProvider::Anthropic, empty), std::nullopt);
        EXPECT_EQ(anthropic.requests().back().header("x-api-key"), "sk-tolvi-test-good") << "re-checked";
        EXPECT_EQ(test::lookupKey(u"anthropic"_s), u"sk-tolvi-test-good"_s);
    }

    // With nothing stored, an empty field asks for the key and sends nothing.
    const qsizetype asked = openAi.requests().size();
    EXPECT_EQ(save(*keys, ApiProvider::OpenAi, u""_s), u"Paste your OpenAI key first."_s);
    EXPECT_EQ(openAi.requests().size(), asked);

    // A list with no chat model in it is refused before anything is stored.
    openAi.replace("GET", "/v1/models", jsonReply(R"({"data":[{"id":"whisper-1"}]})"));
    EXPECT_EQ(save(*keys, ApiProvider::OpenAi, u"sk-tolvi-test-o"_s), u"OpenAI lists no chat models for this key."_s);
    // The server accepted this key, yet a list that is empty after filtering counts as a refusal,
    // so neither the keyring nor the state may know the provider.
    EXPECT_EQ(test::lookupKey(u"openai"_s), QString());
    EXPECT_EQ(keys->state().account(ApiProvider::OpenAi), nullptr);
}

// A custom server differs from the named providers: it needs an address, can do without a key, and
// a model name given by hand makes up for a model list that cannot be read.
TEST_F(ApiKeys, ACustomServerNeedsAnAddressAndMayBeSavedByAModelName)
{
    FakeProvider server;
    // The list fails for the whole test, so each save that goes through below does so because of
    // the model name.
    server.script("GET", "/v1/models", jsonReply("oops", 500));
    auto keys = makeKeys();

    EXPECT_EQ(save(*keys, ApiProvider::Custom, u""_s, std::nullopt, u"llama"_s),
              u"Enter the server’s address, like http://localhost:11434."_s);
    // Without a scheme, QUrl takes "localhost" for a relative path and finds no host in it, so
    // this address is refused like a missing one.
    EXPECT_EQ(save(*keys, ApiProvider::Custom, u""_s, QUrl(u"localhost"_s), u"llama"_s),
              u"Enter the server’s address, like http://localhost:11434."_s);
    EXPECT_TRUE(server.requests().isEmpty());

    // With no name of its own to show, the server appears as host and port, both in the error
    // sentence and as the account's label.
    const QString host = u"127.0.0.1:"_s + QString::number(server.base().port());
    EXPECT_EQ(save(*keys, ApiProvider::Custom, u""_s, server.base()),
              host + u" is having trouble. Try again later."_s)
        << "without a model name the list's failure stands";

    // The name is trimmed before it becomes part of the id: "  my-model " gives custom:my-model.
    EXPECT_EQ(save(*keys, ApiProvider::Custom, u""_s, server.base(), u"  my-model "_s), std::nullopt);
    const ProviderAccount *account = keys->state().account(ApiProvider::Custom);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->label(), host);
    ASSERT_EQ(account->models.size(), 1);
    const ModelInfo &model = account->models.front();
    EXPECT_EQ(model.id, u"custom:my-model"_s);
    // Nothing is known about a model given by name alone. It is taken to reason, and its price is
    // marked unknown.
    EXPECT_TRUE(model.reasoning);
    EXPECT_FALSE(model.priceKnown);
    EXPECT_EQ(model.usdPerMInput, 0);
    // For a custom account hasKey is true even with nothing in the keyring, so it cannot be used
    // to tell whether a key was stored.
    EXPECT_TRUE(account->hasKey) << "a custom server needs no key";
    EXPECT_EQ(test::searchEntry(u"custom"_s), QString()) << "no key, no entry";
    // The list was asked for even though a model name was given, and without a key no
    // authorization header is sent at all.
    EXPECT_TRUE(server.requests().back().header("authorization").isEmpty());

    // A key saved once survives a later save with an empty field.
    EXPECT_EQ(save(*keys, ApiProvider::Custom, u"sk-tolvi-test-own"_s, server.base(), u"my-model"_s), std::nullopt);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-tolvi-test-own");
    // Here the key is nullopt, and the stored one is both sent again and kept.
    EXPECT_EQ(save(*keys, ApiProvider::Custom, std::nullopt, server.base(), u"my-model"_s), std::nullopt);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-tolvi-test-own");
    EXPECT_EQ(test::lookupKey(u"custom"_s), u"sk-tolvi-test-own"_s);
    // Unlike Anthropic's account above, this one keeps its address in the file, since there is no
    // default to fall back on.
    EXPECT_EQ(jq(prefs.path(), u".\"ai.providers\" | fromjson | .custom.base"_s), server.base().toString());
}

// Loading is forgiving about single entries but strict about the whole: a bad entry is skipped or
// gets defaults, a value that is not text means no accounts, and text that is not a JSON object
// fails the load.
TEST_F(ApiKeys, LoadReadsWhatIsThereAndPassesOverWhatIsNot)
{
    {
        auto keys = makeKeys();
        ASSERT_EQ(save(*keys, ApiProvider::Anthropic, u"sk-tolvi-test-a"_s), std::nullopt);
        ASSERT_EQ(save(*keys, ApiProvider::OpenAi, u"sk-tolvi-test-o"_s), std::nullopt);
    }
    // Takes the key away behind the program's back, so the file still names an account whose key
    // is missing.
    test::clearEntry(u"anthropic"_s);
    auto keys = makeKeys();
    ASSERT_EQ(QCoro::waitFor(loadCatching(*keys)), QString());
    ASSERT_EQ(providersOf(keys->state()), (QStringList{u"anthropic"_s, u"openai"_s}));
    EXPECT_FALSE(keys->state().accounts[0].hasKey) << "the key went from the keychain";
    EXPECT_EQ(keys->state().accounts[0].models.size(), 3) << "its models stay";
    EXPECT_TRUE(keys->state().accounts[1].hasKey);

    // Unknown names, values that are not objects, "models" that is not a
    // list, models without a text id, and odd fields read with defaults.
    prefs.setValue(ApiKeysCubit::providersKey.toString(),
                   json::Value(uR"({"mistral":{"models":[]},"gemini":7,"deepseek":{"models":"none"},
        "custom":{"base":"http://127.0.0.1:9/","models":[{"id":5},{"id":"custom:m","ctx":"big","reasoning":"yes",
        "priceKnown":0,"long":[1,2]},{"id":"custom:n","name":"N","ctx":32000,"out":4000,"pmi":1.5,"pmo":2,
        "reasoning":true,"provider":"custom","priceKnown":false,"long":[100,1,2]}]}})"_s));
    // A second load on the same holder replaces its accounts: anthropic and openai from before are
    // gone. Of the new entries mistral is unknown and gemini is a number, so both are dropped,
    // while deepseek stays with no models.
    ASSERT_EQ(QCoro::waitFor(loadCatching(*keys)), QString());
    ASSERT_EQ(providersOf(keys->state()), (QStringList{u"deepseek"_s, u"custom"_s}));
    EXPECT_TRUE(keys->state().accounts[0].models.isEmpty());
    EXPECT_FALSE(keys->state().accounts[0].hasKey);
    const ProviderAccount &custom = keys->state().accounts[1];
    EXPECT_EQ(custom.base, QUrl(u"http://127.0.0.1:9/"_s));
    EXPECT_TRUE(custom.hasKey);
    // Three entries were written; the one whose id is the number 5 is left out.
    ASSERT_EQ(custom.models.size(), 2);
    // Here each field is missing or of the wrong kind. The "ctx" of "big" gives 128000, the absent
    // "out" gives 16384, "yes" is not true, and a "long" with two numbers in place of three counts
    // as absent.
    const ModelInfo &m = custom.models[0];
    EXPECT_EQ(m.contextTokens, 128000);
    EXPECT_EQ(m.maxOutputTokens, 16384);
    EXPECT_FALSE(m.reasoning);
    EXPECT_TRUE(m.priceKnown) << "false only when it is exactly false";
    EXPECT_EQ(m.longPrompt, std::nullopt);
    EXPECT_EQ(m.provider, std::nullopt);
    // The well-formed neighbour shows that the odd entry before it does not spoil the rest. A
    // whole number such as the 2 in "pmo" is accepted as a price.
    const ModelInfo &n = custom.models[1];
    EXPECT_EQ(n.name, u"N"_s);
    EXPECT_EQ(n.contextTokens, 32000);
    EXPECT_EQ(n.maxOutputTokens, 4000);
    EXPECT_DOUBLE_EQ(n.usdPerMInput, 1.5);
    EXPECT_DOUBLE_EQ(n.usdPerMOutput, 2.0);
    EXPECT_TRUE(n.reasoning);
    EXPECT_FALSE(n.priceKnown);
    EXPECT_EQ(n.provider, u"custom"_s);
    EXPECT_EQ(n.longPrompt, (LongPromptPrice{100, 1.0, 2.0}));

    // Not text: absent, so no accounts.
    for (const json::Value &notText : {json::Value(5), json::Value(json::Array{json::Value(1)})}) {
        prefs.setValue(ApiKeysCubit::providersKey.toString(), notText);
        auto fresh = makeKeys();
        ASSERT_EQ(QCoro::waitFor(loadCatching(*fresh)), QString());
        // Having no accounts still counts as loaded, which sets this case apart from the failed
        // loads below.
        EXPECT_TRUE(fresh->state().loaded);
        EXPECT_TRUE(fresh->state().accounts.isEmpty());
    }

    // Text that is not a JSON object: the load fails, nothing is loaded.
    for (const QString &bad : {u"[1,2]"_s, u"{\"anthropic\":"_s, u"\"text\""_s}) {
        prefs.setValue(ApiKeysCubit::providersKey.toString(), json::Value(bad));
        auto fresh = makeKeys();
        // Any sentence will do here; what matters is that the failure is reported and the state
        // stays untouched.
        EXPECT_FALSE(QCoro::waitFor(loadCatching(*fresh)).isEmpty()) << bad.toStdString();
        EXPECT_EQ(fresh->state(), ApiKeysState{});
    }
    // ... and a load nobody awaits ends quietly.
    auto unawaited = makeKeys();
    { auto dropped = unawaited->load(); }
    // The preferences still hold the last bad text, so the dropped load fails too. The 300
    // milliseconds give it time to end, and loaded must stay false throughout.
    EXPECT_FALSE(test::waitUntil([&] { return unawaited->state().loaded; }, 300));
    EXPECT_EQ(unawaited->state(), ApiKeysState{});
}

// The same routing client is used from start to end while an account is added, given a new key and
// removed, so each request must look up its server afresh.
TEST_F(ApiKeys, EachRequestGoesToTheServerOfItsModelsAccountOrTheRelay)
{
    FakeProvider relayServer;
    relayServer.script("POST", "/api/parlowe/v1/chat/completions", jsonReply(relayAnswer));
    anthropic.script("POST", "/v1/messages", jsonReply(anthropicAnswer));
    // The client adds the rest of the path to this address: /api/parlowe becomes
    // /api/parlowe/v1/chat/completions, the path scripted above.
    ParloweClient relay(std::make_shared<HttpPackageTransport>(5s),
                        QUrl(relayServer.base().toString() + u"/api/parlowe"_s), noRelayAuthHeaders());
    auto keys = makeKeys();
    // The lambda refers to keys, so keys has to outlive the routing client; being declared first,
    // it is destroyed later.
    auto routing = appAiClient(relay, [&](const QString &id) { return keys->sharedClientFor(id); });

    // Three kinds of id end up at the relay: one from the app's own roster, one with an unknown
    // prefix, and one of a known provider that has no account yet.
    const QString rosterId = appRoster().front().id;
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, rosterId)), u"from the relay"_s);
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, u"foo:bar"_s)), u"from the relay"_s);
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, u"anthropic:claude-haiku-5-5"_s)), u"from the relay"_s)
        << "no account yet";

    ASSERT_EQ(save(*keys, ApiProvider::Anthropic, u"sk-tolvi-test-one"_s), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, u"anthropic:claude-haiku-5-5"_s)), u"from anthropic"_s);
    EXPECT_EQ(anthropic.requests().back().target, "/v1/messages");
    EXPECT_EQ(anthropic.requests().back().header("x-api-key"), "sk-tolvi-test-one");
    // Haiku was listed without the effort capability, so the request must not mention an effort.
    EXPECT_FALSE(json::parse(QString::fromUtf8(anthropic.requests().back().body)).toObject().contains(u"output_config"));
    // The account's models say which of them reason; the setting gives the effort.
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, u"anthropic:claude-sonnet-5-5-20270615"_s)), u"from anthropic"_s);
    const json::Object reasoned = json::parse(QString::fromUtf8(anthropic.requests().back().body)).toObject();
    EXPECT_EQ(reasoned.value(u"output_config").toObject().value(u"effort"), json::Value(u"medium"_s));
    // The provider gets its own id for the model, without the "anthropic:" in front.
    EXPECT_EQ(reasoned.value(u"model"), json::Value(u"claude-sonnet-5-5-20270615"_s));
    // Kept only to compare addresses, and before the next save, which drops this client.
    const LlmClient *first = keys->clientFor(u"anthropic:claude-haiku-5-5"_s);
    EXPECT_EQ(keys->clientFor(u"anthropic:claude-mystery-9"_s), first) << "one client per provider";
    EXPECT_EQ(keys->clientFor(u"openai:gpt-4o"_s), nullptr);

    // A save drops the cached client: the next request carries the new key.
    ASSERT_EQ(save(*keys, ApiProvider::Anthropic, u"sk-tolvi-test-two"_s), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, u"anthropic:claude-haiku-5-5"_s)), u"from anthropic"_s);
    EXPECT_EQ(anthropic.requests().back().header("x-api-key"), "sk-tolvi-test-two");

    ASSERT_EQ(QCoro::waitFor(keys->remove(ApiProvider::Anthropic)), std::nullopt);
    EXPECT_EQ(test::lookupKey(u"anthropic"_s), QString());
    EXPECT_EQ(keys->state().account(ApiProvider::Anthropic), nullptr);
    // The id that went to Anthropic a moment ago falls back to the relay, since its account is
    // gone.
    EXPECT_EQ(QCoro::waitFor(askThrough(*routing, u"anthropic:claude-haiku-5-5"_s)), u"from the relay"_s);
    const json::Object sent = json::parse(QString::fromUtf8(relayServer.requests().back().body)).toObject();
    EXPECT_EQ(sent.value(u"model"), json::Value(u"anthropic:claude-haiku-5-5"_s)) << "the whole id";
    // Removing the last account leaves an empty object in the file and not a missing entry.
    EXPECT_EQ(jq(prefs.path(), u".\"ai.providers\""_s), u"{}"_s);
}
