// The projects screen over a library of 1,000 projects (300 of them deleted):
// from the screen's first show, which starts the library holder's load, to
// the first painted frame of the list, against the library's two queries
// (list and listDeleted) alone in the same run. The ratio is what the screen
// adds over reading the rows: building 1,000 row widgets, laying them out
// and painting the visible ones.
#include "../tests/shell/fakefileservice.h"

#include "common/clock.h"
#include "data/appdatabase.h"
#include "data/backupservice.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "shell/appshellcubit.h"
#include "shell/backupcubit.h"
#include "shell/projectlibrarycubit.h"
#include "shell/ui/projectsscreen.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tolvi;

namespace {

// Fills a temporary library once, then in each of seven rounds times the repository's two list
// queries alone, followed by a newly built projects screen from show() until loading has ended and
// the window is painted. Both read the same database, and the medians are divided to give the
// ratio. QCoro::waitFor drives the coroutines to their end, while main itself pumps the event loop
// for the screen.
constexpr int projects = 1000;
constexpr int deleted = 300;
constexpr int rounds = 7;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Creates the projects one by one, with types cycling through 0 to 4, then deletes indexes 0, 3,
// ... 897, which leaves 700 live. The last index, (deleted - 1) * 3, must stay below projects, so
// 1,000 projects allow at most 334 deletions.
QCoro::Task<void> fill(data::ProjectRepository &repo)
{
    std::vector<QString> ids;
    for (int i = 0; i < projects; ++i) {
        auto made = repo.create(QStringLiteral("Project %1").arg(i), format::ProjectType(i % 5));
        const data::ProjectSummary p = co_await made;
        ids.push_back(p.id);
    }
    for (int i = 0; i < deleted; ++i) {
        auto removing = repo.deleteProject(ids[size_t(i * 3)]);
        co_await removing;
    }
}

QCoro::Task<void> queries(data::ProjectRepository &repo)
{
    auto live = repo.list();
    const auto a = co_await live;
    auto gone = repo.listDeleted();
    const auto b = co_await gone;
    if (a.size() + b.size() != projects)
        std::fprintf(stderr, "unexpected library size %lld\n", qlonglong(a.size() + b.size()));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    // Declared before the database, so it is destroyed after it: the directory is removed only
    // once db is gone.
    QTemporaryDir dir;
    data::AppDatabase db(dir.filePath(QStringLiteral("tolvi.sqlite")));
    data::ProjectRepository repo(db, dir.filePath(QStringLiteral("Projects")));
    data::ProjectSession session(repo, {});
    shell::AppShellCubit shell(repo, session);
    data::BackupService backups(repo);
    test::FakeFileService files;
    shell::BackupCubit backup(backups, files);
    std::printf("making %d projects (%d deleted)...\n", projects, deleted);
    QCoro::waitFor(fill(repo));

    std::vector<double> queryMs, screenMs;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(queries(repo));
        queryMs.push_back(double(t.nsecsElapsed()) / 1e6);

        shell::ProjectLibraryCubit library(repo, shell);
        QWidget window;
        window.resize(900, 800);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *screen = new shell::ProjectsScreen(library, shell, backup, &window);
        layout->addWidget(screen);
        // Restarted here, so that building the cubit and the screen object is not counted.
        t.restart();
        window.show();
        // Relies on loading being true once show() returns, as the loop would otherwise end at
        // once. With a time limit processEvents does not wait for new events, so the loop spins
        // rather than sleeps.
        while (library.state().loading)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        window.repaint();
        screenMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double q = median(queryMs), s = median(screenMs);
    std::printf("%-44s %10s\n", "median of 7 rounds", "ms");
    std::printf("%-44s %10.1f\n", "ProjectRepository list + listDeleted", q);
    std::printf("%-44s %10.1f\n", "projects screen, show to first painted frame", s);
    std::printf("%-44s %10.2fx\n", "ratio (screen / queries)", s / q);
    return 0;
}
