#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace tolvi::scriv {

// One open folder, shared by the calls that use it; closed with the last.
class OpenFolder
{
public:
    explicit OpenFolder(int fd) : m_fd(fd) {}
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    ~OpenFolder();
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The folders below one root that a run of calls reads or writes in, kept
// open between the calls: reading or writing thousands of files in a few
// folders then needs no walk from the root for each. Each folder is opened
// from its parent with O_NOFOLLOW, so none is reached through a link below
// the root (the root itself may be one). A bounded number stay open.
class OpenFolders
{
public:
    explicit OpenFolders(QString root) : m_root(std::move(root)) {}

    // The folder at `folder` ("" the root, else segments joined by "/"
    // that the caller has checked), or none when it or one on the way is
    // missing, not a folder or a link below the root, or cannot be opened;
    // `error` then gets the errno of the open that failed.
    std::shared_ptr<const OpenFolder> get(const QString &folder, int *error) const;

private:
    std::shared_ptr<const OpenFolder> open(const QString &folder, int *error) const;

    static constexpr qsizetype maxOpen = 32;

    QString m_root;
    mutable std::mutex m_lock;
    mutable QHash<QString, std::shared_ptr<const OpenFolder>> m_open;
};

} // namespace tolvi::scriv
