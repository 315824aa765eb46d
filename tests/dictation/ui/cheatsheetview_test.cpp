/*
 * Checks the cheat sheet as a sheet opened over the window, and the actions that open a document
 * and start dictating into it. The sheet test follows the result of showCheatSheet(), which
 * becomes ready once the sheet is closed, and shows that the cards are settled at opening. The
 * actions test reads the editor, the dictation holder and the title target after each call, and
 * records the routes it is sent to. Both wait on state, since sheets and documents open
 * asynchronously.
 */
#include "dictationuifixture.h"

#include "dictation/ui/cheatsheetview.h"
#include "dictation/ui/dictationactions.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QGridLayout>

using namespace dictationui;

namespace {

class CheatSheetView : public DictationViewTest
{
protected:
    // Null while no sheet exists, so the waits test the pointer before asking whether it is
    // visible.
    shell::BottomSheet *sheet() const { return window.findChild<shell::BottomSheet *>(); }
    QStringList cardKeys() const
    {
        QStringList keys;
        // The name alone is not enough: QLabel is a QFrame too, so the heading and the titles
        // would be listed with the cards. The `tolviRole` property tells them apart.
        for (auto *card : window.findChildren<QFrame *>())
            if (card->objectName().startsWith(u"cheatSheet."_s) && card->property("tolviRole") == u"card"_s)
                keys << card->objectName();
        return keys;
    }
};

using DictationActionsTest = DictationViewTest;

} // namespace

TEST_F(CheatSheetView, OpensOverTheWindowWithTheCardsOfTheSettingsInForce)
{
    // Set before opening, because this is what brings in the fifth card, the AI one.
    settings.setAiMode(ai::AiMode::Editing);
    auto showing = ui::showCheatSheet(&window);
    ASSERT_TRUE(test::waitUntil([&] { return sheet() && sheet()->isVisible(); }));
    settle(30);
    // It opens at six tenths of the window, 384 for a height of 640, and may grow to 0.95 of it.
    EXPECT_EQ(sheet()->height(), int(window.height() * 0.6));
    EXPECT_DOUBLE_EQ(sheet()->options().maxFraction, 0.95);
    ASSERT_NE(find(u"cheatSheet"_s), nullptr);
    auto *heading = find<QLabel>(u"cheatSheet.heading"_s);
    EXPECT_EQ(heading->text(), u"What you can say"_s);
    EXPECT_EQ(heading->font().family(), u"Literata"_s);
    EXPECT_EQ(labelText(u"cheatSheet.note"_s),
              u"Spoken punctuation works anywhere: comma, period, question mark, quote, unquote, dash\u2026"_s);
    EXPECT_EQ(cardKeys(), (QStringList{u"cheatSheet.write"_s, u"cheatSheet.fix"_s, u"cheatSheet.change"_s,
                                       u"cheatSheet.control"_s, u"cheatSheet.ai"_s}));
    auto *aiTitle = find<QLabel>(u"cheatSheet.ai.title"_s);
    EXPECT_EQ(aiTitle->text(), u"\u2728 AI"_s);
    EXPECT_EQ(aiTitle->palette().color(QPalette::WindowText),
              shell::tolviColor(shell::TolviThemeX::colors().primary));
    // What is said takes five parts of a row, what it does four.
    auto *grid = static_cast<QGridLayout *>(find(u"cheatSheet.write"_s)->layout());
    EXPECT_EQ(grid->columnStretch(0), 5);
    EXPECT_EQ(grid->columnStretch(1), 4);
    auto *first = static_cast<QLabel *>(grid->itemAtPosition(1, 0)->widget());
    EXPECT_EQ(first->text(), u"new paragraph \u00b7 edit new paragraph \u00b7 edit new para"_s);
    EXPECT_EQ(first->font().family(), u"Literata"_s);

    // A change while it is open is not shown.
    settings.setAiMode(ai::AiMode::Off);
    settle(10);
    EXPECT_TRUE(cardKeys().contains(u"cheatSheet.ai"_s));
    QTest::keyClick(sheet(), Qt::Key_Escape);
    // Waiting for the close keeps sheet() from finding the first sheet when the second one is
    // opened.
    ASSERT_TRUE(test::waitUntil([&] { return showing.isReady(); }));

    // Opened again, it shows the settings now.
    auto again = ui::showCheatSheet(&window);
    ASSERT_TRUE(test::waitUntil([&] { return sheet() && sheet()->isVisible(); }));
    EXPECT_FALSE(cardKeys().contains(u"cheatSheet.ai"_s));
    QTest::keyClick(sheet(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return again.isReady(); }));
}

TEST_F(DictationActionsTest, DictatingANewSceneOpensItWithVoiceOnAndStarts)
{
    QStringList went;
    ui::DictationActions actions({&editor, &binder, &target, bloc.get(),
                                  [&](const QString &location) { went << location; }});
    type(u"Unsaved words"_s);
    await(actions.dictateNewScene(&window, sceneId, std::nullopt));
    // The wait asks for a document other than the starting scene and for Ready, so neither the old
    // document nor one still loading is taken for the new one.
    ASSERT_TRUE(waitFor([&] {
        return editor.state().docId && *editor.state().docId != sceneId &&
               editor.state().status == editor::EditorStatus::Ready;
    }));
    const QString made = *editor.state().docId;
    EXPECT_EQ(went, QStringList{u"/write"_s});
    EXPECT_TRUE(bloc->state().voiceMode);
    EXPECT_TRUE(bloc->state().active());
    // The new document is the one marked as waiting for a title.
    EXPECT_EQ(target.pendingTitleDocId(), made);
    // The words typed before were written first.
    EXPECT_TRUE(await(documents.load(sceneId)).text.plainText().contains(u"Unsaved words"_s));

    // From a screen that has gone, the document opens but Write is not shown.
    went.clear();
    auto gone = std::make_unique<QWidget>();
    // The guarded pointer is taken while the widget lives and turns null when it is deleted. That
    // is how dictateInto() learns that the screen has gone; a raw pointer would dangle.
    QPointer<QObject> context = gone.get();
    gone.reset();
    await(actions.dictateInto(context, sceneId));
    EXPECT_TRUE(went.isEmpty());
    ASSERT_TRUE(waitFor([&] { return editor.state().docId == sceneId; }));
    // Dictating into an existing scene does not move the pending title to it.
    EXPECT_EQ(target.pendingTitleDocId(), made);
}
