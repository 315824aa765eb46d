#include "systemfileservice.h"

#include "common/errors.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvi::shell {

namespace {

std::optional<QString> chooseOpen(QWidget *parent)
{
    const QString path = QFileDialog::getOpenFileName(parent);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<PickedFile> readPicked(const QString &path, const QStringList &allowed)
{
    const QString name = QFileInfo(path).fileName();
    FileService::checkExtension(name, allowed);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("Couldn't open “%1”; check that you may read it and choose it again (%2).").arg(name, file.errorString()));
    return PickedFile{name, file.readAll()};
}

std::optional<QString> chooseSavePath(QWidget *parent, const QString &suggestedName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(parent, QString(), folder + QLatin1Char('/') + suggestedName);
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::optional<QString> chooseFolder(QWidget *parent, const std::optional<QString> &title)
{
    const QString path = QFileDialog::getExistingDirectory(parent, title.value_or(QString()));
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QCoro::Task<std::optional<PickedFile>> SystemFileService::pick(QStringList allowed)
{
    const std::optional<QString> path = chooseOpen(m_parent);
    if (!path)
        co_return std::nullopt;
    co_return readPicked(*path, allowed);
}

QCoro::Task<std::optional<QString>> SystemFileService::pickSavePath(QString suggestedName)
{
    co_return chooseSavePath(m_parent, suggestedName);
}

QCoro::Task<bool> SystemFileService::share(QString suggestedName, QByteArray bytes)
{
    auto saving = saveAs(suggestedName, bytes);
    co_return co_await std::move(saving);
}

QCoro::Task<std::optional<QString>> SystemFileService::pickScrivenerProject()
{
    co_return chooseFolder(m_parent, scrivenerProjectTitle());
}

QCoro::Task<std::optional<QString>> SystemFileService::pickFolder(std::optional<QString> title)
{
    co_return chooseFolder(m_parent, title);
}

} // namespace tolvi::shell
