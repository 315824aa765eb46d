/*
 * Checks the easing curves against a table of reference values, then the switch that turns motion
 * on or off, and last the two widgets that animate: the tab transition and the quiet switcher. The
 * widget tests do not wait for real time. They start a change, set the running animation to a
 * chosen millisecond with advanceTo(), and compare opacity, offset or scale with a value worked
 * out from the same curve. The end of each run is checked too, since at rest no effect or picture
 * may be left.
 */
#include "shell/ui/motion.h"

#include "testsupport.h"
#include "uitest.h"

#include "shell/ui/quietswitcher.h"
#include "shell/ui/tabtransition.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVariantAnimation>

#include <cmath>

using namespace tolvi;
using namespace tolvi::shell;

namespace {

// The animations' clock, moved by hand: the test sets the running
// controller's time and no real timer fires in between.
void advanceTo(QObject *owner, int ms)
{
    auto *controller = owner->findChild<QVariantAnimation *>();
    // A failed ASSERT leaves just this helper, and the calling test goes on to its own checks.
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->state(), QAbstractAnimation::Running);
    // Setting the time to the full duration also stops the animation, so the same call serves for
    // a middle point and for the end.
    controller->setCurrentTime(ms);
}

class MotionTest : public test::WindowTest
{
public:
    void SetUp() override
    {
        test::WindowTest::SetUp();
        // The lambda reads the member at each question, so a test can change the setting half-way
        // through.
        Motion::setSource([this] { return animations; });
    }
    // The source holds this fixture's address, so it has to be taken away before the fixture ends.
    void TearDown() override { Motion::setSource({}); }

    std::optional<bool> animations = true;
};

} // namespace

TEST(MotionCurves, MatchAReferenceBezierSolver)
{
    const QString table = QString::fromUtf8(test::readFixture(QStringLiteral("shell/bezier-curves.tsv")));
    int rows = 0;
    for (const QString &line : table.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        // Each row holds the curve's name, x and the expected y. The assertion comes before the
        // cells are read by index.
        ASSERT_EQ(cells.size(), 3) << line.toStdString();
        // A name other than easeIn is taken as easeOutCubic.
        const QEasingCurve &curve = cells[0] == u"easeIn" ? Motion::easeIn() : Motion::easeOutCubic();
        const double x = cells[1].toDouble();
        // Qt solves the curve approximately, to about 3e-4 here: far under
        // one step of an 8-bit opacity.
        EXPECT_NEAR(curve.valueForProgress(x), cells[2].toDouble(), 5e-4) << line.toStdString();
        ++rows;
    }
    // Without the count, an empty or shortened table would pass, since the loop would have little
    // or nothing to compare.
    EXPECT_EQ(rows, 86);
    // Not the stock cubic curves, which differ by far more.
    EXPECT_GT(std::abs(QEasingCurve(QEasingCurve::OutCubic).valueForProgress(0.35) - Motion::easeOutCubic().valueForProgress(0.35)), 0.01);
    // The stock curve gives 0.5 cubed, 0.125, at the middle.
    EXPECT_GT(std::abs(QEasingCurve(QEasingCurve::InCubic).valueForProgress(0.5) - Motion::easeIn().valueForProgress(0.5)), 0.1);
}

TEST_F(MotionTest, TheDesktopSettingAndDurations)
{
    using namespace std::chrono_literals;
    // The third case is the one to remember: a desktop that gives no answer leaves motion on.
    const struct
    {
        const char *name;
        std::optional<bool> setting;
        bool on;
    } cases[] = {{"asked off", false, false}, {"asked on", true, true}, {"says nothing", std::nullopt, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        animations = c.setting;
        EXPECT_EQ(Motion::on(&window), c.on);
        // Off is expressed as a duration of zero, so callers can use the result as it is.
        EXPECT_EQ(Motion::of(&window, 160ms), c.on ? 160ms : 0ms);
    }
}

TEST_F(MotionTest, ATabChangeStartsPartWayAndComesToRest)
{
    auto *tabs = new TabTransition(0, new QLabel(QStringLiteral("Manage")), &window);
    // The height of 400 enters the offset below; the width does not.
    tabs->resize(500, 400);
    tabs->show();
    EXPECT_FALSE(tabs->isAnimating()) << "the first showing is at rest";
    EXPECT_DOUBLE_EQ(tabs->childOpacity(), 1.0);

    tabs->setIndex(3);
    ASSERT_TRUE(tabs->isAnimating());
    const double eased = Motion::easeOutCubic().valueForProgress(0.35);
    EXPECT_NEAR(eased, 0.742176, 1e-3);
    EXPECT_DOUBLE_EQ(tabs->controllerValue(), 0.35);
    EXPECT_NEAR(tabs->childOpacity(), eased, 1e-9);
    EXPECT_NEAR(tabs->childOffset(), 0.012 * 400 * (1 - eased), 1e-9);
    // 0.012 * 400 is 4.8, and 1 - 0.742 leaves 0.258 of it: about 1.24, so the child sits one
    // pixel down.
    EXPECT_EQ(tabs->child()->y(), qRound(0.012 * 400 * (1 - eased)));
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(tabs->child()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_NEAR(effect->opacity(), eased, 1e-6);

    // 220 ms per whole unit: half of the remaining 0.65 is 71.5 ms in.
    advanceTo(tabs, 72);
    // 0.65 * 220 ms gives a run of 143 ms. At 72 ms the value is 0.35 + 0.65 * 72 / 143, about
    // 0.677. The controller moves evenly; the curve is applied afterwards, for opacity and offset.
    EXPECT_NEAR(tabs->controllerValue(), 0.35 + 0.65 * 72 / 143.0, 1e-3);
    advanceTo(tabs, 143);
    EXPECT_FALSE(tabs->isAnimating());
    EXPECT_DOUBLE_EQ(tabs->childOpacity(), 1.0);
    EXPECT_EQ(tabs->child()->y(), 0);
    EXPECT_EQ(tabs->child()->graphicsEffect(), nullptr) << "no effect left at rest";

    tabs->setIndex(3);
    EXPECT_FALSE(tabs->isAnimating()) << "an unchanged index";
    animations = false;
    tabs->setIndex(1);
    EXPECT_FALSE(tabs->isAnimating()) << "motion off";
    EXPECT_DOUBLE_EQ(tabs->childOpacity(), 1.0);
    EXPECT_EQ(tabs->child()->y(), 0);
}

TEST_F(MotionTest, QuietSwitcherCrossFadesOnANewKey)
{
    auto *switcher = new QuietSwitcher(&window);
    switcher->resize(300, 200);
    switcher->show();
    switcher->setChild(new QLabel(QStringLiteral("Listening")), QStringLiteral("listening"));
    EXPECT_FALSE(switcher->isSwitching()) << "the first child comes at once";

    auto *next = new QLabel(QStringLiteral("Paused"));
    switcher->setChild(next, QStringLiteral("paused"));
    ASSERT_TRUE(switcher->isSwitching());
    EXPECT_FALSE(next->isVisible()) << "drawn as a picture until the end";
    // 80 of 160 ms is the middle, where the time gone and the time left are both 0.5. Both curves
    // can therefore be read at 0.5.
    advanceTo(switcher, 80);
    const double in = Motion::easeOutCubic().valueForProgress(0.5);
    const double out = Motion::easeIn().valueForProgress(0.5);
    EXPECT_NEAR(switcher->newOpacity(), in, 1e-9);
    // The scale runs from 0.85 to 1 along with the opacity: an opacity of 0.8 would give 0.85 +
    // 0.15 * 0.8 = 0.97.
    EXPECT_NEAR(switcher->newScale(), 0.85 + 0.15 * in, 1e-9);
    EXPECT_NEAR(switcher->oldOpacity(), out, 1e-9);
    EXPECT_NEAR(switcher->oldScale(), 0.85 + 0.15 * out, 1e-9);
    // The two curves differ: the old child fades on its own curve.
    EXPECT_GT(in - out, 0.3);
    advanceTo(switcher, 160);
    EXPECT_FALSE(switcher->isSwitching());
    // At the end the real widget replaces the picture.
    EXPECT_TRUE(next->isVisible());
    EXPECT_EQ(switcher->child(), next);

    // The same key swaps at once; so does any key with motion off.
    auto *same = new QLabel(QStringLiteral("Paused again"));
    switcher->setChild(same, QStringLiteral("paused"));
    EXPECT_FALSE(switcher->isSwitching());
    animations = false;
    auto *off = new QLabel(QStringLiteral("Off"));
    switcher->setChild(off, QStringLiteral("off"));
    EXPECT_FALSE(switcher->isSwitching());
    EXPECT_TRUE(off->isVisible());
    // Four labels went in one after another. One left means the switcher deletes what it replaces,
    // also when there was no animation.
    EXPECT_EQ(switcher->findChildren<QLabel *>().size(), 1) << "replaced children go";
}
