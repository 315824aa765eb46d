#include "localfsbackend.h"

#include "ids.h"
#include "objectstore.h"

#include "common/text/utf8.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::format {

namespace {

enum class Op { Read, Write, Check, Delete, List };

// Owns one file descriptor.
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
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

QString quoted(const QString &text)
{
    return u'\u201C' + text + u'\u201D';
}

QString systemCause(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One sentence: what failed on which file, why in the writer's terms, what to
// do, and the system's own text after it.
[[noreturn]] void fail(Op op, const QString &path, int error, const QString &because = {})
{
    QString what;
    switch (op) {
    case Op::Read:
        what = QStringLiteral("Could not read %1 from the project folder").arg(quoted(path));
        break;
    case Op::Write:
        what = QStringLiteral("Could not save %1 in the project folder").arg(quoted(path));
        break;
    case Op::Check:
        what = QStringLiteral("Could not look for %1 in the project folder").arg(quoted(path));
        break;
    case Op::Delete:
        what = QStringLiteral("Could not delete %1 from the project folder").arg(quoted(path));
        break;
    case Op::List:
        what = path.isEmpty() ? QStringLiteral("Could not list the files of the project folder")
                              : QStringLiteral("Could not list the files in %1 of the project folder")
                                    .arg(quoted(path));
        break;
    }
    QString reason = because;
    if (reason.isEmpty()) {
        switch (error) {
        case ENOSPC:
        case EDQUOT:
            reason = QStringLiteral(" because the disk is full; free some space and try again");
            break;
        case EACCES:
        case EPERM:
            reason = QStringLiteral(" because access was denied; check the permissions of the project folder "
                                    "and try again");
            break;
        case EROFS:
            reason = QStringLiteral(" because the disk is read-only; move the project to a writable disk");
            break;
        case EFBIG:
            reason = QStringLiteral(" because the file is larger than the disk or system allows");
            break;
        case EISDIR:
            reason = QStringLiteral(" because a folder of that name is in the way; rename or move that folder");
            break;
        case ENAMETOOLONG:
            reason = QStringLiteral(" because the path is too long for the disk; use shorter names");
            break;
        case EIO:
            reason = QStringLiteral(" because the disk reported an error; check the disk and try again");
            break;
        default:
            reason = QStringLiteral("; check the project folder and try again");
            break;
        }
    }
    throw StorageError(path, what + reason + QStringLiteral(" (") + systemCause(error) + QStringLiteral(")."), error);
}

[[noreturn]] void refuse(const QString &path, const QString &because)
{
    const QString shown = path.isEmpty() ? QStringLiteral("The empty path")
                                         : QStringLiteral("The path %1").arg(quoted(path));
    throw StoragePathError(path, shown + QStringLiteral(" was refused because ") + because
                                     + QStringLiteral("; give a path inside the project folder made of "
                                                      "names joined by \u201C/\u201D."));
}

[[noreturn]] void refuseLink(const QString &path, const QString &link)
{
    throw StoragePathError(
        path, QStringLiteral("The path %1 was refused because %2 is a symbolic link, which could lead outside "
                             "the project folder; replace the link with a real folder or file.")
                  .arg(quoted(path), quoted(link)));
}

bool hasDrivePrefix(const QString &path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).unicode() < 128 && path.at(0).isLetter();
}

// The segments of a path the system may use, or a refusal before any disk work.
QStringList checkedSegments(const QString &path)
{
    if (path.isEmpty())
        refuse(path, QStringLiteral("it names no file"));
    if (path.contains(QChar(u'\0')))
        refuse(path, QStringLiteral("it holds a null character"));
    if (path.startsWith(u'/'))
        refuse(path, QStringLiteral("it starts with \u201C/\u201D"));
    if (path.contains(u'\\'))
        refuse(path, QStringLiteral("it holds a backslash"));
    if (hasDrivePrefix(path))
        refuse(path, QStringLiteral("it starts with a drive letter"));
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty())
            refuse(path, QStringLiteral("it has an empty part"));
        if (segment == u"." || segment == u"..")
            refuse(path, QStringLiteral("it has a %1 part").arg(quoted(segment)));
    }
    return segments;
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

QString joined(const QStringList &segments, qsizetype count)
{
    return segments.first(count).join(u'/');
}

// Flushes a folder's entries, so that a rename or a deletion survives a crash.
// Some file systems cannot sync a folder and say so with EINVAL; nothing more
// can be done there.
bool syncFolder(int dir)
{
    return ::fsync(dir) == 0 || errno == EINVAL;
}

// Opens the root and then the first `count` segments as folders, never
// following a link below the root. Gives a closed Fd when a folder on the way
// is missing (or is a file) and `create` is false; with `create`, missing
// folders are made and a file in the way fails.
Fd openFolders(const QString &root, const QStringList &segments, qsizetype count, const QString &path, Op op,
               bool create)
{
    const QByteArray rootName = encoded(root);
    Fd dir(::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen() && errno == ENOENT && create) {
        if (!QDir().mkpath(root))
            fail(op, path, errno ? errno : EIO);
        dir = Fd(::open(rootName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir.isOpen()) {
        const int error = errno;
        if (!create && (error == ENOENT || error == ENOTDIR))
            return {};
        fail(op, path, error,
             error == ENOENT || error == ENOTDIR
                 ? QStringLiteral(" because the project folder %1 is missing or is not a folder").arg(quoted(root))
                 : QString());
    }
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray name = encoded(segments.at(i));
        for (int attempt = 0;; ++attempt) {
            Fd next(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.isOpen()) {
                dir = std::move(next);
                break;
            }
            const int error = errno;
            if (error == ENOENT) {
                if (!create)
                    return {};
                // Someone may create it at the same moment; EEXIST is fine.
                if (::mkdirat(dir.get(), name.constData(), 0777) != 0) {
                    if (errno != EEXIST)
                        fail(op, path, errno);
                } else if (!syncFolder(dir.get())) {
                    // A new folder's entry must reach the disk before the file
                    // inside it counts as written.
                    fail(op, path, errno);
                }
                if (attempt < 2)
                    continue;
                fail(op, path, ENOENT);
            }
            if (error == ELOOP || error == ENOTDIR) {
                struct stat st;
                if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    refuseLink(path, joined(segments, i + 1));
                if (!create)
                    return {};
                fail(op, path, ENOTDIR,
                     QStringLiteral(" because %1 is a file, not a folder; rename or move that file")
                         .arg(quoted(joined(segments, i + 1))));
            }
            fail(op, path, error);
        }
    }
    return dir;
}

// Gives -1 with errno set when the file cannot be stat'ed.
int statEntry(int dir, const QByteArray &name, struct stat *st)
{
    return ::fstatat(dir, name.constData(), st, AT_SYMLINK_NOFOLLOW);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void checkTarget(int dir, const QByteArray &name, const QString &path)
{
    struct stat st;
    if (statEntry(dir, name, &st) != 0)
        return;
    if (S_ISLNK(st.st_mode))
        refuseLink(path, path);
    if (S_ISDIR(st.st_mode))
        fail(Op::Write, path, EISDIR);
}

void walk(int dirFd, const QString &relative, QStringList &out, const QString &prefix,
          const QStringList &skipped = {})
{
    const int own = ::dup(dirFd);
    if (own < 0)
        fail(Op::List, prefix, errno);
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        const int error = errno;
        ::close(own);
        fail(Op::List, prefix, error);
    }
    struct Closer
    {
        DIR *d;
        ~Closer() { ::closedir(d); }
    } closer{dir};

    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                fail(Op::List, prefix, errno);
            break;
        }
        const char *raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // A name that is not UTF-8 decodes to some other name, which no
        // project path can reach; passed over like a link, so that one such
        // file cannot make every snapshot fail.
        if (!text::decodeUtf8Strict(QByteArrayView(raw, qsizetype(std::strlen(raw)))))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // deleted while we walk
                fail(Op::List, prefix, errno);
            }
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        const QString name = QFile::decodeName(raw);
        const QString path = relative.isEmpty() ? name : relative + u'/' + name;
        if (type == DT_REG) {
            if (!path.endsWith(temporaryFileSuffix))
                out.append(path);
        } else if (type == DT_DIR) {
            if (relative.isEmpty() && skipped.contains(name))
                continue;
            Fd sub(::openat(dirFd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.isOpen()) {
                if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                    continue; // deleted or swapped for a link while we walk
                fail(Op::List, prefix, errno);
            }
            walk(sub.get(), path, out, prefix);
        }
    }
}

// The bytes of an open file from its current position to its end.
QByteArray readWhole(int fd, qsizetype sizeHint, const QString &path)
{
    // Read straight into the result, one byte more than the file is said to
    // hold so that the end is seen in the same read; a file that grew in the
    // meantime is read on in doubling steps. (Through a 64 KB buffer on the
    // stack every read was copied once more, and a search's fresh threads
    // faulted that buffer's pages in.)
    QByteArray bytes(qMax(sizeHint, qsizetype(0)) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Op::Read, path, errno);
        }
        if (n == 0)
            break;
        filled += qsizetype(n);
        // Exactly the size the file was opened with, one byte more asked
        // for: it has ended (one that grew since gives that byte), so the
        // read that would only find its end is spared.
        if (filled == sizeHint)
            break;
    }
    bytes.truncate(filled);
    return bytes;
}

// Whether `name` is in exactly the form stagedWrite gives its temporary files:
// the target's name, ".", six hex digits, ".tolvi-tmp".
bool isTemporaryName(QByteArrayView name)
{
    const QByteArray suffix = encoded(temporaryFileSuffix.toString());
    const qsizetype stem = name.size() - suffix.size() - 7;
    if (stem < 1 || !name.endsWith(suffix) || name.at(stem) != '.')
        return false;
    for (qsizetype i = stem + 1; i < stem + 7; ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Removes, below the open folder, the temporary files older than `before`
// (microseconds); links are neither followed nor removed.
void removeTemporaries(int dirFd, const QString &relative, qint64 before, QStringList &removed)
{
    const int own = ::dup(dirFd);
    if (own < 0)
        fail(Op::Delete, relative, errno);
    DIR *dir = ::fdopendir(own);
    if (!dir) {
        const int error = errno;
        ::close(own);
        fail(Op::Delete, relative, error);
    }
    struct Closer
    {
        DIR *d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    bool any = false;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const char *raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        // Only folders and names of the temporary form need a closer look:
        // a project's history holds thousands of files.
        const bool candidate = isTemporaryName(QByteArrayView(raw, qsizetype(std::strlen(raw))));
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN && !candidate)
            continue;
        struct stat st;
        if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString name = QFile::decodeName(raw);
        const QString path = relative.isEmpty() ? name : relative + u'/' + name;
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dirFd, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.isOpen())
                removeTemporaries(sub.get(), path, before, removed);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !candidate)
            continue;
        const qint64 changed = qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
        if (changed >= before)
            continue; // a write that may still be under way
        if (::unlinkat(dirFd, raw, 0) == 0) {
            removed.append(path);
            any = true;
        }
    }
    if (any)
        syncFolder(dirFd);
}

// The temporary file of one atomic write, beside its target: removed on
// every way out but the rename over the target.
class StagedFile
{
public:
    StagedFile(const QString &root, const QString &path)
        : m_path(path)
    {
        const QStringList segments = checkedSegments(path);
        m_dir = openFolders(root, segments, segments.size() - 1, path, Op::Write, true);
        m_name = encoded(segments.last());
        checkTarget(m_dir.get(), m_name, path);
        m_temporary = m_name + '.' + newId(6).toLatin1() + encoded(temporaryFileSuffix.toString());
        m_file = Fd(::openat(m_dir.get(), m_temporary.constData(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!m_file.isOpen())
            fail(Op::Write, path, errno);
        m_created = true;
    }
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile()
    {
        m_file = Fd();
        if (m_created)
            ::unlinkat(m_dir.get(), m_temporary.constData(), 0);
    }

    void append(QByteArrayView bytes)
    {
        if (!writeAll(m_file.get(), QByteArray::fromRawData(bytes.data(), bytes.size())))
            fail(Op::Write, m_path, errno);
    }

    // Without the flush, a crash soon after the rename can leave an empty
    // file under the target's name on file systems that delay allocation.
    void close()
    {
        if (::fsync(m_file.get()) != 0)
            fail(Op::Write, m_path, errno);
        if (::close(m_file.release()) != 0)
            fail(Op::Write, m_path, errno);
    }

    // Read through a fresh descriptor, as any later reader would.
    std::optional<QByteArray> readBack(qsizetype sizeHint) const
    {
        Fd back(::openat(m_dir.get(), m_temporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (back.isOpen())
            return readWhole(back.get(), sizeHint, m_path);
        if (errno != ENOENT)
            fail(Op::Write, m_path, errno);
        return std::nullopt;
    }

    void renameOverTarget()
    {
        if (::renameat(m_dir.get(), m_temporary.constData(), m_dir.get(), m_name.constData()) != 0)
            fail(Op::Write, m_path, errno);
        m_created = false;
        // The rename lives in the folder; until the folder is flushed, a
        // crash can bring back the old file (or none).
        if (!syncFolder(m_dir.get()))
            fail(Op::Write, m_path, errno);
    }

private:
    QString m_path;
    Fd m_dir;
    QByteArray m_name;
    QByteArray m_temporary;
    Fd m_file;
    bool m_created = false;
};

// The atomic write. With a check, the temporary file is read back and judged
// before the rename, so a refused file never replaces the target.
using Source = std::function<qsizetype(char *buffer, qsizetype capacity)>;

void stagedWrite(const QString &root, const QString &path, const QByteArray &bytes,
                 const StorageBackend::WriteCheck *check, const Source *source = nullptr)
{
    StagedFile file(root, path);
    if (source) {
        // Piece by piece, so that a large file never sits in memory whole.
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        for (;;) {
            const qsizetype n = (*source)(buffer.data(), buffer.size());
            if (n <= 0)
                break;
            file.append(QByteArrayView(buffer.constData(), n));
        }
    } else {
        file.append(bytes);
    }
    file.close();
    if (check)
        (*check)(file.readBack(bytes.size()));
    file.renameOverTarget();
}

// The atomic write fed a piece at a time.
class LocalPieceWrite final : public PieceWrite
{
public:
    LocalPieceWrite(const QString &root, const QString &path) : m_file(root, path) {}

    void append(QByteArrayView bytes) override { m_file.append(bytes); }
    void finish() override
    {
        m_file.close();
        m_file.renameOverTarget();
    }

private:
    StagedFile m_file;
};

} // namespace

LocalFsBackend::LocalFsBackend(QString root)
    : m_root(std::move(root))
{
}

QString LocalFsBackend::absolutePath(const QString &path) const
{
    const QStringList segments = checkedSegments(path);
    return m_root + QDir::separator() + segments.join(QDir::separator());
}

namespace {

// The regular file at `path` opened for reading, with its size; a closed Fd
// where there is no such file (missing, a folder, a pipe).
Fd openRegularIn(const Fd &dir, const QString &name, const QString &path, qint64 *size);

Fd openRegular(const QString &root, const QString &path, qint64 *size)
{
    const QStringList segments = checkedSegments(path);
    const Fd dir = openFolders(root, segments, segments.size() - 1, path, Op::Read, false);
    return openRegularIn(dir, segments.last(), path, size);
}

// The regular file `name` in the open folder `dir` (closed when the folder is
// missing), as openRegular() gives it.
Fd openRegularIn(const Fd &dir, const QString &fileName, const QString &path, qint64 *size)
{
    if (!dir.isOpen())
        return Fd();
    const QByteArray name = encoded(fileName);
    // O_NONBLOCK so that a named pipe put here cannot hang the read.
    Fd file(::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        const int error = errno;
        if (error == ENOENT || error == ENXIO)
            return Fd();
        if (error == ELOOP)
            refuseLink(path, path);
        fail(Op::Read, path, error);
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        fail(Op::Read, path, errno);
    if (!S_ISREG(st.st_mode))
        return Fd();
    *size = qint64(st.st_size);
    return file;
}

} // namespace

std::optional<QByteArray> LocalFsBackend::read(const QString &path) const
{
    qint64 size = 0;
    const Fd file = openRegular(m_root, path, &size);
    if (!file.isOpen())
        return std::nullopt;
    return readWhole(file.get(), qsizetype(size), path);
}

namespace {

// Calls `each` with every path, its file opened by openRegularIn() (closed
// when there is no such file) and its size; the folder last opened is kept,
// as callers name the files of one folder together.
void forEachOpened(const QString &root, const QStringList &paths,
                   const std::function<void(const QString &path, const Fd &file, qint64 size)> &each)
{
    QStringList openSegments;
    Fd dir;
    bool opened = false;
    for (const QString &path : paths) {
        QStringList segments = checkedSegments(path);
        const QString fileName = segments.takeLast();
        if (!opened || segments != openSegments) {
            dir = openFolders(root, segments, segments.size(), path, Op::Read, false);
            openSegments = segments;
            opened = true;
        }
        qint64 size = 0;
        const Fd file = openRegularIn(dir, fileName, path, &size);
        each(path, file, size);
    }
}

// The hash of an open file, read in 64 KB pieces. A file no longer than the
// size it was opened with takes one read and the read that finds its end.
QString hashOf(const Fd &file, const QString &path)
{
    Sha256 hash;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Op::Read, path, errno);
        }
        if (n == 0)
            break;
        hash.add(buffer, qsizetype(n));
    }
    return hash.hex();
}

} // namespace

QList<std::optional<QByteArray>> LocalFsBackend::readMany(const QStringList &paths) const
{
    QList<std::optional<QByteArray>> out;
    out.reserve(paths.size());
    forEachOpened(m_root, paths, [&](const QString &path, const Fd &file, qint64 size) {
        if (file.isOpen())
            out.append(readWhole(file.get(), qsizetype(size), path));
        else
            out.append(std::nullopt);
    });
    return out;
}

std::optional<QString> LocalFsBackend::sha256(const QString &path) const
{
    qint64 size = 0;
    const Fd file = openRegular(m_root, path, &size);
    if (!file.isOpen())
        return std::nullopt;
    return hashOf(file, path);
}

QList<std::optional<QString>> LocalFsBackend::sha256Many(const QStringList &paths) const
{
    QList<std::optional<QString>> out;
    out.reserve(paths.size());
    forEachOpened(m_root, paths, [&](const QString &path, const Fd &file, qint64) {
        if (file.isOpen())
            out.append(hashOf(file, path));
        else
            out.append(std::nullopt);
    });
    return out;
}

std::optional<qint64> LocalFsBackend::fileSize(const QString &path) const
{
    qint64 size = 0;
    const Fd file = openRegular(m_root, path, &size);
    if (!file.isOpen())
        return std::nullopt;
    return size;
}

void LocalFsBackend::write(const QString &path, const QByteArray &bytes)
{
    stagedWrite(m_root, path, bytes, nullptr);
}

void LocalFsBackend::writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check)
{
    stagedWrite(m_root, path, bytes, &check);
}

void LocalFsBackend::writeFrom(const QString &path, const std::function<qsizetype(char *, qsizetype)> &source)
{
    stagedWrite(m_root, path, QByteArray(), nullptr, &source);
}

std::unique_ptr<PieceWrite> LocalFsBackend::writeInPieces(const QString &path)
{
    return std::make_unique<LocalPieceWrite>(m_root, path);
}

void LocalFsBackend::writeUnsynced(const QString &path, const QByteArray &bytes)
{
    // Overwritten in place and cut to length, never truncated to nothing
    // first: a new inode per write, or ext4's flush on close after a
    // truncation to zero, would cost as much as the write it notes. Cut only
    // when it was longer: ext4 truncates blocks even for a cut to the same
    // length.
    const QStringList segments = checkedSegments(path);
    const Fd dir = openFolders(m_root, segments, segments.size() - 1, path, Op::Write, true);
    const QByteArray name = encoded(segments.last());
    checkTarget(dir.get(), name, path);
    Fd file(::openat(dir.get(), name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
        if (errno == ELOOP)
            refuseLink(path, path);
        fail(Op::Write, path, errno);
    }
    struct stat before;
    if (::fstat(file.get(), &before) != 0 || !writeAll(file.get(), bytes)
        || (before.st_size > off_t(bytes.size()) && ::ftruncate(file.get(), off_t(bytes.size())) != 0))
        fail(Op::Write, path, errno);
    if (::close(file.release()) != 0)
        fail(Op::Write, path, errno);
}

void LocalFsBackend::removeUnsynced(const QString &path)
{
    const QStringList segments = checkedSegments(path);
    const Fd dir = openFolders(m_root, segments, segments.size() - 1, path, Op::Delete, false);
    if (!dir.isOpen())
        return;
    const QByteArray name = encoded(segments.last());
    struct stat st;
    if (statEntry(dir.get(), name, &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
        return;
    if (::unlinkat(dir.get(), name.constData(), 0) != 0 && errno != ENOENT)
        fail(Op::Delete, path, errno);
}

QStringList LocalFsBackend::listExcept(const QStringList &skippedFolders) const
{
    const Fd dir = openFolders(m_root, {}, 0, QString(), Op::List, false);
    QStringList paths;
    if (!dir.isOpen())
        return paths;
    walk(dir.get(), QString(), paths, QString(), skippedFolders);
    std::sort(paths.begin(), paths.end());
    return paths;
}

QStringList LocalFsBackend::removeStaleTemporaries(qint64 beforeMicros)
{
    const Fd dir = openFolders(m_root, {}, 0, QString(), Op::Delete, false);
    QStringList removed;
    if (dir.isOpen())
        removeTemporaries(dir.get(), QString(), beforeMicros, removed);
    std::sort(removed.begin(), removed.end());
    return removed;
}

void LocalFsBackend::writeInPlace(const QString &path, const QByteArray &bytes)
{
    const QStringList segments = checkedSegments(path);
    const Fd dir = openFolders(m_root, segments, segments.size() - 1, path, Op::Write, true);
    const QByteArray name = encoded(segments.last());
    checkTarget(dir.get(), name, path);
    Fd file(::openat(dir.get(), name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
        if (errno == ELOOP)
            refuseLink(path, path);
        fail(Op::Write, path, errno);
    }
    if (!writeAll(file.get(), bytes))
        fail(Op::Write, path, errno);
    if (::close(file.release()) != 0)
        fail(Op::Write, path, errno);
}

bool LocalFsBackend::exists(const QString &path) const
{
    const QStringList segments = checkedSegments(path);
    const Fd dir = openFolders(m_root, segments, segments.size() - 1, path, Op::Check, false);
    if (!dir.isOpen())
        return false;
    struct stat st;
    if (statEntry(dir.get(), encoded(segments.last()), &st) != 0) {
        if (errno == ENOENT)
            return false;
        fail(Op::Check, path, errno);
    }
    if (S_ISLNK(st.st_mode))
        refuseLink(path, path);
    return S_ISREG(st.st_mode);
}

void LocalFsBackend::remove(const QString &path)
{
    const QStringList segments = checkedSegments(path);
    const Fd dir = openFolders(m_root, segments, segments.size() - 1, path, Op::Delete, false);
    if (!dir.isOpen())
        return;
    const QByteArray name = encoded(segments.last());
    struct stat st;
    if (statEntry(dir.get(), name, &st) != 0) {
        if (errno == ENOENT)
            return;
        fail(Op::Delete, path, errno);
    }
    if (S_ISLNK(st.st_mode))
        refuseLink(path, path);
    if (S_ISDIR(st.st_mode))
        return;
    if (::unlinkat(dir.get(), name.constData(), 0) != 0) {
        if (errno == ENOENT)
            return;
        fail(Op::Delete, path, errno);
    }
    if (!syncFolder(dir.get()))
        fail(Op::Delete, path, errno);
}

QStringList LocalFsBackend::list(const QString &prefix) const
{
    QString folder = prefix;
    if (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    QStringList segments;
    if (!folder.isEmpty())
        segments = checkedSegments(folder);
    const Fd dir = openFolders(m_root, segments, segments.size(), folder, Op::List, false);
    QStringList paths;
    if (!dir.isOpen())
        return paths;
    walk(dir.get(), folder, paths, folder);
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace tolvi::format
