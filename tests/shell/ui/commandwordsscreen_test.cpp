/*
 * Works the command words screen as a user would: click a row, type in its prompt, press Save,
 * then compare the row's subtitle with what was stored. The words are kept under `grammarConfig`,
 * which is absent until the first change and again after a reset. Its value is a string that
 * itself holds JSON, so the jq filters pass it through `fromjson` before looking inside.
 */
#include "settingsfixture.h"

#include "dictation/grammarconfig.h"
#include "shell/ui/commandwordsscreen.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"

#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::waitUntil;
using dictation::CommandKind;
using dictation::GrammarConfig;
using dictation::ShortcutKind;

namespace {

class CommandWordsTest : public tolvi::test::ScreenTest
{
public:
    void openScreen()
    {
        open(u"/settings/commands"_s, [this] { return new CommandWordsScreen(settings); });
    }
    ListRow *row(const QString &name) const { return key<ListRow>(name); }
    // Null when no prompt is open, which is how the tests wait for one to close.
    PromptDialog *prompt() const { return window.findChild<PromptDialog *>(); }
    // Opens the row's prompt, types `text` over what it holds and presses
    // "Save" (when it can be pressed; gives whether it could).
    bool answer(const QString &rowKey, const QString &text)
    {
        QTest::mouseClick(row(rowKey), Qt::LeftButton, {}, QPoint(8, 8));
        if (!waitUntil([&] { return prompt() && prompt()->isVisible(); }))
            return false;
        // Save is checked straight after this, so the dialog has to update the button while the
        // text changes.
        prompt()->field()->setText(text);
        QPushButton *save = prompt()->confirmButton();
        // The prompt is closed and waited out before giving up, or the next call would find this
        // one in place of its own.
        if (!save->isEnabled()) {
            prompt()->reject();
            waitUntil([&] { return !prompt(); });
            return false;
        }
        QTest::mouseClick(save, Qt::LeftButton);
        // True means only that the prompt closed. Whether anything was stored is for the test to
        // check, as an answer of commas also closes it.
        return waitUntil([&] { return !prompt(); });
    }
    std::optional<GrammarConfig> stored() const
    {
        if (!settings.state().grammarConfigJson)
            return std::nullopt;
        return dictation::grammarConfigFrom(settings.state());
    }
};

TEST_F(CommandWordsTest, RowsLabelledAfterTheirKinds)
{
    openScreen();
    EXPECT_EQ(row(u"commandWords.kind.newParagraph"_s)->title(), u"New paragraph"_s);
    EXPECT_EQ(row(u"commandWords.kind.newParagraph"_s)->subtitle(), u"new paragraph, new para"_s);
    EXPECT_EQ(row(u"commandWords.kind.whatCanISay"_s)->title(), u"What can i say"_s);
    EXPECT_EQ(row(u"commandWords.shortcut.scratchThat"_s)->title(), u"Shortcut: Scratch that"_s);
    EXPECT_EQ(row(u"commandWords.prefix"_s)->subtitle(), u"edit"_s);
    EXPECT_EQ(key<QLabel>(u"commandWords.note"_s)->text(),
              u"Separate synonyms with commas. {words} in braces are what you say there."_s);
    // The AI commands only with AI on.
    for (const dictation::CommandKindInfo &info : dictation::commandKinds)
        EXPECT_EQ(row(u"commandWords.kind."_s + info.name.toString())->isVisibleTo(&window), !info.isAi)
            << info.name.toString().toStdString();
    QStringList shortcuts;
    // Child objects are found in the order they were added, so this also checks the order of the
    // rows. The prefix "commandWords.shortcut." has 22 characters, which mid(22) cuts off.
    for (ListRow *r : key(u"commandWords.screen"_s)->findChildren<ListRow *>())
        if (r->objectName().startsWith(u"commandWords.shortcut."_s))
            shortcuts << r->objectName().mid(22);
    EXPECT_EQ(shortcuts, (QStringList{u"scratchThat"_s, u"deleteThat"_s, u"newParagraph"_s, u"newLine"_s}));
}

TEST_F(CommandWordsTest, AiCommandsShownWhileAiIsOn)
{
    settings.setAiMode(ai::AiMode::Editing);
    openScreen();
    // The row exists with AI off too and is merely hidden, so its visibility is what has to be
    // checked.
    EXPECT_TRUE(row(u"commandWords.kind.tryAgain"_s)->isVisibleTo(&window));
    EXPECT_EQ(row(u"commandWords.kind.tryAgain"_s)->title(), u"Try again"_s);
}

TEST_F(CommandWordsTest, WordsSplitAtCommasAndStoreAsTheConfiguration)
{
    openScreen();
    // Splits into "Banana", a blank and "Split"; the blank is dropped and the rest lower-cased.
    // Saving one kind writes the whole configuration, which is why the untouched redo can be read
    // from it below.
    ASSERT_TRUE(answer(u"commandWords.kind.undo"_s, u"Banana, , Split"_s));
    EXPECT_EQ(row(u"commandWords.kind.undo"_s)->subtitle(), u"banana, split"_s);
    EXPECT_EQ(jq(u".grammarConfig | fromjson | .commandWords.undo"_s), u"[\"banana\",\"split\"]"_s);
    // The other kinds keep theirs.
    EXPECT_EQ(jq(u".grammarConfig | fromjson | .commandWords.redo"_s), u"[\"redo\"]"_s);

    // Only commas and blanks change nothing.
    const QString before = jq(u".grammarConfig"_s);
    // Unlike a blank prefix, this answer can be saved. It yields no phrases, so the stored text
    // has to stay exactly as it was.
    ASSERT_TRUE(answer(u"commandWords.kind.redo"_s, u" ,  , "_s));
    EXPECT_EQ(jq(u".grammarConfig"_s), before);
    EXPECT_EQ(row(u"commandWords.kind.redo"_s)->subtitle(), u"redo"_s);

    // Shortcuts are kept under `shortcutWords`, apart from the commands, though they share kind
    // names such as newLine.
    ASSERT_TRUE(answer(u"commandWords.shortcut.newLine"_s, u"Next Line,BREAK"_s));
    EXPECT_EQ(jq(u".grammarConfig | fromjson | .shortcutWords.newLine"_s), u"[\"next line\",\"break\"]"_s);
}

TEST_F(CommandWordsTest, PrefixStoredLowerCasedAndNeverBlank)
{
    openScreen();
    QTest::mouseClick(row(u"commandWords.prefix"_s), Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_TRUE(waitUntil([&] { return prompt() && prompt()->isVisible(); }));
    EXPECT_EQ(prompt()->titleLabel()->text(), u"Prefix"_s);
    EXPECT_EQ(prompt()->field()->text(), u"edit"_s);
    EXPECT_EQ(prompt()->confirmButton()->text(), u"Save"_s);
    prompt()->reject();
    ASSERT_TRUE(waitUntil([&] { return !prompt(); }));

    // Spaces alone keep Save disabled, so answer() cancels the prompt and gives false.
    EXPECT_FALSE(answer(u"commandWords.prefix"_s, u"   "_s));
    // Covers both prompts so far, the one cancelled by hand and the blank one: neither may create
    // a configuration.
    EXPECT_FALSE(settings.state().grammarConfigJson);
    ASSERT_TRUE(answer(u"commandWords.prefix"_s, u"COMPUTER"_s));
    EXPECT_EQ(jq(u".grammarConfig | fromjson | .prefix"_s), u"\"computer\""_s);
    EXPECT_EQ(row(u"commandWords.prefix"_s)->subtitle(), u"computer"_s);
}

TEST_F(CommandWordsTest, ResetRemovesTheStoredWords)
{
    openScreen();
    // Two different settings are changed first, so that the reset is seen to drop the whole
    // configuration and not just one entry.
    ASSERT_TRUE(answer(u"commandWords.prefix"_s, u"okay"_s));
    ASSERT_TRUE(answer(u"commandWords.kind.pause"_s, u"hold on"_s));
    EXPECT_EQ(jq(u"has(\"grammarConfig\")"_s), u"true"_s);
    QTest::mouseClick(key(u"commandWords.reset"_s), Qt::LeftButton);
    EXPECT_EQ(jq(u"has(\"grammarConfig\")"_s), u"false"_s);
    // With nothing stored the rows show the built-in words again, and they do so without the
    // screen being reopened.
    EXPECT_EQ(row(u"commandWords.prefix"_s)->subtitle(), u"edit"_s);
    EXPECT_EQ(row(u"commandWords.kind.pause"_s)->subtitle(), u"pause"_s);
}

} // namespace
