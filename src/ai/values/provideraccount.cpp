/*
 * Names and compares provider accounts, and looks up accounts and models in the stored list.
 */
#include "ai/values/provideraccount.h"

#include <QStringList>

namespace tolvi::ai {

namespace {

QString modelIds(const QList<ModelInfo> &models)
{
    QStringList ids;
    ids.reserve(models.size());
    for (const ModelInfo &m : models)
        ids.append(m.id);
    return ids.join(u',');
}

} // namespace

QString ProviderAccount::label() const
{
    if (provider == ApiProvider::Custom && base && !base->host().isEmpty()) {
        const int port = base->port();
        // QUrl gives -1 when the address names no port, so only an explicit one is added:
        // "myhost:8080", else "myhost".
        return port < 0 ? base->host() : base->host() + u':' + QString::number(port);
    }
    return ai::label(provider);
}

bool operator==(const ProviderAccount &a, const ProviderAccount &b)
{
    // The ids are compared as one joined text, so their order counts as well.
    return a.provider == b.provider && a.base == b.base && a.hasKey == b.hasKey
        && modelIds(a.models) == modelIds(b.models);
}

const ProviderAccount *ApiKeysState::account(ApiProvider provider) const
{
    for (const ProviderAccount &a : accounts)
        if (a.provider == provider)
            return &a;
    return nullptr;
}

QList<ModelInfo> ApiKeysState::models() const
{
    QList<ModelInfo> all;
    for (const ProviderAccount &a : accounts)
        all.append(a.models);
    return all;
}

} // namespace tolvi::ai
