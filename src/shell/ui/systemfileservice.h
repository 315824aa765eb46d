#pragma once

#include "shell/fileservice.h"

class QWidget;

namespace tolvi::shell {

// The file dialogs of the desktop: QFileDialog, one file at a time, no type
// filter (the extension is checked after the choice so the writer learns why
// a file was refused). The save dialog opens in the Documents folder.
class SystemFileService : public FileService
{
public:
    explicit SystemFileService(QWidget *parent = nullptr) : m_parent(parent) {}

    QCoro::Task<std::optional<PickedFile>> pick(QStringList allowed) override;
    QCoro::Task<std::optional<QString>> pickSavePath(QString suggestedName) override;
    QCoro::Task<bool> share(QString suggestedName, QByteArray bytes) override;
    QCoro::Task<std::optional<QString>> pickScrivenerProject() override;
    QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title = std::nullopt) override;

private:
    QWidget *m_parent;
};

} // namespace tolvi::shell
