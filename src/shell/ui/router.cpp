/*
 * Maps locations to pages and keeps the shown ones as a stack of entries under one root widget. go
 * replaces the stack, or only switches the branch when the shell stands alone; push adds a page
 * and suspends its coroutine on a Waiter shared with the stack entry. pop, clearStack and the
 * destructor complete that Waiter, which resumes the pusher. NavigationShell builds and shows the
 * branch pages, and its goBranch calls back into go so that the location stays in step.
 */
#include "router.h"

#include "motion.h"

#include <QDebug>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QStackedWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantAnimation>

namespace tolvi::shell {

std::optional<QString> RouteState::param(const QString &name) const
{
    const auto it = query.constFind(name);
    if (it == query.constEnd())
        return std::nullopt;
    return *it;
}

RouteState parseLocation(const QString &location)
{
    RouteState state;
    const QUrl url(location);
    state.path = url.path();
    const QUrlQuery query(url);
    // A repeated key keeps its last value, since insert replaces: "/a?x=1&x=2" leaves x as "2".
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        state.query.insert(key, value);
    return state;
}

// Only the first call counts. The coroutine is resumed inside this call, so callers put their own
// state in order first. When nothing is suspended yet, done makes await_ready return true and the
// later co_await does not wait.
void Router::Waiter::complete(std::any v)
{
    if (done)
        return;
    done = true;
    value = std::move(v);
    if (handle) {
        const auto h = handle;
        // Value and flag are set and the handle cleared before resuming, because the coroutine
        // reads the value at once and may drop its share of this object.
        handle = {};
        h.resume();
    }
}

NavigationShell::NavigationShell(Router &router, std::vector<Route> branches)
    : m_router(router)
    , m_branches(std::move(branches))
    , m_pages(m_branches.size())
    , m_view(new QStackedWidget)
{
    m_view->setObjectName(QStringLiteral("shell.branches"));
}

QWidget *NavigationShell::page(int index) const
{
    if (index < 0 || index >= branchCount())
        return nullptr;
    return m_pages[size_t(index)];
}

void NavigationShell::show(int index)
{
    if (index < 0 || index >= branchCount())
        return;
    auto &page = m_pages[size_t(index)];
    // Pages are built on first show. The pointer is a QPointer, so a page deleted elsewhere reads
    // as null and is built again. The builder gets the branch's bare path, without the query of
    // the location.
    if (!page) {
        RouteState state;
        state.path = m_branches[size_t(index)].path;
        page = m_router.hosted(m_branches[size_t(index)].build(state));
        m_view->addWidget(page);
    }
    m_view->setCurrentWidget(page);
    if (index != m_current) {
        m_current = index;
        Q_EMIT branchChanged(index);
    }
}

void NavigationShell::goBranch(int index)
{
    if (index < 0 || index >= branchCount())
        return;
    // Goes through the router, not straight to show, so the stack and the location change too; go
    // then calls show. Pages pushed over the shell are cleared on the way.
    m_router.go(branchPath(index));
}

Router::Router(std::vector<Route> branches, ShellBuilder shell, std::vector<Route> pushed, const QString &initial,
               QObject *parent, PageHost host)
    : QObject(parent)
    , m_root(new QWidget)
    , m_shell(new NavigationShell(*this, std::move(branches)))
    , m_shellBuilder(std::move(shell))
    , m_host(std::move(host))
    , m_pushed(std::move(pushed))
{
    m_root->setObjectName(QStringLiteral("router.root"));
    m_root->installEventFilter(this);
    m_root->setProperty("tolviRouter", QVariant::fromValue(static_cast<void *>(this)));
    // Runs last because it may build the first page, which needs the routes, the host, the resize
    // filter and the property that of looks for.
    go(initial);
}

QWidget *Router::hosted(QWidget *page)
{
    return page && m_host ? m_host(*this, page) : page;
}

Router::~Router()
{
    // Every pending push completes with nothing, before the pages go, so a
    // pusher's coroutine finishes (a frame left suspended would never be
    // freed) while the screens of the navigator are still alive. A pusher
    // that resumes and calls back finds a router with no stack that pushes
    // nothing more.
    m_closing = true;
    if (m_fade)
        m_fade->stop();
    // The entries are moved out first, so a pusher resumed below sees an empty stack.
    std::vector<Entry> old = std::move(m_stack);
    m_stack.clear();
    for (Entry &e : old)
        if (e.waiter)
            e.waiter->complete({});
    delete m_root.data();
    // Never given to a shell view (or already gone with it).
    if (m_shell->m_view && !m_shell->m_view->parent())
        delete m_shell->m_view.data();
}

const Route *Router::pushedRoute(const QString &path) const
{
    // Paths must match exactly, and the first match wins.
    for (const Route &r : m_pushed)
        if (r.path == path)
            return &r;
    return nullptr;
}

int Router::branchIndex(const QString &path) const
{
    for (int i = 0; i < m_shell->branchCount(); ++i)
        if (m_shell->branchPath(i) == path)
            return i;
    return -1;
}

QWidget *Router::ensureShell()
{
    if (!m_shellView) {
        // Built once and kept across clearStack. Without a builder the stacked branch pages
        // themselves serve as the view.
        m_shellView = m_shellBuilder ? m_shellBuilder(*m_shell) : m_shell->m_view;
        m_shellView->setParent(m_root);
    }
    return m_shellView;
}

void Router::clearStack()
{
    // The entries leave m_stack before anything else happens, and the waiters complete only after
    // every page is hidden, since each completion runs a pusher's code at once. The shell's view
    // is skipped so that its branch pages keep their state.
    std::vector<Entry> old = std::move(m_stack);
    m_stack.clear();
    for (Entry &e : old) {
        if (e.isShell)
            continue;
        if (e.page) {
            e.page->hide();
            // Deferred deletion lets a page whose own handler led here finish running.
            e.page->deleteLater();
        }
    }
    for (Entry &e : old)
        if (e.waiter)
            e.waiter->complete({});
}

void Router::go(const QString &location)
{
    if (m_closing)
        return;
    const RouteState state = parseLocation(location);
    // Branches are looked up first, so a path listed as both a branch and a pushed route opens the
    // branch.
    const int branch = branchIndex(state.path);
    const Route *route = branch < 0 ? pushedRoute(state.path) : nullptr;
    if (branch < 0 && !route) {
        qWarning("Router: no route for %s", qPrintable(location));
        Q_ASSERT_X(false, "Router::go", "unknown location");
        return;
    }
    if (route && route->needsExtra) {
        qWarning("Router: %s needs a value and cannot be reached with go", qPrintable(location));
        Q_ASSERT_X(false, "Router::go", "a route that needs an extra");
        return;
    }
    if (branch >= 0) {
        // True only when no page covers the shell. Then the entry is reused: from "/a", going to
        // "/b?x=1" keeps the stack at one entry, shows branch "/b" and rewrites the entry's
        // location and path.
        const bool onShell = m_stack.size() == 1 && m_stack.front().isShell;
        if (!onShell) {
            clearStack();
            QWidget *shell = ensureShell();
            m_stack.push_back({location, state.path, shell, nullptr, true});
            showTop();
        }
        m_shell->show(branch);
        m_stack.front().location = location;
        m_stack.front().path = state.path;
        Q_EMIT locationChanged(location);
        return;
    }
    clearStack();
    QWidget *page = hosted(route->build(state));
    m_stack.push_back({location, state.path, page, nullptr, false});
    addPage(page, false);
    Q_EMIT locationChanged(location);
}

// The arguments are taken by value because the coroutine outlives the caller's expression. The
// task starts eagerly, so the page is already on the stack when push returns to its caller.
QCoro::Task<std::any> Router::push(QString location, std::any extra)
{
    if (m_closing)
        co_return std::any{};
    const RouteState parsed = parseLocation(location);
    const Route *route = pushedRoute(parsed.path);
    if (!route) {
        qWarning("Router: no pushed route for %s", qPrintable(location));
        Q_ASSERT_X(false, "Router::push", "unknown location");
        co_return std::any{};
    }
    if (route->needsExtra && !extra.has_value()) {
        qWarning("Router: %s was pushed without its value", qPrintable(location));
        Q_ASSERT_X(false, "Router::push", "a route that needs an extra pushed without one");
        co_return std::any{};
    }
    RouteState state = parsed;
    state.extra = std::move(extra);
    QWidget *page = hosted(route->build(state));
    // Shared by the stack entry and the suspended coroutine: pop destroys the entry, while the
    // awaiter still has to read the value.
    auto waiter = std::make_shared<Waiter>();
    m_stack.push_back({location, parsed.path, page, waiter, false});
    addPage(page, true);
    Q_EMIT locationChanged(location);
    PopAwaiter popped{waiter};
    std::any value = co_await popped;
    co_return value;
}

bool Router::canPop() const
{
    return m_stack.size() > 1;
}

void Router::pop(std::any value)
{
    if (m_closing || !canPop())
        return;
    // The entry is taken off before anything is shown or signalled, and the waiter completes last,
    // so the pusher resumes with the page below already on top. With shell, A and B stacked,
    // pop(5) shows A and then B's push yields 5.
    Entry top = std::move(m_stack.back());
    m_stack.pop_back();
    if (top.page) {
        top.page->hide();
        top.page->deleteLater();
    }
    if (m_fade)
        m_fade->stop();
    showTop();
    Q_EMIT locationChanged(location());
    if (top.waiter)
        top.waiter->complete(std::move(value));
}

// Expects the page's entry to be on m_stack already: the page below is read from the second-last
// place, and showTop works from the stack.
void Router::addPage(QWidget *page, bool fade)
{
    page->setParent(m_root);
    page->setAutoFillBackground(true);
    page->setGeometry(m_root->rect());
    page->show();
    page->raise();
    QWidget *below = m_stack.size() >= 2 ? m_stack[m_stack.size() - 2].page.data() : nullptr;
    // An earlier fade is ended before the new one starts, so one fade at most is tracked in
    // m_fade.
    if (m_fade)
        m_fade->stop();
    const auto duration = Motion::of(m_root, std::chrono::milliseconds(fadeMs));
    if (!fade || !below || duration.count() == 0) {
        showTop();
        return;
    }
    // Fades forwards: the new page's opacity rises over the one it covers,
    // which hides once the new one is opaque.
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    auto *anim = new QVariantAnimation(page);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(int(duration.count()));
    anim->setEasingCurve(Motion::easeOutCubic());
    QPointer<QWidget> guarded = page;
    // The page is the context object, so the connection dies with it and the raw effect pointer is
    // not used after the page is gone.
    connect(anim, &QVariantAnimation::valueChanged, page, [effect](const QVariant &v) { effect->setOpacity(v.toDouble()); });
    connect(anim, &QVariantAnimation::finished, page, [this, guarded] {
        if (guarded)
            guarded->setGraphicsEffect(nullptr);
        showTop();
    });
    m_fade = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void Router::showTop()
{
    for (size_t i = 0; i < m_stack.size(); ++i) {
        QWidget *page = m_stack[i].page;
        if (!page)
            continue;
        if (i + 1 == m_stack.size()) {
            page->setGeometry(m_root->rect());
            // Also clears the half-faded effect of a page that was covered before its own fade
            // ended.
            page->setGraphicsEffect(nullptr);
            page->show();
            page->raise();
        } else {
            // A covered page keeps its state but takes no focus or input.
            page->hide();
        }
    }
}

void Router::layoutPages()
{
    for (const Entry &e : m_stack)
        if (e.page)
            e.page->setGeometry(m_root->rect());
}

bool Router::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root && event->type() == QEvent::Resize)
        layoutPages();
    return QObject::eventFilter(watched, event);
}

// Climbs the parents to the root widget, which carries the property. A page gets that parent in
// addPage, after its builder has run, so a lookup inside the builder may find null.
Router *Router::of(const QObject *object)
{
    for (const QObject *o = object; o; o = o->parent()) {
        const QVariant v = o->property("tolviRouter");
        if (v.isValid())
            return static_cast<Router *>(v.value<void *>());
    }
    return nullptr;
}

QString Router::path() const
{
    return m_stack.empty() ? QString() : m_stack.back().path;
}

QString Router::location() const
{
    return m_stack.empty() ? QString() : m_stack.back().location;
}

QWidget *Router::topPage() const
{
    return m_stack.empty() ? nullptr : m_stack.back().page.data();
}

QStringList Router::routePaths() const
{
    QStringList paths;
    for (int i = 0; i < m_shell->branchCount(); ++i)
        paths.append(m_shell->branchPath(i));
    for (const Route &r : m_pushed)
        paths.append(r.path);
    return paths;
}

} // namespace tolvi::shell
