// Screenshots of the Write editor: the paragraph menu opened on a
// speaker-marked paragraph that has audio, and a screenplay with its script
// bar, the keyboard row and the scene steps, in the paper and dark themes,
// written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/write-editor.sh runs this under a virtual X display).
// Built on the Write editor's test fixture, so every picture shows the real
// widgets over a real project.

#include "writefixture.h"

#include "editor/scriptops.h"
#include "editor/ui/keyboardrow.h"
#include "editor/ui/scenenav.h"
#include "editor/ui/scriptbar.h"

#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

using namespace writetest;

namespace {

class WriteShots : public WriteTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        WriteTest::SetUp();
        window.resize(900, 640);
        window.move(40, 40);
        settle();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    // The window with whatever pops up over it, as the screen shows it.
    void shootScreen(const QString &name)
    {
        settle(150);
        const QRect frame = window.frameGeometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                                          frame.height());
        ASSERT_TRUE(shot.save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    void shoot(const QString &name)
    {
        settle(100);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

TEST_F(WriteShots, ParagraphMenuOnASpokenRenderedParagraph)
{
    const QString mara = character(u"Mara"_s);
    write({para(u"aaaa01"_s, u"The rain had not stopped since morning, and the gutters ran like rivers."_s),
           para(u"bbbb02"_s, u"\u201cWe should have left yesterday,\u201d Mara said, shaking out her coat."_s),
           para(u"cccc03"_s, u"Nobody answered her. The kettle began to sing on the stove."_s)});
    open(docId);
    tag(u"bbbb02"_s, 3, mara);
    prerenderer.spans = {{u"aaaa01"_s, 0, 39, 0}, {u"aaaa01"_s, 39, 72, 1}, {u"bbbb02"_s, 0, 66, 0}};
    prerenderer.segment = segmentOf(u"bbbb02"_s, 0, 66, 3);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mount(false);
        advance(0ms);
        QMenu *menu = rightClick(u"bbbb02"_s, 12);
        ASSERT_TRUE(menu);
        shootScreen(u"menu-"_s + name);
        menu->close();
        settle();
    }
}

TEST_F(WriteShots, ScreenplayWithItsBars)
{
    const data::ProjectSummary script = await(projects.create(u"Harbour Lights"_s, format::ProjectType::Screenplay));
    await(session.open(script));
    for (const QString &name : {u"Mara"_s, u"Malik"_s, u"Mo"_s, u"Maud"_s})
        await(plan.createCodexEntry(u"character"_s, name));
    await(notes.load());
    const QString scene = *script.lastDocId;
    await(binder.createDocument(scene, std::nullopt, u"The pier at night"_s));
    using K = format::ParagraphKind;
    const auto p = [](const char *id, const QString &text, K kind) {
        return format::Paragraph(QString::fromUtf8(id), {format::Run(text)}, kind);
    };
    await(documents.save(scene, format::DocumentText({
                                    p("sh0001", u"EXT. HARBOUR - DAWN"_s, K::SceneHeading),
                                    p("ac0002", u"Fog sits on the water. A gull shrieks somewhere out of sight."_s,
                                      K::Action),
                                    p("ch0003", u"MALIK"_s, K::Character),
                                    p("pa0004", u"(under his breath)"_s, K::Parenthetical),
                                    p("di0005", u"She said she'd be here by six."_s, K::Dialogue),
                                    p("ch0006", u"MA"_s, K::Character),
                                })));
    open(scene);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        auto *frame = new QWidget(&window);
        frame->setGeometry(0, 0, window.width(), window.height());
        auto *column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *header = new QHBoxLayout;
        header->setContentsMargins(8, 4, 8, 4);
        header->addStretch(1);
        header->addWidget(new SceneStepButton(scene, -1, frame));
        header->addWidget(new SceneStepButton(scene, 1, frame));
        column->addLayout(header);
        auto *writeEditor = new WriteEditor(bloc->state(), true, frame);
        column->addWidget(writeEditor, 1);
        column->addWidget(new ScriptBar(bloc->state().ops, frame));
        auto *more = new QToolButton;
        more->setObjectName(u"kb.more"_s);
        more->setText(u"More"_s);
        more->setAutoRaise(true);
        more->setFixedHeight(48);
        column->addWidget(new KeyboardRow({more}, frame));
        frame->show();
        settle(100);
        // A lone cue reads back from the file as action: the writer is
        // typing it, in lower case, and sees it in capitals.
        caret(u"ch0006"_s, 2);
        ScriptOps(*bloc->state().ops).setCaretElement(u"character"_s);
        ScriptOps(*bloc->state().ops).replaceCaretParagraphText(u"Ma"_s);
        settle(100);
        shoot(u"screenplay-"_s + name);
        delete frame;
        settle();
    }
}

} // namespace
