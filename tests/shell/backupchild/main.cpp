// Backs up one project through the backup holder with its address space
// capped at what it holds once started plus a margin, as a writer's small
// machine would allow. Arguments: the database file, the projects root, the
// project's id and title, the path the save window answers, the margin in
// bytes. Exit 0: backed up; 1: the holder failed; 3: the cap could not be set.

#include "../fakefileservice.h"

#include "data/appdatabase.h"
#include "data/backupservice.h"
#include "data/projectrepository.h"
#include "shell/backupcubit.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

using namespace tolvi;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7)
        return 2;
    data::AppDatabase db(args[1]);
    data::ProjectRepository projects(db, args[2]);
    data::BackupService backups(projects);
    test::FakeFileService files;
    files.savePaths.push_back(args[5]);
    shell::BackupCubit cubit(backups, files);
    // The database worker and SQLite make their first allocations before the
    // cap, as they would have in a running program.
    if (!QCoro::waitFor(projects.get(args[3])))
        return 2;

    QFile statm(QStringLiteral("/proc/self/statm"));
    long pages = 0;
    if (statm.open(QIODevice::ReadOnly))
        pages = statm.readAll().split(' ').first().toLong();
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(args[6].toLongLong());
    const rlimit cap{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0)
        return 3;

    QCoro::waitFor(cubit.backupProject(args[3], args[4]));
    if (cubit.state().status != shell::BackupStatus::Done) {
        std::fprintf(stderr, "%s\n", qPrintable(cubit.state().message.value_or(QString())));
        return 1;
    }
    return 0;
}
