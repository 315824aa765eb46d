#pragma once

#include "ai/secureapikeystoreport.h"

namespace tolvi::app {

// Stand-in for the secure key store: it does not reach the platform's
// credential storage yet, so it holds no key, and a write fails with one
// sentence rather than keeping the key anywhere less safe.
class SecureApiKeyStoreStandIn : public ai::SecureApiKeyStorePort
{
public:
    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString key) override;
    QCoro::Task<void> remove(QString name) override;

    static QString writeRefusal();
};

} // namespace tolvi::app
