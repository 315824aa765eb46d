/*
 * Starts the application on a temporary home and checks what the writer first meets: the order of
 * the provided holders, the opening route, and the notice for a preferences file that does not
 * parse. Two tests run app::Application in this process and read root() or window() only after
 * main() has returned 0; the last runs the built program as a child and reads its standard error.
 * TOLVI_HOME and the preferences file must be in place before the application starts.
 */
#include "app/application.h"
#include "app/approot.h"
#include "app/mainwindow.h"
#include "common/providers.h"
#include "dictation/dictationblocport.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;

namespace {

using tolvi::test::waitUntil;

// Declare it before the Application: locals go in reverse order, so the application is destroyed
// before the variable is put back and the folder removed.
class Home
{
public:
    Home() : m_old(qgetenv("TOLVI_HOME")) { qputenv("TOLVI_HOME", dir.path().toUtf8()); }
    ~Home() { qputenv("TOLVI_HOME", m_old); }
    QTemporaryDir dir;

private:
    QByteArray m_old;
};

// The ASSERT leaves only this helper, so after a failed open the calling test runs on, already
// marked as failed.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(AppRoot, HoldersInOrderAndTheFirstLocationFollowsOnboarding)
{
    // Each round has a fresh home: without a preferences file the route is /onboarding, with
    // onboardingDone it is /write.
    for (bool done : {false, true}) {
        Home home;
        if (done)
            write(home.dir.filePath(QStringLiteral("support/preferences.json")), "{\"onboardingDone\": true}");
        app::Application application;
        ASSERT_EQ(QCoro::waitFor(application.main()), 0);
        app::AppRoot *root = application.root();
        ASSERT_TRUE(root);
        Providers &p = root->providers();
        EXPECT_LT(p.indexOf<shell::SettingsCubit>(), p.indexOf<shell::AppShellCubit>());
        EXPECT_LT(p.indexOf<shell::AppShellCubit>(), p.indexOf<dictation::DictationBlocPort>());
        EXPECT_GE(p.indexOf<shell::Router>(), 0);
        EXPECT_EQ(root->router().path(), done ? u"/write" : u"/onboarding");
        EXPECT_EQ(Providers::of(root->router().topPage()), &p);
        // The shell holder started: onboarding, or no project in a fresh library.
        ASSERT_TRUE(waitUntil([&] { return root->shellCubit().state().status != shell::ShellStatus::Starting; }));
        EXPECT_EQ(root->shellCubit().state().status,
                  done ? shell::ShellStatus::NoProject : shell::ShellStatus::Onboarding);
        EXPECT_EQ(application.window()->findChild<QWidget *>(QStringLiteral("tab.write")) != nullptr, done);
    }
}

TEST(AppRoot, APreferencesFileThatIsNotJsonShowsItsNoticeUntilOk)
{
    Home home;
    write(home.dir.filePath(QStringLiteral("support/preferences.json")), "not json {");
    app::Application application;
    ASSERT_EQ(QCoro::waitFor(application.main()), 0);
    QWidget *window = application.window();
    shell::SnackBarArea &area = shell::SnackBarArea::of(window);
    ASSERT_TRUE(waitUntil([&] { return area.current() != nullptr; }));
    const QString text = area.current()->text();
    EXPECT_TRUE(text.contains(QStringLiteral("preferences.json"))) << text.toStdString();
    // Longer than any timed bar stays.
    QTest::qWait(4500);
    ASSERT_TRUE(area.current());
    QPushButton *ok = area.current()->action();
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), u"OK");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return area.current() == nullptr; }));
}

TEST(AppRoot, TheProgramWritesTheNoticeToStandardError)
{
    // No Home here: the variable goes into the child's environment alone, and this process keeps
    // its own.
    QTemporaryDir home;
    write(home.filePath(QStringLiteral("support/preferences.json")), "not json {");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVI_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TOLVI_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();
    // Output is gathered across reads because the file name may arrive in pieces; the loop gives
    // up after about 20 seconds.
    while (!errors.contains("preferences.json") && clock.elapsed() < 20000) {
        program.waitForReadyRead(100);
        errors += program.readAllStandardError();
    }
    // The program would otherwise keep running; waiting for its end comes before the temporary
    // home is deleted.
    program.kill();
    program.waitForFinished();
    EXPECT_TRUE(errors.contains("preferences.json")) << errors.toStdString();
}

} // namespace
