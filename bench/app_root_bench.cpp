// The whole root over a long book, run on an X display (Xvfb):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/app_root_bench
// Start: from making the application to the Write tab showing the last
// document of a 150,000-word project (60 scenes of 2,500 words), in process,
// against a bare Qt window with one label shown in the same process and run.
// Quit: from the window's close to the end of the quit path with automatic
// backup on (the save, the day's zip, every holder closed), against `zip -r`
// of the project folder in the same run. Prints both medians and ratios.
#include "app/application.h"
#include "app/approot.h"
#include "benchscenes.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writescreen.h"
#include "shell/appshellcubit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tolvi;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    constexpr int runs = 5;

    QTemporaryDir home;
    QTemporaryDir backups;
    QTemporaryDir zips;
    qputenv("TOLVI_HOME", home.path().toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("support")));
    {
        QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
        if (!prefs.open(QIODevice::WriteOnly))
            return 1;
        prefs.write("{\"onboardingDone\": true, \"autoBackupFolder\": \"" + backups.path().toUtf8() + "\"}");
    }

    // The book: a new novel with 60 scenes of 2,500 words, the last one the
    // document it was left on.
    QString folder;
    QString lastScene;
    {
        app::Application setup;
        if (QCoro::waitFor(setup.main()) != 0)
            return 1;
        data::ProjectSummary made;
        bench::run(bench::into(setup.services()->projectRepo->create(QStringLiteral("Long Book"),
                                                                      format::ProjectType::Novel),
                               &made));
        QCoro::waitFor(setup.root()->shellCubit().openProject(made));
        QRandomGenerator random(54);
        bench::addScenes(*setup.services()->session, random, {60, 2500, 2, false});
        const auto &open = setup.services()->session->current();
        const QList<format::BinderNode> drafted = open->structure.documentsUnder(open->structure.draft().id);
        lastScene = drafted.back().id;
        folder = open->summary.path;
        // Left on the last scene, as a writer would leave it.
        setup.root()->editor().add(editor::EditorOpenRequested{lastScene, false, std::nullopt, 0.0});
        waitFor([&] {
            const editor::EditorState &s = setup.root()->editor().state();
            return s.status == editor::EditorStatus::Ready && s.docId == lastScene;
        });
        setup.window()->close();
        waitFor([&] { return setup.root()->hasQuit(); });
    }

    std::vector<double> starts, bares, quits, zipRuns;
    for (int i = 0; i <= runs; ++i) {
        QMainWindow window;
        window.resize(1280, 800);
        QElapsedTimer started;
        started.start();
        app::Application application(&window);
        if (QCoro::waitFor(application.main()) != 0)
            return 1;
        const bool shown = waitFor([&] {
            const editor::EditorState &s = application.root()->editor().state();
            return s.status == editor::EditorStatus::Ready && s.docId == lastScene;
        });
        QCoreApplication::processEvents();
        const double start = msSince(started);
        if (!shown) {
            std::fprintf(stderr, "the last scene did not open\n");
            return 1;
        }
        // A few words typed, so the project has changed since its last backup.
        for (auto *screen : window.findChildren<editor::WriteScreen *>()) {
            if (screen->isVisible() && screen->editorFocus()) {
                screen->editorFocus()->setFocus();
                QTest::keyClicks(screen->editorFocus(), QStringLiteral(" More snow."));
            }
        }
        QElapsedTimer closing;
        closing.start();
        window.close();
        waitFor([&] { return application.root()->hasQuit(); });
        const double quit = msSince(closing);

        QElapsedTimer bareStart;
        bareStart.start();
        bool bareShown = false;
        {
            QMainWindow bare;
            bare.resize(1280, 800);
            bare.setCentralWidget(new QLabel(QStringLiteral("Tolvi")));
            bare.show();
            bareShown = waitFor([&] { return bare.windowHandle() && bare.windowHandle()->isExposed(); }, 5000);
            QCoreApplication::processEvents();
        }
        const double bareMs = msSince(bareStart);
        if (!bareShown) {
            std::fprintf(stderr, "the bare window was never shown\n");
            return 1;
        }

        QElapsedTimer zipping;
        zipping.start();
        QProcess zip;
        zip.setWorkingDirectory(QFileInfo(folder).path());
        zip.start(QStringLiteral("zip"), {QStringLiteral("-rq"), zips.filePath(QStringLiteral("book.zip")),
                                           QFileInfo(folder).fileName()});
        zip.waitForFinished(120000);
        const double zipMs = msSince(zipping);
        if (zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0) {
            std::fprintf(stderr, "zip failed: is it installed (scripts/setup)?\n");
            return 1;
        }
        QFile::remove(zips.filePath(QStringLiteral("book.zip")));
        if (i == 0)
            continue; // the first round fills the page cache
        starts.push_back(start);
        quits.push_back(quit);
        bares.push_back(bareMs);
        zipRuns.push_back(zipMs);
    }
    const double s = median(starts), b = median(bares), q = median(quits), z = median(zipRuns);
    std::printf("start to the last of 60 scenes (150,000 words) on Write (median of %d): root %.1f ms, bare Qt window "
                "%.1f ms, ratio %.2f\n",
                runs, s, b, s / b);
    std::printf("close to the end of the quit with automatic backup (median of %d): root %.1f ms, zip -r of the "
                "folder %.1f ms, ratio %.2f\n",
                runs, q, z, q / z);
    return 0;
}
