/*
 * Assembles a working application around one temporary folder, so that a test can drive the tab as
 * a user would. ContentsWorld's members are the object graph, and their declaration order is also
 * the wiring order. A test constructs the world, calls open() to create a project, calls show() to
 * put the router in the window, and then looks widgets up by object name. Between steps, waitFor()
 * and settle() turn the event loop by hand, because state changes reach the widgets through it.
 */
#pragma once

// The Contents tab's surroundings over a real project in a temporary folder:
// the library database, the session, the repositories, the real binder and
// editor holders, the settings holder, the doubles of the AI, narration and
// dictation ports, the root's values and a router whose "/contents" branch
// is the screen and whose "/changeset" route is the review. Shared by the
// offscreen tests and the screenshot program.

#include "data/awaiting.h"

#include "common/fakeclock.h"
#include "common/providers.h"
#include "contents/binderbloc.h"
#include "contents/ui/changesetscreen.h"
#include "contents/ui/contentsscreen.h"
#include "contents/ui/findscreen.h"
#include "contents/ui/historyscreen.h"
#include "format/localfsbackend.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "editor/state/editorbloc.h"
#include "fakeaimarks.h"
#include "fakeairequest.h"
#include "fakedictation.h"
#include "fakenarration.h"
#include "shell/settingscubit.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::test {

// Polls `done` between short turns of the event loop and gives false once more than `ms`
// milliseconds have passed. The condition is tested before the clock, so one that already holds
// returns without processing an event.
template<typename F>
bool waitFor(F done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // With no event loop running, processEvents() leaves deleteLater() requests pending.
        // Dispatching them here keeps discarded widgets from lingering and being found by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Turns the loop a fixed number of times, for work that offers no condition to wait on. Slower
// work needs waitFor().
inline void settle(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The local disk, with a hook that can make chosen writes fail as a full
// disk would.
class FailableBackend : public format::LocalFsBackend
{
public:
    // `fail` is kept as a pointer, so a test can set or clear the hook while the project is open.
    // The hook must outlive the backend.
    FailableBackend(QString root, std::function<bool(const QString &)> *fail)
        : LocalFsBackend(std::move(root))
        , m_fail(fail)
    {
    }
    void write(const QString &path, const QByteArray &bytes) override
    {
        // An empty hook lets the write through; calling it would throw. The error is raised before
        // the base call, so a refused write leaves the file untouched.
        if (*m_fail && (*m_fail)(path))
            throw format::StorageError(path, QStringLiteral("Could not write ") + path
                                                 + QStringLiteral(" because the disk is full."));
        LocalFsBackend::write(path, bytes);
    }

private:
    std::function<bool(const QString &)> *m_fail;
};

struct ContentsWorld
{
    ContentsWorld()
    {
        providers.provide(binder);
        providers.provide(editor);
        providers.provide(settings);
        providers.provide(binderRepo);
        providers.provide(db);
        providers.provide(session);
        providers.provide(projects);
        providers.provide<ai::AiMarksRepositoryPort>(aiMarks);
        providers.provide<ai::AiRequestCubitPort>(ai);
        providers.provide<narration::AudioPrerendererPort>(prerenderer);
        providers.provide<dictation::DictationPort>(dictation);
        providers.provide<Clock>(clock);
        providers.attachTo(&window);
        binder.add(contents::BinderStarted{});
    }
    // Drops the router while the blocs are still open, then closes the binder before the editor it
    // was built on. The members follow in reverse order of declaration, so the temporary folder
    // goes after the database kept in it.
    ~ContentsWorld()
    {
        router.reset();
        binder.close();
        editor.close();
    }

    // Creates and opens a project of `type` and waits for the binder to show it.
    void open(const QString &title, format::ProjectType type = format::ProjectType::Novel)
    {
        summary = await(projects.create(title, type));
        await(session.open(summary));
        // Comparing the title keeps a binder that still shows an earlier project from ending the
        // wait. The result is not checked: open() returns after the timeout too.
        waitFor([this] { return binder.state().structure.has_value() && binder.state().meta
                                && binder.state().meta->title == summary.title; });
    }
    // The three accessors dereference the session's current project, so open() must have run
    // first.
    QString draftId() const { return session.current()->structure.draft().id; }
    const format::Structure &structure() const { return session.current()->structure; }
    QString path() const { return session.current()->summary.path; }

    // The router over the window: "/contents" is the screen, "/write" a bare
    // page, "/find" a named page, "/changeset" the review.
    void show(QSize size = {720, 900})
    {
        // Call this once per world: the window takes a single layout. The route builders capture
        // `this`, so the world must not move afterwards.
        std::vector<shell::Route> branches;
        for (const char *p : {"/manage", "/plan", "/contents", "/write"}) {
            const QString path = QString::fromUtf8(p);
            // `path` is captured by value because the builder outlives the loop variable. The
            // label for "/write" is named "page/write".
            branches.push_back({path, [this, path](const shell::RouteState &) -> QWidget * {
                                    if (path == u"/contents")
                                        return new contents::ui::ContentsScreen(
                                            contents::ui::ContentsDeps::from(providers));
                                    auto *page = new QLabel(path);
                                    page->setObjectName(QStringLiteral("page") + path);
                                    return page;
                                }});
        }
        std::vector<shell::Route> pushed;
        pushed.push_back({QStringLiteral("/find"), [this](const shell::RouteState &) -> QWidget * {
                              // Read when the route is built, so a test may set it any time before
                              // pushing "/find".
                              if (realFind)
                                  return new contents::ui::FindScreen(session, editor);
                              auto *page = new QLabel(QStringLiteral("find"));
                              page->setObjectName(QStringLiteral("page/find"));
                              return page;
                          }});
        pushed.push_back({QStringLiteral("/history"), [this](const shell::RouteState &s) -> QWidget * {
                              return new contents::ui::HistoryScreen(session, s.param(QStringLiteral("doc")),
                                                                     editor);
                          }});
        pushed.push_back({QStringLiteral("/changeset"),
                          [this](const shell::RouteState &s) -> QWidget * {
                              // The pusher must pass a data::Changeset as the extra; another type
                              // makes the cast throw std::bad_any_cast.
                              return new contents::ui::ChangesetScreen(std::any_cast<data::Changeset>(s.extra),
                                                                       contents::ui::ReviewDeps::from(providers));
                          },
                          true});
        router = std::make_unique<shell::Router>(
            std::move(branches),
            [](shell::NavigationShell &nav) {
                auto *shell = new QWidget;
                auto *layout = new QVBoxLayout(shell);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(nav.view(), 1);
                return shell;
            },
            std::move(pushed), QStringLiteral("/contents"));
        providers.provide(*router);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(size);
        window.show();
        // Qt reports keyboard focus only in the active window, so hasFocus() checks rely on this.
        window.activateWindow();
        settle();
    }
    contents::ui::ContentsScreen *screen() const
    {
        return window.findChild<contents::ui::ContentsScreen *>(QStringLiteral("contents.screen"));
    }
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        return window.findChild<T *>(key);
    }
    // Until the binder has handled every event sent so far.
    void idle()
    {
        // The binder's queue drains first, then the widgets get time to follow its state.
        await(binder.idle());
        settle();
    }

    // Keep the declaration order: members take references to ones above them, and `dir` must exist
    // before the database, preferences and projects placed in it.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::PreferencesStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    data::SettingsRepository settingsRepo{prefs, false};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    // Writes of the open project's backend fail while this says so.
    std::function<bool(const QString &)> failWrite;
    data::ProjectSession session{projects,
                                 [this](const QString &root) {
                                     return std::make_shared<FailableBackend>(root, &failWrite);
                                 },
                                 clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binderRepo{session};
    data::PlanRepository plan{session, projects};
    doubles::FakeAiMarks aiMarks;
    doubles::FakeAiRequest ai;
    doubles::FakeAudioPrerenderer prerenderer;
    doubles::FakeDictation dictation;
    editor::EditorBloc editor{aiMarks, binderRepo, documents, plan, session, projects, clock};
    contents::BinderBloc binder{editor, binderRepo, session};
    shell::SettingsCubit settings{settingsRepo};
    Providers providers;
    QWidget window;
    std::unique_ptr<shell::Router> router;
    data::ProjectSummary summary;
    // "/find" is the real screen rather than a named page.
    bool realFind = false;
};

} // namespace tolvi::test
