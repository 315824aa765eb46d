#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::shell {

// A file chosen in the open dialog: its name without folder and its bytes.
struct PickedFile
{
    QString name;
    QByteArray bytes;
    bool operator==(const PickedFile &) const = default;
};

// The open and save dialogs. UI thread only.
class FileService
{
public:
    virtual ~FileService() = default;

    // `allowed`: extensions in lower case without the dot; empty allows any
    // file. Nothing when the writer cancels. A chosen file of another
    // extension throws data::FormatError "Choose a .zip file" (the allowed
    // extensions with dots, joined by ", ") with the file's name as source.
    virtual QCoro::Task<std::optional<PickedFile>> pick(QStringList allowed) = 0;
    // pick, refusing a file of more than `maxBytes` with UserError
    // `tooLarge`, so that a huge file is not held in memory. This default
    // refuses after reading; the system dialog checks the size on disk first.
    virtual QCoro::Task<std::optional<PickedFile>> pickAtMost(QStringList allowed, qint64 maxBytes,
                                                              QString tooLarge);
    // The save dialog alone, offering `suggestedName`: the chosen file's
    // absolute path, nothing when the writer cancels. Writes nothing, so a
    // caller can stream a large file straight to the path.
    virtual QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName) = 0;
    // pickSavePath, then the bytes written beside the chosen file, flushed to
    // disk and renamed over it, so a file already there stays whole until the
    // new one is: the path written, which the writer may have named otherwise
    // than suggested; nothing when the dialog is cancelled. A failed write
    // throws UserError naming the file.
    virtual QCoro::Task<std::optional<QString>> saveAs(QString suggestedName, QByteArray bytes);
    // Hands the bytes on under `suggestedName`: the name they went under; on
    // the desktop the save dialog of saveAs, with its outcome, so a cancelled
    // share is not reported as shared.
    virtual QCoro::Task<std::optional<QString>> share(QString suggestedName, QByteArray bytes) = 0;
    // A folder dialog titled "Choose a Scrivener project (.scriv)"; nothing
    // when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickScrivenerProject() = 0;
    // A folder dialog with `title` (the platform's own title when none); the
    // absolute folder path, nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title = std::nullopt) = 0;

    static QString scrivenerProjectTitle() { return QStringLiteral("Choose a Scrivener project (.scriv)"); }

    // The extension check of `pick` for a chosen file name: throws the
    // FormatError above.
    static void checkExtension(const QString &name, const QStringList &allowed);
};

} // namespace tolvi::shell
