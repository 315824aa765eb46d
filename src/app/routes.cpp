/*
 * Turns a ScreenPages table of page makers into the two route lists and the router over them. A
 * route holds a copy of its maker and runs it when the route is built, so pages come into being on
 * navigation, not when the table is filled. placeholderPages gives a complete table to start from,
 * and its entries must be replaced before buildRouter is called: a later change to the table does
 * not reach the routes.
 */
#include "routes.h"

#include "plan/ui/planscreen.h"
#include "shell/ui/tolvitheme.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvi::app {

using shell::Route;
using shell::RouteState;

// The page is made without a parent, so the caller takes it over; its children hang on it and go
// with it.
QWidget *placeholderPage(const QString &screen, bool pushed)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("placeholder"));
    page->setProperty("tolviRole", QStringLiteral("page"));
    page->setProperty("screen", screen);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    if (pushed) {
        auto *back = new QPushButton(QStringLiteral("Back"), page);
        back->setObjectName(QStringLiteral("placeholder.back"));
        back->setProperty("tolviRole", QStringLiteral("text"));
        back->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The router is looked up at the press, because the page is not inside one yet while it is
        // being built. Outside a router the press does nothing.
        auto popPage = [page] {
            if (auto *router = shell::Router::of(page))
                router->pop();
        };
        QObject::connect(back, &QPushButton::clicked, page, popPage);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
        // Escape acts only while the focus is on this page or a child of it. The default
        // window-wide context would let several live pages in one window claim the key, and Qt
        // then reports the press as ambiguous instead of activating a shortcut.
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(escape, &QShortcut::activated, page, popPage);
        layout->addWidget(back, 0, Qt::AlignLeft);
    }
    auto *title = new QLabel(screen, page);
    title->setObjectName(QStringLiteral("placeholder.title"));
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    auto *line = new QLabel(QStringLiteral("This screen is not part of this build yet."), page);
    line->setObjectName(QStringLiteral("placeholder.note"));
    line->setProperty("tolviRole", QStringLiteral("muted"));
    line->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(line);
    layout->addStretch(1);
    return page;
}

ScreenPages placeholderPages()
{
    // The name becomes a QString here and the returned closure owns it, so each call makes a new
    // page from the same text.
    auto plain = [](const char *name, bool pushed) {
        const QString screen = QString::fromUtf8(name);
        return [screen, pushed] { return placeholderPage(screen, pushed); };
    };
    ScreenPages p;
    p.manage = plain("Manage", false);
    p.plan = [] { return plan::makePlanPage(); };
    p.contents = plain("Contents", false);
    p.write = plain("Write", false);
    p.onboarding = plain("Welcome", false);
    p.settings = plain("Settings", true);
    p.speech = [](std::optional<voicelib::SpeechSection>) { return placeholderPage(QStringLiteral("Speech"), true); };
    p.voiceEngines = plain("Voice engines", true);
    p.apiKeys = plain("API keys", true);
    p.writingRules = plain("Writing rules", true);
    p.aiCommands = plain("AI commands", true);
    p.aiCommandEdit = [](const std::any &) { return placeholderPage(QStringLiteral("Edit AI command"), true); };
    p.voice = [](const std::any &) { return placeholderPage(QStringLiteral("Voice"), true); };
    p.myVoices = plain("My voices", true);
    p.commandWords = plain("Command words", true);
    p.about = plain("About", true);
    p.steps = plain("Story steps", true);
    p.workflows = plain("Workflows", true);
    p.audiobook = plain("Audiobook", true);
    p.projects = plain("Projects", true);
    p.find = plain("Find", true);
    p.changeset = [](const std::any &) { return placeholderPage(QStringLiteral("Review changes"), true); };
    p.history = [](std::optional<QString>) { return placeholderPage(QStringLiteral("History"), true); };
    return p;
}

namespace {

// Copying make lets the route outlive the ScreenPages it came from. The route state is dropped, so
// this fits only screens that need neither a parameter nor an extra. An empty make is accepted
// here and throws std::bad_function_call when the route is built.
Route plainRoute(const char *path, const ScreenPages::Plain &make)
{
    return {QString::fromUtf8(path), [make](const RouteState &) { return make(); }, false};
}

} // namespace

std::vector<Route> branchRoutes(const ScreenPages &p)
{
    return {plainRoute("/manage", p.manage), plainRoute("/plan", p.plan), plainRoute("/contents", p.contents),
            plainRoute("/write", p.write)};
}

std::vector<Route> pushedRoutes(const ScreenPages &p)
{
    std::vector<Route> routes;
    routes.push_back(plainRoute("/onboarding", p.onboarding));
    routes.push_back(plainRoute("/settings", p.settings));
    // The "at" parameter goes through speechSectionNamed first, so the page maker never sees the
    // raw text.
    routes.push_back({QStringLiteral("/settings/speech"),
                      [make = p.speech](const RouteState &s) {
                          return make(voicelib::speechSectionNamed(s.param(QStringLiteral("at"))));
                      },
                      false});
    routes.push_back(plainRoute("/settings/speech/engines", p.voiceEngines));
    routes.push_back(plainRoute("/settings/api-keys", p.apiKeys));
    routes.push_back(plainRoute("/settings/writing-rules", p.writingRules));
    routes.push_back(plainRoute("/settings/ai-commands", p.aiCommands));
    // The last field is true for the three routes that hand s.extra to their maker, this one,
    // "/voice" and "/changeset", and false for the others.
    routes.push_back({QStringLiteral("/settings/ai-commands/edit"),
                      [make = p.aiCommandEdit](const RouteState &s) { return make(s.extra); }, true});
    routes.push_back({QStringLiteral("/voice"), [make = p.voice](const RouteState &s) { return make(s.extra); }, true});
    routes.push_back(plainRoute("/settings/speech/voices", p.myVoices));
    routes.push_back(plainRoute("/settings/commands", p.commandWords));
    routes.push_back(plainRoute("/about", p.about));
    routes.push_back(plainRoute("/steps", p.steps));
    routes.push_back(plainRoute("/workflows", p.workflows));
    routes.push_back(plainRoute("/audiobook", p.audiobook));
    routes.push_back(plainRoute("/projects", p.projects));
    routes.push_back(plainRoute("/find", p.find));
    routes.push_back(
        {QStringLiteral("/changeset"), [make = p.changeset](const RouteState &s) { return make(s.extra); }, true});
    routes.push_back({QStringLiteral("/history"),
                      [make = p.history](const RouteState &s) {
                          std::optional<QString> doc = s.param(QStringLiteral("doc"));
                          // A parameter that is present but empty counts as no document: ""
                          // becomes none, which stands for the whole project, while "d1" is passed
                          // on as it is.
                          if (doc && doc->isEmpty())
                              doc.reset();
                          return make(doc);
                      },
                      false});
    return routes;
}

QString initialLocation(bool onboardingDone)
{
    return onboardingDone ? QStringLiteral("/write") : QStringLiteral("/onboarding");
}

std::unique_ptr<shell::Router> buildRouter(const ScreenPages &pages, shell::ShellBuilder shell, const QString &initial,
                                           ai::AiHostPort *host)
{
    // Without a host this stays an empty function, and the router gets it like that. With one, the
    // closure keeps the raw pointer, so the host must outlive the router.
    shell::Router::PageHost pageHost;
    if (host)
        pageHost = [host](shell::Router &router, QWidget *page) { return host->host(router, page); };
    return std::make_unique<shell::Router>(branchRoutes(pages), std::move(shell), pushedRoutes(pages), initial, nullptr,
                                           std::move(pageHost));
}

} // namespace tolvi::app
