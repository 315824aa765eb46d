/*
 * Starts the whole application on a temporary home where onboarding is already done, then drives
 * the settings, command words and about routes through the router. Each test pushes a path, waits
 * until the router reports it, and finds widgets by object name in the root's window. The waits
 * matter because the key state, the theme and the licence list may arrive only after the event
 * loop has run. The theme and TOLVI_HOME belong to the whole process, so the fixture sets them
 * back after each test.
 */
#include "ai/values/apikeysport.h"
#include "app/application.h"
#include "app/approot.h"
#include "common/providers.h"
#include "shell/licences.h"
#include "shell/ui/licencepage.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;

namespace {

using tolvi::test::waitUntil;

// The program's root in a home of its own, past onboarding.
class SettingsRoutes : public ::testing::Test
{
public:
    // The preferences are written before main() runs, so that the start skips onboarding. A failed
    // assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        m_old = qgetenv("TOLVI_HOME");
        qputenv("TOLVI_HOME", dir.path().toUtf8());
        QDir().mkpath(dir.filePath(QStringLiteral("support")));
        QFile prefs(dir.filePath(QStringLiteral("support/preferences.json")));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write("{\"onboardingDone\": true}");
        prefs.close();
        ASSERT_EQ(QCoro::waitFor(application.main()), 0);
        ASSERT_TRUE(application.root());
    }
    void TearDown() override
    {
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        qputenv("TOLVI_HOME", m_old);
    }
    shell::Router &router() { return application.root()->router(); }
    QWidget *key(const char *name) const
    {
        return application.root()->window()->findChild<QWidget *>(QString::fromUtf8(name));
    }
    // False when the router has not reached the path before waitUntil gives up, so callers assert
    // on it before they touch the screen.
    bool pushed(const char *path)
    {
        router().push(QString::fromUtf8(path));
        return waitUntil([&] { return router().path() == QString::fromUtf8(path); });
    }

    // Declared before the application and so destroyed after it: the home folder outlasts the
    // program that uses it.
    QTemporaryDir dir;
    app::Application application;

private:
    QByteArray m_old;
};

TEST_F(SettingsRoutes, TheRootShowsTheScreensInPlaceOfTheirPlaceholders)
{
    const auto *keys = application.root()->providers().find<ai::ApiKeysPort>();
    ASSERT_TRUE(keys);
    // Waits for the loaded flag first, since an empty account list proves nothing before loading
    // has ended.
    EXPECT_TRUE(waitUntil([&] { return keys->apiKeysState().loaded; }));
    EXPECT_TRUE(keys->apiKeysState().accounts.isEmpty());

    const std::pair<const char *, const char *> screens[] = {
        {"/settings", "settings.screen"}, {"/settings/commands", "commandWords.screen"}, {"/about", "about.screen"}};
    for (const auto &[path, screen] : screens) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(pushed(path));
        EXPECT_EQ(router().topPage()->objectName(), QString::fromUtf8(screen));
        router().pop();
        // The next push must start from /write again, or the pages would pile up and pop() would
        // lead elsewhere.
        ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    }
}

TEST_F(SettingsRoutes, AThemeChosenInSettingsRepaintsTheWindow)
{
    ASSERT_TRUE(pushed("/settings"));
    QWidget *dark = key("settings.theme.dark");
    ASSERT_TRUE(dark);
    QTest::mouseClick(dark, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([] { return shell::TolviThemeX::kind() == shell::TolviThemeKind::Dark; }));
    // The theme's kind alone would not show a repaint, so the application's palette is compared
    // with the dark background too.
    EXPECT_EQ(qApp->palette().color(QPalette::Window),
              shell::tolviColor(shell::buildTheme(shell::TolviThemeKind::Dark).colors.background));
}

TEST_F(SettingsRoutes, TheEntryRegistersTheShippedLicences)
{
    EXPECT_EQ(shell::LicenceRegistry::instance().size(), 3);
    ASSERT_TRUE(pushed("/about"));
    QTest::mouseClick(key("about.licences"), Qt::LeftButton);
    shell::LicencePage *page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = application.root()->window()->findChild<shell::LicencePage *>();
        return page && !page->isCollecting();
    }, 10000));
    // isVisibleTo asks whether the message would show if the page did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(key("licences.failed")->isVisibleTo(page));
    EXPECT_EQ(page->packages().value(0), u"Literata");
    EXPECT_TRUE(page->packages().contains(u"Material Icons (the icon font)"));

    // Closed, its wait ends on the event loop, not after the test.
    QPointer<QDialog> dialog;
    // Climbs from the page itself through its parents to the nearest dialog.
    for (QWidget *w = page; w && !dialog; w = w->parentWidget())
        dialog = qobject_cast<QDialog *>(w);
    ASSERT_TRUE(dialog);
    dialog->reject();
    // The pointer turns null only when the dialog is deleted, so hiding it is not enough.
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 10000));
}

} // namespace
