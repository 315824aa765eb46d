// Writes screenshots of the projects screen, the new project sheet and the
// three onboarding pages in the paper and dark themes, for a developer to
// look at. projects_shots <folder>.
#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "common/theme/tolvithemekind.h"
#include "data/projectrepository.h"
#include "shell/appshellcubit.h"
#include "shell/onboardingcubit.h"
#include "shell/ui/onboardingscreen.h"
#include "shell/ui/router.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tolvi;

namespace {

// Each round handles the pending events and then waits 30 ms, so the default of 12 takes at least
// 360 ms, which leaves time for changes that run on timers.
void settle(int rounds = 12)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// Settles first, so callers can change the screen and save straight away. The picture's name comes
// before the theme's: "projects-list" in theme T becomes projects-list-T.png. A failure is printed
// and returned, and does not stop the run.
bool save(QWidget *window, const QString &out, const QString &theme, const char *name)
{
    settle();
    const QString path = QStringLiteral("%1/%2-%3.png").arg(out, QLatin1String(name), theme);
    const bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// A library of a few projects with one changed and two deleted.
QCoro::Task<void> fillLibrary(app::Application *application)
{
    // These projects go through the repository, which lists them without opening them in the
    // shell. The marks and deletions that follow give the rows different states to show.
    data::ProjectRepository &repo = *application->services()->projectRepo;
    shell::AppShellCubit &shell = application->root()->shellCubit();
    auto a = repo.create(QStringLiteral("The Salt Orchard"), format::ProjectType::Nonfiction);
    const data::ProjectSummary orchard = co_await a;
    auto b = repo.create(QStringLiteral("Night Ferry"), format::ProjectType::Screenplay);
    const data::ProjectSummary ferry = co_await b;
    auto c = repo.create(QStringLiteral("Harbour Lights"), format::ProjectType::StagePlay);
    const data::ProjectSummary lights = co_await c;
    auto d = repo.create(QStringLiteral("An Old Draft"), format::ProjectType::ShortStory);
    const data::ProjectSummary draft = co_await d;
    auto e = repo.create(QStringLiteral("Letters Never Sent"), format::ProjectType::Novel);
    const data::ProjectSummary letters = co_await e;
    auto f = repo.markOpened(orchard.id);
    co_await f;
    auto g = repo.markChanged(ferry.id);
    co_await g;
    auto h = repo.deleteProject(draft.id);
    co_await h;
    auto i = repo.deleteProject(letters.id);
    co_await i;
    (void)lights;
    // Created through the shell and last, so this is the project that is open when the list is
    // drawn.
    auto open = shell.createProject(QStringLiteral("Winter Road"), format::ProjectType::Novel);
    co_await open;
}

QCoro::Task<void> openSheet(QWidget *context)
{
    // Left open for the picture; the window's end closes it.
    auto *button = context->window()->findChild<QPushButton *>(QStringLiteral("projects.new"));
    // Without the button nothing opens, and the caller still saves a picture, only without the
    // sheet.
    if (button)
        button->click();
    co_return;
}

// Runs the whole program once in a home folder of its own. With library set it takes the three
// project pictures, otherwise the three onboarding ones, and the preferences written below decide
// which of the two the program starts in.
bool shoot(const shell::TolviThemeKindInfo &theme, const QString &out, bool library)
{
    // Declared before the application, so it is destroyed after it and the folder outlasts
    // everything that uses it.
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("support")));
    QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
    if (!prefs.open(QIODevice::WriteOnly))
        return false;
    prefs.write(QStringLiteral("{\"onboardingDone\": %1, \"voiceOn\": true, \"theme\": \"%2\"}")
                    .arg(library ? QStringLiteral("true") : QStringLiteral("false"), theme.name)
                    .toUtf8());
    // Closing flushes the preferences to disk, which must happen before the application starts and
    // reads them.
    prefs.close();
    // Must be set before the application is built. The next run simply overwrites it.
    qputenv("TOLVI_HOME", home.path().toUtf8());
    app::Application application;
    if (QCoro::waitFor(application.main()) != 0)
        return false;
    QWidget *window = application.window();
    window->resize(900, 720);
    shell::Router &router = application.root()->router();
    const QString name = theme.name.toString();
    bool ok = true;
    if (library) {
        router.push(QStringLiteral("/projects"));
        // save() stands before the && so that it still runs after an earlier picture has failed.
        ok = save(window, out, name, "projects-empty") && ok;
        QCoro::waitFor(fillLibrary(&application));
        // Leaves the projects screen and comes back, so that the list is entered anew after the
        // library has been filled.
        router.go(QStringLiteral("/write"));
        settle();
        router.push(QStringLiteral("/projects"));
        ok = save(window, out, name, "projects-list") && ok;
        QCoro::waitFor(openSheet(window));
        ok = save(window, out, name, "projects-new-sheet") && ok;
        return ok;
    }
    ok = save(window, out, name, "onboarding-promise") && ok;
    auto *screen = window->findChild<shell::OnboardingScreen *>(QStringLiteral("onboarding.screen"));
    if (!screen)
        return false;
    // The cubit is called directly in place of clicking through the pages, and Talk is chosen
    // before the second picture is taken.
    screen->cubit().projectRestored();
    screen->cubit().chooseStyle(shell::WritingStyle::Talk);
    settle(20);
    ok = save(window, out, name, "onboarding-how-you-write") && ok;
    // Waits for the step to finish, so the voice page is not photographed too early.
    QCoro::waitFor(screen->cubit().continueFromStyle());
    settle(20);
    ok = save(window, out, name, "onboarding-voice") && ok;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    // The exit code is 2 for a missing folder argument, 1 when any run or picture failed, and 0
    // otherwise.
    if (argc < 2) {
        std::fprintf(stderr, "usage: projects_shots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;
    for (const auto &theme : shell::tolviThemeKinds) {
        if (theme.kind != shell::TolviThemeKind::Paper && theme.kind != shell::TolviThemeKind::Dark)
            continue;
        // Two themes with two runs of three pictures each make twelve files when all goes well. As
        // in shoot(), the call comes before the && so that one failure does not skip the rest.
        ok = shoot(theme, out, true) && ok;
        ok = shoot(theme, out, false) && ok;
    }
    return ok ? 0 : 1;
}
