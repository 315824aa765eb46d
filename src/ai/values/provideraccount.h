#pragma once

#include "ai/values/apiprovider.h"
#include "ai/values/modelinfo.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvi::ai {

// What the writer set up by pasting a key: the provider, a custom server's
// address, and the chat models the key can use (with provider model ids).
struct ProviderAccount
{
    ApiProvider provider = ApiProvider::Anthropic;
    // Only custom servers have one.
    std::optional<QUrl> base;
    QList<ModelInfo> models;
    // The key is in the secure store, or the provider (custom) needs none.
    bool hasKey = false;

    // A custom server with an address is named by its host (and port);
    // every other account by its provider's label.
    QString label() const;

    // Two accounts are the same when provider, address, the models' ids and
    // hasKey agree; prices or names that a model list changed do not count.
    friend bool operator==(const ProviderAccount &a, const ProviderAccount &b);
};

// The provider accounts of the own API keys.
struct ApiKeysState
{
    // In the stored order: a new provider goes last, one saved again keeps
    // its place. At most one account per provider.
    QList<ProviderAccount> accounts;
    // False until the first load finished.
    bool loaded = false;

    // The account of `provider`, or null.
    const ProviderAccount *account(ApiProvider provider) const;
    // Every account's models, account by account.
    QList<ModelInfo> models() const;

    bool operator==(const ApiKeysState &) const = default;
};

} // namespace tolvi::ai
