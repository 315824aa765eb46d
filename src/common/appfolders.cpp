/*
 * Finds each application folder and creates it if needed. The public functions go through
 * inHomeOr(), which picks the TOLVI_HOME redirect or the system location, and then ensure(), which
 * makes the folder. Nothing is cached, so each call reads the environment and checks the disk
 * again.
 */
#include "common/appfolders.h"

#include "common/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvi {

namespace {

// Not QCoreApplication's name: test programs and the application must agree
// on the folder whatever their executable is called.
const QString appFolderName = QStringLiteral("Tolvi");

QString ensure(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo existing(clean);
    // Asked separately so that the message can name the real obstacle; mkpath() would only report
    // failure.
    if (existing.exists() && !existing.isDir()) {
        throw UserError(QStringLiteral("Could not create the folder “%1” because a file of that name is in its place; "
                                       "move that file away and try again.")
                            .arg(QDir::toNativeSeparators(clean)));
    }
    // mkpath() also succeeds when the folder already exists, so repeated calls are harmless.
    if (!QDir().mkpath(clean) || !QFileInfo(clean).isDir()) {
        throw UserError(QStringLiteral("Could not create the folder “%1”; check that its parent folder exists "
                                       "and is writable.")
                            .arg(QDir::toNativeSeparators(clean)));
    }
    return clean;
}

QString standard(QStandardPaths::StandardLocation location)
{
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) {
        throw UserError(QStringLiteral("Could not find where to keep Tolvi’s files because the system names no "
                                       "%1 folder; set TOLVI_HOME to a writable folder and start Tolvi again.")
                            .arg(QStandardPaths::displayName(location)));
    }
    return path;
}

// With TOLVI_HOME=/tmp/t, "support" gives /tmp/t/support and the other two arguments are not used.
// Without it, appSubfolder decides whether "Tolvi" is added below the system location.
QString inHomeOr(const QString &sub, QStandardPaths::StandardLocation location, bool appSubfolder)
{
    const QString root = AppFolders::home();
    if (!root.isEmpty())
        return ensure(root + u'/' + sub);
    QString path = standard(location);
    if (appSubfolder)
        path += u'/' + appFolderName;
    return ensure(path);
}

} // namespace

QString AppFolders::home()
{
    const QString value = qEnvironmentVariable("TOLVI_HOME");
    if (value.isEmpty())
        return {};
    // A relative value is resolved against the current directory at each call.
    return QDir::cleanPath(QFileInfo(value).absoluteFilePath());
}

QString AppFolders::support()
{
    // The generic location carries no application name of its own, so the Tolvi subfolder is added
    // here.
    return inHomeOr(QStringLiteral("support"), QStandardPaths::GenericDataLocation, true);
}

QString AppFolders::documents()
{
    return inHomeOr(QStringLiteral("Documents"), QStandardPaths::DocumentsLocation, false);
}

QString AppFolders::cache()
{
    return inHomeOr(QStringLiteral("cache"), QStandardPaths::GenericCacheLocation, true);
}

QString AppFolders::temp()
{
    // No Tolvi subfolder: outside a redirect this is the temporary folder shared with other
    // programs.
    return inHomeOr(QStringLiteral("tmp"), QStandardPaths::TempLocation, false);
}

} // namespace tolvi
