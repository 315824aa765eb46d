#include "secureapikeystore.h"

#include "common/errors.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tolvi::ai {

namespace {

// Runs a job to its end; the job is deleted with the frame, whatever happens.
template<typename JobType>
QCoro::Task<void> finish(JobType &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    auto finished = qCoro(static_cast<QKeychain::Job *>(&job), &QKeychain::Job::finished);
    job.start();
    co_await finished;
}

QString failureText(const QKeychain::Job &job)
{
    const QString text = job.errorString().trimmed();
    return text.isEmpty() ? QStringLiteral("keychain error %1").arg(int(job.error())) : text;
}

QDBusMessage lockedQuery()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    return call;
}

QString lockedText()
{
    return QStringLiteral("the keyring is locked");
}

// Whether the Secret Service's default collection, where the keys are kept,
// is locked. A locked collection hides its items, so a delete finds nothing
// and reports success while the key stays stored. False when the question
// cannot be asked (no Secret Service there): the job then reports that.
QCoro::Task<bool> defaultCollectionLocked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusPendingCallWatcher watcher(bus.asyncCall(lockedQuery()));
    // Listened for only while the reply is still to come: a listener made
    // for a reply already in would wait for ever, and its frame would leak.
    if (!watcher.isFinished()) {
        auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        co_await finished;
    }
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    co_return !reply.isError() && reply.value().variant().toBool();
}

} // namespace

SecureApiKeyStore::SecureApiKeyStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecureApiKeyStore::read(QString name)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(entryName(name));
    QCoro::Task<void> running = finish(*job);
    co_await running;
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw UserError(failureText(*job));
    co_return job->textData();
}

QCoro::Task<void> SecureApiKeyStore::write(QString name, QString key)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(entryName(name));
    job->setTextData(key);
    QCoro::Task<void> running = finish(*job);
    co_await running;
    if (job->error() != QKeychain::NoError)
        throw UserError(failureText(*job));
}

QCoro::Task<void> SecureApiKeyStore::remove(QString name)
{
    QCoro::Task<bool> asking = defaultCollectionLocked();
    if (co_await asking)
        throw UserError(lockedText());
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(entryName(name));
    QCoro::Task<void> running = finish(*job);
    co_await running;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw UserError(failureText(*job));
}

} // namespace tolvi::ai
