/*
 * Reads the device id from its file, or creates the file when there is none or its content is no
 * valid id. A new id is written to a temporary file first and only then given its final name, so a
 * reader does not see a half-written id. After publishing, the file is read again, because another
 * process may have put its own id there first.
 */
#include "deviceid.h"

#include "ids.h"

#include "common/appfolders.h"
#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <optional>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tolvi::format {

namespace {

[[noreturn]] void fail(const QString &file, int error)
{
    throw UserError(QStringLiteral("Could not set up this device's id in \u201C%1\u201D; check that the "
                                   "application's folder is writable and start again (%2).")
                        .arg(QDir::toNativeSeparators(file), QString::fromLocal8Bit(std::strerror(error))));
}

// No value means there is no file; an empty string means its content is not a valid id. The caller
// uses the difference to choose between linking and replacing.
std::optional<QString> readId(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!f.exists())
            return std::nullopt;
        fail(file, EACCES);
    }
    const QString id = QString::fromLatin1(f.read(128)).trimmed();
    if (!DeviceId::isValid(id))
        return QString();
    return id;
}

// Writes a new id to a temporary file and publishes it under `file`: with
// link() when there is none yet, so that of two processes the first one wins
// and both read its id; with rename() when a broken file must be replaced.
void publishNewId(const QString &file, bool replace)
{
    const QByteArray target = QFile::encodeName(file);
    // Same folder as the target, since link() and rename() cannot cross file systems.
    const QByteArray temporary = target + '.' + newId(6).toLatin1() + ".tolvi-tmp";
    const QByteArray content = newId(16).toLatin1() + '\n';
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(file, errno);
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size()
        && ::fsync(fd) == 0;
    // Kept here because close() may overwrite errno.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        fail(file, writeError);
    }
    int error = 0;
    if (replace) {
        if (::rename(temporary.constData(), target.constData()) != 0)
            error = errno;
    } else {
        // EEXIST means another process published first, which counts as success: the caller's next
        // read picks up that id.
        if (::link(temporary.constData(), target.constData()) != 0 && errno != EEXIST)
            error = errno;
        ::unlink(temporary.constData());
    }
    if (error) {
        ::unlink(temporary.constData());
        fail(file, error);
    }
}

} // namespace

bool DeviceId::isValid(QStringView id)
{
    if (id.size() < 4 || id.size() > 64)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z')))
            return false;
    }
    return true;
}

QString DeviceId::inFolder(const QString &folder)
{
    const QString file = folder + QStringLiteral("/device-id");
    if (!QDir().mkpath(folder))
        fail(file, errno ? errno : EACCES);
    // With no file, the first pass publishes and the second reads the id back and returns it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<QString> id = readId(file);
        if (id && !id->isEmpty())
            return *id;
        publishNewId(file, id.has_value());
    }
    fail(file, EIO);
}

QString DeviceId::current()
{
    static QMutex mutex;
    static QHash<QString, QString> cache;
    const QString folder = AppFolders::support();
    // Held while the file is read or made, so threads of this process do not create it side by
    // side. If that throws, nothing is cached and the next call tries again.
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(folder);
    if (it == cache.constEnd())
        it = cache.insert(folder, inFolder(folder));
    return *it;
}

} // namespace tolvi::format
