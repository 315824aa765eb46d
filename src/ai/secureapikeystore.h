#pragma once

#include "ai/values/secureapikeystoreport.h"

#include <QString>
#include <QStringView>

namespace tolvi::ai {

// The API keys in the desktop's Secret Service, through QtKeychain: one entry
// per name, under the service "Tolvi" and the key "tolvi.apikey." + the name.
// The insecure fallback stays off, so a desktop without a keyring fails
// rather than leaving a key in a plain file. Each call is one keychain job,
// awaited on the UI thread's event loop, so a slow keyring never blocks it.
// Failures are UserErrors carrying the keychain's own text; a key is never
// part of a message.
class SecureApiKeyStore : public SecureApiKeyStorePort
{
public:
    static constexpr QStringView defaultService = u"Tolvi";

    explicit SecureApiKeyStore(QString service = defaultService.toString());

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString key) override;
    // An entry that is not there counts as removed.
    QCoro::Task<void> remove(QString name) override;

private:
    QString m_service;
};

} // namespace tolvi::ai
