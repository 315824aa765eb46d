/*
 * Checks how a window's absence, its closing and the process's signals reach the program: each
 * absence gives one pause, and repeated requests to quit give one detached signal. The window
 * closes only after finish is called.
 */
#include "app/root/applifecycle.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace tolvi;
using app::AppLifecycle;

TEST(AppLifecycle, MinimisingOrHidingPausesOncePerAbsenceAndLosingFocusDoesNot)
{
    QWidget window;
    window.show();
    AppLifecycle life(&window);
    QSignalSpy paused(&life, &AppLifecycle::paused);

    QWidget other;
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(paused.count(), 0);

    window.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_EQ(paused.count(), 1);
    // Already minimised, the window is still in the same absence, so hiding it adds no pause; only
    // showing it again below lets the next hide count as the second.
    window.hide();
    EXPECT_EQ(paused.count(), 1);

    window.showNormal();
    QCoreApplication::processEvents();
    window.hide();
    EXPECT_EQ(paused.count(), 2);
}

TEST(AppLifecycle, TheCloseWaitsForFinishAndASecondCloseIsNotASecondQuit)
{
    QWidget window;
    window.show();
    AppLifecycle life(&window);
    QSignalSpy detached(&life, &AppLifecycle::detached);

    // close() returns false when the window refuses the close event.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.close());
    EXPECT_EQ(detached.count(), 1);

    life.finish();
    // Not inside finish: the caller's holders must outlive the call.
    EXPECT_TRUE(window.isVisible());
    QTRY_VERIFY(!window.isVisible());
    EXPECT_EQ(detached.count(), 1);
}

TEST(AppLifecycle, TerminateAndInterruptSignalsBecomeTheQuit)
{
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        QWidget window;
        AppLifecycle life(&window);
        life.watchSignals();
        QSignalSpy detached(&life, &AppLifecycle::detached);
        ASSERT_EQ(std::raise(number), 0);
        QTRY_COMPARE(detached.count(), 1);
        // The second signal needs event loop time to show a wrong extra quit, hence the short wait
        // before counting.
        std::raise(number);
        QTest::qWait(20);
        EXPECT_EQ(detached.count(), 1);
    }
    // The handlers went with the watcher: the default is back.
    struct sigaction now = {};
    // A null new action makes sigaction only report the current handler.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
