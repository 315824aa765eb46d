#pragma once

#include "scrivstorage.h"

namespace tolvi::scriv {

// A package folder on the local disk.
//
// Only what lies inside the folder is reached: a path with an empty, "." or
// ".." segment, a leading "/" or a NUL names nothing; folders are walked with
// openat() and O_NOFOLLOW, so a path is absent when any segment below the
// root is a symbolic link; and only regular files are read, so a device, a
// named pipe or a socket reads and stats as absent without being opened.
// list() passes over links, non-regular files and names that are not valid
// UTF-8 (no package path could name them). The root itself may be a link.
// A missing root lists as empty. Other errors of the file system (no
// permission) throw UserError naming the file. A whole read of a file larger
// than `maxItemFileBytes` throws ScrivArchiveError before it reads a byte.
// Linux only.
class LocalScrivStorage final : public ScrivStorage
{
public:
    explicit LocalScrivStorage(QString root);

    const QString &root() const { return m_root; }

    std::optional<QByteArray> read(const QString &path) const override;
    std::optional<QByteArray> readPrefix(const QString &path, qsizetype maxBytes) const override;
    QStringList list() const override;
    std::optional<ScrivFileStat> stat(const QString &path) const override;

private:
    std::optional<QByteArray> readUpTo(const QString &path, qsizetype limit) const;

    QString m_root;
};

} // namespace tolvi::scriv
