#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::ai {

// API keys in the platform's secure credential storage, each under
// "tolvi.apikey." + its name (the provider names, "elevenlabs" for the voice
// library). Never a plain-file fallback: a store that cannot keep a secret
// safely fails. Every failure of the platform store reaches the caller as a
// UserError sentence. UI thread.
class SecureApiKeyStorePort
{
public:
    virtual ~SecureApiKeyStorePort() = default;

    static QString entryName(const QString &name) { return QStringLiteral("tolvi.apikey.") + name; }

    // None when nothing is stored under the name.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    // Replaces an earlier key of the name.
    virtual QCoro::Task<void> write(QString name, QString key) = 0;
    virtual QCoro::Task<void> remove(QString name) = 0;
};

} // namespace tolvi::ai
