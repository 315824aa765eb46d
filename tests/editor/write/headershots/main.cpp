// Screenshots of the Write header and its overflow menu: a narrow (839 px)
// and a wide (840 px) window with the menu open, the previous-document chip
// of two scenes of one name, the menu with the AI mode off and for a codex
// place, a 500-character title, a document still loading (menu disabled),
// the target dialog and the refused AI speaker tagging, in the paper and
// dark themes, written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/writeheader.sh runs this under a virtual X display).
// Built on the Write editor's test fixture, so every picture shows the real
// widgets over a real project.

#include "writefixture.h"

#include "editor/ui/writeheader.h"
#include "editor/ui/writeoverflowmenu.h"

#include "shell/ui/planentries.h"
#include "shell/appshellcubit.h"
#include "shell/ui/router.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

using namespace writetest;

namespace {

class HeaderShots : public WriteTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        WriteTest::SetUp();
        providers.provide(shellHolder);
        providers.provide(router);
        providers.provide(fleshOut);
        await(shellHolder.openProject(project));
        settings.setVoice(true);
        settings.setAiMode(ai::AiMode::Full);
        settings.setAiFuzzerModel(u"fuzzer-1"_s);
        window.move(40, 40);
        settle();
    }
    void TearDown() override
    {
        delete frame.data();
        if (!out.isEmpty())
            shellHolder.close();
        WriteTest::TearDown();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    // The header over the editor, as the Write screen stacks them, for a state.
    WriteHeader *show(int width, const EditorState &state, int height = 460)
    {
        delete frame.data();
        window.resize(width, height);
        settle(20);
        frame = new QWidget(&window);
        frame->setAutoFillBackground(true);
        frame->setGeometry(0, 0, width, height);
        auto *column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *header = new WriteHeader(state, frame);
        column->addWidget(header);
        if (state.ops)
            column->addWidget(new WriteEditor(state, false, frame), 1);
        else
            column->addStretch(1);
        frame->show();
        settle(120);
        return header;
    }
    WriteHeader *show(int width) { return show(width, bloc->state()); }
    // The window with whatever pops up over it, as the screen shows it.
    void shootScreen(const QString &name)
    {
        settle(200);
        const QRect r = window.frameGeometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        ASSERT_TRUE(shot.save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    void shootMenu(WriteHeader *header, const QString &name)
    {
        header->overflowMenu()->open();
        ASSERT_TRUE(header->overflowMenu()->openMenu());
        shootScreen(name);
        header->overflowMenu()->openMenu()->close();
        settle();
    }

    QString out;
    shell::AppShellCubit shellHolder{projects, session};
    shell::Router router{{shell::Route{u"/write"_s, [](const shell::RouteState &) { return new QWidget; }}},
                         [](shell::NavigationShell &nav) { return nav.view(); }, {}, u"/write"_s};
    plan::FleshOutCodexEntry fleshOut{[](QWidget *, const QString &, const QString &) {}};
    QPointer<QWidget> frame;
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

TEST_F(HeaderShots, NarrowAndWideWithTheMenuOpen)
{
    const QString draft = session.current()->structure.draft().id;
    const auto [actOne, first] = await(binder.createFolderWithScene(draft, u"Act One"_s));
    const auto [actTwo, second] = await(binder.createFolderWithScene(draft, u"Act Two"_s));
    await(binder.rename(first, u"Arrival"_s));
    await(binder.rename(second, u"Arrival"_s));
    const auto text = format::DocumentText(
        {para(u"aaaa01"_s, u"The ferry came in late, its horn low over the water."_s),
         para(u"bbbb02"_s, u"\u201cYou\u2019re here,\u201d Mara said. \u201cI thought you\u2019d given up.\u201d"_s)});
    await(documents.save(first, text));
    await(documents.save(second, text));
    open(first);
    open(second);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        for (const int width : {839, 840}) {
            WriteHeader *header = show(width);
            const QString base = u"header-"_s + QString::number(width) + u'-' + name;
            shootScreen(base);
            shootMenu(header, u"menu-"_s + QString::number(width) + u'-' + name);
        }
    }
}

TEST_F(HeaderShots, AiOffACodexPlaceALongTitleAndLoading)
{
    const QString place = await(plan.createCodexEntry(u"place"_s, u"The harbour"_s));
    await(notes.load());
    for (const auto &[kind, name] : themes) {
        theme(kind);
        open(docId);
        settings.setAiMode(ai::AiMode::Off);
        shootMenu(show(839), u"menu-ai-off-"_s + name);
        settings.setAiMode(ai::AiMode::Full);

        open(u"codex:"_s + place);
        shootMenu(show(839), u"menu-codex-place-"_s + name);

        await(binder.rename(docId, QString(u"A very long title that goes on "_s).repeated(17).left(500)));
        open(docId);
        show(839);
        shootScreen(u"long-title-"_s + name);
        await(binder.rename(docId, u"Chapter One"_s));

        EditorState loading = bloc->state();
        loading.status = EditorStatus::Loading;
        loading.ops = nullptr;
        show(839, loading, 200);
        shootScreen(u"loading-"_s + name);
    }
}

TEST_F(HeaderShots, TheTargetDialogAndARefusedTagging)
{
    write({para(u"aaaa01"_s, u"No one spoke. The kettle sang, and \u2018later\u2019 was all she wrote."_s)});
    open(docId);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        WriteHeader *header = show(839);
        header->overflowMenu()->choose(u"speakersAi"_s);
        settle(300);
        shootScreen(u"no-dialogue-"_s + name);
        shell::SnackBarArea::of(&window).hideAll();
        header->overflowMenu()->choose(u"target"_s);
        waitFor([&] { return field(u"prompt.field"_s) && field(u"prompt.field"_s)->isVisible(); });
        QTest::keyClicks(field(u"prompt.field"_s), u"750"_s);
        settle(300);
        shootScreen(u"target-"_s + name);
        press(u"prompt.cancel"_s);
        settle(300);
    }
}

} // namespace
