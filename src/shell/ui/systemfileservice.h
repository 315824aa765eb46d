#pragma once

#include "shell/fileservice.h"

class QWidget;

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::shell {

// The file dialogs of the desktop: QFileDialog, one file at a time. Each
// dialog opens in the folder last used for its kind of file (remembered in
// the preferences under "fileDialogFolder." + the kind), else in the
// writer's Documents folder (AppFolders::documents). The kind is the
// extension asked for: a save dialog's is that of the suggested name
// ("docx", "pdf", "scriv.zip", "tolvi.zip"), an open dialog's the allowed
// extensions joined by "+", a folder dialog's "folder" (or "scriv" for a
// Scrivener project).
// A save dialog offers its format as the one filter and adds its extension
// to a name typed without one; an open dialog offers the allowed formats
// first and "All files (*)" after them, and checks the extension after the
// choice so the writer learns why a file was refused.
class SystemFileService : public FileService
{
public:
    // Without `prefs` nothing is remembered and every dialog opens in Documents.
    explicit SystemFileService(data::PreferencesStore *prefs = nullptr, QWidget *parent = nullptr)
        : m_prefs(prefs), m_parent(parent)
    {
    }

    QCoro::Task<std::optional<PickedFile>> pick(QStringList allowed) override;
    QCoro::Task<std::optional<PickedFile>> pickAtMost(QStringList allowed, qint64 maxBytes,
                                                      QString tooLarge) override;
    QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName) override;
    QCoro::Task<std::optional<QString>> share(QString suggestedName, QByteArray bytes) override;
    QCoro::Task<std::optional<QString>> pickScrivenerProject() override;
    QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title = std::nullopt) override;

    // The preferences key of a kind's last folder.
    static QString folderKey(const QString &kind) { return QStringLiteral("fileDialogFolder.") + kind; }
    // The kind of a file name: its compound extension when it has one we
    // write ("scriv.zip", "tolvi.zip"), else its last one in lower case;
    // empty without an extension.
    static QString kindOf(const QString &fileName);
    // The name of a format in a dialog's filter, e.g. "Word document (*.docx)".
    static QString filterOf(const QString &extension);

private:
    // The open dialog: the chosen file's path, nothing when cancelled.
    std::optional<QString> openDialog(const QStringList &allowed);
    QString startFolder(const QString &kind) const;
    void remember(const QString &kind, const QString &folder);

    data::PreferencesStore *m_prefs;
    QWidget *m_parent;
};

} // namespace tolvi::shell
