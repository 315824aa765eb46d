// Importing a generated 500-document, 300,000-word Scrivener package, as a
// folder and as a zip, into a fresh home through the import service and the
// real library (the check, the conversion, staging, the copy with its
// read-back and the seal), against a floor measured in the same run: `cp -r`
// of the package folder plus `unrtf --text` over its content files. Prints
// the wall time per 100,000 words, the ratio to the floor and the process's
// peak memory.
#include "scrivgen.h"

#include "common/appfolders.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "scriv/import/scrivenerimportservice.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

using namespace tolvi;
using namespace tolvi::scriv;

namespace {

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString databaseFile() { return AppFolders::support() + QStringLiteral("/tolvi.sqlite"); }
QString projectsRoot() { return AppFolders::documents() + QStringLiteral("/Tolvi"); }
QString zipName() { return QStringLiteral("Novel.scriv.zip"); }

// The folder and the zip are held by reference, so they must outlive the task; main() owns both
// and blocks until it is done. Locals go in reverse order: the service, the repository, the
// database and last the home folder they worked in. This happens before the awaiting coroutine
// resumes, so making and removing the home counts in the time run() takes.
QCoro::Task<ScrivImportReport> importOnce(const QString &folder, const QByteArray &zip, bool asZip)
{
    QTemporaryDir home;
    // Has to come before databaseFile() and projectsRoot() are called, so that this import's
    // database and projects land in its own temporary home.
    qputenv("TOLVI_HOME", QFile::encodeName(home.path()));
    data::AppDatabase db(databaseFile());
    data::ProjectRepository repo(db, projectsRoot());
    ScrivenerImportService service(repo);
    ScrivSource source;
    // The archive comes as bytes already in memory, so reading it from disk is not part of the
    // zip's time. Only the folder's source has to be awaited.
    if (asZip) {
        source = service.fromZip(zipName(), zip);
    } else {
        auto making = service.fromFolder(folder);
        source = co_await making;
    }
    auto checking = service.check(source);
    const ScrivOpenResult opened = co_await checking;
    auto importing = service.importAsNewProject(source, opened, {});
    const ScrivImportedProject imported = co_await importing;
    co_return imported.report;
}

// Times one import and keeps the smaller of its time and *best. An exception from an awaited step
// is caught here and becomes *failed; *report and *best are assigned only after a successful
// import, so they then keep their earlier values.
QCoro::Task<void> run(const QString &folder, const QByteArray &zip, bool asZip, double *best, ScrivImportReport *report,
                      bool *failed)
{
    try {
        const auto start = std::chrono::steady_clock::now();
        auto importing = importOnce(folder, zip, asZip);
        *report = co_await importing;
        *best = std::min(*best, since(start));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "import failed: %s\n", e.what());
        *failed = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Novel.scriv"));
    const bench::ScrivGenerated made = bench::makeScrivPackage(root);
    // makeScrivPackage() reports 0 documents after a failed write; 500 is its default of 50
    // chapters with 10 scenes each.
    if (made.documents != 500) {
        std::fprintf(stderr, "could not write the package\n");
        return 1;
    }
    // Zipped once, outside the timing, and from the parent folder, so that the entry names begin
    // with Novel.scriv/.
    QProcess zipper;
    zipper.setWorkingDirectory(dir.path());
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("Novel.scriv.zip"), QStringLiteral("Novel.scriv")});
    zipper.waitForFinished(-1);
    QFile zipFile(dir.filePath(QStringLiteral("Novel.scriv.zip")));
    // Both tests are needed: if zip cannot be started the exit code is still 0, and it is the
    // missing file that gives the failure away.
    if (zipper.exitCode() != 0 || !zipFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "could not zip the package\n");
        return 1;
    }
    const QByteArray zip = zipFile.readAll();

    constexpr int runs = 3;
    double folderBest = 1e9, zipBest = 1e9, floorBest = 1e9;
    ScrivImportReport report;
    bool failed = false;
    // A failed import lets the current round finish, floor included, and then ends the loop; the
    // check after it returns the error.
    for (int i = 0; i < runs && !failed; ++i) {
        QCoro::waitFor(run(root, zip, false, &folderBest, &report, &failed));
        QCoro::waitFor(run(root, zip, true, &zipBest, &report, &failed));

        QTemporaryDir copy;
        const auto start = std::chrono::steady_clock::now();
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), root, copy.path()});
        QProcess unrtf;
        unrtf.setWorkingDirectory(root);
        unrtf.setStandardOutputFile(QProcess::nullDevice());
        // sh takes the first argument after the script as $0, so "sh" fills that place. Without it
        // the first content file would become $0 and be missing from "$@".
        const QStringList script{QStringLiteral("-c"),
                                 QStringLiteral("for f in \"$@\"; do unrtf --text \"$f\" || exit 1; done"),
                                 QStringLiteral("sh")};
        // The content paths are relative to the package, which is why the working directory is set
        // to its root.
        unrtf.start(QStringLiteral("sh"), script + made.contentFiles);
        unrtf.waitForFinished(-1);
        if (unrtf.exitCode() != 0) {
            std::fprintf(stderr, "unrtf failed\n");
            return 1;
        }
        floorBest = std::min(floorBest, since(start));
    }
    if (failed)
        return 1;
    // RUSAGE_SELF leaves out the child processes cp, unrtf and zip. The peak is that of the whole
    // process, so it also covers generating the package and holding the zip. Linux gives ru_maxrss
    // in kilobytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Uses the words the last import reported, not the number generated. With 300,000 words the
    // factor is 1/3, so 1.5 s becomes 500 ms per 100,000 words; the floor is scaled by the same
    // factor.
    const double per100k = 100000.0 / double(report.words);
    std::printf("package: %d documents, %lld words generated; imported %lld documents, %lld words, %lld draft words\n",
                made.documents, static_cast<long long>(made.words), static_cast<long long>(report.documents),
                static_cast<long long>(report.words), static_cast<long long>(report.draftWords));
    std::printf("import from the folder: %.0f ms (%.0f ms per 100,000 words), %.1fx the floor\n", folderBest * 1000,
                folderBest * per100k * 1000, folderBest / floorBest);
    std::printf("import from the zip:    %.0f ms (%.0f ms per 100,000 words), %.1fx the floor\n", zipBest * 1000,
                zipBest * per100k * 1000, zipBest / floorBest);
    std::printf("floor (cp -r + unrtf --text over %lld content files): %.0f ms (%.0f ms per 100,000 words)\n",
                static_cast<long long>(made.contentFiles.size()), floorBest * 1000, floorBest * per100k * 1000);
    std::printf("peak memory %.1f MB\n", double(usage.ru_maxrss) / 1024);
    return 0;
}
