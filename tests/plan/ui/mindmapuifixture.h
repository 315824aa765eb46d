/*
 * Sets up, for a widget test, a shown window whose page can hold a single view, with the cubits
 * that view reads and writes handed out through providers. SetUp prepares the project first, then
 * fills the providers, builds the router and shows the window, and loads the cubits last. A test
 * then puts its view on the page, clicks widgets it looks up by key, and checks the outcome in
 * cubit state, in files, in the snack bar or in the recorded page pushes. Theme and motion
 * settings reach beyond one fixture object, and TearDown takes the motion source out again.
 */
#pragma once

// The mind map's views offscreen over a real temporary project: the real
// mind map, plan notes, settings and editor holders, the AI request double,
// and a router whose "/plan" page holds the view under test, in the paper
// theme with the shipped fonts.

#include "../planfixture.h"
#include "fakeaimarks.h"
#include "fakeairequest.h"
#include "gallery.h"
#include "uitest.h"

#include "common/providers.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/settingsrepository.h"
#include "editor/state/editorbloc.h"
#include "plan/mindmapcubit.h"
#include "plan/plannotescubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <any>
#include <vector>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace tolvi::test {

using namespace Qt::StringLiterals;

class MindMapUiTest : public PlanProject
{
protected:
    void SetUp() override
    {
        // The base goes first: the cubits loaded at the end of this method read the project it
        // prepares.
        PlanProject::SetUp();
        ASSERT_TRUE(registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        settings.setAiMode(ai::AiMode::Full);
        providers.provide(mindMap);
        providers.provide(notes);
        providers.provide(settings);
        providers.provide(session);
        providers.provide(db);
        providers.provide(projects);
        providers.provide(*editorBloc);
        // The interface type is spelled out so that the double is registered as the port; deduced
        // from the argument, it would be filed under its own type instead.
        providers.provide<ai::AiRequestCubitPort>(request);
        // The providers hang on the window, which becomes the ancestor of each page the router
        // shows.
        providers.attachTo(&window);

        std::vector<shell::Route> branches;
        branches.push_back({u"/plan"_s, [this](const shell::RouteState &) {
                                // The page is kept in a QPointer, which turns null if the page is
                                // deleted. The object name is the route, so find(u"/plan") tells
                                // whether the page is showing.
                                planPage = new QWidget;
                                planPage->setObjectName(u"/plan"_s);
                                new QVBoxLayout(planPage);
                                planPage->layout()->setContentsMargins(0, 0, 0, 0);
                                return planPage.data();
                            }});
        branches.push_back({u"/write"_s, [](const shell::RouteState &) {
                                auto *l = new QLabel(u"Write"_s);
                                l->setObjectName(u"/write"_s);
                                return l;
                            }});
        router = std::make_unique<shell::Router>(
            std::move(branches),
            [](shell::NavigationShell &nav) {
                auto *w = new QWidget;
                auto *layout = new QVBoxLayout(w);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(nav.view());
                return w;
            },
            pushedRoutes(), u"/plan"_s);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        // isVisible() needs shown ancestors, and the lookups below filter by it, so nothing can be
        // found until the window is up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The route's builder creates the page, not this method; without it show() would
        // dereference null.
        ASSERT_TRUE(planPage);
        await(mindMap.load());
        await(notes.load());
    }
    // "/history" and "/voice" as plain pages that remember what opened them.
    std::vector<shell::Route> pushedRoutes()
    {
        std::vector<shell::Route> pushed;
        pushed.push_back({u"/history"_s, [this](const shell::RouteState &) {
                              // Counts builds of the page, so opening it twice reads as 2.
                              ++historyPushes;
                              auto *l = new QLabel(u"History"_s);
                              l->setObjectName(u"/history"_s);
                              return l;
                          }});
        pushed.push_back({u"/voice"_s,
                          [this](const shell::RouteState &s) {
                              // The extra is stored still wrapped in std::any; a test has to cast
                              // it to the exact type that was pushed, or std::any_cast throws.
                              voicePushes.push_back(s.extra);
                              auto *l = new QLabel(u"Voice"_s);
                              l->setObjectName(u"/voice"_s);
                              return l;
                          },
                          true});
        return pushed;
    }
    void TearDown() override
    {
        shell::SnackBarArea::of(&window).hideAll();
        window.hide();
        // The editor is closed while the session and repositories it was built on still exist.
        await(editorBloc->closeEditor());
        // The source is static state, so it would otherwise outlive this fixture and reach the
        // next test.
        shell::Motion::setSource(nullptr);
    }

    // Puts `view` on the "/plan" page.
    void show(QWidget *view)
    {
        // The layout reparents the view to the page, which then owns it; callers pass a plain new
        // and never delete it.
        planPage->layout()->addWidget(view);
        // Qt would show a widget added to a visible parent only from the event loop; this makes it
        // visible now, and the short wait lets the layout settle.
        view->show();
        QTest::qWait(10);
    }

    // Root(A,B(C),D) with the ids given, saved as the landed holder saves.
    void seed()
    {
        await(mindMap.start(u"Root"_s));
        // The root's id is made by the cubit and has to be read back, while the children get fixed
        // ids that tests can name. B must be added before C, which hangs under "bbbb0001".
        root = mindMap.state().root->id;
        await(mindMap.addChild(root, u"A"_s, false, u"aaaa0001"_s));
        await(mindMap.addChild(root, u"B"_s, false, u"bbbb0001"_s));
        await(mindMap.addChild(u"bbbb0001"_s, u"C"_s, false, u"cccc0001"_s));
        await(mindMap.addChild(root, u"D"_s, false, u"dddd0001"_s));
    }
    // "Root(A,B(C),D)": the texts of the published tree.
    QString shape() const { return mindMap.state().root ? shapeOf(*mindMap.state().root) : u"(none)"_s; }
    // Works depth first: a leaf gives its bare text, "C", and a node with children appends them in
    // brackets, "B(C)". The order of children is therefore part of the result.
    static QString shapeOf(const format::MindMapNode &n)
    {
        QString s = n.text;
        if (!n.children.isEmpty()) {
            QStringList kids;
            for (const auto &c : n.children)
                kids << shapeOf(c);
            s += u'(' + kids.join(u',') + u')';
        }
        return s;
    }
    // Needs a loaded tree that contains the id, since both the root and the search result are
    // dereferenced unchecked.
    format::MindMapNode idea(const QString &id) const { return *mindMap.state().root->find(id); }

    // The visible widget with that key, else any (a closed sheet lingers until
    // its deferred deletion).
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        // A hidden match counts as no match and gives null. Tests rely on this when they wait for
        // a sheet to close.
        const auto all = window.findChildren<T *>(key);
        for (T *w : all)
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // A visible button by its accessible name.
    QPushButton *button(const QString &name) const
    {
        for (auto *b : window.findChildren<QPushButton *>())
            if (b->isVisible() && (b->accessibleName() == name || b->text() == name))
                return b;
        return nullptr;
    }
    // The snack bar shown now: its key, its text and its action's label.
    struct Shown
    {
        QString key, text, action;
    };
    Shown snack() const
    {
        // The lookup takes a non-const widget, but the window is const inside this method, hence
        // the cast.
        shell::SnackBar *bar = shell::SnackBarArea::of(const_cast<QWidget *>(static_cast<const QWidget *>(&window))).current();
        // With no bar the three strings stay empty, so an empty key means that nothing is shown.
        if (!bar)
            return {};
        return {bar->objectName(), bar->text(), bar->action() ? bar->action()->text() : QString()};
    }
    bool sheetOpen(const QString &key) const { return find(key) != nullptr; }
    QByteArray sha256(const QString &relative) const
    {
        return QCryptographicHash::hash(readRaw(relative), QCryptographicHash::Sha256).toHex();
    }

    // Members are built in this order and destroyed in reverse. Each one may refer only to those
    // above it, and the router and window go before the providers and cubits their widgets use.
    plan::MindMapCubit mindMap{plan, session};
    plan::PlanNotesCubit notes{plan, session};
    QString prefsFolder = dir.filePath(u"support"_s);
    // Exists for its initialiser: the folder has to be made after its path is known and before the
    // store below is constructed on it.
    bool madePrefs = QDir().mkpath(prefsFolder);
    data::PreferencesStore store{prefsFolder + u"/preferences.json"_s};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    doubles::FakeAiMarks aiMarks;
    std::unique_ptr<editor::EditorBloc> editorBloc =
        std::make_unique<editor::EditorBloc>(aiMarks, binder, documents, plan, session, projects, clock);
    doubles::FakeAiRequest request;
    Providers providers;
    QWidget window;
    std::unique_ptr<shell::Router> router;
    QPointer<QWidget> planPage;
    QString root;
    int historyPushes = 0;
    std::vector<std::any> voicePushes;
};

} // namespace tolvi::test
