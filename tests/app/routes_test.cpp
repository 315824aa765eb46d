/*
 * Checks the route table by building real routers over placeholder pages and reading back their
 * paths, the page on top and the arguments handed to page builders. The router helper swaps in
 * speech and history builders that record into a Seen, so a test can push a location, look at the
 * Seen and pop back. The host test calls buildRouter itself, because it needs to pass in a host
 * that wraps the pages.
 */
#include "app/routes.h"
#include "ai/aihostport.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::app;

namespace {

// The outer optional tells whether the builder ran, the inner one what it was given. After
// "/settings/speech" the outer one is set and the inner one is empty; with a single optional that
// would look the same as a builder that was never called.
struct Seen
{
    std::optional<std::optional<voicelib::SpeechSection>> section;
    std::optional<std::optional<QString>> doc;
};

// The two builders keep a reference to seen, so it must outlive the returned router. The tests
// declare it first for that reason.
std::unique_ptr<shell::Router> router(Seen &seen, const QString &initial)
{
    ScreenPages pages = placeholderPages();
    pages.speech = [&seen](std::optional<voicelib::SpeechSection> at) {
        // Assigning an empty argument still sets the outer optional, which is how a call without a
        // section is recorded.
        seen.section = at;
        return placeholderPage(QStringLiteral("Speech"), true);
    };
    pages.history = [&seen](std::optional<QString> doc) {
        seen.doc = doc;
        return placeholderPage(QStringLiteral("History"), true);
    };
    return buildRouter(pages, nullptr, initial);
}

TEST(RouteTableTest, ShellFirstThenTheNineteenPushedRoutesInOrder)
{
    Seen seen;
    auto r = router(seen, QStringLiteral("/write"));
    // The comparison is exact, so adding, removing or moving a route means editing this list. The
    // first four paths are the shell's, the other 19 are pushed.
    EXPECT_EQ(r->routePaths(),
              QStringList({"/manage", "/plan", "/contents", "/write", "/onboarding", "/settings", "/settings/speech",
                           "/settings/speech/engines", "/settings/api-keys", "/settings/writing-rules",
                           "/settings/ai-commands", "/settings/ai-commands/edit", "/voice", "/settings/speech/voices",
                           "/settings/commands", "/about", "/steps", "/workflows", "/audiobook", "/projects", "/find",
                           "/changeset", "/history"}));
    EXPECT_EQ(initialLocation(true), u"/write");
    EXPECT_EQ(initialLocation(false), u"/onboarding");
}

// Every page a route builds, the first location's too, is shown inside the
// host, which is given the router that built it.
TEST(RouteTableTest, EveryBuiltPageIsPlacedInsideTheHost)
{
    struct FramingHost : ai::AiHostPort
    {
        QStringList hosted;
        shell::Router *seenRouter = nullptr;
        QWidget *host(shell::Router &router, QWidget *page) override
        {
            seenRouter = &router;
            hosted << page->property("screen").toString();
            auto *frame = new QWidget;
            frame->setObjectName(QStringLiteral("aiHost"));
            page->setParent(frame);
            // The router shows the returned frame instead of the page, so topPage() below is the
            // frame and carries its object name.
            return frame;
        }
    } host;
    auto r = buildRouter(placeholderPages(), nullptr, QStringLiteral("/write"), &host);
    EXPECT_EQ(host.seenRouter, r.get());
    // The page for the first location is built inside buildRouter, before any navigation.
    EXPECT_EQ(host.hosted, QStringList({"Write"}));
    r->go(QStringLiteral("/contents"));
    auto pushed = r->push(QStringLiteral("/about"));
    EXPECT_EQ(host.hosted, QStringList({"Write", "Contents", "About"}));
    EXPECT_EQ(r->topPage()->objectName(), u"aiHost");
    r->pop();
    r->go(QStringLiteral("/write"));
    EXPECT_EQ(host.hosted.size(), 3) << "a kept branch page is not hosted twice";
}

TEST(RouteTableTest, QueryArgumentsReachTheirPages)
{
    Seen seen;
    auto r = router(seen, QStringLiteral("/write"));
    struct Case
    {
        const char *location;
        std::optional<voicelib::SpeechSection> section;
    } cases[] = {{"/settings/speech?at=readAloud", voicelib::SpeechSection::ReadAloud},
                 {"/settings/speech?at=dictation", voicelib::SpeechSection::Dictation},
                 {"/settings/speech?at=voices", std::nullopt},
                 {"/settings/speech?at=ReadAloud", std::nullopt},
                 {"/settings/speech", std::nullopt}};
    for (const Case &c : cases) {
        // Without the reset, a value left by the previous case would pass the check below even if
        // no page was built.
        seen.section.reset();
        auto task = r->push(QString::fromUtf8(c.location));
        ASSERT_TRUE(seen.section.has_value()) << c.location;
        EXPECT_EQ(*seen.section, c.section) << c.location;
        r->pop();
    }
    struct DocCase
    {
        const char *location;
        std::optional<QString> doc;
    } docs[] = {{"/history", std::nullopt}, {"/history?doc=d-17", QStringLiteral("d-17")}, {"/history?doc=", std::nullopt}};
    // An empty doc value counts as no document: "/history?doc=" gives the same result as
    // "/history".
    for (const DocCase &c : docs) {
        seen.doc.reset();
        auto task = r->push(QString::fromUtf8(c.location));
        ASSERT_TRUE(seen.doc.has_value()) << c.location;
        EXPECT_EQ(*seen.doc, c.doc) << c.location;
        r->pop();
    }
}

TEST(RouteTableTest, PlaceholdersNameTheirScreenAndPushedOnesGoBack)
{
    Seen seen;
    auto r = router(seen, QStringLiteral("/onboarding"));
    QWidget window;
    r->view()->setParent(&window);
    window.resize(800, 600);
    // The window has no layout, so the view does not follow its size and must be resized too.
    r->view()->resize(800, 600);
    window.show();
    auto *title = r->topPage()->findChild<QLabel *>(QStringLiteral("placeholder.title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), u"Welcome");
    EXPECT_EQ(r->topPage()->findChild<QLabel *>(QStringLiteral("placeholder.note"))->text(),
              u"This screen is not part of this build yet.");

    r->go(QStringLiteral("/write"));
    // Pushed on top of "/write", so that is where the back button has to lead.
    auto task = r->push(QStringLiteral("/about"));
    ASSERT_EQ(r->path(), u"/about");
    auto *back = r->topPage()->findChild<QWidget *>(QStringLiteral("placeholder.back"));
    ASSERT_TRUE(back);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(r->path(), u"/write");
}

} // namespace
