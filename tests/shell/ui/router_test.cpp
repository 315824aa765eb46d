/*
 * Exercises a Router inside a real window: tabs that are built on first show and then kept, pages
 * pushed over them and popped with a result, and the split of a location into path and query. The
 * fixture's make() builds a router from four tab routes and three pushed ones, and each test then
 * drives it with go, push, pop or goBranch. A page carries its route path as object name, so
 * find() reaches it by path and a null answer means it is gone. Running holds the task a push
 * returns, so a test can ask whether it has ended and with what.
 */
#include "uitest.h"

#include "shell/ui/motion.h"
#include "shell/ui/router.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::Running;
using tolvi::test::waitUntil;

namespace {

// The widget is returned without a parent, so whoever receives it must adopt it.
QWidget *labelled(const QString &name)
{
    auto *w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

// A tall scrolled page, so a kept page can be told by its scroll position.
QWidget *scrolled(const QString &name)
{
    auto *area = new QScrollArea;
    area->setObjectName(name);
    auto *inner = new QWidget;
    // QScrollBar clamps setValue to its range, so the content must be far taller than the viewport
    // for a value such as 1234 to stick.
    inner->setMinimumHeight(5000);
    area->setWidget(inner);
    return area;
}

class RouterTest : public tolvi::test::WindowTest
{
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        // With the source answering false, a pushed page covers the shell at once, so tests can
        // check visibility right after a push.
        Motion::setSource([] { return std::optional<bool>(false); });
    }
    void TearDown() override
    {
        // The router goes while the window that hosts its view still exists. The motion source is
        // set through a static call and would otherwise stay in place after this test.
        router.reset();
        Motion::setSource(nullptr);
    }

    // Call this once per test, since a widget takes only one layout. The tab builders keep the
    // `built` pointer, so the counter must live as long as they can run. `initial` may name a tab
    // or a pushed route.
    void make(const QString &initial, int *built = nullptr)
    {
        std::vector<Route> branches;
        // The order fixes the branch indexes the tests use: "/manage" is 0, "/plan" 1, "/contents"
        // 2 and "/write" 3.
        for (const char *path : {"/manage", "/plan", "/contents", "/write"}) {
            const QString p = QString::fromUtf8(path);
            // The path is captured by value because the loop variable is gone by the time a
            // builder runs.
            branches.push_back({p, [p, built](const RouteState &) {
                                    if (built)
                                        ++*built;
                                    return p == u"/write" ? scrolled(p) : labelled(p);
                                }});
        }
        std::vector<Route> pushed;
        pushed.push_back({QStringLiteral("/onboarding"), [](const RouteState &) { return labelled("/onboarding"); }});
        pushed.push_back({QStringLiteral("/settings"), [](const RouteState &) { return labelled("/settings"); }});
        // The trailing true makes the extra value required, and the builder records what it was
        // given so a test can compare it.
        pushed.push_back({QStringLiteral("/changeset"),
                          [this](const RouteState &s) {
                              lastExtra = s.extra;
                              return labelled("/changeset");
                          },
                          true});
        router = std::make_unique<Router>(
            std::move(branches),
            [](NavigationShell &nav) {
                auto *shell = new QWidget;
                shell->setObjectName(QStringLiteral("shell"));
                auto *layout = new QVBoxLayout(shell);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(nav.view(), 1);
                auto *bar = new QLabel(QStringLiteral("tabs"));
                bar->setObjectName(QStringLiteral("shell.bottomBar"));
                // A fixed height gives the bar a real area, so its centre can be hit-tested once a
                // page lies over it.
                bar->setFixedHeight(64);
                layout->addWidget(bar);
                return shell;
            },
            std::move(pushed), initial);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        // Lets the event loop lay out and show the view before a test reads geometry or
        // visibility.
        QTest::qWait(20);
    }

    std::unique_ptr<Router> router;
    std::any lastExtra;
};

TEST_F(RouterTest, TabsKeepTheirPagesAndBuildOnFirstShow)
{
    int built = 0;
    make(QStringLiteral("/write"), &built);
    EXPECT_EQ(router->path(), u"/write");
    EXPECT_EQ(built, 1);
    auto *write = find<QScrollArea>(QStringLiteral("/write"));
    ASSERT_TRUE(write);
    // A rebuilt page would start at 0, so this position surviving shows that the same page came
    // back.
    write->verticalScrollBar()->setValue(1234);

    QStringList seen;
    // Connected after make(), so the list leaves out the initial location and holds just the two
    // moves below.
    QObject::connect(router.get(), &Router::locationChanged, [&](const QString &l) { seen << l; });
    router->go(QStringLiteral("/plan"));
    EXPECT_EQ(built, 2);
    EXPECT_FALSE(write->isVisible());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("/plan"))->isVisible());
    router->shell().goBranch(3);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(find<QScrollArea>(QStringLiteral("/write")), write);
    EXPECT_EQ(router->shell().page(3), write);
    EXPECT_EQ(write->verticalScrollBar()->value(), 1234);
    EXPECT_TRUE(write->isVisible());
    EXPECT_EQ(seen, QStringList({QStringLiteral("/plan"), QStringLiteral("/write")}));
    EXPECT_EQ(router->shell().page(0), nullptr); // never shown, never built
}

TEST_F(RouterTest, PushedPageCoversTheTabBarAndPopCompletesThePush)
{
    make(QStringLiteral("/write"));
    auto *bar = find<QWidget>(QStringLiteral("shell.bottomBar"));
    ASSERT_TRUE(bar && bar->isVisible());
    // The centre is taken while the bar is still visible and laid out.
    const QPoint barCentre = bar->mapTo(&window, bar->rect().center());

    Running<std::any> pushed(router->push(QStringLiteral("/settings")));
    auto *page = find<QLabel>(QStringLiteral("/settings"));
    ASSERT_TRUE(page);
    EXPECT_EQ(router->path(), u"/settings");
    EXPECT_TRUE(page->isVisible());
    // childAt passes over hidden widgets and returns the topmost one, so the page really does
    // occupy the bar's place.
    EXPECT_EQ(window.childAt(barCentre), page);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(pushed.done());

    // The value handed to pop becomes the result of the waiting push.
    router->pop(std::any(QStringLiteral("chosen")));
    ASSERT_TRUE(waitUntil([&] { return pushed.done(); }));
    EXPECT_EQ(std::any_cast<QString>(pushed.value()), u"chosen");
    EXPECT_EQ(router->path(), u"/write");
    EXPECT_TRUE(bar->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !find<QLabel>(QStringLiteral("/settings")); }));
}

TEST_F(RouterTest, PushedPageFadesInWithMotionOn)
{
    make(QStringLiteral("/write"));
    Motion::setSource([] { return std::optional<bool>(true); });
    Running<std::any> pushed(router->push(QStringLiteral("/settings")));
    auto *page = find<QLabel>(QStringLiteral("/settings"));
    ASSERT_TRUE(page);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(page->graphicsEffect());
    ASSERT_TRUE(effect);
    // Read before any events run, so a low value shows that the fade starts near transparent.
    EXPECT_LT(effect->opacity(), 0.5);
    // The covered shell shows through until the fade ends.
    EXPECT_TRUE(find<QWidget>(QStringLiteral("shell"))->isVisible());
    // The effect is taken off when the fade ends, which serves here as the end signal.
    ASSERT_TRUE(waitUntil([&] { return !page->graphicsEffect(); }, 1000));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("shell"))->isVisible());
    // The push still waits: it ends, empty, while its holder is here.
    router.reset();
    // Checked without waiting, because the push must end during the reset itself.
    ASSERT_TRUE(pushed.done());
    EXPECT_FALSE(pushed.value().has_value());
}

TEST_F(RouterTest, ExtrasAndGo)
{
    make(QStringLiteral("/onboarding"));
    EXPECT_EQ(router->path(), u"/onboarding");
    // Starting on a pushed route leaves the shell unbuilt until a tab is visited.
    EXPECT_EQ(router->shellView(), nullptr);

    // Without its required value a push does nothing (a programming error
    // that release builds survive).
#ifdef NDEBUG
    Running<std::any> missing(router->push(QStringLiteral("/changeset")));
    EXPECT_TRUE(missing.done());
    EXPECT_EQ(router->path(), u"/onboarding");
    EXPECT_FALSE(find<QLabel>(QStringLiteral("/changeset")));
#endif
    Running<std::any> given(router->push(QStringLiteral("/changeset"), std::any(42)));
    EXPECT_EQ(std::any_cast<int>(lastExtra), 42);
    EXPECT_EQ(router->path(), u"/changeset");

    // go replaces the whole stack: the waiting push completes empty.
    router->go(QStringLiteral("/contents?x=1"));
    ASSERT_TRUE(waitUntil([&] { return given.done(); }));
    EXPECT_FALSE(given.value().has_value());
    // The query is not part of path(): "/contents?x=1" gives "/contents", which is branch 2.
    EXPECT_EQ(router->path(), u"/contents");
    EXPECT_EQ(router->shell().currentIndex(), 2);
    EXPECT_FALSE(router->canPop());
    ASSERT_TRUE(waitUntil([&] { return !find<QLabel>(QStringLiteral("/onboarding")); }));
}

// A push still waiting when the router goes completes with nothing (a frame
// left suspended would never be freed, which LeakSanitizer reports), and its
// pusher resumes while the page it pushed from still exists.
TEST_F(RouterTest, APushStillWaitingWhenTheRouterGoesCompletesEmptyWhileItsPagesLive)
{
    make(QStringLiteral("/write"));
    QPointer<QWidget> from = find<QWidget>(QStringLiteral("/write"));
    ASSERT_TRUE(from);
    bool resumed = false;
    bool pageAliveOnResume = false;
    bool empty = false;
    // The lambda captures nothing and takes all it needs as parameters, because those are kept in
    // the coroutine frame while captures would stay in the closure object.
    auto pusher = [](Router *r, QPointer<QWidget> page, bool &resumed, bool &alive, bool &empty) -> QCoro::Task<void> {
        const std::any v = co_await r->push(QStringLiteral("/settings"));
        resumed = true;
        alive = !page.isNull();
        empty = !v.has_value();
        // Calling back into the going router shows nothing and pushes nothing.
        const std::any again = co_await r->push(QStringLiteral("/onboarding"));
        empty = empty && !again.has_value();
    };
    Running<std::any> nested(router->push(QStringLiteral("/onboarding")));
    // The coroutine runs at once up to its first wait, so the settings page already exists on the
    // next line.
    auto task = pusher(router.get(), from, resumed, pageAliveOnResume, empty);
    ASSERT_TRUE(find<QLabel>(QStringLiteral("/settings")));
    EXPECT_FALSE(resumed);

    router.reset();
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(pageAliveOnResume);
    EXPECT_TRUE(empty);
    // Ready means the second push, made during the teardown, has ended too and did not leave the
    // frame suspended.
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(nested.done());
    EXPECT_FALSE(nested.value().has_value());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("/settings")));
    EXPECT_TRUE(from.isNull());
}

TEST(RouteStateTest, LocationsSplitIntoPathAndDecodedQuery)
{
    const RouteState s = parseLocation(QStringLiteral("/history?doc=a%20b&x="));
    EXPECT_EQ(s.path, u"/history");
    EXPECT_EQ(s.param(QStringLiteral("doc")), QStringLiteral("a b"));
    // A key with nothing after "=" is present with an empty text, unlike "at", which is missing
    // and yields no value at all.
    EXPECT_EQ(s.param(QStringLiteral("x")), QString());
    EXPECT_FALSE(s.param(QStringLiteral("at")).has_value());
}

} // namespace
