#pragma once

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <any>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tolvi::shell {

// What a page builder is given: the location's path and query parameters,
// and the value the pusher handed over (empty when none).
struct RouteState
{
    QString path;
    QHash<QString, QString> query;
    std::any extra;

    // The query parameter `name`, or nothing when the location has none.
    std::optional<QString> param(const QString &name) const;
};

using PageBuilder = std::function<QWidget *(const RouteState &)>;

// A location and how its page is made. `needsExtra`: the page cannot be
// built without the pusher's value, so a push without one is a programming
// error.
struct Route
{
    QString path;
    PageBuilder build;
    bool needsExtra = false;
};

class Router;

// The tab branches of the shell: one page per branch, built the first time
// the branch is shown and kept while another branch shows. Only the current
// branch's page is visible.
class NavigationShell : public QObject
{
    Q_OBJECT
public:
    int currentIndex() const { return m_current; }
    int branchCount() const { return int(m_branches.size()); }
    QString branchPath(int index) const { return m_branches.at(size_t(index)).path; }
    // Switches to the branch (building its page on first use); the router's
    // location becomes the branch's path.
    void goBranch(int index);
    // The branch pages, stacked; the home shell lays it out.
    QStackedWidget *view() const { return m_view; }
    // The branch's page, or null when it was never shown.
    QWidget *page(int index) const;

Q_SIGNALS:
    void branchChanged(int index);

private:
    friend class Router;
    NavigationShell(Router &router, std::vector<Route> branches);
    void show(int index);

    Router &m_router;
    std::vector<Route> m_branches;
    std::vector<QPointer<QWidget>> m_pages;
    QPointer<QStackedWidget> m_view;
    int m_current = -1;
};

// Builds the shell's own view around its navigation shell.
using ShellBuilder = std::function<QWidget *(NavigationShell &)>;

// The application's locations. The root navigator is a stack of pages over
// the shell: a pushed page covers the shell and its tab bar (it fades in over
// the page below; at once with motion off), and a page made by `go` replaces
// the whole stack. UI thread.
class Router : public QObject
{
    Q_OBJECT
public:
    // What is shown in a built page's place: the page inside a view of the
    // application's own that lies above every route.
    using PageHost = std::function<QWidget *(Router &router, QWidget *page)>;

    // The branches' routes in tab order, the shell's view around them, the
    // pushed routes and the first location; with a host, every page a route
    // builds (the first location's included) is placed inside it.
    Router(std::vector<Route> branches, ShellBuilder shell, std::vector<Route> pushed, const QString &initial,
           QObject *parent = nullptr, PageHost host = {});
    ~Router() override;

    // The page a route built, inside the host when there is one.
    QWidget *hosted(QWidget *page);

    // The root navigator's view; the window shows it.
    QWidget *view() const { return m_root; }
    NavigationShell &shell() { return *m_shell; }
    // The shell's view, or null until a branch location was first reached.
    QWidget *shellView() const { return m_shellView; }

    // Replaces the location: a branch path shows the shell on that branch,
    // any other path its page alone. An unknown path changes nothing.
    void go(const QString &location);
    // Pushes a page over the current one; the task completes with the value
    // the page is popped with (empty when popped without one, or when a `go`
    // replaced it, or when the router went). A route that needs an extra and gets none, or an unknown
    // path, pushes nothing and completes with nothing.
    QCoro::Task<std::any> push(QString location, std::any extra = {});
    // Pops the top pushed page with `value`; nothing when no page is pushed.
    void pop(std::any value = {});
    bool canPop() const;

    // The current location's path and its full text with the query.
    QString path() const;
    QString location() const;
    // The page on top of the root navigator (the shell's view on a tab).
    QWidget *topPage() const;
    // The branches' paths in tab order, then the pushed routes' in theirs.
    QStringList routePaths() const;

    // The router whose navigator holds `object`, or null.
    static Router *of(const QObject *object);

    // How long a pushed page fades in (motion on).
    static constexpr int fadeMs = 200;

Q_SIGNALS:
    void locationChanged(const QString &location);

private:
    friend class NavigationShell;
    struct Waiter
    {
        std::optional<std::any> value;
        std::coroutine_handle<> handle;
        bool done = false;
        void complete(std::any v);
    };
    struct PopAwaiter
    {
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return waiter->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        std::any await_resume() { return waiter->value ? std::move(*waiter->value) : std::any{}; }
    };
    struct Entry
    {
        QString location;
        QString path;
        QPointer<QWidget> page;
        std::shared_ptr<Waiter> waiter; // null for the shell and pages made by go
        bool isShell = false;
    };

    const Route *pushedRoute(const QString &path) const;
    int branchIndex(const QString &path) const;
    QWidget *ensureShell();
    void clearStack();
    void addPage(QWidget *page, bool fade);
    void layoutPages();
    void showTop();
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The window may own the view and delete it first.
    QPointer<QWidget> m_root;
    std::unique_ptr<NavigationShell> m_shell;
    ShellBuilder m_shellBuilder;
    PageHost m_host;
    QPointer<QWidget> m_shellView;
    std::vector<Route> m_pushed;
    std::vector<Entry> m_stack;
    QPointer<QVariantAnimation> m_fade;
    // Set while the router is being destroyed: nothing more is shown.
    bool m_closing = false;
};

// Splits a location into its path and query parameters.
RouteState parseLocation(const QString &location);

} // namespace tolvi::shell
