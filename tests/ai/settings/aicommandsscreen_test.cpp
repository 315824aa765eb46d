// The AI commands list and the editor of one instruction, offscreen on a real
// router and a real preferences file: what the list shows and in what order,
// when Save and "Use default" may be pressed, what saving stores, and the
// question before leaving with unsaved changes.

#include "settingsfixture.h"

#include "ai/aicommandsrepository.h"
#include "ai/tooldefinitions.h"
#include "ai/ui/aicommandsscreen.h"
#include "common/fakeclock.h"
#include "common/preferences/preferencesstore.h"
#include "shell/ui/settingsrows.h"

#include <QPlainTextEdit>

using namespace aisettingstest;
using namespace tolvi::ai;
using namespace std::chrono_literals;

namespace {

// Runs both screens in a window with a router, over a preferences file in a temporary folder. The
// wordings in force are also held by Prompts for the whole process, so each test has to start and
// end with none set.
class AiCommandsScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the process-wide overrides before load(), so that what is in force comes from
        // this test's own, still empty, preferences.
        Prompts::replaceOverrides({});
        commands = std::make_unique<AiCommandsRepository>(prefs);
        commands->load();
        ui = std::make_unique<ScreenWindow>(ScreenWindow::Builders{
            {u"/settings/ai-commands"_s, [this](const shell::RouteState &) { return new AiCommandsScreen(*commands); }},
            {u"/settings/ai-commands/edit"_s, [this](const shell::RouteState &s) {
                 return new AiCommandEditScreen(*commands, std::any_cast<AiCommand>(s.extra), clock);
             }}});
    }
    void TearDown() override
    {
        // The screens refer to the repository, so the window goes first. Then the overrides are
        // cleared for whatever test runs next in this process.
        ui.reset();
        Prompts::replaceOverrides({});
    }

    // An unknown id fails the test but returns an empty command, so the caller goes on and may
    // report further failures.
    AiCommand instruction(const QString &id) const
    {
        for (const AiCommand &c : allAiInstructions())
            if (c.id == id)
                return c;
        ADD_FAILURE() << "no instruction " << id.toStdString();
        return {};
    }

    QWidget *edit(const QString &id) { return ui->open(u"/settings/ai-commands/edit"_s, instruction(id)); }

    // These look the widgets up on each call instead of keeping pointers, because an editor is
    // built anew each time it is opened. slotError() gives null while no error is shown.
    shell::SafeTextField *field() const { return ui->find<shell::SafeTextField>(u"commands.edit.text"_s); }
    QAbstractButton *saveButton() const { return ui->button(u"commands.edit.save"_s); }
    QAbstractButton *defaultButton() const { return ui->button(u"commands.edit.default"_s); }
    QLabel *slotError() const { return ui->find<QLabel>(u"commands.edit.error"_s); }

    // Types into the field as the keyboard does, replacing what it holds.
    void type(const QString &text)
    {
        // Goes through key events rather than setText(), so the screen reacts as it does to a
        // user. Select all and Delete come first, because keyClicks() with an empty text would
        // leave the old wording in place.
        QPlainTextEdit *edit = field()->textEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        ui->settle();
    }

    // "none" means that the key has never been written, which is not the same as an empty object
    // stored after the last override was removed.
    QString storedOverrides() const { return prefs.getString(AiCommandsRepository::key.toString()).value_or(u"none"_s); }

    // The order matters: the preferences need the folder, the repository needs the preferences,
    // and the screens need the repository and the clock.
    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    FakeClock clock;
    std::unique_ptr<AiCommandsRepository> commands;
    std::unique_ptr<ScreenWindow> ui;
};

TEST_F(AiCommandsScreens, TheListHoldsEveryInstructionUnderItsGroupInCatalogueOrder)
{
    const QList<AiCommand> all = allAiInstructions();
    // The list is three parts end to end: 20 catalogue commands, 8 prompt texts and 26 tool
    // descriptions. Index 20 is therefore the first prompt text and index 28 the first tool.
    ASSERT_EQ(all.size(), 54);
    EXPECT_EQ(all[20].id, promptTexts().front().id);
    EXPECT_EQ(all[28].id, u"tool."_s + allTools().front().definition.name);
    EXPECT_EQ(all[28].help, u"What the model is told this tool does, and how to use it."_s);
    EXPECT_EQ(all[28].defaultText, allTools().front().definition.description);

    QWidget *screen = ui->open(u"/settings/ai-commands"_s);
    ASSERT_EQ(screen->objectName(), u"commands.screen"_s);
    // The headings and rows as they stand on the page, top to bottom.
    QList<QWidget *> shown;
    // findChildren() goes by the widget tree, which need not be the order on the page, so what is
    // found is sorted by position afterwards.
    for (QWidget *w : screen->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        if (w->objectName().startsWith(u"commands.group."_s) || qobject_cast<shell::ListRow *>(w))
            shown.append(w);
    }
    std::sort(shown.begin(), shown.end(), [screen](QWidget *a, QWidget *b) {
        // Headings and rows may have different parents, and y() is relative to the parent. Mapping
        // both to the screen makes the heights comparable.
        return a->mapTo(screen, QPoint()).y() < b->mapTo(screen, QPoint()).y();
    });
    QStringList headings;
    QList<int> counts;
    QStringList rows;
    for (QWidget *w : shown) {
        // A heading opens a new count at zero, and each row below it raises the last count. Two
        // headings in a row would leave a zero behind and fail the comparison.
        if (auto *label = qobject_cast<QLabel *>(w)) {
            headings.append(label->text());
            counts.append(0);
        } else {
            ASSERT_FALSE(counts.isEmpty()) << "a row above every heading";
            ++counts.last();
            rows.append(w->objectName());
        }
    }
    EXPECT_EQ(headings, (QStringList{u"WRITE"_s, u"CONTENTS"_s, u"PLAN"_s, u"STEPS"_s, u"INSTRUCTIONS TO THE MODEL"_s,
                                     u"TOOL DESCRIPTIONS"_s}));
    // The first four groups add up to the catalogue's 20. With 8 and 26 the total is 54, so no
    // instruction is missing or listed twice.
    EXPECT_EQ(counts, (QList<int>{3, 4, 3, 10, 8, 26}));
    // Builds the expected order group by group and keeps the order of the full list within a
    // group.
    QStringList expected;
    for (const AiCommandGroupInfo &group : aiCommandGroups)
        for (const AiCommand &c : all)
            if (c.group == group.group)
                expected.append(u"commands."_s + c.id);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(expected.mid(0, 20), [&] {
        QStringList ids;
        for (const AiCommand &c : aiCommandCatalogue())
            ids.append(u"commands."_s + c.id);
        return ids;
    }()) << "the catalogue is already in group order";
}

TEST_F(AiCommandsScreens, AnOverrideIsMarkedEditedAndShownWithItsLineFeedsAsBlanks)
{
    QWidget *screen = ui->open(u"/settings/ai-commands"_s);
    const QString id = u"summariseScene"_s;
    EXPECT_EQ(ui->find<QLabel>(u"commands.summariseScene.edited"_s), nullptr);
    EXPECT_NE(ui->find<QLabel>(u"commands.summariseScene.chevron"_s), nullptr);

    // Saved straight through the repository while the list is open, so the row has to follow the
    // change without being opened again.
    commands->save(instruction(id), u"Sum up {title}\nin two lines: {text}"_s);
    ui->settle();
    // Looked up after the save, since the list may have built its rows anew.
    auto *row = ui->find<shell::ListRow>(u"commands.summariseScene"_s);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(ui->find<QLabel>(u"commands.summariseScene.edited"_s), nullptr) << "the list follows the counter";
    EXPECT_EQ(ui->find<QLabel>(u"commands.summariseScene.edited"_s)->text(), u"Edited"_s);
    EXPECT_EQ(row->subtitle(), u"Sum up {title} in two lines: {text}"_s);
    EXPECT_EQ(ui->find<QLabel>(u"commands.summariseScene.subtitle"_s)->text(), u"Sum up {title} in two lines: {text}"_s);

    // A long wording is cut to two lines of the row.
    auto *longRow = ui->find<shell::ListRow>(u"commands.loop.howTo"_s);
    ASSERT_NE(longRow, nullptr);
    auto *subtitle = ui->find<QLabel>(u"commands.loop.howTo.subtitle"_s);
    // The ellipsis shows that the text itself was shortened, not just clipped by the label.
    EXPECT_TRUE(subtitle->text().endsWith(u'…'));
    // The label's height at its present width may be two lines, with two pixels to spare for
    // rounding.
    EXPECT_LE(subtitle->heightForWidth(subtitle->width()), 2 * subtitle->fontMetrics().lineSpacing() + 2);
    EXPECT_FALSE(subtitle->text().contains(u'\n'));
    EXPECT_NE(screen, nullptr);

    // A tap opens the editor for that instruction.
    QTest::mouseClick(row, Qt::LeftButton);
    ui->settle();
    ASSERT_EQ(ui->router->path(), u"/settings/ai-commands/edit"_s);
    // The blank in the row is for display: the editor gets the wording with its line feed intact.
    EXPECT_EQ(field()->text(), u"Sum up {title}\nin two lines: {text}"_s);
}

// Save needs two things: a wording that differs from the one in force once outer blanks are
// removed, and each required slot still in it. {text} is not required here, as the stored wording
// leaves it out and shows no error.
TEST_F(AiCommandsScreens, SaveIsEnabledOnlyForAChangeThatKeepsEverySlot)
{
    const AiCommand summarise = instruction(u"summariseScene"_s);
    commands->save(summarise, u"Summarise {title} briefly"_s);
    edit(summarise.id);
    EXPECT_EQ(field()->text(), u"Summarise {title} briefly"_s);
    EXPECT_FALSE(saveButton()->isEnabled()) << "nothing changed yet";
    EXPECT_TRUE(defaultButton()->isEnabled());
    EXPECT_FALSE(slotError()) << "no error while every slot is there";

    struct Case
    {
        QString typed;
        bool saveEnabled;
        QString error;
    };
    // The cases run in one editor, each replacing the text of the one before. The last goes from a
    // wording with an error back to the saved one, so the error must go while Save stays off.
    const Case cases[] = {
        {u"Summarise {title} well"_s, true, {}},
        {u"  Summarise {title} briefly  "_s, false, {}}, // the saved wording, blanks aside
        {u"Summarise the scene briefly"_s, false, u"Keep {title}: it says what the command is about."_s},
        {u"Summarise {title} briefly"_s, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        type(c.typed);
        EXPECT_EQ(saveButton()->isEnabled(), c.saveEnabled);
        if (c.error.isEmpty()) {
            // Without an error the label is absent, not empty.
            EXPECT_EQ(slotError(), nullptr);
        } else {
            ASSERT_NE(slotError(), nullptr);
            EXPECT_EQ(slotError()->text(), c.error);
        }
    }
    // "Use default" is off while the field holds exactly the default.
    ui->click(u"commands.edit.default"_s);
    // The button fills the field and stores nothing. The override is still in force, which is why
    // Save is on afterwards.
    EXPECT_EQ(field()->text(), summarise.defaultText);
    EXPECT_FALSE(defaultButton()->isEnabled());
    EXPECT_TRUE(saveButton()->isEnabled()) << "the default differs from the override";

    // Every missing slot is named, in slot order.
    ui->router->pop();
    ui->settle();
    edit(u"autoSynopsis"_s);
    // No slot is left in this text, so the message has to join two names with "and".
    type(u"Make something up"_s);
    ASSERT_NE(slotError(), nullptr);
    EXPECT_EQ(slotError()->text(), u"Keep {kind} and {thoughts}: it says what the command is about."_s);
    EXPECT_FALSE(saveButton()->isEnabled());
}

// An override equal to the default is not stored as a copy: its key is removed. A blank field
// counts as a wish for the default too, so a model is never given an empty instruction by way of
// this screen.
TEST_F(AiCommandsScreens, SavingTheDefaultOrABlankFieldRemovesTheOverrideAndItsMark)
{
    const AiCommand summarise = instruction(u"summariseScene"_s);
    const AiCommand tool = instruction(u"tool."_s + allTools().front().definition.name);
    commands->save(summarise, u"Summarise {title}: {text}"_s);
    commands->save(tool, u"Reads things."_s);
    ui->open(u"/settings/ai-commands"_s);
    // The overrides are a JSON text inside the JSON of the preferences, so fromjson unpacks them
    // first. keys_unsorted keeps the stored order, which is the order of the two saves.
    ASSERT_EQ(jq(prefs.path(), u".aiCommands | fromjson | keys_unsorted | join(\",\")"_s),
              u"summariseScene,"_s + tool.id);

    edit(summarise.id);
    ui->click(u"commands.edit.default"_s);
    ui->click(u"commands.edit.save"_s);
    // After saving, the field equals what is in force, so there is nothing more to save.
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_EQ(jq(prefs.path(), u".aiCommands | fromjson | keys_unsorted | join(\",\")"_s), tool.id);

    ui->router->pop();
    ui->settle();
    // Back in the list, the mark is gone for the one instruction and still there for the other, so
    // removing one override leaves the rest alone.
    EXPECT_EQ(ui->find<QLabel>(u"commands.summariseScene.edited"_s), nullptr);
    EXPECT_NE(ui->find<QLabel>(u"commands."_s + tool.id + u".edited"_s), nullptr);

    edit(tool.id);
    type(u"   "_s);
    ui->click(u"commands.edit.save"_s);
    // Removing the last override leaves an empty object in the preferences.
    EXPECT_EQ(jq(prefs.path(), u".aiCommands | fromjson | length"_s), u"0"_s);
    EXPECT_EQ(tool.text(), tool.defaultText) << "the tool's description reads its default again";
    // The second argument is what comes back when no override is set, so getting it shows that
    // Prompts has dropped the tool's wording as well.
    EXPECT_EQ(Prompts::toolDescription(allTools().front().definition.name, u"built in"_s), u"built in"_s);
}

// Opens the editor for each instruction in turn and checks both ways: a line is there when the
// instruction has something for it, and absent when it has not.
TEST_F(AiCommandsScreens, TheEditorShowsHelpSlotsAndNeedsOnlyWhereTheInstructionHasThem)
{
    int withoutHelp = 0;
    for (const AiCommand &c : allAiInstructions()) {
        SCOPED_TRACE(c.id.toStdString());
        edit(c.id);
        auto *help = ui->find<QLabel>(u"commands.edit.help"_s);
        EXPECT_EQ(help != nullptr, !c.help.isEmpty());
        if (help) {
            EXPECT_EQ(help->text(), c.help);
        }
        // A bool adds as 0 or 1, so this counts the instructions without help.
        withoutHelp += c.help.isEmpty();
        EXPECT_EQ(ui->find<QLabel>(u"commands.edit.needsFullAi"_s) != nullptr, c.needsFullAi);
        for (const auto &[slot, description] : c.slotDescriptions) {
            auto *line = ui->find<QLabel>(u"commands.edit.slot."_s + slot);
            ASSERT_NE(line, nullptr) << slot.toStdString();
            EXPECT_EQ(line->text(), u'{' + slot + u"}: "_s + description);
        }
        // Even a short wording gets a field at least six lines high.
        EXPECT_GE(field()->textEdit()->height(), 6 * field()->textEdit()->fontMetrics().lineSpacing());
        // Closes this editor before the next opens. The lookups go by object name, and the names
        // are the same in each editor.
        ui->router->pop();
        ui->settle();
    }
    // Guards the loop above: if each instruction had help, the check for an absent label would
    // never have been made.
    EXPECT_GT(withoutHelp, 3) << "the steps and three prompt texts have none";
    for (const QString &id : {u"loop.editing"_s, u"paragraph.editing"_s, u"placeholders"_s})
        EXPECT_TRUE(instruction(id).help.isEmpty()) << id.toStdString();
    ASSERT_FALSE(instruction(u"continuityFix"_s).slotDescriptions.isEmpty());
    EXPECT_EQ(instruction(u"continuityFix"_s).slotDescriptions.front().first, u"title"_s);
}

// There are two ways out with unsaved text, and both must ask. Keeping on leaves the page and its
// text as they were; discarding leaves the page without storing anything.
TEST_F(AiCommandsScreens, LeavingWithChangesAsksAndOnlyDiscardLeaves)
{
    edit(u"summariseScene"_s);
    type(u"Sum up {title}: {text}"_s);
    // Kept so that the loop can tell the same page from a new one that merely holds the same text.
    QWidget *editor = ui->router->topPage();

    // Back, then Escape, each ask; "Keep editing" stays with the text.
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Back");
        if (byEscape)
            ui->key(field()->textEdit(), Qt::Key_Escape);
        else
            ui->click(u"commands.edit.back"_s);
        // The dialog is asserted first, because the lines below use its widgets without checking
        // for null.
        ASSERT_NE(ui->topDialog(), nullptr);
        EXPECT_EQ(ui->find<QLabel>(u"leave.question.title"_s)->text(), u"Leave without saving?"_s);
        EXPECT_EQ(ui->button(u"leave.question.cancel"_s)->text(), u"Keep editing"_s);
        ui->click(u"leave.question.cancel"_s);
        EXPECT_EQ(ui->topDialog(), nullptr);
        EXPECT_EQ(ui->router->topPage(), editor);
        EXPECT_EQ(field()->text(), u"Sum up {title}: {text}"_s);
    }
    ui->click(u"commands.edit.back"_s);
    EXPECT_EQ(ui->button(u"leave.question.ok"_s)->text(), u"Discard changes"_s);
    ui->click(u"leave.question.ok"_s);
    EXPECT_EQ(ui->router->path(), u"/settings"_s);
    // Not even an empty object was written, so discarding did not touch the key.
    EXPECT_EQ(storedOverrides(), u"none"_s) << "nothing saved";

    // Without changes Back leaves at once.
    edit(u"summariseScene"_s);
    ui->click(u"commands.edit.back"_s);
    EXPECT_EQ(ui->topDialog(), nullptr);
    EXPECT_EQ(ui->router->path(), u"/settings"_s);
}

TEST_F(AiCommandsScreens, TheSavedMessageGoesAfterFourSecondsAndALongOverrideIsKept)
{
    edit(u"fuzz"_s);
    QString huge;
    while (huge.size() < 100000)
        huge += u"Keep the words; change only the capitals. "_s;
    huge.truncate(100000);
    // Set directly, since typing this much key by key would take far too long. The screen still
    // has to notice the change, or Save would stay off.
    field()->setText(huge);
    ui->settle();
    ui->click(u"commands.edit.save"_s);
    auto &area = shell::SnackBarArea::of(&ui->window);
    ASSERT_NE(area.current(), nullptr);
    EXPECT_EQ(area.current()->text(), u"Saved. The next request uses it."_s);
    EXPECT_EQ(area.current()->objectName(), u"commands.edit.saved"_s);
    // The message follows the fake clock, so no real time passes. It is still there at 3.9 seconds
    // and gone at 4.1, which places its end between the two.
    clock.advance(3900ms);
    ui->settle();
    EXPECT_NE(area.current(), nullptr);
    clock.advance(200ms);
    ui->settle();
    EXPECT_EQ(area.current(), nullptr);
    EXPECT_FALSE(saveButton()->isEnabled());
    // jq counts characters of the unpacked text. The wording is plain ASCII, so this count and the
    // length of a QString agree.
    EXPECT_EQ(jq(prefs.path(), u".aiCommands | fromjson | .fuzz | length"_s), QString::number(huge.trimmed().size()));
}

} // namespace
