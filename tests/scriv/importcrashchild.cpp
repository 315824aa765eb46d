// Imports one Scrivener package folder over and over into a library, printing
// one "." after each import, until it is killed. The import crash test kills
// it at random moments and checks what is left.
//
//   scriv_import_crash_child <package folder> <database file> <projects folder>

#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "scriv/import/scrivenerimportservice.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>
#include <exception>

using namespace tolvi;
using namespace tolvi::scriv;

namespace {

QCoro::Task<void> importOnce(ScrivenerImportService &service, QString package)
{
    auto making = service.fromFolder(package);
    const ScrivSource source = co_await making;
    auto checking = service.check(source);
    const ScrivOpenResult opened = co_await checking;
    auto importing = service.importAsNewProject(source, opened, {});
    co_await importing;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: scriv_import_crash_child <package folder> <database file> <projects folder>\n");
        return 2;
    }
    try {
        data::AppDatabase db(QString::fromLocal8Bit(argv[2]));
        data::ProjectRepository repo(db, QString::fromLocal8Bit(argv[3]));
        ScrivenerImportService service(repo);
        const QString package = QString::fromLocal8Bit(argv[1]);
        for (;;) {
            QCoro::waitFor(importOnce(service, package));
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
