/*
 * Holds the provider accounts a writer has set up and keeps four places in step: the keys in the
 * secure store, the rest as JSON text in the preferences, the emitted state, and the remembered
 * keys and clients in memory. Loading fills the memory and the state from the stores; saving and
 * removing change the secure store first, then the memory, the preferences and the state. Since
 * the holder can be closed during a wait, the coroutines ask for that after waiting and before
 * they touch members again. Clients are made on demand from the state and the remembered keys, so
 * stored accounts have none until they are loaded.
 */
#include "apikeyscubit.h"

#include "ai/values/llmexception.h"
#include "ai/openaiclient.h"
#include "ai/providermodels.h"
#include "ai/values/secureapikeystoreport.h"
#include "common/preferences/preferencesstore.h"

#include <exception>

namespace tolvi::ai {

namespace {

// Used for a stored model whose "ctx" or "out" is missing or not a number.
constexpr qint64 storedContextDefault = 128000;
constexpr qint64 storedOutputDefault = 16384;

// Takes a count written as a double too, dropping its fraction: 8192.0 reads as 8192.
qint64 storedCount(const json::Value &value, qint64 fallback)
{
    if (value.isInt())
        return value.toInt();
    if (value.isDouble())
        return qint64(value.toDouble());
    return fallback;
}

// An address the writer gave or the file holds: http or https with a host.
std::optional<QUrl> webAddress(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The host is tested apart from validity, because an address can parse without one:
    // "localhost:11434" reads as scheme "localhost" with no host and is turned away.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return std::nullopt;
    return url;
}

// A UserError carries a sentence meant for the writer; other exceptions only have their what()
// text, read as UTF-8.
QString failureText(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QString::fromUtf8(e.what());
}

QString storeFailure(const QString &text)
{
    return QStringLiteral("Tolvi could not store the key in this computer’s keychain (%1).").arg(text);
}

// Says that the key is still stored, which holds because remove() leaves the account alone after a
// failure.
QString removeFailure(const QString &text)
{
    return QStringLiteral("Tolvi could not remove the key from this computer’s keychain (%1), so it is still "
                          "stored there.")
        .arg(text);
}

// Texts and values built outside the coroutines below (GCC 12 cannot compile
// literals or braced lists inside a coroutine body).
QString pasteKeyFirst(ApiProvider provider)
{
    return QStringLiteral("Paste your %1 key first.").arg(label(provider));
}

QString enterServerAddress()
{
    return QStringLiteral("Enter the server’s address, like %1.").arg(ApiKeysCubit::exampleServer);
}

QString noChatModels(const QString &label)
{
    return QStringLiteral("%1 lists no chat models for this key.").arg(label);
}

UserError damagedAccounts()
{
    return UserError(QStringLiteral("Tolvi could not read your saved AI providers: the stored list is damaged. "
                                    "Add your keys again in Settings ▸ AI ▸ Your own API keys."));
}

// Has the shape of an entry in a provider's model list, so that a model name typed by the writer
// goes through the same parser as a listed one.
json::Object idOnlyEntry(const QString &id)
{
    json::Object entry;
    entry.insert(QStringLiteral("id"), id);
    return entry;
}

ProviderAccount makeAccount(ApiProvider provider, std::optional<QUrl> base, QList<ModelInfo> models, bool hasKey)
{
    ProviderAccount account;
    account.provider = provider;
    account.base = std::move(base);
    account.models = std::move(models);
    account.hasKey = hasKey;
    return account;
}

// Marks the state as loaded whichever of load(), save() and remove() built it.
ApiKeysState loadedState(QList<ProviderAccount> accounts)
{
    ApiKeysState state;
    state.accounts = std::move(accounts);
    state.loaded = true;
    return state;
}

// The stored account of one "ai.providers" entry, its key found or not.
ProviderAccount storedAccount(ApiProvider provider, const json::Object &entry, bool keyFound)
{
    std::optional<QUrl> base;
    if (const json::Value &stored = entry.value(u"base"); stored.isString()) {
        const QUrl url(stored.toString(), QUrl::StrictMode);
        // An unusable address is left out and the account still loads. The test is looser than
        // webAddress: a scheme is enough.
        if (url.isValid() && !url.scheme().isEmpty())
            base = url;
    }
    // A model that cannot be read is skipped, so it does not cost the writer the account or its
    // other models.
    QList<ModelInfo> models;
    for (const json::Value &model : entry.value(u"models").toArray())
        if (std::optional<ModelInfo> read = ApiKeysCubit::modelFromJson(model))
            models.append(*read);
    // A custom server may work without a key, so it counts as having one even when the keychain
    // holds none.
    return makeAccount(provider, std::move(base), std::move(models), keyFound || provider == ApiProvider::Custom);
}

// The stored accounts' entries in their order, one per provider; entries of
// no provider or whose value is not an object are passed over. Text that is
// not a JSON object throws; a value that is not text counts as absent.
QList<QPair<ApiProvider, json::Object>> storedEntries(const json::Value &stored)
{
    QList<QPair<ApiProvider, json::Object>> out;
    if (!stored.isString())
        return out;
    json::Value parsed;
    try {
        parsed = json::parse(stored.toString(), ApiKeysCubit::providersKey.toString());
    } catch (const ParseError &) {
        // The parser's own error is replaced by a sentence that tells the writer what to do.
        throw damagedAccounts();
    }
    if (!parsed.isObject())
        throw damagedAccounts();
    for (const auto &[key, value] : parsed.toObject()) {
        const std::optional<ApiProvider> provider = apiProviderByName(key);
        if (!provider || !value.isObject())
            continue;
        bool duplicate = false;
        for (const auto &[seen, entry] : out)
            duplicate = duplicate || seen == *provider;
        // The first entry of a provider wins, since the remembered keys and clients have one slot
        // for each.
        if (!duplicate)
            out.append({*provider, value.toObject()});
    }
    return out;
}

} // namespace

void applyStoredProviderBases(const data::PreferencesStore &preferences)
{
    for (const ApiProviderInfo &info : apiProviders) {
        // A custom server's address belongs to its account, so it has no default to replace.
        if (info.provider == ApiProvider::Custom)
            continue;
        const std::optional<QString> stored =
            preferences.getString(ApiKeysCubit::defaultBasePrefix.toString() + info.name.toString());
        if (!stored)
            continue;
        // Text that is no web address leaves the provider's default as it was.
        if (const std::optional<QUrl> base = webAddress(*stored))
            setDefaultBase(info.provider, *base);
    }
}

ApiKeysCubit::ApiKeysCubit(SecureApiKeyStorePort &keys, data::PreferencesStore &preferences,
                           std::function<ReasoningEffort()> effortSupplier, TransportFactory transportFactory)
    : Cubit<ApiKeysState>(ApiKeysState{})
    , m_keys(keys)
    , m_preferences(preferences)
    , m_effortSupplier(std::move(effortSupplier))
    , m_transportFactory(std::move(transportFactory))
{
    // Done on construction, so that the addresses are in place before this holder lists models or
    // makes a client.
    applyStoredProviderBases(m_preferences);
}

ApiKeysCubit::~ApiKeysCubit() = default;

std::optional<ModelInfo> ApiKeysCubit::modelFromJson(const json::Value &value)
{
    const json::Object &object = value.toObject();
    const json::Value &id = object.value(u"id");
    if (!id.isString())
        return std::nullopt;
    ModelInfo model;
    model.id = id.toString();
    if (const json::Value &name = object.value(u"name"); name.isString())
        model.name = name.toString();
    model.contextTokens = storedCount(object.value(u"ctx"), storedContextDefault);
    model.maxOutputTokens = storedCount(object.value(u"out"), storedOutputDefault);
    model.usdPerMInput = object.value(u"pmi").toDouble(0);
    model.usdPerMOutput = object.value(u"pmo").toDouble(0);
    // Only a JSON true counts; a missing field or another type means no reasoning.
    model.reasoning = object.value(u"reasoning") == json::Value(true);
    if (const json::Value &provider = object.value(u"provider"); provider.isString())
        model.provider = provider.toString();
    // Only an explicit false makes the price unknown, so an entry without the field counts as
    // known.
    model.priceKnown = object.value(u"priceKnown") != json::Value(false);
    const json::Array &longPrompt = object.value(u"long").toArray();
    // The long-prompt price is stored as exactly three numbers: threshold, input price, output
    // price. So [200000, 6, 22.5] means 6 and 22.5 dollars with a threshold of 200000 tokens; any
    // other shape is ignored and the model kept.
    if (longPrompt.size() == 3 && longPrompt[0].isNumber() && longPrompt[1].isNumber() && longPrompt[2].isNumber())
        model.longPrompt = LongPromptPrice{storedCount(longPrompt[0], 0), longPrompt[1].toDouble(),
                                           longPrompt[2].toDouble()};
    return model;
}

// The counterpart of modelFromJson, so the field names and the order inside "long" must change in
// both together. A missing provider is written as null, which reads back as none because it is not
// text.
json::Object ApiKeysCubit::modelToJson(const ModelInfo &model)
{
    json::Object object;
    object.insert(QStringLiteral("id"), model.id);
    if (model.name)
        object.insert(QStringLiteral("name"), *model.name);
    object.insert(QStringLiteral("ctx"), model.contextTokens);
    object.insert(QStringLiteral("out"), model.maxOutputTokens);
    object.insert(QStringLiteral("pmi"), model.usdPerMInput);
    object.insert(QStringLiteral("pmo"), model.usdPerMOutput);
    object.insert(QStringLiteral("reasoning"), model.reasoning);
    object.insert(QStringLiteral("provider"), model.provider ? json::Value(*model.provider) : json::Value());
    object.insert(QStringLiteral("priceKnown"), model.priceKnown);
    if (model.longPrompt)
        object.insert(QStringLiteral("long"), json::Array{json::Value(model.longPrompt->thresholdTokens),
                                                          json::Value(model.longPrompt->usdPerMInput),
                                                          json::Value(model.longPrompt->usdPerMOutput)});
    return object;
}

// Rewrites the whole list, so a provider not among the given accounts disappears from the
// preferences. Keys are not written here, nor is hasKey, which load() works out again from the
// keychain.
void ApiKeysCubit::persist(const QList<ProviderAccount> &accounts)
{
    json::Object root;
    for (const ProviderAccount &account : accounts) {
        json::Object entry;
        if (account.base)
            entry.insert(QStringLiteral("base"), account.base->toString());
        json::Array models;
        for (const ModelInfo &model : account.models)
            models.append(modelToJson(model));
        entry.insert(QStringLiteral("models"), std::move(models));
        root.insert(name(account.provider).toString(), std::move(entry));
    }
    // The object is stored as text inside a JSON string; storedEntries accepts no other form.
    m_preferences.setValue(providersKey.toString(), json::Value(json::writeCompact(json::Value(std::move(root)))));
}

// Everything is gathered in locals and put in place only at the end, so damaged text or a close
// midway leaves the keys, clients and state as they were.
QCoro::Task<void> ApiKeysCubit::load()
{
    const Emitter<ApiKeysState> alive = emitter();
    const QList<QPair<ApiProvider, json::Object>> entries = storedEntries(m_preferences.value(providersKey.toString()));
    QList<ProviderAccount> accounts;
    // Indexed by the provider's enum value, like the two member arrays, so those values must stay
    // below the length of apiProviders.
    std::array<std::optional<QString>, std::size(apiProviders)> found;
    for (const auto &[provider, entry] : entries) {
        std::optional<QString> storedKey;
        try {
            QCoro::Task<std::optional<QString>> reading = m_keys.read(name(provider).toString());
            storedKey = co_await reading;
        } catch (const std::exception &) {
            // Shown as a key missing from the keychain, which the writer can add again.
            storedKey = std::nullopt;
        }
        if (alive.isClosed())
            co_return;
        found[int(provider)] = storedKey;
        accounts.append(storedAccount(provider, entry, storedKey.has_value()));
    }
    // No wait lies between these steps, so other code on the UI thread cannot see new keys beside
    // old clients.
    m_rememberedKeys = found;
    // Clients made earlier may hold an old key, address or model list.
    m_clients.fill(nullptr);
    emitState(loadedState(std::move(accounts)));
}

// Works in three stages: check the input, list the models with the key, then store. Each early
// return before the keychain write leaves everything unchanged.
QCoro::Task<std::optional<QString>> ApiKeysCubit::save(ApiProvider provider, std::optional<QUrl> base,
                                                       std::optional<QString> givenKey, QString modelName)
{
    const Emitter<ApiKeysState> alive = emitter();
    const int slot = int(provider);
    // An empty key field keeps the key already stored for the provider.
    QString key = givenKey ? givenKey->trimmed() : QString();
    if (key.isEmpty())
        key = m_rememberedKeys[slot].value_or(QString()).trimmed();
    // Only a custom server may go on without a key.
    if (provider != ApiProvider::Custom && key.isEmpty())
        co_return pasteKeyFirst(provider);
    // An address given for any other provider is dropped; a custom server cannot do without one.
    if (provider != ApiProvider::Custom)
        base = std::nullopt;
    else if (!base || base->host().isEmpty())
        co_return enterServerAddress();

    const QString typed = modelName.trimmed();
    QList<ModelInfo> models;
    try {
        // Held in a local because the listing gets it by reference and must have it until the wait
        // ends.
        const std::shared_ptr<HttpPackageTransport> transport = m_transportFactory();
        QCoro::Task<QList<ModelInfo>> listing = listProviderModels(
            provider, base, key.isEmpty() ? std::nullopt : std::optional<QString>(key), *transport);
        models = co_await listing;
    } catch (const LlmException &e) {
        // Once the holder is closed there is nobody to show a sentence to, so the result is none.
        if (alive.isClosed())
            co_return std::nullopt;
        // A server of the writer's own that cannot list its models still
        // serves the model they name.
        if (provider != ApiProvider::Custom || typed.isEmpty())
            co_return e.message();
    }
    if (alive.isClosed())
        co_return std::nullopt;

    // Both sides are compared in the form providerModelId gives, so a typed name that the server
    // already lists is not added twice. After a failed listing the list is empty and the typed
    // model becomes its only entry.
    if (!typed.isEmpty() && !findModel(models, providerModelId(provider, typed))) {
        if (std::optional<ModelInfo> model = parseProviderModel(provider, idOnlyEntry(typed)))
            models.append(*model);
    }
    const ProviderAccount account = makeAccount(provider, base, models, true);
    // Has to come before the keychain is touched, so that a key of no use is not stored.
    if (models.isEmpty())
        co_return noChatModels(account.label());

    const QString entryName = name(provider).toString();
    std::optional<QString> failure;
    try {
        // The key can be empty here only for a custom server. Its keychain entry is then removed,
        // or a key left from before would come back at the next load.
        if (!key.isEmpty()) {
            QCoro::Task<void> writing = m_keys.write(entryName, key);
            co_await writing;
        } else {
            QCoro::Task<void> removing = m_keys.remove(entryName);
            co_await removing;
        }
    } catch (const std::exception &e) {
        failure = storeFailure(failureText(e));
    }
    if (alive.isClosed())
        co_return failure;
    if (failure)
        co_return failure;

    // Changed only after the keychain has accepted the key, so memory does not run ahead of it.
    m_rememberedKeys[slot] = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    // The next sharedClientFor builds a client with the new key, address and models; a request
    // that shares the old one can still finish with it.
    m_clients[slot].reset();

    // Read after the waits, not before, so that accounts saved or removed in the meantime are not
    // undone.
    QList<ProviderAccount> accounts = state().accounts;
    bool replaced = false;
    // A known provider is replaced in its place and a new one goes last, which keeps the order in
    // which accounts were first saved.
    for (ProviderAccount &a : accounts) {
        if (a.provider == provider) {
            a = account;
            replaced = true;
        }
    }
    if (!replaced)
        accounts.append(account);
    // Written before the state is emitted: if the write throws, listeners are not told of an
    // account that was not saved.
    persist(accounts);
    emitState(loadedState(std::move(accounts)));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ApiKeysCubit::remove(ApiProvider provider)
{
    const Emitter<ApiKeysState> alive = emitter();
    std::optional<QString> failure;
    try {
        QCoro::Task<void> removing = m_keys.remove(name(provider).toString());
        co_await removing;
    } catch (const std::exception &e) {
        failure = removeFailure(failureText(e));
    }
    // After a refusal the key is still in the keychain, so the account, the remembered key and the
    // client stay too.
    if (alive.isClosed() || failure)
        co_return failure;

    const int slot = int(provider);
    m_rememberedKeys[slot] = std::nullopt;
    m_clients[slot].reset();
    // Built from the state as it is after the wait. Removing the last account stores an empty
    // object, which loads as no accounts.
    QList<ProviderAccount> accounts;
    for (const ProviderAccount &a : state().accounts)
        if (a.provider != provider)
            accounts.append(a);
    persist(accounts);
    emitState(loadedState(std::move(accounts)));
    co_return std::nullopt;
}

// Gives null when the id names no provider or the provider has no account. Otherwise one client
// serves all models of a provider.
std::shared_ptr<LlmClient> ApiKeysCubit::sharedClientFor(const QString &modelId)
{
    const std::optional<QPair<ApiProvider, QString>> split = splitProviderModelId(modelId);
    if (!split)
        return nullptr;
    const ApiProvider provider = split->first;
    const ProviderAccount *account = state().account(provider);
    if (!account)
        return nullptr;
    // A reference to the slot, so that the assignment below fills the cache.
    std::shared_ptr<LlmClient> &cached = m_clients[int(provider)];
    if (!cached) {
        // The models as they are now: a save or remove drops this client.
        QList<ModelInfo> models = account->models;
        // The client asks with the provider's own id, without the prefix, so the prefix is put
        // back before the lookup. The models are captured by value, which keeps the answer
        // independent of later states; a model not in the list counts as not reasoning.
        auto reasons = [provider, models = std::move(models)](const QString &ownId) {
            const std::optional<ModelInfo> model = findModel(models, providerModelId(provider, ownId));
            return model && model->reasoning;
        };
        // The effort is handed on as a function, not a value, so a cached client can follow a
        // changed setting.
        cached = std::shared_ptr<LlmClient>(providerClient(provider, account->base, m_rememberedKeys[int(provider)],
                                                           m_effortSupplier, std::move(reasons),
                                                           m_transportFactory()));
    }
    return cached;
}

} // namespace tolvi::ai
