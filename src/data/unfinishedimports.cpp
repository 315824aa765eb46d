/*
 * Lets a later start tell a crashed import from a running one and clear away what it left. The
 * mark file stays on disk after a crash, while the lock on it ends with the process, so a mark
 * that can be locked belongs to no running import. The constructor creates and locks the mark, the
 * import then fills the folder, and finish() removes the mark. removeUnfinishedImports() scans the
 * projects root for marks and hidden folders that nobody holds. Directories are synced after
 * changes so that this order also survives a power loss.
 */
#include "unfinishedimports.h"

#include "common/errors.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::data {

namespace {

// The error code is a parameter so that a caller can save errno before its clean-up calls change
// it.
UserError markFailed(const QString &folder, int error)
{
    return UserError(QStringLiteral("Tolvi couldn\u2019t prepare the folder %1 for the import (%2). Check that the "
                                    "projects folder is writable, then try again.")
                         .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

// Syncing a file does not make its name durable; the directory that holds the entry has to be
// synced as well.
bool syncFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QByteArray markOf(const QString &folder)
{
    return QFile::encodeName(folder + u'/' + UnfinishedImportMark::relativePath.toString());
}

// lstat does not follow a link in the last component, so a link to a folder gives false.
bool isRealFolder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Must stay in step with the name built in the constructor: lower-case hex in groups of
// 8-4-4-4-12. The anchors match the whole name, and \z refuses even a trailing newline.
bool UnfinishedImportMark::isMakingName(QStringView name)
{
    static const QRegularExpression form(
        QStringLiteral("\\A\\.import-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return form.match(name).hasMatch();
}

UnfinishedImportMark::UnfinishedImportMark(const ProjectRepository &projects, const QString &title)
{
    if (!QDir().mkpath(projects.root()))
        throw markFailed(projects.root(), errno);
    const QString making =
        projects.root() + QStringLiteral("/.import-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray native = QFile::encodeName(making);
    // mkdir fails on an existing entry, so past this point the folder is known to be new and the
    // clean-up below can delete it whole.
    if (::mkdir(native.constData(), 0777) != 0)
        throw markFailed(making, errno);
    m_folder = making;
    try {
        m_folderFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The folder has no mark yet, so this lock is what tells a scan in another window that it
        // is in use. It belongs to the open descriptor, not the path, and so survives the move.
        if (m_folderFd < 0 || ::flock(m_folderFd, LOCK_EX) != 0)
            throw markFailed(making, errno);
        mark();
        // m_folder changes only when the move succeeds; if it throws, the clean-up still finds the
        // hidden name.
        m_folder = projects.moveToFreeFolder(making, title);
        if (!syncFolder(QFile::encodeName(projects.root())))
            throw markFailed(m_folder, errno);
    } catch (...) {
        // The destructor does not run when a constructor throws, so everything is undone here. The
        // folder is deleted first, while the locks are still held.
        QDir(m_folder).removeRecursively();
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_folderFd >= 0)
            ::close(m_folderFd);
        throw;
    }
}

// Takes no folder lock, so m_folderFd stays -1. On failure the given folder is left in place.
UnfinishedImportMark::UnfinishedImportMark(QString folder) : m_folder(std::move(folder)) { mark(); }

void UnfinishedImportMark::mark()
{
    const QByteArray tolvi = QFile::encodeName(m_folder + QStringLiteral("/.tolvi"));
    // A ".tolvi" folder that is already there is fine.
    if (::mkdir(tolvi.constData(), 0755) != 0 && errno != EEXIST)
        throw markFailed(m_folder, errno);
    const QByteArray mark = markOf(m_folder);
    // O_EXCL turns an existing mark into an error, so two imports cannot claim the same folder.
    m_fd = ::open(mark.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw markFailed(m_folder, errno);
    static constexpr char line[] = "An import into this folder has not finished.\n";
    // The steps run in order and stop at the first failure: lock, write, then sync the file,
    // ".tolvi" and the project folder, from the inside out. The text is for human readers; the
    // scan looks only at the file type and the lock.
    if (::flock(m_fd, LOCK_EX) != 0 || ::write(m_fd, line, sizeof line - 1) != ssize_t(sizeof line - 1)
        || ::fsync(m_fd) != 0 || !syncFolder(tolvi) || !syncFolder(QFile::encodeName(m_folder))) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw markFailed(m_folder, error);
    }
}

// Closing releases the locks but leaves the mark on disk, so an import dropped without finish()
// counts as unfinished at the next scan.
UnfinishedImportMark::~UnfinishedImportMark()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

void UnfinishedImportMark::finish()
{
    const QByteArray mark = markOf(m_folder);
    // Without the sync a power loss could bring the mark back, and the next start would delete a
    // complete project.
    if (::unlink(mark.constData()) != 0 || !syncFolder(QFile::encodeName(m_folder + QStringLiteral("/.tolvi"))))
        throw markFailed(m_folder, errno);
    ::close(m_fd);
    // Keeps the destructor from closing a descriptor number that may since belong to another file.
    m_fd = -1;
}

// Works in two passes: the disk is scanned first, and the project list is consulted only for
// folders found unfinished. `projects` is held by reference and must outlive the task.
QCoro::Task<int> removeUnfinishedImports(ProjectRepository &projects)
{
    int madeRemoved = 0;
    QStringList unfinished;
    const QString root = projects.root();
    // Hidden entries are asked for because the names of imports being made start with a dot.
    for (const QString &name : QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = root + u'/' + name;
        if (UnfinishedImportMark::isMakingName(name)) {
            const QByteArray native = QFile::encodeName(folder);
            struct stat st;
            if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            // LOCK_NB fails at once instead of waiting for a running import. Each open() counts as
            // a holder of its own, so an import in this same process blocks the lock too.
            const bool idle = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (idle && QDir(folder).removeRecursively()) {
                qInfo() << "Removed the folder of an import that was being made:" << folder;
                ++madeRemoved;
            }
            continue;
        }
        const QByteArray markPath = markOf(folder);
        // Both levels are checked, because lstat on the mark would follow a link earlier in its
        // path and could reach a file outside the project.
        if (!isRealFolder(QFile::encodeName(folder)) || !isRealFolder(QFile::encodeName(folder + QStringLiteral("/.tolvi"))))
            continue;
        struct stat st;
        if (::lstat(markPath.constData(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode)) {
            qWarning() << "Passed over an import mark that is not a plain file:" << folder;
            continue;
        }
        // O_NONBLOCK keeps the open from hanging should the entry have become a pipe since the
        // check above.
        const int fd = ::open(markPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            qWarning() << "Passed over an import mark that cannot be read:" << folder << std::strerror(errno);
            continue;
        }
        // Held by an import that is still running, here or in another window.
        const bool idle = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (idle)
            unfinished.append(folder);
    }
    if (unfinished.isEmpty())
        co_return madeRemoved;

    auto listing = projects.list();
    const QList<ProjectSummary> rows = co_await listing;
    int removed = madeRemoved;
    for (const QString &folder : std::as_const(unfinished)) {
        const QString clean = QDir::cleanPath(folder);
        bool hadRow = false;
        for (const ProjectSummary &row : rows) {
            // Both paths are cleaned so that spellings such as "a//b" and "a/b" compare equal. The
            // loop goes on after a match, so every row naming the folder is discarded.
            if (QDir::cleanPath(row.path) == clean) {
                auto discarding = projects.discardNew(row.id);
                co_await discarding;
                hadRow = true;
            }
        }
        // Only a folder without a row is deleted directly; otherwise that is left to discardNew().
        if (!hadRow)
            QDir(folder).removeRecursively();
        qInfo() << "Removed the folder of an import that did not finish:" << folder;
        ++removed;
    }
    co_return removed;
}

} // namespace tolvi::data
