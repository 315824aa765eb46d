// Writes screenshots of the Manage tab (no project, a backed-up project, a
// project changed since its backup) and of each of its sheets and dialogs, in
// the paper and dark themes, for a developer to look at.
// manage_shots <folder>.
#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "common/providers.h"
#include "common/theme/tolvithemekind.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "shell/appshellcubit.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/router.h"
#include "shell/ui/settingsrows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tolvi;

namespace {

// Each round delivers the pending events and then waits 30 ms, so the default 12 rounds take at
// least 360 ms and the 4 that dismissAll asks for at least 120 ms. The wait is purely by time: an
// animation or load that needs longer is photographed halfway.
void settle(int rounds = 12)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// Settles before grabbing, so callers can save straight after navigating or clicking. The
// picture's name comes before the theme's: for a folder "shots" and a name "import-sheet" the file
// is shots/import-sheet-<theme>.png.
bool save(QWidget *window, const QString &out, const QString &theme, const char *name)
{
    settle();
    const QString path = QStringLiteral("%1/%2-%3.png").arg(out, QLatin1String(name), theme);
    const bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The key is the button's object name, searched for at any depth. True means the button was found,
// not that something opened: clicking a disabled button does nothing and still returns true.
bool tap(QWidget *window, const QString &key)
{
    auto *button = window->findChild<QAbstractButton *>(key);
    if (!button)
        return false;
    button->click();
    settle();
    return true;
}

// Dismisses every open dialog and sheet, newest first.
void dismissAll(QWidget *window)
{
    // Several passes, because closing one dialog may bring up another. Closed dialogs can stay
    // among the window's children until they are deleted, hence the visibility test.
    for (int i = 0; i < 4; ++i) {
        for (QDialog *d : window->findChildren<QDialog *>())
            if (d->isVisible())
                d->reject();
        settle(4);
    }
}

// Being a coroutine, this uses the application pointer across suspensions, so the application must
// outlive the task; shoot waits for it to finish.
QCoro::Task<void> fill(app::Application *application, bool changed)
{
    shell::AppShellCubit &shell = application->root()->shellCubit();
    Providers &providers = application->root()->providers();
    auto open = shell.createProject(QStringLiteral("Winter Road"), format::ProjectType::Novel);
    const data::ProjectSummary p = co_await open;
    data::PlanRepository &plan = providers.get<data::PlanRepository>();
    auto a = plan.createNote(QStringLiteral("The ferryman's voice"));
    const QString voice = co_await a;
    auto b = plan.createNote(QStringLiteral("Harbour at dawn"));
    co_await b;
    // Only the first note becomes a style reference, through the id its creation returned; the
    // second stays an ordinary note.
    auto c = plan.setStyleReference(voice, true);
    co_await c;
    for (const char *name : {"Mira Holt", "Jonas Vey", "Saltmarsh"}) {
        // The initial picks the kind: Saltmarsh becomes a place, Mira Holt and Jonas Vey
        // characters. A new character whose name begins with S would be filed as a place.
        auto entry = plan.createCodexEntry(QString::fromLatin1(name[0] == 'S' ? "place" : "character"),
                                           QString::fromUtf8(name));
        co_await entry;
    }
    auto own = providers.get<data::NamesRepository>().addManual(QStringLiteral("Kestrel"));
    co_await own;
    if (changed) {
        auto marking = application->services()->projectRepo->markChanged(p.id);
        co_await marking;
        auto refreshing = shell.refreshSummary();
        co_await refreshing;
    }
}

// Runs a whole application for one theme in its own temporary home. The home is declared before
// the application, so it is destroyed after it.
bool shoot(const shell::TolviThemeKindInfo &theme, const QString &out)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("support")));
    QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
    if (!prefs.open(QIODevice::WriteOnly))
        return false;
    prefs.write(QStringLiteral("{\"onboardingDone\": true, \"voiceOn\": true, \"aiMode\": \"full\", \"theme\": \"%1\"}")
                    .arg(theme.name)
                    .toUtf8());
    prefs.close();
    // The environment is shared by the whole process, so each call points it at its own home, and
    // does so before constructing the application.
    qputenv("TOLVI_HOME", home.path().toUtf8());
    app::Application application;
    if (QCoro::waitFor(application.main()) != 0)
        return false;
    QWidget *window = application.window();
    window->resize(900, 860);
    shell::Router &router = application.root()->router();
    const QString name = theme.name.toString();
    // A document counts as open, so the clear-marks dialog offers both
    // choices; the root's own clear request stays out of the pictures.
    Providers &providers = application.root()->providers();
    providers.get<shell::AiMarksClearEntry>().clear = [](bool) {};
    providers.get<shell::OpenDocumentEntry>().current = [] { return std::optional<QString>(QStringLiteral("doc")); };

    bool ok = true;
    router.go(QStringLiteral("/manage"));
    // The save stands to the left of ok, so one failure is remembered without stopping the
    // pictures after it.
    ok = save(window, out, name, "manage-no-project") && ok;
    ok = tap(window, QStringLiteral("manage.backup")) && save(window, out, name, "backup-sheet-no-project") && ok;
    dismissAll(window);

    QCoro::waitFor(fill(&application, false));
    router.go(QStringLiteral("/manage"));
    ok = save(window, out, name, "manage-backed-up") && ok;
    // Reads the project without checking for one, which holds only because fill has just created
    // it.
    QCoro::waitFor(application.services()->projectRepo->markChanged(application.root()->shellCubit().state().project->id()));
    QCoro::waitFor(application.root()->shellCubit().refreshSummary());
    ok = save(window, out, name, "manage-not-backed-up") && ok;

    // Pairs the object name of the button to click with the name of the picture.
    struct Sheet
    {
        const char *row;
        const char *picture;
    };
    const Sheet sheets[] = {{"manage.backup", "backup-sheet"},     {"manage.import", "import-sheet"},
                            {"manage.author", "author-prompt"},    {"manage.sheet.character", "character-sheet"},
                            {"manage.style", "style-sheet"},       {"manage.clearMarks", "clear-marks-dialog"},
                            {"manage.names", "names-sheet"},       {"manage.pronunciations", "pronunciations-sheet"}};
    for (const Sheet &s : sheets) {
        ok = tap(window, QString::fromLatin1(s.row)) && save(window, out, name, s.picture) && ok;
        dismissAll(window);
    }
    return ok;
}

} // namespace

// Exits with 0 when every picture was written, 1 when something failed and 2 when no folder was
// given.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    // As the program's entry sets it, for About's row.
    QApplication::setApplicationVersion(app::buildVersion());
    if (argc < 2) {
        std::fprintf(stderr, "usage: manage_shots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;
    for (const auto &theme : shell::tolviThemeKinds) {
        if (theme.kind != shell::TolviThemeKind::Paper && theme.kind != shell::TolviThemeKind::Dark)
            continue;
        // Calling shoot first means the second theme is still photographed after the first has
        // failed.
        ok = shoot(theme, out) && ok;
    }
    return ok ? 0 : 1;
}
