/*
 * Turns a folder path into a shared open descriptor by recursion: a folder not yet held is opened
 * relative to its parent, which is looked up or opened first, up to the root.
 */
#include "openfolders_p.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tolvi::scriv {

OpenFolder::~OpenFolder() { ::close(m_fd); }

std::shared_ptr<const OpenFolder> OpenFolders::get(const QString &folder, int *error) const
{
    const std::lock_guard<std::mutex> locked(m_lock);
    // The recursion runs in open() under this one lock; calling get() again would lock a
    // non-recursive mutex twice.
    return open(folder, error);
}

std::shared_ptr<const OpenFolder> OpenFolders::open(const QString &folder, int *error) const
{
    if (const auto found = m_open.constFind(folder); found != m_open.cend())
        return *found;
    int fd = -1;
    if (folder.isEmpty()) {
        fd = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // For "a/b" the parent is "a" and the name "b"; for "a" lastIndexOf gives -1, so the
        // parent is the root.
        const qsizetype slash = folder.lastIndexOf(u'/');
        const std::shared_ptr<const OpenFolder> parent = open(slash < 0 ? QString() : folder.left(slash), error);
        if (!parent)
            return nullptr;
        fd = ::openat(parent->fd(), QFile::encodeName(folder.mid(slash + 1)).constData(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    // Clearing closes just the folders that no caller still shares.
    if (m_open.size() >= maxOpen)
        m_open.clear();
    auto opened = std::make_shared<const OpenFolder>(fd);
    m_open.insert(folder, opened);
    return opened;
}

} // namespace tolvi::scriv
