#pragma once

#include "scrivstorage.h"

#include <memory>

namespace tolvi::scriv {

class OpenFolder;
class OpenFolders;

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
// A few folders on the way to the files read last stay open between calls.
// Linux only.
class LocalScrivStorage final : public ScrivStorage
{
public:
    explicit LocalScrivStorage(QString root);
    ~LocalScrivStorage() override;

    const QString &root() const { return m_root; }

    std::optional<QByteArray> read(const QString &path) const override;
    std::optional<QByteArray> readPrefix(const QString &path, qsizetype maxBytes) const override;
    QByteArray readUnchanged(const QString &path, const ScrivFileStat &seen) const override;
    QStringList list() const override;
    ScrivListing listWithStats() const override;
    std::optional<ScrivFileStat> stat(const QString &path) const override;

private:
    QStringList listInto(QList<ScrivFileStat> *stats) const;
    // With `seen`, a file that is not that file, before or after the read,
    // throws ScrivFileChangedError.
    std::optional<QByteArray> readUpTo(const QString &path, qsizetype limit,
                                       const ScrivFileStat *seen = nullptr) const;
    std::shared_ptr<const OpenFolder> openParent(const QString &path, QByteArray *name) const;
    // The regular file at `path` opened for reading (O_NONBLOCK), or -1 when
    // there is none or a link is on the way; other errors throw.
    int openFile(const QString &path) const;

    QString m_root;
    std::unique_ptr<OpenFolders> m_folders;
};

} // namespace tolvi::scriv
