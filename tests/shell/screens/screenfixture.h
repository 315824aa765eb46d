#pragma once

#include "../fakefileservice.h"
#include "../ui/uitest.h"

#include "app/approot.h"
#include "app/appservices.h"
#include "app/createservices.h"
#include "app/platformservices.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/backupservice.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "shell/appshellcubit.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tolvi::test {

// A fresh TOLVI_HOME for one test, restored afterwards.
class TolviHome
{
public:
    TolviHome() : m_old(qgetenv("TOLVI_HOME")) { qputenv("TOLVI_HOME", dir.path().toUtf8()); }
    ~TolviHome() { qputenv("TOLVI_HOME", m_old); }
    QString support() const { return dir.filePath(QStringLiteral("support")); }
    QTemporaryDir dir;

private:
    QByteArray m_old;
};

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The standard output of an outside tool, failing the test when it fails.
inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForFinished(20000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// jq's answer for `filter` on a JSON file.
inline QString jq(const QString &filter, const QString &file)
{
    return run(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
}

// A backup of one project titled `title`, made by the backup service over a
// library of its own.
inline QByteArray backupOf(const QString &title)
{
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db(dir.filePath(QStringLiteral("tolvi.sqlite")));
    data::ProjectRepository projects(db, dir.filePath(QStringLiteral("Projects")), clock);
    const data::ProjectSummary p = QCoro::waitFor(projects.create(title, format::ProjectType::Novel));
    data::BackupService backups(projects, clock);
    return QCoro::waitFor(backups.backupProject(p.id));
}

// The program's root over the real service graph in a fresh TOLVI_HOME, in a
// shown window, with the file dialogs answered from a script.
class ScreenTest : public ::testing::Test
{
public:
    // `preferences` is the preferences file's JSON, written before the start.
    void start(const QByteArray &preferences = "{\"onboardingDone\": true}")
    {
        ASSERT_TRUE(registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        writeFile(home.support() + QStringLiteral("/preferences.json"), preferences);
        services = QCoro::waitFor(app::createServices());
        auto scripted = std::make_unique<FakeFileService>();
        files = scripted.get();
        services->platform->files = std::move(scripted);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new app::AppRoot(*services, window.get());
        layout->addWidget(root);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(waitUntil([&] { return shell().state().status != shell::ShellStatus::Starting; }));
    }

    void TearDown() override
    {
        window.reset();
        services.reset();
    }

    shell::AppShellCubit &shell() { return root->shellCubit(); }
    shell::Router &router() { return root->router(); }
    data::ProjectRepository &repo() { return *services->projectRepo; }

    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        return window->findChild<T *>(key);
    }
    // Waits for a shown widget of that key.
    template<typename T = QWidget>
    T *waitFor(const QString &key, int ms = 4000)
    {
        T *found = nullptr;
        waitUntil(
            [&] {
                found = window->findChild<T *>(key);
                return found && found->isVisible();
            },
            ms);
        return found && found->isVisible() ? found : nullptr;
    }
    void click(const QString &key)
    {
        QWidget *w = waitFor(key);
        ASSERT_TRUE(w) << key.toStdString();
        ASSERT_TRUE(w->isEnabled()) << key.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    shell::SnackBarArea &snacks() { return shell::SnackBarArea::of(window.get()); }
    // The text of the snack bar on show, once one shows.
    QString snackText(int ms = 4000)
    {
        waitUntil([&] { return snacks().current() != nullptr; }, ms);
        return snacks().current() ? snacks().current()->text() : QString();
    }

    // Creates and opens a project through the shell, as a writer's earlier
    // session would have.
    data::ProjectSummary made(const QString &title, format::ProjectType type = format::ProjectType::Novel)
    {
        return QCoro::waitFor(shell().createProject(title, type));
    }

    // Every project.json under the projects root, live or deleted.
    QStringList projectFiles()
    {
        const QString out = run(QStringLiteral("find"), {repo().root(), QStringLiteral("-name"),
                                                         QStringLiteral("project.json"), QStringLiteral("-type"),
                                                         QStringLiteral("f")});
        QStringList files = out.split(u'\n', Qt::SkipEmptyParts);
        files.sort();
        return files;
    }

    TolviHome home;
    std::unique_ptr<app::AppServices> services;
    FakeFileService *files = nullptr;
    std::unique_ptr<QWidget> window;
    app::AppRoot *root = nullptr;
};

} // namespace tolvi::test
