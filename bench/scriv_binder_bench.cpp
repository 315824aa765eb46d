// Importing generated Scrivener packages whose binders hold 10,000, 50,000
// and 200,000 sibling scenes, each with a short content file, from the folder
// into a fresh home through the import service and the real library. Prints
// the wall time per item of each size and the ratio of the largest sizes' to
// the smallest's: an import linear in the binder keeps the ratio near 1.
#include "common/appfolders.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "scriv/import/scrivenerimportservice.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

using namespace tolvi;
using namespace tolvi::scriv;

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool makePackage(const QString &root, int items)
{
    QString binder = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Version=\"2.0\">"
                                    "<Binder><BinderItem UUID=\"D\" Type=\"DraftFolder\"><Title>Draft</Title>"
                                    "<Children>\n");
    for (int i = 0; i < items; ++i) {
        const QString uuid = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 10, QChar(u'0'));
        binder += QStringLiteral("<BinderItem UUID=\"%1\" Type=\"Text\"><Title>Scene %2</Title><MetaData>"
                                 "<IncludeInCompile>Yes</IncludeInCompile></MetaData></BinderItem>\n")
                      .arg(uuid)
                      .arg(i);
        const QByteArray rtf = "{\\rtf1\\ansi\\deff0 Rain on the harbour, scene " + QByteArray::number(i) + ".\\par}";
        if (!write(root + QStringLiteral("/Files/Data/") + uuid + QStringLiteral("/content.rtf"), rtf))
            return false;
    }
    binder += QStringLiteral("</Children></BinderItem><BinderItem UUID=\"R\" Type=\"ResearchFolder\"/>"
                             "<BinderItem UUID=\"T\" Type=\"TrashFolder\"/></Binder></ScrivenerProject>\n");
    return write(root + QStringLiteral("/Novel.scrivx"), binder.toUtf8())
        && write(root + QStringLiteral("/Files/version.txt"), "23");
}

struct Times
{
    double opening = 0; // the source made and the package checked
    double total = 0;
};

QCoro::Task<void> importOnce(const QString &folder, QTemporaryDir *home, Times *seconds, qint64 *documents,
                             bool *failed)
{
    try {
        qputenv("TOLVI_HOME", QFile::encodeName(home->path()));
        data::AppDatabase db(AppFolders::support() + QStringLiteral("/tolvi.sqlite"));
        data::ProjectRepository repo(db, AppFolders::documents() + QStringLiteral("/Tolvi"));
        ScrivenerImportService service(repo);
        const auto start = std::chrono::steady_clock::now();
        auto making = service.fromFolder(folder);
        const ScrivSource source = co_await making;
        auto checking = service.check(source);
        const ScrivOpenResult opened = co_await checking;
        seconds->opening = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto importing = service.importAsNewProject(source, opened, {});
        const ScrivImportedProject imported = co_await importing;
        seconds->total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        *documents = imported.report.documents;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "import failed: %s\n", e.what());
        *failed = true;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--quick" stops at 50,000 items; "--items N" imports N items alone
    // (for a profile of one size); "--remove-each" removes each size's
    // folders before the next size is made.
    //
    // By default every size's folders stay until the end: removing a few
    // hundred thousand files just before the next size is made leaves the
    // file system skipping the inodes it freed moments ago on every new file
    // (ext4 without a journal does for a minute or more), which the next
    // import would pay for and no writer's import does.
    const bool quick = argc > 1 && qstrcmp(argv[1], "--quick") == 0;
    const bool removeEach = QCoreApplication::arguments().contains(QStringLiteral("--remove-each"));
    QList<int> sizes = {10000, 50000};
    if (argc > 2 && qstrcmp(argv[1], "--items") == 0)
        sizes = {QByteArray(argv[2]).toInt()};
    else if (!quick)
        sizes.append(200000);
    double firstPerItem = 0;
    std::vector<std::unique_ptr<QTemporaryDir>> kept;
    for (int items : std::as_const(sizes)) {
        if (removeEach)
            kept.clear();
        auto &dir = *kept.emplace_back(std::make_unique<QTemporaryDir>());
        auto &home = *kept.emplace_back(std::make_unique<QTemporaryDir>());
        const QString root = dir.filePath(QStringLiteral("Novel.scriv"));
        if (!makePackage(root, items)) {
            std::fprintf(stderr, "could not write the package\n");
            return 1;
        }
        Times seconds;
        qint64 documents = 0;
        bool failed = false;
        QCoro::waitFor(importOnce(root, &home, &seconds, &documents, &failed));
        if (failed)
            return 1;
        const double perItem = seconds.total / items;
        if (firstPerItem == 0)
            firstPerItem = perItem;
        std::printf("%7d items: imported %lld documents in %.1f s (opening %.1f s), %.3f ms per item, %.2fx the "
                    "per-item time of %d items\n",
                    items, static_cast<long long>(documents), seconds.total, seconds.opening, perItem * 1000,
                    perItem / firstPerItem, sizes.first());
        std::fflush(stdout);
    }
    return 0;
}
