/*
 * Opens the Workflows screen on the fixture's cubit inside a real window, and lets tests reach its
 * widgets by object name. SetUp gives the window the layout that openScreen adds the screen to, so
 * it has to run first.
 */
#pragma once

#include "../workflowfixture.h"

#include "gallery.h"

#include "plan/ui/workflowsscreen.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace tolvi::test {

// The Workflows screen in a shown window over a workflow project, in the
// paper theme with the shipped fonts.
class WorkflowScreenTest : public WorkflowProject
{
protected:
    void SetUp() override
    {
        WorkflowProject::SetUp();
        ASSERT_TRUE(registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        window.resize(820, 760);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The screen works on the cubit, so it goes before the project is torn down. A test may
        // have deleted it already; the QPointer is then null and deleting it does nothing.
        delete screen;
        window.hide();
        WorkflowProject::TearDown();
    }

    plan::ui::WorkflowsScreen *openScreen()
    {
        screen = new plan::ui::WorkflowsScreen(cubit, &window);
        window.layout()->addWidget(screen);
        screen->show();
        return screen;
    }
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        return window.findChild<T *>(key);
    }
    // Null when no screen is open, which is why enabledRuns checks the pointer before asking it
    // anything.
    QPushButton *runOf(plan::AiWorkflow w) const
    {
        return find<QPushButton>(plan::ui::WorkflowsScreen::keyOf(w) + QStringLiteral(".run"));
    }
    QStringList enabledRuns() const
    {
        QStringList out;
        for (plan::AiWorkflow w : plan::aiWorkflows)
            if (runOf(w) && runOf(w)->isEnabled())
                out << plan::nameOf(w);
        return out;
    }
    shell::TolviDialog *dialog() const { return find<shell::TolviDialog>(QStringLiteral("workflows.confirm")); }
    // Keeps the event loop running for a moment, so that queued updates reach the widgets.
    static void settle(int ms = 20) { QTest::qWait(ms); }

    QWidget window;
    QPointer<plan::ui::WorkflowsScreen> screen;
};

} // namespace tolvi::test
