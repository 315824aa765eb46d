/*
 * Runs the home shell inside a real Router and checks how window width, settings, the open project
 * and dictation change what it shows. The fixture builds the repository, session and cubits over a
 * temporary folder, offers some of them through providers attached to the window, and lets the
 * router create the shell and its four pages. A test then clicks a tab, changes a route or a
 * state, and looks the widgets up by object name. Motion is off unless a test turns it on, so the
 * outcome of a tab change can be read at once.
 */
#include "uitest.h"

#include "../../data/awaiting.h"
#include "common/fakeclock.h"
#include "common/providers.h"
#include "data/appdatabase.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "dictation/dictationblocport.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/motion.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tabtransition.h"

#include <QAccessible>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::await;
using tolvi::test::waitUntil;

namespace {

// One object is both the port and the cubit behind it: the port's two functions forward to the
// cubit's state and listeners. A call to set() therefore reaches the shell the way a real status
// change would, with a state built from the status alone.
class FakeDictation : public dictation::DictationBlocPort, public Cubit<dictation::DictationState>
{
public:
    FakeDictation() : Cubit(dictation::DictationState{}) {}
    const dictation::DictationState &dictationState() const override { return state(); }
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> l) override
    {
        return listen(std::move(l));
    }
    void set(dictation::DictationStatus s) { emitState({s}); }
};

class HomeShellTest : public tolvi::test::WindowTest
{
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        // An explicit false turns motion off. An empty optional would not do, since no answer
        // counts as motion on.
        Motion::setSource([] { return std::optional<bool>(false); });
        // The title buttons are constructed with nothing but a flag, so the project and the two
        // entries have to reach them through the providers. These are filled and attached before
        // there is a router to build a page.
        providers.provide(shellCubit);
        providers.provide(docs);
        providers.provide(binder);
        providers.attachTo(&window);
        std::vector<Route> branches;
        // The order sets the branch indexes: Manage is 0, Plan 1, Contents 2 and Write 3. The
        // transition test relies on Manage being 0.
        for (const char *path : {"/manage", "/plan", "/contents", "/write"}) {
            const QString p = QString::fromUtf8(path);
            // The builder runs after this loop has ended, so it keeps its own copy of the path.
            branches.push_back({p, [p, this](const RouteState &) {
                                    auto *page = new QWidget;
                                    page->setObjectName(p);
                                    auto *layout = new QVBoxLayout(page);
                                    // The flag is true for Write alone, whose button leads to
                                    // Contents; with false the button leads to Manage.
                                    auto *title = new ProjectTitleButton(p == u"/write");
                                    // An entry appears when the router builds that page. Asking
                                    // titles.at() for a page that has not been built throws.
                                    titles[p] = title;
                                    layout->addWidget(title);
                                    layout->addStretch(1);
                                    return page;
                                }});
        }
        // Settings is a route outside the four branches, and Write is where each test starts.
        router = std::make_unique<Router>(
            std::move(branches),
            [this](NavigationShell &nav) { return new HomeShell(nav, settings, shellCubit, dictation); },
            std::vector<Route>{{QStringLiteral("/settings"), [](const RouteState &) { return new QLabel("s"); }}},
            QStringLiteral("/write"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        // 1000 is above the 840 limit, so a test starts with the rail unless it resizes.
        resize(1000);
    }
    void TearDown() override
    {
        // The router goes while the window, the cubits and the dictation port given to its shell
        // are still alive.
        router.reset();
        Motion::setSource(nullptr);
        // This value is static and outlives the fixture; left true, it would widen the Plan branch
        // in later tests.
        HomeShell::planWantsFullWidth().set(false);
    }

    // The wait lets the resize and the layout it causes be handled before a test reads any
    // geometry.
    void resize(int w, int h = 700)
    {
        window.resize(w, h);
        QTest::qWait(30);
    }
    QWidget *key(const char *name) const { return find<QWidget>(QString::fromUtf8(name)); }
    // False means either that no widget has this name or that it, or a parent of it, is hidden.
    bool shown(const char *name) const
    {
        QWidget *w = key(name);
        return w && w->isVisible();
    }
    QWidget *shellView() const { return router->shellView(); }
    void click(const char *name) { QTest::mouseClick(key(name), Qt::LeftButton); }
    // The change is marked before the project is read back, so the cubit opens it with the mark.
    // The returned summary is the one from creation; the tests use it for its id.
    data::ProjectSummary open(const QString &title, bool changed)
    {
        const data::ProjectSummary p = await(repo.create(title, format::ProjectType::Novel));
        if (changed)
            await(repo.markChanged(p.id));
        await(shellCubit.openProject(*await(repo.get(p.id))));
        return p;
    }

    // Members are built in this order and destroyed in reverse. The database and the preferences
    // lie in dir, the repository takes db and clock, the session takes the repository, and the
    // cubits take those. Moving one above something it uses would hand over an object that does
    // not exist yet.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{repo, {}, clock};
    data::PreferencesStore store{dir.filePath(QStringLiteral("preferences.json"))};
    data::SettingsRepository settingsRepo{store, false};
    SettingsCubit settings{settingsRepo};
    AppShellCubit shellCubit{repo, session};
    FakeDictation dictation;
    QStringList revealed;
    std::optional<QString> openDocument;
    // The lambda reads openDocument when it is called, so a test can open a document long after
    // SetUp.
    OpenDocumentEntry docs{[this] { return openDocument; }};
    BinderRevealEntry binder{[this](const QString &id) { revealed << id; }};
    Providers providers;
    std::unique_ptr<Router> router;
    std::map<QString, ProjectTitleButton *> titles;
};

TEST_F(HomeShellTest, RailFrom840AndBottomBarBelow)
{
    resize(839);
    EXPECT_TRUE(shown("shell.bottomBar"));
    EXPECT_FALSE(shown("shell.rail"));
    // QRect::bottom() is the last row inside the rectangle. A body with rows 0 to 619 has bottom()
    // 619, and the bar must begin at 620.
    EXPECT_EQ(key("shell.body")->geometry().bottom() + 1, key("shell.bottomBar")->y());
    // The tab has the same name in both layouts, so its parent tells which one holds it.
    EXPECT_EQ(key("tab.write")->parentWidget(), key("shell.bottomBar"));

    resize(840);
    EXPECT_TRUE(shown("shell.rail"));
    EXPECT_TRUE(shown("shell.divider"));
    EXPECT_EQ(key("shell.divider")->width(), 1);
    EXPECT_FALSE(shown("shell.bottomBar"));
    // At 840 the room beside the rail may be less than the limit, so just the upper bound is
    // checked here; 1400 leaves enough for the exact width.
    EXPECT_LE(key("shell.body")->width(), HomeShell::bodyMaxWidth);
    EXPECT_EQ(key("tab.write")->parentWidget(), key("shell.rail"));

    resize(1400);
    const QRect body = key("shell.body")->geometry();
    EXPECT_EQ(body.width(), HomeShell::bodyMaxWidth);
    EXPECT_EQ(body.top(), 0);
    // Centred in the room right of the rail and its divider.
    const int room = 1400 - HomeShell::railWidth - 1;
    EXPECT_EQ(body.left(), HomeShell::railWidth + 1 + (room - HomeShell::bodyMaxWidth) / 2);

    // The Plan branch with the mind map's wish takes the full width; the
    // other branches keep the limit.
    HomeShell::planWantsFullWidth().set(true);
    EXPECT_EQ(key("shell.body")->width(), HomeShell::bodyMaxWidth);
    click("tab.plan");
    EXPECT_EQ(router->path(), u"/plan");
    EXPECT_EQ(key("shell.body")->width(), room);
    HomeShell::planWantsFullWidth().set(false);
    EXPECT_EQ(key("shell.body")->width(), HomeShell::bodyMaxWidth);
}

TEST_F(HomeShellTest, HighlightFollowsTheBranchAndAHiddenPlanHighlightsWrite)
{
    auto checked = [this](const char *name) { return qobject_cast<QAbstractButton *>(key(name))->isChecked(); };
    EXPECT_TRUE(checked("tab.write"));
    click("tab.contents");
    EXPECT_TRUE(checked("tab.contents"));
    EXPECT_FALSE(checked("tab.write"));
    click("tab.plan");
    EXPECT_TRUE(checked("tab.plan"));
    settings.setPlanTabVisible(false);
    EXPECT_FALSE(shown("tab.plan"));
    // Hiding the tab does not navigate. The path stays /plan and its page stays open while the
    // highlight falls back to Write, which is why showing the tab again brings the Plan highlight
    // back without a click.
    EXPECT_EQ(router->path(), u"/plan");
    EXPECT_TRUE(find<QWidget>(QStringLiteral("/plan"))->isVisible());
    EXPECT_TRUE(checked("tab.write"));
    settings.setPlanTabVisible(true);
    EXPECT_TRUE(shown("tab.plan"));
    EXPECT_TRUE(checked("tab.plan"));
}

TEST_F(HomeShellTest, ManageDotFollowsTheBackupOfTheCurrentSummary)
{
    EXPECT_FALSE(shown("shell.manageDot")); // no project
    const data::ProjectSummary p = open(QStringLiteral("Winter Road"), true);
    EXPECT_TRUE(shown("shell.manageDot"));
    EXPECT_EQ(key("shell.manageDot")->size(), QSize(8, 8));
    // Moves the clock on so that the backup does not get the same time as the change.
    clock.advance(std::chrono::seconds(2));
    await(repo.markBackedUp(p.id));
    EXPECT_TRUE(shown("shell.manageDot")); // until the summary is read again
    // The backup mark went to the repository, while the dot follows the summary held by the cubit.
    // Until that is read again the dot stays.
    await(shellCubit.refreshSummary());
    EXPECT_FALSE(shown("shell.manageDot"));
    open(QStringLiteral("Unchanged"), false);
    EXPECT_FALSE(shown("shell.manageDot"));
}

TEST_F(HomeShellTest, DictationHidesTheBarOnlyOnWrite)
{
    resize(800);
    ASSERT_TRUE(shown("shell.bottomBar"));
    for (auto status : {dictation::DictationStatus::Listening, dictation::DictationStatus::Starting}) {
        dictation.set(status);
        EXPECT_FALSE(shown("shell.bottomBar"));
        // The body gets the full 700 of the window's height: the bar gives up its room and is not
        // just made invisible.
        EXPECT_EQ(key("shell.body")->height(), 700);
    }
    // Leaving Write brings it back while dictation still listens.
    router->go(QStringLiteral("/contents"));
    EXPECT_TRUE(shown("shell.bottomBar"));
    router->go(QStringLiteral("/write"));
    EXPECT_FALSE(shown("shell.bottomBar"));
    // The route is still Write, so the status alone brings the bar back.
    dictation.set(dictation::DictationStatus::Paused);
    EXPECT_TRUE(shown("shell.bottomBar"));
}

TEST_F(HomeShellTest, SwitchingTabsHidesTheSnackBar)
{
    // With 60 seconds to run, the bar will not time out during the check, so its going comes from
    // the tab switch.
    SnackBarArea::of(&window).show({QStringLiteral("Saved"), {}, {}, {}, std::chrono::milliseconds(60000), true});
    ASSERT_TRUE(SnackBarArea::of(&window).current());
    click("tab.manage");
    EXPECT_EQ(router->path(), u"/manage");
    EXPECT_TRUE(waitUntil([&] { return !SnackBarArea::of(&window).current(); }));
}

TEST_F(HomeShellTest, TabChangesRunTheTransitionFromItsStart)
{
    Motion::setSource([] { return std::optional<bool>(true); });
    auto *body = find<TabTransition>(QStringLiteral("shell.body"));
    ASSERT_TRUE(body);
    EXPECT_DOUBLE_EQ(body->controllerValue(), 1.0);
    click("tab.manage");
    EXPECT_EQ(body->index(), 0);
    EXPECT_TRUE(body->isAnimating());
    // A tab change starts at 0.35, and a whole unit takes 220 ms. The way from 0.35 to 0.5 is
    // about 33 ms, so a value under 0.5 right after the click means the run has only just begun.
    EXPECT_LT(body->controllerValue(), 0.5);
}

TEST_F(HomeShellTest, ProjectTitleButton)
{
    ProjectTitleButton *write = titles.at(QStringLiteral("/write"));
    EXPECT_EQ(write->shownText(), u"NO PROJECT ▾");
    EXPECT_EQ(write->accessibleName(), u"Project: No project. Open Contents");
    // With no project it still navigates, and nothing is revealed.
    QTest::mouseClick(write, Qt::LeftButton);
    EXPECT_EQ(router->path(), u"/contents");
    EXPECT_TRUE(revealed.isEmpty());
    ProjectTitleButton *contents = titles.at(QStringLiteral("/contents"));
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->accessibleName(), u"Project: No project. Open Manage");

    open(QStringLiteral("Straße"), false);
    // Upper case turns ß into SS, so six letters become seven. A width measured on the title as
    // typed would be too small.
    EXPECT_EQ(contents->shownText(), u"STRASSE ▾");
    // Held to its own size, the button shows its title whole, never "STRASS…".
    for (const QString &title : {QStringLiteral("Straße"), QStringLiteral("Winter Road"), QStringLiteral("Novel")}) {
        open(title, false);
        const QFontMetrics fm(contents->font());
        const int room = contents->sizeHint().width() - 8;
        // elidedText() returns its input unchanged when it fits, so equal texts mean that nothing
        // was cut.
        EXPECT_EQ(fm.elidedText(contents->shownText(), Qt::ElideRight, room), contents->shownText()) << title.toStdString();
    }
    open(QStringLiteral("Straße"), false);
    EXPECT_EQ(contents->accessibleName(), u"Project: Straße. Open Manage");
    // From here a document is open, so an empty list after the click shows that this button does
    // not reveal, and not that there was nothing to reveal.
    openDocument = QStringLiteral("doc-7");
    QTest::mouseClick(contents, Qt::LeftButton); // opens Manage: reveals nothing
    EXPECT_EQ(router->path(), u"/manage");
    EXPECT_TRUE(revealed.isEmpty());

    router->go(QStringLiteral("/write"));
    QStringList order;
    QObject::connect(router.get(), &Router::locationChanged, [&](const QString &l) { order << QStringLiteral("go ") + l; });
    // Both callbacks write to one list, which makes their order testable: the binder is told of
    // the document before the route changes to Contents.
    binder.reveal = [&](const QString &id) { order << QStringLiteral("reveal ") + id; };
    write->setFocus();
    // Space presses the focused button, so the keyboard has to take the same path as the mouse.
    QTest::keyClick(write, Qt::Key_Space);
    EXPECT_EQ(order, QStringList({QStringLiteral("reveal doc-7"), QStringLiteral("go /contents")}));
}

} // namespace
