#include "secureapikeystore.h"

#include "common/errors.h"

#include <QCoroSignal>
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
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(entryName(name));
    QCoro::Task<void> running = finish(*job);
    co_await running;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw UserError(failureText(*job));
}

} // namespace tolvi::ai
