/*
 * Keeps no key at all: reads find nothing, and a write fails before its arguments are used.
 */
#include "secureapikeystorestandin.h"

#include "common/errors.h"

namespace tolvi::app {

QString SecureApiKeyStoreStandIn::writeRefusal()
{
    return QStringLiteral("This version of Tolvi cannot keep API keys in the system’s secure storage yet, so the key "
                          "was not saved.");
}

QCoro::Task<std::optional<QString>> SecureApiKeyStoreStandIn::read(QString)
{
    co_return std::nullopt;
}

QCoro::Task<void> SecureApiKeyStoreStandIn::write(QString, QString)
{
    throw UserError(writeRefusal());
    // Unreachable; makes this a coroutine, so the error surfaces on co_await.
    co_return;
}

// Succeeds for every name, since no key is ever held.
QCoro::Task<void> SecureApiKeyStoreStandIn::remove(QString)
{
    co_return;
}

} // namespace tolvi::app
