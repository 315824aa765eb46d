/*
 * Holds the parts of the file service that work on top of its dialogs: a size limit over pick, the
 * extension check and a save that replaces the chosen file.
 */
#include "fileservice.h"

#include "data/backupservice.h"
#include "common/errors.h"
#include "data/formaterror.h"

namespace tolvi::shell {

namespace {

QString saveFailed(const QString &name, const QString &cause)
{
    return QStringLiteral("Couldn't save “%1”; choose another folder, or free some space (%2).").arg(name, cause);
}

} // namespace

QCoro::Task<std::optional<PickedFile>> FileService::pickAtMost(QStringList allowed, qint64 maxBytes, QString tooLarge)
{
    auto picking = pick(std::move(allowed));
    std::optional<PickedFile> picked = co_await picking;
    // A file of exactly maxBytes passes, and a cancelled pick is returned as nothing.
    if (picked && picked->bytes.size() > maxBytes)
        throw UserError(tooLarge);
    co_return picked;
}

void FileService::checkExtension(const QString &name, const QStringList &allowed)
{
    if (allowed.isEmpty())
        return;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the text after the last dot counts, in lower case: "a.b.ZIP" gives "zip", while "notes"
    // gives an empty extension.
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (allowed.contains(ext))
        return;
    QStringList dotted;
    for (const QString &a : allowed)
        dotted.append(QLatin1Char('.') + a);
    throw data::FormatError(QStringLiteral("Choose a ") + dotted.join(QStringLiteral(", ")) + QStringLiteral(" file"), name);
}

QCoro::Task<std::optional<QString>> FileService::saveAs(QString suggestedName, QByteArray bytes)
{
    auto picking = pickSavePath(suggestedName);
    const std::optional<QString> path = co_await std::move(picking);
    // On a cancelled dialog nothing is written; otherwise saveFailed words the error of a failed
    // write.
    if (path)
        data::BackupService::writeFileReplacing(*path, bytes, saveFailed);
    co_return path;
}

} // namespace tolvi::shell
