#include "localscrivstorage.h"

#include "openfolders_p.h"
#include "zipscrivstorage.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "common/errors.h"
#include "common/text/utf8.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::scriv {

namespace {

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

[[noreturn]] void fail(const QString &path, int error)
{
    const QString what = path.isEmpty()
        ? QStringLiteral("Tolvi couldn\u2019t list the files of the Scrivener project")
        : QStringLiteral("Tolvi couldn\u2019t read \u201C%1\u201D in the Scrivener project").arg(path);
    throw UserError(what + QStringLiteral("; check that the folder can be read and try again (")
                    + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(")."));
}

// The segments of a package path, or nothing when it could only lead outside
// the package. The empty path is the root (no segments).
std::optional<QStringList> segmentsOf(const QString &path)
{
    if (path.isEmpty())
        return QStringList();
    if (path.startsWith(u'/') || path.contains(QChar(u'\0')))
        return std::nullopt;
    const QStringList segments = path.split(u'/');
    for (const QString &s : segments) {
        if (s.isEmpty() || s == u"." || s == u"..")
            return std::nullopt;
    }
    return segments;
}

qint64 modifiedNs(const struct stat &st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

ScrivFileStat statOf(const struct stat &st)
{
    // In UTC: the same instant as local time, without a time zone look-up
    // for each of a large package's files.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return ScrivFileStat{qint64(st.st_size), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), quint64(st.st_ino),
                         modifiedNs(st)};
}

// Whether the file is still the one `seen` describes.
bool isAsSeen(const struct stat &st, const ScrivFileStat &seen)
{
    return qint64(st.st_size) == seen.size && quint64(st.st_ino) == seen.inode && modifiedNs(st) == seen.modifiedNs;
}

// Every regular file below the open folder into `out`; with `stats`, each
// file's stat too, taken by name from the folder while it is open (the walk
// holds the folder already, so this costs one call per file and no walk).
// The entries are read straight from the folder's descriptor: a package of
// 200,000 items has as many folders, and a directory stream would cost a
// duplicate descriptor and its checks for each.
void walk(int dirFd, const QString &relative, QStringList &out, QList<ScrivFileStat> *stats)
{
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(dirFd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(relative, errno);
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *raw = entry->d_name;
            if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
                continue;
            // No package path can name a file whose name does not decode: a
            // read of the lossy name would find nothing.
            const std::optional<QString> name =
                text::decodeUtf8Strict(QByteArrayView(raw, qsizetype(std::strlen(raw))));
            if (!name)
                continue;
            unsigned char type = entry->d_type;
            struct stat st;
            bool statted = false;
            if (type == DT_UNKNOWN || (type == DT_REG && stats)) {
                if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone while we walk
                statted = true;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            const QString path = relative.isEmpty() ? *name : relative + u'/' + *name;
            if (type == DT_REG) {
                out.append(path);
                if (stats)
                    stats->append(statted ? statOf(st) : ScrivFileStat{-1, {}, 0, 0});
            } else if (type == DT_DIR) {
                Fd sub(::openat(dirFd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub.isOpen()) {
                    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                        continue;
                    fail(path, errno);
                }
                walk(sub.get(), path, out, stats);
            }
        }
    }
}

} // namespace

LocalScrivStorage::LocalScrivStorage(QString root) : m_root(root), m_folders(std::make_unique<OpenFolders>(root)) {}

LocalScrivStorage::~LocalScrivStorage() = default;

// The folder holding the last segment, walked from the root without following
// a link below it; none when a folder on the way is missing, a file or a
// link. `name` gets the last segment's encoded name.
std::shared_ptr<const OpenFolder> LocalScrivStorage::openParent(const QString &path, QByteArray *name) const
{
    const std::optional<QStringList> segments = segmentsOf(path);
    if (!segments || segments->isEmpty())
        return nullptr;
    *name = QFile::encodeName(segments->last());
    // An import reads every item's few files one after another; the folders
    // on the way stay open for the next.
    int error = 0;
    std::shared_ptr<const OpenFolder> dir =
        m_folders->get(QStringList(segments->first(segments->size() - 1)).join(u'/'), &error);
    if (!dir && error != ENOENT && error != ENOTDIR && error != ELOOP)
        fail(path, error);
    return dir;
}

QStringList LocalScrivStorage::list() const
{
    return listInto(nullptr);
}

ScrivListing LocalScrivStorage::listWithStats() const
{
    ScrivListing listing;
    listing.paths = listInto(&listing.stats);
    return listing;
}

QStringList LocalScrivStorage::listInto(QList<ScrivFileStat> *stats) const
{
    QStringList out;
    Fd dir(::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return out;
        fail({}, errno);
    }
    walk(dir.get(), {}, out, stats);
    if (!stats) {
        sortPackagePaths(out);
        return out;
    }
    sortPackagePaths(out, *stats);
    return out;
}

std::optional<QByteArray> LocalScrivStorage::read(const QString &path) const
{
    return readUpTo(path, std::numeric_limits<qsizetype>::max());
}

std::optional<QByteArray> LocalScrivStorage::readPrefix(const QString &path, qsizetype maxBytes) const
{
    return readUpTo(path, maxBytes);
}

namespace {

ScrivArchiveError tooLarge(const QString &root, const QString &path)
{
    return ScrivArchiveError(path, QStringLiteral("%1 holds a file of more than %2 MB (%3), more than Tolvi imports. "
                                                  "Remove or split it in desktop Scrivener, then import again.")
                                       .arg(QFileInfo(root).fileName())
                                       .arg(maxItemFileBytes / (1024 * 1024))
                                       .arg(path));
}

} // namespace

QByteArray LocalScrivStorage::readUnchanged(const QString &path, const ScrivFileStat &seen) const
{
    std::optional<QByteArray> bytes = readUpTo(path, std::numeric_limits<qsizetype>::max(), &seen);
    if (!bytes)
        throw ScrivFileChangedError(path);
    return *std::move(bytes);
}

namespace {

// Whether the kernel has openat2(); a sandbox may refuse it too.
std::atomic<bool> resolveBeneathWorks{true};

} // namespace

int LocalScrivStorage::openFile(const QString &path) const
{
    // One call from the root where the kernel can refuse every link on the
    // way (openat2 with RESOLVE_NO_SYMLINKS): a package of 200,000 items has
    // a folder for each, which would otherwise be opened to reach its files.
    if (resolveBeneathWorks.load(std::memory_order_relaxed)) {
        const std::optional<QStringList> segments = segmentsOf(path);
        if (!segments || segments->isEmpty())
            return -1;
        int error = 0;
        const std::shared_ptr<const OpenFolder> root = m_folders->get(QString(), &error);
        if (!root) {
            if (error == ENOENT || error == ENOTDIR)
                return -1;
            fail(path, error);
        }
        const QByteArray relative = QFile::encodeName(path);
        // Looked at before it is opened: opening a device can have effects
        // of its own, and a pipe would block. This look may pass through a
        // link; the open below refuses one, so a link still reads as absent.
        struct stat st;
        if (::fstatat(root->fd(), relative.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                return -1;
            fail(path, errno);
        }
        if (!S_ISREG(st.st_mode))
            return -1;
        open_how how{};
        how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const int fd = int(::syscall(SYS_openat2, root->fd(), relative.constData(), &how, sizeof how));
        if (fd >= 0)
            return fd;
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO || errno == EXDEV)
            return -1;
        if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)
            fail(path, errno);
        resolveBeneathWorks.store(false, std::memory_order_relaxed);
    }
    QByteArray name;
    const std::shared_ptr<const OpenFolder> dir = openParent(path, &name);
    if (!dir)
        return -1;
    struct stat st;
    if (::fstatat(dir->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return -1;
        fail(path, errno);
    }
    if (!S_ISREG(st.st_mode))
        return -1;
    const int fd = ::openat(dir->fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO)
            return -1;
        fail(path, errno);
    }
    return fd;
}

std::optional<QByteArray> LocalScrivStorage::readUpTo(const QString &path, qsizetype limit,
                                                     const ScrivFileStat *seen) const
{
    Fd file(openFile(path));
    if (!file.isOpen())
        return std::nullopt;
    // O_NONBLOCK and a second look: the entry may be swapped between the two.
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        fail(path, errno);
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    if (seen && !isAsSeen(st, *seen))
        throw ScrivFileChangedError(path);
    // A prefix read looks at no more than it asks for; a whole read of a file
    // past the cap, or one that grows past it while it is read, is refused.
    const bool whole = limit > maxItemFileBytes;
    if (whole && st.st_size > maxItemFileBytes)
        throw tooLarge(m_root, path);
    // A file checked against `seen` is read to its seen size and no further:
    // the second look below tells whether it held more.
    if (seen)
        limit = std::min<qsizetype>(limit, qsizetype(seen->size));
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min<qint64>(st.st_size, limit)));
    char buffer[65536];
    while (bytes.size() < limit) {
        if (whole && bytes.size() > maxItemFileBytes)
            throw tooLarge(m_root, path);
        const ssize_t n = ::read(file.get(), buffer, size_t(std::min<qsizetype>(sizeof buffer, limit - bytes.size())));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    // Written to while it was read: what we have may be half of each.
    if (seen && (::fstat(file.get(), &st) != 0 || !isAsSeen(st, *seen) || bytes.size() != st.st_size))
        throw ScrivFileChangedError(path);
    return bytes;
}

std::optional<ScrivFileStat> LocalScrivStorage::stat(const QString &path) const
{
    QByteArray name;
    const std::shared_ptr<const OpenFolder> dir = openParent(path, &name);
    if (!dir)
        return std::nullopt;
    struct stat st;
    if (::fstatat(dir->fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        fail(path, errno);
    }
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return statOf(st);
}

} // namespace tolvi::scriv
