/*
 * Turns the open project into the bytes of an export file, or into a Scrivener package on disk.
 * exportFile gathers the content first, then lets a writer work on its own copy in a separate
 * thread and awaits the result. writeScrivener runs on the calling thread: it fills a hidden
 * staging folder beside the target and renames it into place, so a half-filled package never bears
 * the final name. Target folders are recorded in the preferences when a store is set, and
 * takeBackCutShortExports follows that record to remove staging folders left by a crash.
 */
#include "exportservice.h"

#include "docxwriter.h"
#include "epubwriter.h"
#include "pdfwriter.h"
#include "textwriters.h"
#include "zipwriter.h"

#include "common/errors.h"
#include "common/preferences/preferencesstore.h"
#include "common/text/utf8.h"
#include "format/storagebackend.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>
#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tolvi::exporting {

namespace {

// Runs a writer on a thread of its own; its result or exception comes back
// through the future.
template <typename Result>
QFuture<Result> offThread(std::function<Result()> work)
{
    // The future is taken before the promise moves into the thread. That thread is detached, so
    // whatever the work holds by reference or pointer must outlive it.
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    std::thread([promise = std::move(promise), work = std::move(work)]() mutable {
        promise.start();
        try {
            promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }).detach();
    return future;
}

StateError noProject() { return StateError(QStringLiteral("No project open")); }

format::StorageError packageExists(const QString &path)
{
    return format::StorageError(path, QStringLiteral("There is already a project with that name there"));
}

format::StorageError writeFailed(const QString &path, const QString &cause)
{
    return format::StorageError(path, QStringLiteral("Could not write the Scrivener package; check that the folder "
                                                     "can be written and has room, then try again (%1).")
                                          .arg(cause));
}

} // namespace

QString ExportFormat::label() const
{
    switch (m_member) {
    case Docx: return QStringLiteral("Word (DOCX)");
    case Pdf: return QStringLiteral("PDF");
    case Epub: return QStringLiteral("EPUB");
    case Markdown: return QStringLiteral("Markdown");
    case Text: return QStringLiteral("Plain text");
    case Fountain: return QStringLiteral("Fountain");
    case Scrivener: return QStringLiteral("Scrivener project");
    }
    // Each case returns, so a new member needs a case above: reaching this point is undefined
    // behaviour.
    Q_UNREACHABLE();
    return {};
}

QString ExportFormat::extension() const
{
    switch (m_member) {
    case Docx: return QStringLiteral("docx");
    case Pdf: return QStringLiteral("pdf");
    case Epub: return QStringLiteral("epub");
    case Markdown: return QStringLiteral("md");
    case Text: return QStringLiteral("txt");
    case Fountain: return QStringLiteral("fountain");
    // Two suffixes, because the package is a folder and travels zipped. None of these starts with
    // a dot; fileName puts it in.
    case Scrivener: return QStringLiteral("scriv.zip");
    }
    Q_UNREACHABLE();
    return {};
}

// Scripts get Fountain instead of Word, EPUB and Markdown. All other types get the same set as a
// novel, in a slightly different order.
QList<ExportFormat> ExportFormat::forType(format::ProjectType type)
{
    switch (type) {
    case format::ProjectType::Novel: return {Docx, Epub, Pdf, Markdown, Text, Scrivener};
    case format::ProjectType::Screenplay:
    case format::ProjectType::StagePlay: return {Fountain, Pdf, Text, Scrivener};
    default: return {Docx, Pdf, Epub, Markdown, Text, Scrivener};
    }
}

ExportService::ExportService(const ProjectSessionPort &session, PdfFontLoader loadPdfFonts, const Clock &clock,
                             RandomBytes random)
    : m_session(session), m_loadPdfFonts(std::move(loadPdfFonts)), m_clock(clock), m_random(std::move(random))
{
    // An empty source is replaced here, so m_random can be called later without a check.
    // bounded(256) gives 0 to 255, the full range of a byte.
    if (!m_random) {
        m_random = [](unsigned char *bytes, int count) {
            for (int i = 0; i < count; ++i)
                bytes[i] = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
        };
    }
}

QByteArray ExportService::utf8(const QString &text) { return text::encodeUtf8(text); }

QString ExportService::fileName(ExportFormat format) const
{
    const std::optional<ProjectSessionPort::OpenProject> project = m_session.openProject();
    if (!project)
        throw noProject();
    QString name = project->meta.title;
    for (QChar &c : name) {
        if (QStringView(u"\\/:*?\"<>|").contains(c))
            c = u' ';
    }
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Manuscript");
    return name + u'.' + format.extension();
}

// Works from the project folder itself, not from a compiled manuscript, and throws when none is
// open.
ScrivExportResult ExportService::scrivener() const
{
    const std::optional<format::ProjectFolder> folder = m_session.openFolder();
    if (!folder)
        throw noProject();
    const ScrivExporter exporter(m_clock, m_random, stagePlayUsFormat());
    return exporter.exportProject(*folder);
}

// Every entry goes under the package's name, so unpacking gives one folder.
QByteArray ExportService::scrivenerZip(const ScrivExportResult &package) const
{
    ZipWriter zip(m_clock);
    for (const auto &[path, bytes] : package.files)
        zip.add(package.packageName + u'/' + path, bytes, ZipWriter::Method::Deflate, 0644);
    return zip.finish();
}

// The ids are taken by value: a reference could dangle once the coroutine is suspended.
QCoro::Task<QByteArray> ExportService::exportFile(ExportFormat format, bool newPagePerChapter, QStringList rootIds) const
{
    const Clock &clock = m_clock;
    // Leaves before compile, so the page and root choices have no effect on a package. The work
    // captures this, so the service must live until the zip is done.
    if (format == ExportFormat::Scrivener) {
        ScrivExportResult package = scrivener();
        QFuture<QByteArray> zipped = offThread<QByteArray>([this, package = std::move(package)] { return scrivenerZip(package); });
        co_return co_await zipped;
    }
    ExportManuscript manuscript = compile(newPagePerChapter, rootIds);
    std::function<QByteArray()> write;
    switch (format.member()) {
    case ExportFormat::Docx:
        write = [manuscript, &clock] { return exportDocx(manuscript, clock); };
        break;
    case ExportFormat::Epub:
        write = [manuscript, &clock] { return exportEpub(manuscript, clock); };
        break;
    case ExportFormat::Pdf: {
        // The loader is awaited here, before the writer's thread starts. A missing result is
        // passed on to exportPdf as it is.
        QCoro::Task<std::optional<PdfFonts>> loading = pdfFonts();
        std::optional<PdfFonts> fonts = co_await std::move(loading);
        write = [manuscript, fonts = std::move(fonts), &clock] { return exportPdf(manuscript, fonts, clock); };
        break;
    }
    case ExportFormat::Markdown:
        write = [manuscript] { return utf8(exportMarkdown(manuscript)); };
        break;
    case ExportFormat::Text:
        write = [manuscript] { return utf8(exportPlainText(manuscript)); };
        break;
    case ExportFormat::Fountain:
        write = [manuscript] { return utf8(exportFountain(manuscript)); };
        break;
    // Already answered above; the case only completes the switch.
    case ExportFormat::Scrivener:
        break;
    }
    QFuture<QByteArray> written = offThread<QByteArray>(std::move(write));
    co_return co_await written;
}

// Without a loader the answer is an empty optional, not an error.
QCoro::Task<std::optional<PdfFonts>> ExportService::pdfFonts() const
{
    if (!m_loadPdfFonts)
        co_return std::nullopt;
    QCoro::Task<std::optional<PdfFonts>> loading = m_loadPdfFonts();
    co_return co_await std::move(loading);
}

// Compiles and loads fonts in the same way as the PDF branch of exportFile, so that the warning
// fits the file that would be written.
QCoro::Task<QString> ExportService::pdfWarning(bool newPagePerChapter, QStringList rootIds) const
{
    ExportManuscript manuscript = compile(newPagePerChapter, rootIds);
    QCoro::Task<std::optional<PdfFonts>> loading = pdfFonts();
    std::optional<PdfFonts> fonts = co_await std::move(loading);
    QFuture<QString> checked = offThread<QString>([manuscript = std::move(manuscript), fonts = std::move(fonts)] {
        return missingCharactersWarning(pdfMissingCharacters(manuscript, fonts));
    });
    co_return co_await checked;
}

void ExportService::writePackageFile(const QString &path, const QByteArray &bytes) const
{
    QFile file(path);
    // A short write counts as a failure. flush has to precede fsync, which sees only what has left
    // QFile's own buffer; together they put the data on disk before the package is renamed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()
        || ::fsync(file.handle()) != 0)
        throw writeFailed(path, file.errorString());
}

namespace {

// The name of the folder a package export fills before it is renamed into
// place: "." + the package's name + "." + a fresh UUID + ".part".
bool isStagingName(const QString &name)
{
    // Must follow the way writeScrivener builds the name, or leftovers would no longer be
    // recognised. The anchors make the whole name match, not just a part of it.
    static const QRegularExpression form(QStringLiteral(
        "\\A\\..+\\.scriv\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.part\\z"));
    return form.match(name).hasMatch();
}

// When this process started, in seconds since the epoch: a staging folder
// last changed before then belongs to an export that can no longer finish.
std::optional<qint64> processStartSeconds()
{
    QFile self(QStringLiteral("/proc/self/stat"));
    QFile system(QStringLiteral("/proc/stat"));
    if (!self.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The command name may hold spaces and brackets: fields count from the last ")".
    const QByteArray stat = self.readAll();
    // The text after the bracket and its space starts at field 3 of the stat line, so index 19 is
    // field 22: the start time in clock ticks since boot. With too few fields ok stays false and
    // no time is given.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const qint64 ticks = fields.size() > 19 ? fields[19].toLongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    qint64 boot = -1;
    for (const QByteArray &line : system.readAll().split('\n')) {
        if (line.startsWith("btime "))
            boot = line.mid(6).trimmed().toLongLong();
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || perSecond <= 0)
        return std::nullopt;
    // With boot at 1000 and 12345 ticks at 100 a second this gives 1123. Rounding down puts the
    // start slightly early, which errs towards keeping a folder.
    return boot + ticks / perSecond;
}

// Takes back what earlier exports into `folder` left when they were cut
// short: only real folders of ours by name, owned by this user, unchanged
// since before this process started and held by no export still running.
// Gives how many were removed and whether any folder of ours by name stays.
std::pair<int, bool> removeLeftStaging(const QString &folder)
{
    int removed = 0;
    bool left = false;
    const std::optional<qint64> started = processStartSeconds();
    // Staging names begin with a dot, so they are listed only with the Hidden filter.
    for (const QString &name : QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!isStagingName(name))
            continue;
        // With no start time no folder can be judged old: it stays, and is reported so that its
        // parent remains on record.
        if (!started) {
            left = true;
            continue;
        }
        const QString path = folder + u'/' + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        // lstat looks at a link itself, not at its target. What fails here does not count as left,
        // since no later sweep could take it either.
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // Times are whole seconds, so a folder changed in the very second of the start is kept.
        if (st.st_mtime >= *started) {
            left = true;
            continue;
        }
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool gone = false;
        // writeScrivener holds this lock while it fills a folder. The attempt does not wait: a
        // refusal means an export is at work, and the folder is left alone. The lock is kept until
        // the removal is over.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            gone = QDir(path).removeRecursively();
            if (!gone)
                qWarning() << "Could not remove what an earlier export left:" << path;
        }
        if (fd >= 0)
            ::close(fd);
        removed += gone ? 1 : 0;
        left = left || !gone;
    }
    return {removed, left};
}

// The recorded folders as the store holds them; anything else there is
// passed over with a line in the run log.
QStringList recordedFolders(const PreferencesStore &store)
{
    const QString key = ExportService::exportFoldersKey.toString();
    if (!store.contains(key))
        return {};
    const std::optional<QStringList> listed = store.getStringList(key);
    if (!listed) {
        qWarning() << "Passed over the record of export folders: it is not a list of folders";
        return {};
    }
    QStringList folders;
    for (const QString &folder : *listed) {
        // writeScrivener records cleaned absolute paths, so any other form is passed over:
        // "/a/../b" cleans to "/b" and therefore fails the comparison.
        if (QDir::isAbsolutePath(folder) && QDir::cleanPath(folder) == folder)
            folders.append(folder);
        else
            qWarning() << "Passed over a recorded export folder that is not an absolute path:" << folder;
    }
    return folders;
}

} // namespace

// Sweeps each recorded folder and keeps on record only those where something stays, so that a
// later call tries them again.
int ExportService::takeBackCutShortExports(PreferencesStore &store)
{
    int removed = 0;
    QStringList keep;
    for (const QString &folder : recordedFolders(store)) {
        const auto [taken, left] = removeLeftStaging(folder);
        removed += taken;
        if (left)
            keep.append(folder);
    }
    if (!store.contains(exportFoldersKey.toString()))
        return removed;
    try {
        PreferencesStore::Changes changes;
        // Writing back the kept folders also drops the entries that recordedFolders passed over.
        if (keep.isEmpty())
            changes.remove(exportFoldersKey.toString());
        else
            changes.setStringList(exportFoldersKey.toString(), keep);
        // A failed write is only logged: the folders are already swept, and the count still goes
        // back to the caller.
        store.write(changes);
    } catch (const UserError &e) {
        qWarning().noquote() << "Could not update the record of export folders:" << e.message();
    }
    return removed;
}

QString ExportService::writeScrivener(const QString &folder) const
{
    const ScrivExportResult package = scrivener();
    const QString packagePath = folder + u'/' + package.packageName;
    // exists() follows links and says no to a dangling one, hence the second test.
    if (QFileInfo::exists(packagePath) || QFileInfo(packagePath).isSymLink())
        throw packageExists(packagePath);

    // Placed beside the target because a rename cannot cross file systems. The fresh UUID keeps
    // two exports of one project apart.
    const QString staging = folder + QStringLiteral("/.") + package.packageName + u'.'
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    removeLeftStaging(folder);
    if (m_folders) {
        // Recorded before the hidden folder exists, so that a crash at any
        // later moment leaves it where the next start looks.
        const QString cleaned = QDir::cleanPath(QDir(folder).absolutePath());
        QStringList folders = recordedFolders(*m_folders);
        if (!folders.contains(cleaned)) {
            folders.append(cleaned);
            try {
                m_folders->write(PreferencesStore::Changes().setStringList(exportFoldersKey.toString(), folders));
            } catch (const UserError &e) {
                // The next export into this folder still takes back what this one may leave.
                qWarning().noquote() << "Could not record the export folder:" << e.message();
            }
        }
    }
    if (!QDir().mkpath(staging))
        throw writeFailed(packagePath, QStringLiteral("the folder could not be made"));
    // Held while the files go in, so that another export's sweep passes over it.
    const int held = ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // If the folder could not be opened, the export goes on without the lock.
    if (held >= 0)
        ::flock(held, LOCK_EX);
    // Closes the descriptor, and with it drops the lock, on every way out. It is declared before
    // the try block, so the lock still holds while the catch block removes the folder.
    struct Release
    {
        int fd;
        ~Release()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } release{held};
    try {
        for (const auto &[path, bytes] : package.files) {
            const QString target = staging + u'/' + path;
            // Paths in the package may have folders of their own, which must exist before the file
            // is opened.
            if (!QDir().mkpath(QFileInfo(target).path()))
                throw writeFailed(packagePath, QStringLiteral("a folder could not be made"));
            writePackageFile(target, bytes);
        }
        const QByteArray from = QFile::encodeName(staging);
        const QByteArray to = QFile::encodeName(packagePath);
        // The target may have appeared since the check at the top. RENAME_NOREPLACE lets the
        // kernel test and rename in one step, so an existing package is refused and not
        // overwritten.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            // Saved at once, since later calls may change errno.
            const int error = errno;
            if (error == EEXIST)
                throw packageExists(packagePath);
            throw writeFailed(packagePath, QString::fromLocal8Bit(std::strerror(error)));
        }
    } catch (...) {
        // Any failure takes the staging folder away before the same exception goes on to the
        // caller.
        QDir(staging).removeRecursively();
        throw;
    }
    return packagePath;
}

} // namespace tolvi::exporting
