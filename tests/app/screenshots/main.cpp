// Writes screenshots of the home shell per theme, for a developer to look at:
// the rail at 1280 × 720 on the Write tab with a project that needs a backup,
// and the bottom bar at 800 × 600 on the Contents tab. home_shell_shots <folder>.
#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "app/mainwindow.h"
#include "common/theme/tolvithemekind.h"
#include "data/projectrepository.h"
#include "shell/appshellcubit.h"
#include "shell/ui/router.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tolvi;

namespace {

// Ten rounds of handling events and then waiting 30 ms, so about 300 ms at least. Events that a
// resize or a route change queues in one round are handled in the next.
void settle()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// The project is created through the cubit but marked as changed directly in the repository, so
// the cubit is asked to refresh its summary last. Refreshing before the mark would read a project
// without the change.
QCoro::Task<void> openChangedProject(app::Application *application)
{
    auto created = application->root()->shellCubit().createProject(QStringLiteral("Winter Road"),
                                                                  format::ProjectType::Novel);
    const data::ProjectSummary p = co_await created;
    auto changed = application->services()->projectRepo->markChanged(p.id);
    co_await changed;
    auto refreshed = application->root()->shellCubit().refreshSummary();
    co_await refreshed;
}

// Each theme gets a new application on a temporary home of its own. The home is declared before
// the application, so it is removed only after the application is gone.
bool shoot(const shell::TolviThemeKindInfo &theme, const QString &out)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("support")));
    QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
    if (!prefs.open(QIODevice::WriteOnly))
        return false;
    // The preferences and TOLVI_HOME must be in place before the application starts, since they
    // carry the theme and the finished onboarding.
    prefs.write(QStringLiteral("{\"onboardingDone\": true, \"theme\": \"%1\"}").arg(theme.name).toUtf8());
    prefs.close();
    qputenv("TOLVI_HOME", home.path().toUtf8());
    app::Application application;
    if (QCoro::waitFor(application.main()) != 0)
        return false;
    QCoro::waitFor(openChangedProject(&application));
    QWidget *window = application.window();
    bool ok = true;
    struct Shot
    {
        int w, h;
        const char *location, *name;
    } shots[] = {{1280, 720, "/write", "rail"}, {800, 600, "/contents", "bar"}};
    for (const Shot &s : shots) {
        window->resize(s.w, s.h);
        application.root()->router().go(QString::fromUtf8(s.location));
        settle();
        const QString path = QStringLiteral("%1/home-%2-%3.png").arg(out, theme.name, QLatin1String(s.name));
        const bool saved = window->grab().save(path);
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        // A picture that fails does not stop the next one, but one failure is enough to make the
        // result false.
        ok = ok && saved;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: home_shell_shots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;
    // shoot() stands before "&& ok" on purpose: the other way round, the first failed theme would
    // keep the later ones from being drawn.
    for (const auto &theme : shell::tolviThemeKinds)
        ok = shoot(theme, out) && ok;
    return ok ? 0 : 1;
}
