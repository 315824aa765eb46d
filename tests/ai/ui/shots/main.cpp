// Screenshots of the assistant on screen, in the paper and dark themes,
// written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/ai-assistant.sh runs this under a virtual X display):
// the request sheet composing, running, failed and needing Full AI, the
// floating bars stacked over a page, the review section of a request with
// three attempts and a skipped line, the report dialog and the answer sheet.

#include "../aiuifixture.h"

#include "gallery.h"

#include "ai/ui/aianswersheet.h"
#include "ai/ui/aireviewsection.h"
#include "data/changesetapplier.h"
#include "fakeairequest.h"
#include "fakeeditordocument.h"

#include <QDir>

using namespace aiuitest;

namespace {

// Takes the fixture's window through one state after another and saves a picture of each; the
// waits are assertions, so a state that isn't reached fails the test instead of giving a wrong
// picture.
class AiShots : public AiUiTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        // Decided before the base SetUp, so an ordinary test run without the folder builds no
        // project or window.
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        // Comes before the window is built, so its text is laid out with the shipped fonts from
        // the start.
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
        AiUiTest::SetUp();
        window->resize(900, 820);
        settle();
    }
    // The theme is set on the whole application and stays until the next call, so a picture taken
    // after a loop over `themes` is in the last one, dark.
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    // `name` has no folder or suffix: "bars-paper" becomes bars-paper.png in `out`. The 80 ms let
    // layout and repaint finish first.
    void shoot(const QString &name)
    {
        settle(80);
        ASSERT_TRUE(window->grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    // compose() takes any visible sheet for its own, so the old one must be gone before the next
    // request starts.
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
    // One input token at 1 USD per million already costs 0.000001 USD, so nearly any estimate
    // passes this limit and the sheet shows its cost warning.
    settings.aiWarnUsd = 0.000001;
    settingsHolder->set(settings);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        compose(paragraph(u"tighten this paragraph"_s));
        ASSERT_TRUE(waitUntil([&] { return cubit->state().warn; }));
        // Flips the first context chip, so the picture shows one that differs from its default.
        cubit->toggleChip(0);
        shoot(u"sheet-composing-"_s + name);
        dismissAll();

        compose(paragraph(QString()));
        shoot(u"sheet-empty-"_s + name);
        dismissAll();

        // The run sleeps on the fake clock, which holds the sheet in Running for as long as the
        // picture needs. The second theme replaces this closure after the first run has ended, as
        // it must.
        service->project = [this]() -> QCoro::Task<ProjectOutcome> {
            auto sleeping = clock.sleep(20s);
            co_await sleeping;
            co_return ProjectOutcome();
        };
        compose(projectWide(u"summarise every chapter"_s));
        // Not awaited here: the test has to go on while the request runs, and awaiting it would
        // wait for a clock that only the test moves.
        auto running = cubit->send();
        ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
        shoot(u"sheet-running-"_s + name);
        // One second past the 20 s sleep. The run then returns an empty outcome, which the cubit
        // turns into Failed.
        clock.advance(21s);
        ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Failed; }));
        shoot(u"sheet-failed-"_s + name);
        dismissAll();

        // A request to write a new scene asks for more than Editing allows, and that brings up the
        // notice.
        settings.aiMode = AiMode::Editing;
        settingsHolder->set(settings);
        compose(paragraph(u"write a new scene where Tom leaves"_s));
        shoot(u"sheet-needs-full-ai-"_s + name);
        dismissAll();
        // Without this the dark pass would begin in Editing mode.
        settings.aiMode = AiMode::Full;
        settingsHolder->set(settings);
    }
}

TEST_F(AiShots, Bars)
{
    // The test never advances the clock, so the request runs through every picture here.
    // TearDown's advance of one hour, 3600 s, covers the 2000 s; a longer sleep would need a
    // longer advance there.
    service->project = [this]() -> QCoro::Task<ProjectOutcome> {
        auto sleeping = clock.sleep(2000s);
        co_await sleeping;
        co_return ProjectOutcome();
    };
    compose(projectWide(u"summarise every chapter"_s));
    auto running = cubit->send();
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
    // Closes the sheet but not the request, which goes on running and so gets a floating bar.
    sheetDialog()->reject();
    ASSERT_TRUE(waitUntil([&] { return !host->isSheetOpen(); }));
    // A snack bar would take up room among the bars.
    shell::SnackBarArea::of(window.get()).hideAll();
    audiobook.isRunning = true;
    audiobook.line = u"Chapter 2: The Ledger"_s;
    audiobook.done = 3;
    audiobook.total = 8;
    // The fields above are plain data; this call makes the host read them.
    audiobook.changed();
    for (const auto &[kind, name] : themes) {
        theme(kind);
        shoot(u"bars-"_s + name);
    }
    // Narrow enough to show how the bars share little width; the theme is still dark from the
    // loop.
    window->resize(400, 700);
    shoot(u"bars-narrow"_s);
}

// Uses a page of its own over request doubles: states are put in directly, with no provider or
// sheet involved.
TEST_F(AiShots, ReviewSectionReportAndAnswer)
{
    // Three attempts, the second on the screen and the request's choice.
    doubles::FakeAiRequest requests;
    AiRequestState state;
    state.phase = AiPhase::Changeset;
    state.text = u"Open with the flood"_s;
    for (int i = 0; i < 3; ++i) {
        data::Changeset c = changesetOf(4, u"ai-%1"_s.arg(i));
        c.request = state.text;
        c.scope = u"this scene"_s;
        state.changesets.append(c);
    }
    // Counted from 0, so this is the second attempt. The review below is built on
    // changesets.at(1), and the two must agree.
    state.selectedChangeset = 1;
    state.skipped = {u"the bell at the mill"_s, u"Silas at the door"_s};
    requests.put(state);
    doubles::FakeEditorDocument editorDoc;
    data::ChangesetApplier applier(db, session, projects, clock);
    contents::ChangesetReviewCubit review(applier, state.changesets.at(1), [] {}, editorDoc);

    // Declared after the request double and the review, so it is destroyed before them, along with
    // the child widgets that refer to them.
    QWidget page;
    page.setObjectName(u"page"_s);
    page.setProperty("tolviRole", u"page"_s);
    auto *column = new QVBoxLayout(&page);
    column->setContentsMargins(16, 16, 16, 16);
    auto *request = new QLabel(state.text, &page);
    request->setProperty("tolviRole", u"heading"_s);
    column->addWidget(request);
    column->addWidget(new AiReviewSection({requests, [](int) {}, reporter}, review, &page));
    column->addStretch(1);
    page.resize(720, 420);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // shoot() grabs the fixture's window; this one grabs the local page.
    const auto grab = [&](const QString &name) {
        settle(80);
        ASSERT_TRUE(page.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    };
    for (const auto &[kind, name] : themes) {
        theme(kind);
        grab(u"review-section-"_s + name);
        // The task is held and not awaited, since it ends when the dialog closes and the test does
        // the closing.
        auto reporting = showAiReportDialog(&page, reporter, state.text);
        ASSERT_TRUE(waitUntil([&] { return page.findChild<AiReportDialog *>() != nullptr; }));
        page.findChild<shell::SafeTextField *>(u"ai.report.text"_s)->setText(u"It moved the flood to the wrong chapter."_s);
        grab(u"report-dialog-"_s + name);
        page.findChild<AiReportDialog *>()->reject();
        // findChild also finds hidden widgets, so this waits until the dialog is deleted;
        // otherwise the next theme could pick up the old one.
        ASSERT_TRUE(waitUntil([&] { return page.findChild<AiReportDialog *>() == nullptr; }));

        AiRequestState answer;
        answer.phase = AiPhase::Answer;
        answer.answer = u"Tom is Jo's older brother: Chapter One says so when he comes home."_s;
        answer.references = {{u"r1"_s, Reference{u"d656cf22"_s, u"hm0003"_s}}};
        doubles::FakeAiRequest answering;
        answering.put(answer);
        auto showing = showAiAnswerSheet(&page, answering, [](const QString &) { return u"Homecoming"_s; });
        ASSERT_TRUE(waitUntil([&] { return page.findChild<AiAnswerSheet *>() != nullptr; }));
        grab(u"answer-sheet-"_s + name);
        // An idle state closes the sheet. The wait after it keeps `answering` alive until the
        // sheet that refers to it is gone.
        answering.put(AiRequestState{});
        ASSERT_TRUE(waitUntil([&] { return page.findChild<AiAnswerSheet *>() == nullptr; }));
    }
}

} // namespace
