#include "scriv/scrivimporter.h"

#include "openfolders_p.h"

#include "format/objectstore.h"
#include "format/snapshotstore.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::scriv {

FreshFolderBackend::FreshFolderBackend(QString root)
    : LocalFsBackend(root), m_folders(std::make_unique<OpenFolders>(root))
{
}

FreshFolderBackend::~FreshFolderBackend() = default;

std::shared_ptr<const OpenFolder> FreshFolderBackend::parentOf(const QString &path, QByteArray *name) const
{
    // The same checks of the path's form as every operation; they throw.
    absolutePath(path);
    const qsizetype slash = path.lastIndexOf(u'/');
    *name = QFile::encodeName(path.mid(slash + 1));
    // Only folders that exist are opened; making one, or telling what is
    // wrong with one, is left to the local backend's own walk.
    int error = 0;
    return m_folders->get(slash < 0 ? QString() : path.left(slash), &error);
}

bool FreshFolderBackend::writeThroughOpenFolder(const QString &path, const QByteArray &bytes) const
{
    QByteArray name;
    const std::shared_ptr<const OpenFolder> dir = parentOf(path, &name);
    if (!dir)
        return false;
    const int fd = ::openat(dir->fd(), name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= n;
    }
    return ::close(fd) == 0 && left == 0;
}

int FreshFolderBackend::openThroughOpenFolder(const QString &path, qint64 *size) const
{
    QByteArray name;
    const std::shared_ptr<const OpenFolder> dir = parentOf(path, &name);
    if (!dir)
        return -1;
    const int fd = ::openat(dir->fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = qint64(st.st_size);
    return fd;
}

namespace {

struct Closer
{
    int fd;
    ~Closer() { ::close(fd); }
};

// Reads the open file of `size` bytes in pieces, handing each on, to its
// end or its size, whichever comes first: nothing else writes the folder, so
// no read for the end is needed after the size. False on an error of the
// read.
template<typename Take>
bool readPieces(int fd, qint64 size, Take take)
{
    char buffer[65536];
    for (qint64 got = 0; got < size;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        take(buffer, qsizetype(n));
        got += n;
    }
    return true;
}

} // namespace

std::optional<QByteArray> FreshFolderBackend::read(const QString &path) const
{
    // Anything out of the ordinary (no such file, a link, a folder, an error)
    // is the local backend's to answer, with its own words.
    qint64 size = 0;
    const int fd = openThroughOpenFolder(path, &size);
    if (fd < 0)
        return LocalFsBackend::read(path);
    const Closer closer{fd};
    QByteArray bytes;
    bytes.reserve(qsizetype(size));
    if (!readPieces(fd, size, [&](const char *data, qsizetype n) { bytes.append(data, n); }))
        return LocalFsBackend::read(path);
    return bytes;
}

std::optional<QString> FreshFolderBackend::sha256(const QString &path) const
{
    // Read back from the disk in pieces, as the local backend does, through
    // the folder already open.
    qint64 size = 0;
    const int fd = openThroughOpenFolder(path, &size);
    if (fd < 0)
        return LocalFsBackend::sha256(path);
    const Closer closer{fd};
    format::Sha256 hash;
    if (!readPieces(fd, size, [&](const char *data, qsizetype n) { hash.add(data, n); }))
        return LocalFsBackend::sha256(path);
    return hash.hex();
}

void FreshFolderBackend::write(const QString &path, const QByteArray &bytes)
{
    m_hashes.remove(path);
    if (!writeThroughOpenFolder(path, bytes))
        writeInPlace(path, bytes);
    if (!format::SnapshotStore::isTracked(path))
        return;
    const QString hash = format::sha256Hex(bytes);
    if (!m_blobs.contains(hash)) {
        write(format::ObjectStore::pathOf(hash), bytes);
        m_blobs.insert(hash);
    }
    m_hashes.insert(path, hash);
}

void FreshFolderBackend::writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check)
{
    m_hashes.remove(path);
    LocalFsBackend::writeChecked(path, bytes, check);
}

void FreshFolderBackend::writeUnsynced(const QString &path, const QByteArray &bytes)
{
    m_hashes.remove(path);
    LocalFsBackend::writeUnsynced(path, bytes);
}

void FreshFolderBackend::writeFrom(const QString &path,
                                   const std::function<qsizetype(char *buffer, qsizetype capacity)> &source)
{
    m_hashes.remove(path);
    LocalFsBackend::writeFrom(path, source);
}

std::unique_ptr<format::PieceWrite> FreshFolderBackend::writeInPieces(const QString &path)
{
    m_hashes.remove(path);
    return LocalFsBackend::writeInPieces(path);
}

void FreshFolderBackend::remove(const QString &path)
{
    m_hashes.remove(path);
    LocalFsBackend::remove(path);
}

void FreshFolderBackend::removeUnsynced(const QString &path)
{
    m_hashes.remove(path);
    LocalFsBackend::removeUnsynced(path);
}

QMap<QString, QString> FreshFolderBackend::settledHashes(const QStringList &tracked)
{
    QMap<QString, QString> current;
    QSet<QString> held;
    for (const QString &path : tracked) {
        QString hash = m_hashes.value(path);
        if (hash.isEmpty()) {
            const std::optional<QByteArray> bytes = read(path);
            if (!bytes)
                continue;
            hash = format::sha256Hex(*bytes);
            if (!m_blobs.contains(hash)) {
                write(format::ObjectStore::pathOf(hash), *bytes);
                m_blobs.insert(hash);
            }
        }
        held.insert(hash);
        current.insert(path, hash);
    }
    for (const QString &hash : std::as_const(m_blobs))
        if (!held.contains(hash))
            remove(format::ObjectStore::pathOf(hash));
    m_blobs = held;
    return current;
}

} // namespace tolvi::scriv
