/*
 * Finds the Scrivener project in a picked folder or zip, opens it for checking, and imports it
 * into a new library folder. The import has two halves with opposite rules. Until the folder is
 * registered and its unfinished mark is gone, any exception undoes the work and is passed on;
 * after that, errors of type std::exception are only logged and the project stays. The steps that
 * touch the library or the destination go through virtual methods, which a subclass can replace.
 */
#include "scriv/import/scrivenerimportservice.h"

#include "scriv/localscrivstorage.h"
#include "scriv/scrivmetadata.h"
#include "scriv/zipscrivstorage.h"

#include "data/unfinishedimports.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace tolvi::scriv {

namespace {

QString folderGone() { return QStringLiteral("Tolvi can\u2019t find that folder any more."); }

QString severalProjects(qsizetype count)
{
    return QStringLiteral("This folder holds ") + QString::number(count)
        + QStringLiteral(" Scrivener projects. Choose the one to import.");
}

QString unreadableProject() { return QStringLiteral("This Scrivener project can\u2019t be read, so nothing was imported."); }

bool holdsScrivx(const QString &path)
{
    // Only the folder's own entries are looked at, not its subfolders; hidden files count, and
    // "Novel.SCRIVX" matches too.
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    return std::any_of(files.begin(), files.end(),
                       [](const QFileInfo &f) { return f.fileName().endsWith(QStringLiteral(".scrivx"), Qt::CaseInsensitive); });
}

QStringList scrivFolders(const QString &path)
{
    QStringList out;
    for (const QFileInfo &f : QDir(path).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        if (f.fileName().endsWith(QStringLiteral(".scriv"), Qt::CaseInsensitive))
            out.append(f.filePath());
    return out;
}

ScrivSource sourceOn(const QString &folder)
{
    // QFileInfo gives an empty file name for a path that ends in a slash; cleaned,
    // "/books/Novel.scriv/" yields "Novel.scriv".
    const QString clean = QDir::cleanPath(folder);
    ScrivSource s;
    s.storage = std::make_shared<LocalScrivStorage>(clean);
    s.name = QFileInfo(clean).fileName();
    s.origin = clean;
    return s;
}

// Takes back the folder of an import that did not complete; nothing in it
// was seen by the writer.
void removeFolder(const QString &path)
{
    if (!QDir(path).removeRecursively())
        qWarning() << "Could not remove the folder of a failed import" << path;
}

ScrivImportedProject imported(data::ProjectSummary project, ScrivImportReport report)
{
    return ScrivImportedProject{std::move(project), std::move(report)};
}

} // namespace

// The clock is kept by reference like the repository, so it too must outlive the service.
ScrivenerImportService::ScrivenerImportService(data::ProjectRepository &projects, const Clock &clock)
    : m_projects(projects), m_clock(clock)
{
}

QCoro::Task<bool> ScrivenerImportService::_hasScrivx(QString path) { co_return holdsScrivx(path); }

QCoro::Task<ScrivSource> ScrivenerImportService::fromFolder(QString path) const
{
    if (!QFileInfo(path).isDir())
        throw ScrivImportFailure(folderGone());
    auto looking = _hasScrivx(path);
    const bool direct = co_await looking;
    if (direct)
        co_return sourceOn(path);
    const QStringList inner = scrivFolders(path);
    // Two .scriv folders side by side leave no way to tell which is meant, so the writer must
    // choose; with one it is taken, with none the picked folder itself goes on to the check.
    if (inner.size() > 1)
        throw ScrivImportFailure(severalProjects(inner.size()));
    co_return sourceOn(inner.size() == 1 ? inner.first() : path);
}

ScrivSource ScrivenerImportService::fromZip(const QString &name, QByteArray bytes) const
{
    try {
        const std::shared_ptr<ZipScrivStorage> zip = ZipScrivStorage::open(std::move(bytes), name);
        ScrivSource s;
        s.storage = zip;
        s.name = zip->name();
        s.origin = name;
        return s;
    } catch (const ScrivZipException &e) {
        // Rethrown as the type the cubit shows unchanged; as a zip exception the sentence could
        // end up inside a general one.
        throw ScrivImportFailure(e.message());
    }
}

QCoro::Task<ScrivOpenResult> ScrivenerImportService::check(ScrivSource source) const
{
    // The source is taken by value so that it lives in the coroutine's frame while the opening is
    // suspended.
    auto opening = ScrivPackage::open(source.storage, source.name);
    co_return co_await opening;
}

std::shared_ptr<format::StorageBackend> ScrivenerImportService::destinationAt(const QString &folder)
{
    return std::make_shared<FreshFolderBackend>(folder);
}

QCoro::Task<data::ProjectSummary> ScrivenerImportService::registerFolder(QString path)
{
    auto registering = m_projects.registerFolder(path);
    co_return co_await registering;
}

QCoro::Task<void> ScrivenerImportService::saveResume(QString id, QString documentId)
{
    auto saving = m_projects.saveResume(id, documentId);
    co_await saving;
}

QCoro::Task<std::optional<data::ProjectSummary>> ScrivenerImportService::get(QString id)
{
    auto reading = m_projects.get(id);
    co_return co_await reading;
}

QCoro::Task<ScrivImportedProject> ScrivenerImportService::importAsNewProject(ScrivSource source, ScrivOpenResult opened,
                                                                             Progress progress)
{
    // Thrown before the mark is made, so there is no folder to take back yet.
    if (!opened.package)
        throw ScrivImportFailure(unreadableProject());
    const QString title = scrivProjectTitle(*opened.package, source.name);
    QString folder;
    ScrivImportResult result;
    data::ProjectSummary summary;
    bool registered = false;
    // C++ allows no co_await inside a catch handler, and the clean-up needs one; the exception is
    // therefore kept here and handled after the try.
    std::exception_ptr failed;
    try {
        // Made with its mark inside, so that a crash at any point leaves a
        // folder the next start knows to take back.
        data::UnfinishedImportMark mark(m_projects, title);
        // Noted at once for the clean-up. If making the mark throws, this stays empty and no
        // folder is removed.
        folder = mark.folder();
        const ScrivImporter importer(m_clock);
        auto importing = importer.importPackage(opened.package, destinationAt(folder), std::move(progress),
                                                source.name, opened.report, source.origin, title);
        result = co_await importing;
        // Registered only after the whole package is written, so a failed import never gets a row
        // in the library.
        auto registering = registerFolder(folder);
        summary = co_await registering;
        // Set before finish(), because finish() may throw, and then the row has to be discarded
        // along with the folder.
        registered = true;
        mark.finish();
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // A mark that would not go leaves a project the next start would
        // take back: it goes now, row and folder, and the import fails.
        if (registered) {
            auto discarding = m_projects.discardNew(summary.id);
            co_await discarding;
        }
        if (!folder.isEmpty())
            removeFolder(folder);
        // Rethrows the first exception with its own type, which the cubit needs to choose its
        // wording.
        std::rethrow_exception(failed);
    }
    // The project is in the library now: it stays, with or without its
    // resume point and the summary read back.
    try {
        auto saving = saveResume(summary.id, result.firstDocumentId);
        co_await saving;
    } catch (const std::exception &e) {
        qWarning() << "The imported project's first document was not stored:" << e.what();
    }
    // The summary from the registration stays in use when the project is not found or the reading
    // throws.
    try {
        auto reading = get(summary.id);
        const std::optional<data::ProjectSummary> stored = co_await reading;
        if (stored)
            summary = *stored;
    } catch (const std::exception &e) {
        qWarning() << "The imported project's summary could not be read back:" << e.what();
    }
    co_return imported(summary, result.report);
}

} // namespace tolvi::scriv
