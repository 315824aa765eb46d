// Screenshots of the assistant on screen, in the paper and dark themes,
// written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/ai-assistant.sh runs this under a virtual X display):
// the request sheet composing, running, failed and needing Full AI, and the
// floating bars stacked over a page.

#include "../aiuifixture.h"

#include "gallery.h"

#include <QDir>

using namespace aiuitest;

namespace {

class AiShots : public AiUiTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
        AiUiTest::SetUp();
        window->resize(900, 820);
        settle();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    void shoot(const QString &name)
    {
        settle(80);
        ASSERT_TRUE(window->grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    void dismissAll()
    {
        cubit->dismiss();
        ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr && !host->isSheetOpen(); }));
        settle();
    }

    QString out;
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

TEST_F(AiShots, Sheet)
{
    settings.aiWarnUsd = 0.000001;
    settingsHolder->set(settings);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        compose(paragraph(u"tighten this paragraph"_s));
        ASSERT_TRUE(waitUntil([&] { return cubit->state().warn; }));
        cubit->toggleChip(0);
        shoot(u"sheet-composing-"_s + name);
        dismissAll();

        compose(paragraph(QString()));
        shoot(u"sheet-empty-"_s + name);
        dismissAll();

        service->project = [this]() -> QCoro::Task<ProjectOutcome> {
            auto sleeping = clock.sleep(20s);
            co_await sleeping;
            co_return ProjectOutcome();
        };
        compose(projectWide(u"summarise every chapter"_s));
        auto running = cubit->send();
        ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
        shoot(u"sheet-running-"_s + name);
        clock.advance(21s);
        ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Failed; }));
        shoot(u"sheet-failed-"_s + name);
        dismissAll();

        settings.aiMode = AiMode::Editing;
        settingsHolder->set(settings);
        compose(paragraph(u"write a new scene where Tom leaves"_s));
        shoot(u"sheet-needs-full-ai-"_s + name);
        dismissAll();
        settings.aiMode = AiMode::Full;
        settingsHolder->set(settings);
    }
}

TEST_F(AiShots, Bars)
{
    service->project = [this]() -> QCoro::Task<ProjectOutcome> {
        auto sleeping = clock.sleep(2000s);
        co_await sleeping;
        co_return ProjectOutcome();
    };
    compose(projectWide(u"summarise every chapter"_s));
    auto running = cubit->send();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
    sheetDialog()->reject();
    ASSERT_TRUE(waitUntil([&] { return !host->isSheetOpen(); }));
    shell::SnackBarArea::of(window.get()).hideAll();
    audiobook.isRunning = true;
    audiobook.line = u"Chapter 2: The Ledger"_s;
    audiobook.done = 3;
    audiobook.total = 8;
    audiobook.changed();
    for (const auto &[kind, name] : themes) {
        theme(kind);
        shoot(u"bars-"_s + name);
    }
    window->resize(400, 700);
    shoot(u"bars-narrow"_s);
}

} // namespace
