/*
 * Drives modal sheets and snack bars on a real window with keys and mouse. A shown sheet's result
 * is held in a Running, so a test can go on working the window, ask done() in between and read
 * value() after the sheet has closed. Sheets stack, each with its own scrim, while snack bars
 * share one area per window that shows one bar and queues the rest. After a close the tests let
 * the event loop run, so that the widgets are gone before the next step.
 */
#include "shell/ui/modalhost.h"

#include "uitest.h"

#include "shell/ui/snackbar.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::Running;

namespace {

// The button's name comes from the body's: "busy" gives "busy.done". The minimum height is what
// the sheet is asked to fit, so 2000 in a window 600 high forces it to its limits.
QWidget *content(const QString &name, int height = 200)
{
    auto *w = new QWidget;
    w->setObjectName(name);
    auto *column = new QVBoxLayout(w);
    auto *b = new QPushButton(QStringLiteral("Done"), w);
    b->setObjectName(name + QStringLiteral(".done"));
    column->addWidget(b);
    w->setMinimumHeight(height);
    return w;
}

class HostTest : public test::WindowTest
{
public:
    // The condition is never true, so the event loop runs for the whole 20 ms and closed sheets
    // can go.
    void settle() { test::waitUntil([] { return false; }, 20); }
};

} // namespace

TEST_F(HostTest, SheetsStackAndCloseInOrder)
{
    Running<int> first(showSheet(&window, content(QStringLiteral("first"))));
    Running<int> second(showSheet(&window, content(QStringLiteral("second"), 100)));
    // The content is a direct child of its sheet, so its parent leads to the sheet that
    // showSheet() created. The cast gives null if that no longer holds, and the assertion below
    // stops the test.
    auto *firstSheet = qobject_cast<BottomSheet *>(find<QWidget>(QStringLiteral("first"))->parentWidget());
    auto *secondSheet = qobject_cast<BottomSheet *>(find<QWidget>(QStringLiteral("second"))->parentWidget());
    ASSERT_TRUE(firstSheet && secondSheet);
    EXPECT_EQ(window.findChildren<QWidget *>(QStringLiteral("modal.scrim")).size(), 2);
    // Anchored at the bottom, centred, at most 640 wide.
    EXPECT_EQ(secondSheet->geometry().bottom(), window.height() - 1);
    EXPECT_EQ(secondSheet->width(), 640);
    EXPECT_EQ(secondSheet->x(), (window.width() - 640) / 2);

    // Escape goes to the newest.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return second.done(); }));
    // Gives a wrongly forwarded Escape time to close the first sheet too, before the check that it
    // is still open.
    test::settleEvents();
    EXPECT_FALSE(first.done());
    EXPECT_EQ(second.value(), int(QDialog::Rejected));
    settle();
    QTest::keyClick(firstSheet, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return first.done(); }));
    settle();
    EXPECT_TRUE(window.findChildren<QWidget *>(QStringLiteral("modal.scrim")).isEmpty());
}

TEST_F(HostTest, ASheetThatIsNotDismissibleClosesOnlyByItsOwnButtons)
{
    SheetOptions options;
    options.dismissible = false;
    auto *inside = content(QStringLiteral("busy"));
    auto *sheet = new BottomSheet(&window, inside, options);
    // The sheet knows nothing of this button. The connection made here is its one way to be
    // accepted.
    QObject::connect(inside->findChild<QPushButton *>(QStringLiteral("busy.done")), &QPushButton::clicked, sheet,
                     &QDialog::accept);
    Running<int> shown(showModal(sheet));
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The point (5, 5) is in the scrim's top left corner, away from the sheet at the bottom.
    QTest::mouseClick(sheet->scrim(), Qt::LeftButton, {}, QPoint(5, 5));
    test::settleEvents();
    EXPECT_FALSE(shown.done());
    QTest::mouseClick(inside->findChild<QPushButton *>(QStringLiteral("busy.done")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shown.done(); }));
    EXPECT_EQ(shown.value(), int(QDialog::Accepted));
    settle();
}

TEST_F(HostTest, SheetHeightFollowsItsFractionsAndTheHandle)
{
    // The window is 600 high, so the fractions give 300 at the start and 480 at most. The content
    // asks for 2000 and would fill more than either.
    SheetOptions capped;
    capped.startFraction = 0.5;
    capped.maxFraction = 0.8;
    auto *tall = new BottomSheet(&window, content(QStringLiteral("tall"), 2000), capped);
    Running<int> shown(showModal(tall));
    EXPECT_EQ(tall->height(), 300) << "half of 600 at the start";
    QWidget *handle = tall->findChild<QWidget *>(QStringLiteral("sheet.handle"));
    ASSERT_NE(handle, nullptr);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
    // Points are relative to the handle: from 10 to -400 is 410 up. Added to 300 that would be
    // 710, so the limit of 480 has to hold it.
    QTest::mouseMove(handle, QPoint(10, -400));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, -400));
    EXPECT_EQ(tall->height(), 480) << "80 % at most";
    // Dragged far down, it closes.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
    // The way down is 390, which would leave 90 of the 480.
    QTest::mouseMove(handle, QPoint(10, 400));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 400));
    EXPECT_TRUE(test::waitUntil([&] { return shown.done(); }));
    settle();

    // The content needs just 50, so the full height comes from the option and not from the
    // content.
    SheetOptions full;
    full.fullHeight = true;
    auto *whole = new BottomSheet(&window, content(QStringLiteral("small"), 50), full);
    Running<int> shownFull(showModal(whole));
    EXPECT_EQ(whole->height(), window.height());
    window.resize(700, 500);
    EXPECT_EQ(whole->geometry().bottom(), 499) << "it follows the window";
    whole->reject();
    settle();
}

TEST_F(HostTest, SnackBarsQueueTimeOutAndHideTogether)
{
    SnackBarArea &area = SnackBarArea::of(&window);
    EXPECT_EQ(&SnackBarArea::of(&window), &area) << "one area per window";
    int undone = 0;
    // The second value becomes the bar's object name, by which it is recognised below.
    area.show({QStringLiteral("Renamed"), QStringLiteral("snack.renamed"), QStringLiteral("Undo"), [&] { ++undone; },
               std::chrono::milliseconds(30)});
    area.show({QStringLiteral("Backed up"), QStringLiteral("snack.backup"), {}, {}, std::chrono::milliseconds(30)});
    ASSERT_NE(area.current(), nullptr);
    EXPECT_EQ(area.current()->objectName(), QStringLiteral("snack.renamed"));
    // The count covers waiting bars and leaves out the one on show.
    EXPECT_EQ(area.queued(), 1);
    // Floating above the window's bottom edge.
    EXPECT_LT(area.current()->geometry().bottom(), window.height() - 1);
    QTest::mouseClick(area.current()->action(), Qt::LeftButton);
    EXPECT_EQ(undone, 1);
    // The action also closes its bar, and the next one is there without a wait.
    ASSERT_NE(area.current(), nullptr);
    EXPECT_EQ(area.current()->text(), QStringLiteral("Backed up"));
    EXPECT_TRUE(test::waitUntil([&] { return area.current() == nullptr; }));

    // The persistent form outlives the page that showed it and the time-out.
    auto *page = new QWidget(&window);
    SnackBarContent lasting;
    lasting.text = QStringLiteral("Import finished");
    lasting.key = QStringLiteral("snack.import");
    lasting.persistent = true;
    lasting.duration = std::chrono::milliseconds(1);
    // Asking with the page gives the area of the page's window, so the bar can stay when the page
    // is deleted.
    SnackBarArea::of(page).show(lasting);
    SnackBarContent queued;
    queued.text = QStringLiteral("queued");
    SnackBarArea::of(page).show(queued);
    delete page;
    // 30 ms is far beyond the bar's own 1 ms, so a bar that obeyed its duration would be gone.
    QTest::qWait(30);
    ASSERT_NE(area.current(), nullptr);
    EXPECT_EQ(area.current()->objectName(), QStringLiteral("snack.import"));
    // Hiding clears the queue as well; otherwise the waiting bar would move up into the free
    // place.
    area.hideAll();
    EXPECT_EQ(area.current(), nullptr);
    EXPECT_EQ(area.queued(), 0);
}
