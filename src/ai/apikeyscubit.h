#pragma once

#include "ai/values/apikeysport.h"
#include "ai/httppackagetransport.h"
#include "ai/values/reasoningeffort.h"
#include "common/json/json.h"
#include "common/state/cubit.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::ai {

class SecureApiKeyStorePort;

// The writer's own provider accounts. A key is checked by listing the
// provider's models before anything is stored; the keys live in the secure
// store, everything else in "ai.providers" (compact JSON text, accounts in the
// order first saved). Makes the own-key client of a model on demand, one per
// provider, until that provider is saved or removed again. UI thread.
class ApiKeysCubit : public ApiKeysPort, public Cubit<ApiKeysState>
{
public:
    static constexpr QStringView providersKey = u"ai.providers";
    // "ai.defaultBase." + a provider's name points that provider at another
    // address (an http or https address; anything else is ignored).
    static constexpr QStringView defaultBasePrefix = u"ai.defaultBase.";
    // The server the sentence asking for a custom server's address names.
    static constexpr QStringView exampleServer = u"http://localhost:11434";

    using TransportFactory = std::function<std::shared_ptr<HttpPackageTransport>()>;

    // The store and the preferences must outlive the holder. Applies the
    // providers' stored addresses at once.
    ApiKeysCubit(SecureApiKeyStorePort &keys, data::PreferencesStore &preferences,
                 std::function<ReasoningEffort()> effortSupplier, TransportFactory transportFactory);
    ~ApiKeysCubit() override;

    const ApiKeysState &apiKeysState() const override { return state(); }
    Subscription listenApiKeys(std::function<void(const ApiKeysState &)> listener) override
    {
        return listen(std::move(listener));
    }

    // Reads the stored accounts and their keys; a key that cannot be read
    // counts as missing. Throws UserError, leaving the state as it was, when
    // "ai.providers" holds text that is not a JSON object.
    QCoro::Task<void> load() override;
    // Checks the key (the stored one when `key` is none or blank) by listing
    // the provider's models, then stores it and the account. None on success,
    // else the one sentence to show, with nothing changed. A failed write of
    // the preferences throws.
    QCoro::Task<std::optional<QString>> save(ApiProvider provider, std::optional<QUrl> base,
                                             std::optional<QString> key, QString modelName = {});
    // Deletes the key from the secure store and drops the account. None on
    // success; when the keychain refuses, its sentence, and the account stays
    // as it was.
    QCoro::Task<std::optional<QString>> remove(ApiProvider provider);

    LlmClient *clientFor(const QString &modelId) override { return sharedClientFor(modelId).get(); }
    // The same client, shared, so that a request keeps it alive while a save
    // replaces it.
    std::shared_ptr<LlmClient> sharedClientFor(const QString &modelId);

    void close() override { Cubit<ApiKeysState>::close(); }

    // One stored model object; none without a text "id".
    static std::optional<ModelInfo> modelFromJson(const json::Value &value);
    static json::Object modelToJson(const ModelInfo &model);

private:
    void persist(const QList<ProviderAccount> &accounts);

    SecureApiKeyStorePort &m_keys;
    data::PreferencesStore &m_preferences;
    std::function<ReasoningEffort()> m_effortSupplier;
    TransportFactory m_transportFactory;
    // Per provider: the key read or stored, and the client made.
    std::array<std::optional<QString>, std::size(apiProviders)> m_rememberedKeys;
    std::array<std::shared_ptr<LlmClient>, std::size(apiProviders)> m_clients;
};

// Points each named provider whose "ai.defaultBase." + name holds an http or
// https address at that address.
void applyStoredProviderBases(const data::PreferencesStore &preferences);

} // namespace tolvi::ai
