// Screenshots of the program's two starts, the whole root as the program
// builds it: a first run on onboarding, then (with a project made and
// onboarding done) the second start on Write with its last document open,
// then the theme switched to Dark while Write shows, its Plan tab and Steps
// screen:
//   root_shots <folder>
// Run under xvfb-run by scripts/screenshots/root.sh.
#include "app/application.h"
#include "app/approot.h"
#include "data/projectrepository.h"
#include "common/providers.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writeeditor.h"
#include "editor/ui/writescreen.h"
#include "shell/ui/router.h"

#include "shotwaits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace tolvi;

namespace {

using shots::settle;
using shots::shot;
using shots::waitFor;

editor::WriteScreen *writeScreen(QWidget *window)
{
    for (auto *s : window->findChildren<editor::WriteScreen *>())
        if (s->isVisible())
            return s;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: root_shots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir home;
    qputenv("TOLVI_HOME", home.path().toUtf8());
    int failures = 0;
    {
        app::Application first;
        if (QCoro::waitFor(first.main()) != 0)
            return 1;
        first.window()->resize(1280, 800);
        if (first.root()->router().path() != QStringLiteral("/onboarding")) {
            std::printf("FAILED the first run is not on onboarding\n");
            ++failures;
        }
        failures += !shot(first.window(), out + QStringLiteral("/01-first-run-onboarding.png"));
        const data::ProjectSummary made = QCoro::waitFor(
            first.services()->projectRepo->create(QStringLiteral("Winter Road"), format::ProjectType::Novel));
        // The writer opens the project and writes; the second start shows
        // those words again where they were left.
        QCoro::waitFor(first.root()->shellCubit().openProject(made));
        first.root()->router().go(QStringLiteral("/write"));
        const bool open = waitFor([&] {
            editor::WriteScreen *s = writeScreen(first.window());
            return s && s->editorView() && s->editorView()->isReady()
                   && first.root()->editor().state().status == editor::EditorStatus::Ready;
        });
        if (!open) {
            std::printf("FAILED the new project does not open on Write\n");
            ++failures;
        } else {
            QWidget *text = writeScreen(first.window())->editorFocus();
            text->setFocus();
            QTest::keyClicks(text, QStringLiteral("The snow had not stopped since morning, and the road was gone."));
            QCoro::waitFor(first.root()->editor().flushNow());
        }
    }
    QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
    if (prefs.open(QIODevice::WriteOnly))
        prefs.write("{\"onboardingDone\": true}\n");
    prefs.close();
    {
        app::Application second;
        if (QCoro::waitFor(second.main()) != 0)
            return 1;
        second.window()->resize(1280, 800);
        // Made before the switch, so it is kept under it.
        second.root()->router().go(QStringLiteral("/plan"));
        waitFor([&] { return second.window()->findChild<QWidget *>(QStringLiteral("plan.screen")) != nullptr; });
        second.root()->router().go(QStringLiteral("/write"));
        const bool ready = waitFor([&] {
            editor::WriteScreen *s = writeScreen(second.window());
            return s && s->editorView() && s->editorView()->isReady()
                   && second.root()->editor().state().status == editor::EditorStatus::Ready;
        });
        if (!ready || second.root()->router().path() != QStringLiteral("/write")) {
            std::printf("FAILED the second start does not show the last document on Write\n");
            ++failures;
        }
        failures += !shot(second.window(), out + QStringLiteral("/02-second-start-write.png"));
        // The theme switched while Write is shown, as the settings screen
        // does: every part of it in the new theme once the fade has ended.
        second.root()->providers().get<shell::SettingsCubit>().setTheme(shell::TolviThemeKind::Dark);
        failures += !shot(second.window(), out + QStringLiteral("/03-write-switched-to-dark.png"));
        // The Plan tab, kept from before the switch, and the Steps screen
        // over the root's own holders.
        const struct
        {
            const char *location, *screen, *file;
        } pages[] = {
            {"/plan", "plan.screen", "/04-plan-tab-dark.png"},
            {"/steps", "steps.screen", "/05-steps-screen-dark.png"},
        };
        for (const auto &page : pages) {
            second.root()->router().go(QString::fromLatin1(page.location));
            const bool shown = waitFor([&] {
                auto *screen = second.window()->findChild<QWidget *>(QString::fromLatin1(page.screen));
                return screen && screen->isVisible();
            });
            if (!shown) {
                std::printf("FAILED %s does not show its screen\n", page.location);
                ++failures;
            }
            failures += !shot(second.window(), out + QString::fromLatin1(page.file));
        }
    }
    return failures == 0 ? 0 : 1;
}
