// Screenshots of dictation on screen: the strip listening with words still
// being heard, a destructive command's chip, and the cheat sheet, in the
// paper and dark themes, written as PNG files to the folder named by
// TOLVI_SHOTS_DIR (scripts/screenshots/dictation.sh runs this under a
// virtual X display). Built on the views' test fixture: real widgets over
// the real holder, a real project and the scripted engine.

#include "dictationuifixture.h"

#include "dictation/ui/cheatsheetview.h"
#include "dictation/ui/commandchipview.h"
#include "dictation/ui/voicecontrols.h"
#include "editor/editorops.h"
#include "shell/ui/modalhost.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

using namespace dictationui;

namespace {

class DictationShots : public DictationViewTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        DictationViewTest::SetUp();
        window.setAutoFillBackground(true);
        window.resize(720, 560);
        window.move(40, 40);
        page = new QLabel(&window);
        page->setWordWrap(true);
        page->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        page->setMargin(24);
        page->setFont(shell::literataFont(18));
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.layout()->addWidget(page);
        static_cast<QVBoxLayout *>(window.layout())->setStretch(0, 1);
        chips = new ui::CommandChipView(deps());
        window.layout()->addWidget(chips);
        strip = new ui::VoiceControls(deps(), {}, {});
        window.layout()->addWidget(strip);
        settle();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    void showText()
    {
        page->setText(ops()->flatten().text);
        settle(10);
    }
    void shootScreen(const QString &name)
    {
        settle(200);
        const QRect frame = window.frameGeometry();
        const QPixmap shot =
            QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        ASSERT_TRUE(shot.save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
    QLabel *page = nullptr;
    ui::CommandChipView *chips = nullptr;
    ui::VoiceControls *strip = nullptr;
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

} // namespace

TEST_F(DictationShots, StripChipAndCheatSheet)
{
    settings.setAiMode(ai::AiMode::Full);
    start();
    say(u"the ferry left at dawn period the harbour was still dark period"_s);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        engine->hear(u"mara stood at the rail"_s);
        settle(20);
        showText();
        page->setText(page->text() + u" "_s + bloc->state().partial);
        shootScreen(u"strip-listening-"_s + name);

        engine->say(u"mara stood at the rail period"_s);
        settle(20);
        say(u"edit delete sentence"_s);
        showText();
        shootScreen(u"chip-destructive-"_s + name);
        bloc->add(DictationChipUndo{});
        settle(20);

        auto showing = ui::showCheatSheet(&window);
        ASSERT_TRUE(test::waitUntil([&] { return window.findChild<shell::BottomSheet *>() != nullptr; }));
        shootScreen(u"cheatsheet-"_s + name);
        // Its foot: the AI card, with the AI on.
        auto *list = window.findChild<QScrollArea *>(u"cheatSheet"_s);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        shootScreen(u"cheatsheet-ai-"_s + name);
        QTest::keyClick(window.findChild<shell::BottomSheet *>(), Qt::Key_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return showing.isReady(); }));
        settle(50);
    }
}
