/*
 * Drives the inspector sheet for binder items, opened from a row's menu, through the Write
 * screen's entry or by calling its function directly. Edits are made with clicks and keys, the
 * sheet is closed with Escape, and the outcome is read both from the open project and from
 * structure.json on disk. Closing is part of what is tested, since it saves pending edits. A
 * second fixture adds a voice studio and a scripted narrator picker, and checks how a scene's
 * narrator is inherited, chosen and stored.
 */
#include "contentsworld.h"
#include "gallery.h"

#include "contents/ui/inspectorsheet.h"
#include "fakevoices.h"
#include "shell/ui/planentries.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolviswitch.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using namespace tolvi::contents::ui;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

class InspectorSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
        w->open(u"Winter Road"_s);
        // The title "Chapter 9" turns up again in the labels that say where a narrator is
        // inherited from. The chapter is expanded below because the scene's row, and so its menu
        // button, has to be in the tree for info() to click it.
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 9"_s));
        chapter = folder;
        scene = first;
        w->idle();
        w->binder.add(BinderToggleExpanded{chapter});
        w->idle();
    }
    // A test may end with its sheet open, and closing a sheet can save. So Escape comes first, the
    // events it causes get time to run, and only then is the world with its repositories
    // destroyed.
    void TearDown() override
    {
        if (QWidget *sheet = shown(u"inspector.sheet"_s))
            QTest::keyClick(sheet, Qt::Key_Escape);
        settle(10);
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }
    // Searches below all top-level windows, so it doesn't matter which one hosts the sheet. Hidden
    // matches are passed over, which lets a closed sheet that still exists count as gone. A
    // top-level widget isn't compared itself, just its descendants.
    template<typename T = QWidget>
    T *shown(const QString &key) const
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (T *f : top->findChildren<T *>(key))
                if (f->isVisible())
                    return f;
        return nullptr;
    }
    // Opens the sheet through the row menu's "Info".
    QWidget *info(const QString &id)
    {
        QWidget *button = w->find(u"row.menu."_s + id);
        EXPECT_TRUE(button);
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // An action shown in a menu needn't be its child, so when the child search finds nothing
        // the menu's own list of actions is searched for the same name.
        QAction *action = menu ? menu->findChild<QAction *>(u"row.menu.info."_s + id) : nullptr;
        if (!action && menu)
            for (QAction *a : menu->actions())
                if (a->objectName() == u"row.menu.info."_s + id)
                    action = a;
        EXPECT_TRUE(action);
        if (!action)
            return nullptr;
        // The popup is closed before the action runs, so the sheet doesn't open while a menu still
        // holds the input. The pointer was fetched beforehand because a closed menu is no longer
        // the active popup.
        menu->close();
        action->trigger();
        QWidget *sheet = nullptr;
        // The wait's result is dropped on purpose: a sheet that never shows leaves the pointer
        // null, and the callers assert on that.
        waitFor([&] { return (sheet = shown(u"inspector.sheet"_s)) != nullptr; });
        return sheet;
    }
    void closeSheet()
    {
        QWidget *sheet = shown(u"inspector.sheet"_s);
        ASSERT_TRUE(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([this] { return shown(u"inspector.sheet"_s) == nullptr; }));
        settle(10);
    }
    // Runs the jq program on the saved file, so the answer is what is on disk and not what the app
    // holds in memory. Strings come back in their JSON quotes, which is why expected values are
    // written with escaped quotes.
    QString jq(const QString &filter) const
    {
        QProcess p;
        p.start(u"jq"_s, {u"-c"_s, filter, w->path() + u"/structure.json"_s});
        EXPECT_TRUE(p.waitForFinished(10000));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Searches the whole tree for the object with this id, at whatever depth it lies. An absent
    // field and an unknown id both read "null", because taking element 0 of an empty array gives
    // null in jq.
    QString field(const QString &id, const QString &name) const
    {
        return jq(u"[.. | objects | select(.id? == \"%1\") | .%2][0]"_s.arg(id, name));
    }
    QLineEdit *line(const QString &key) const
    {
        auto *f = shown<shell::SafeTextField>(key);
        return f ? f->lineEdit() : nullptr;
    }

    std::unique_ptr<test::ContentsWorld> w;
    QString chapter;
    QString scene;
};

TEST_F(InspectorSheetTest, ATitleEditThenEscapeIsOnDiskAtOnce)
{
    w->show();
    ASSERT_TRUE(info(scene));
    QLineEdit *title = line(u"inspector.title"_s);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), w->structure().find(scene)->title);
    title->selectAll();
    // Typed with two spaces on both sides; the stored title must be "The Pass" without them.
    QTest::keyClicks(title, u"  The Pass  "_s);
    closeSheet(); // well within the 800 ms of the timed save: the closing save writes it
    ASSERT_TRUE(waitFor([this] { return field(scene, u"title"_s) == u"\"The Pass\""_s; }))
        << field(scene, u"title"_s).toStdString();

    // A 10,000-character synopsis is stored trimmed.
    ASSERT_TRUE(info(scene));
    auto *synopsis = shown<shell::SafeTextField>(u"inspector.synopsis"_s);
    ASSERT_TRUE(synopsis);
    const QString longText = QString(10000, u'w');
    // 10,004 characters go in and 10,000 must be stored: the outer spaces are dropped and nothing
    // is cut off. The field was looked up again because this is a newly opened sheet.
    synopsis->setText(u"  "_s + longText + u"  "_s);
    closeSheet();
    ASSERT_TRUE(waitFor([&] { return w->structure().find(scene)->synopsis == longText; }));
}

TEST_F(InspectorSheetTest, ChipsAndSwitchesSetTheirValues)
{
    w->settings.setAiMode(ai::AiMode::Off);
    w->show();
    ASSERT_TRUE(info(scene));
    EXPECT_FALSE(shown(u"inspector.suggest"_s)) << "no AI, no suggest";
    EXPECT_FALSE(shown(u"inspector.keepOutOfAi"_s));
    auto *none = shown<shell::ChoiceChip>(u"inspector.label.none"_s);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isChecked());
    const format::ProjectMeta &meta = w->session.current()->meta;
    ASSERT_FALSE(meta.labels.isEmpty());
    ASSERT_FALSE(meta.statuses.isEmpty());
    auto *label = shown<shell::ChoiceChip>(u"inspector.label."_s + meta.labels[0].id);
    ASSERT_TRUE(label);
    QTest::mouseClick(label, Qt::LeftButton);
    QTest::mouseClick(label, Qt::LeftButton); // a tap on the chosen chip keeps it chosen
    EXPECT_TRUE(label->isChecked());
    EXPECT_FALSE(none->isChecked());
    const QString statusId = meta.statuses.last().id;
    auto *status = shown<shell::ChoiceChip>(u"inspector.status."_s + statusId);
    ASSERT_TRUE(status);
    QTest::mouseClick(status, Qt::LeftButton);
    auto *include = shown<shell::TolviSwitch>(u"inspector.include"_s);
    ASSERT_TRUE(include);
    EXPECT_TRUE(include->isChecked());
    QTest::mouseClick(include, Qt::LeftButton);
    closeSheet();
    // One closing save carries label, status and switch together. The open project takes a change
    // after the file holds it, so once the status is seen here the file can be read without
    // waiting.
    ASSERT_TRUE(waitFor([&] { return w->structure().find(scene)->status == statusId; }));
    EXPECT_EQ(field(scene, u"label"_s), u"\"%1\""_s.arg(meta.labels[0].id));
    EXPECT_EQ(field(scene, u"status"_s), u"\"%1\""_s.arg(statusId));
    EXPECT_FALSE(w->structure().find(scene)->includeInExport);
}

TEST_F(InspectorSheetTest, SuggestASynopsisSendsTheSummaryForTheItemsKind)
{
    w->settings.setAiMode(ai::AiMode::Editing);
    w->show();
    struct Case
    {
        QString id;
        QString command;
        ai::ScopeKind scope;
        bool folder;
    };
    const QList<Case> cases{{chapter, u"summariseChapter"_s, ai::ScopeKind::Chapter, true},
                            {scene, u"summariseScene"_s, ai::ScopeKind::Scene, false}};
    for (const Case &c : cases) {
        // The starts pile up over both cases, so each case compares with the count it began with.
        const qsizetype before = w->ai.starts.size();
        ASSERT_TRUE(info(c.id));
        EXPECT_TRUE(shown(u"inspector.keepOutOfAi"_s));
        auto *suggest = shown<QPushButton>(u"inspector.suggest"_s);
        ASSERT_TRUE(suggest);
        QTest::mouseClick(suggest, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return w->ai.starts.size() == before + 1; })) << c.command.toStdString();
        const ai::AiStart &start = w->ai.starts.last();
        EXPECT_EQ(start.command->id, c.command);
        EXPECT_EQ(start.scope, c.scope);
        EXPECT_EQ(start.docId, c.id);
        // The folder flag picks the wording of the request: the chapter is summarised as a folder,
        // the scene as a page.
        EXPECT_EQ(start.text, ai::AiRequests::summarise(w->structure().find(c.id)->title, c.folder));
        EXPECT_TRUE(start.send);
        // Suggesting closes the sheet by itself, so the loop opens the next one without calling
        // closeSheet().
        EXPECT_FALSE(shown(u"inspector.sheet"_s));
    }
}

TEST_F(InspectorSheetTest, AMissingItemShowsOnlyThatItIsGone)
{
    w->show();
    InspectorDeps deps{w->binderRepo, w->session, w->settings, w->clock, &w->ai};
    // Called directly since an unknown id has no row with a menu. The task isn't awaited, so the
    // test can go on and look at the open sheet.
    auto task = showInspectorSheet(w->screen(), deps, u"nope"_s);
    ASSERT_TRUE(waitFor([this] { return shown(u"inspector.gone"_s) != nullptr; }));
    EXPECT_EQ(shown<QLabel>(u"inspector.gone"_s)->text(), u"This item is gone."_s);
    EXPECT_FALSE(shown(u"inspector.title"_s));
    // The whole file is compared, so closing a sheet whose item is gone must not write a thing to
    // the structure.
    const QString before = jq(u"."_s);
    closeSheet();
    EXPECT_EQ(jq(u"."_s), before);
}

TEST_F(InspectorSheetTest, TheWriteScreensEntryOpensTheSheetOverTheRootsValues)
{
    w->show();
    const editor::InspectorSheetEntry entry = inspectorSheetEntry(w->providers);
    entry.show(w->screen(), scene);
    ASSERT_TRUE(waitFor([this] { return line(u"inspector.title"_s) != nullptr; }));
    EXPECT_EQ(line(u"inspector.title"_s)->text(), w->structure().find(scene)->title);
    closeSheet();

    // With an empty set of providers the entry still exists and can be called, but it answers with
    // a snack bar in place of the sheet.
    Providers bare;
    inspectorSheetEntry(bare).show(w->screen(), scene);
    EXPECT_EQ(shell::SnackBarArea::of(&w->window).current()->text(),
              u"The inspector is not available in this build yet."_s);
    EXPECT_FALSE(shown(u"inspector.sheet"_s));
}

// Adds the voice studio, a character named Mara and a picker that shows no window: it records what
// it was handed and returns whatever `answer` holds at that moment.
class NarratedByTest : public InspectorSheetTest
{
protected:
    void SetUp() override
    {
        // The base set-up creates the world, which the character created below already needs.
        InspectorSheetTest::SetUp();
        voices.studioPort = &studio;
        picker.pick = [this](QWidget *, QList<format::CodexEntry> characters, QString current,
                             std::optional<QString> inherit) -> QCoro::Task<std::optional<QString>> {
            asked.push_back({characters, current, inherit});
            return answerWith(answer);
        };
        mara = await(w->plan.createCodexEntry(u"character"_s, u"Mara"_s));
    }
    // A separate coroutine, so that the picker lambda is a plain function returning a task. The
    // value is taken by copy and lives in the coroutine's own frame, independent of later changes
    // to `answer`.
    static QCoro::Task<std::optional<QString>> answerWith(std::optional<QString> value) { co_return value; }

    // Holds pointers to members of this fixture. They stay valid for an open sheet because the
    // inherited TearDown closes it before the members are destroyed.
    InspectorDeps deps()
    {
        InspectorDeps d{w->binderRepo, w->session, w->settings, w->clock, &w->ai};
        d.plan = &w->plan;
        d.voices = &voices;
        d.picker = &picker;
        return d;
    }
    // Opens the sheet of `id` straight, as the Write screen does.
    QWidget *openSheet(const QString &id)
    {
        sheetTask = showInspectorSheet(w->screen(), deps(), id);
        QWidget *sheet = nullptr;
        waitFor([&] { return (sheet = shown(u"inspector.sheet"_s)) != nullptr; });
        settle();
        return sheet;
    }
    // The row can appear before its text is filled in, so this waits for a text that isn't empty.
    // An empty result means it never came.
    QString shownChoice()
    {
        QLabel *value = nullptr;
        waitFor([&] {
            value = shown<QLabel>(u"inspector.narratedBy.value"_s);
            return value && !value->text().isEmpty();
        });
        return value ? value->text() : QString();
    }
    // The update function gets the node as const and hands back a changed copy. nullopt removes
    // the item's own setting, so that it inherits again.
    void setNarrator(const QString &id, std::optional<QString> narratedBy)
    {
        await(w->binderRepo.update(id, [narratedBy](const format::BinderNode &n) {
            format::BinderNode out = n;
            out.narratedBy = narratedBy;
            return out;
        }));
        w->idle();
    }
    void setBookNarrator(std::optional<QString> id)
    {
        await(w->session.updateMeta([id](const format::ProjectMeta &m) {
            format::ProjectMeta out = m;
            out.narratedBy = id;
            return out;
        }, u"Narrated by"_s));
        w->idle();
    }

    // Kept by value, so a record can still be checked after the sheet that asked is closed.
    struct Asked
    {
        QList<format::CodexEntry> characters;
        QString current;
        std::optional<QString> inherit;
    };
    // The order of these members counts: the preferences lie in the temporary directory and the
    // studio uses the preferences. C++ builds them in this order and destroys them in reverse.
    QTemporaryDir studioDir;
    data::PreferencesStore studioPrefs{studioDir.filePath(u"preferences.json"_s)};
    doubles::FakeVoiceStudio studio{studioPrefs};
    doubles::FakeVoices voices;
    plan::NarratorPickerEntry picker;
    std::vector<Asked> asked;
    std::optional<QString> answer;
    QString mara;
    QCoro::Task<void> sheetTask;
};

TEST_F(NarratedByTest, NoRowForRootsResearchTrashOrWithoutAVoiceStudio)
{
    w->show();
    const QString research = await(w->binderRepo.createDocument(std::nullopt, w->structure().research().id, u"Notes"_s));
    const QString gone = await(w->binderRepo.createDocument(std::nullopt, chapter, u"Cut"_s));
    await(w->binderRepo.trash({gone}));
    w->idle();
    // Two roots, a page in Research and a page in the trash: none of them offers a narrator. The
    // scene opened afterwards proves that the row does show with these same dependencies.
    for (const QString &id : {w->draftId(), w->structure().frontMatter().id, research, gone}) {
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(openSheet(id));
        EXPECT_FALSE(shown(u"inspector.narratedBy"_s));
        closeSheet();
    }
    ASSERT_TRUE(openSheet(scene));
    EXPECT_TRUE(shown(u"inspector.narratedBy"_s));
    closeSheet();
    voices.studioPort = nullptr;
    ASSERT_TRUE(openSheet(scene));
    EXPECT_FALSE(shown(u"inspector.narratedBy"_s));
}

TEST_F(NarratedByTest, InheritLabelNamesTheNearestSettingOrTheBook)
{
    w->show();
    ASSERT_TRUE(openSheet(scene));
    EXPECT_EQ(shownChoice(), u"Same as the book (An outside narrator)"_s);
    closeSheet();

    setBookNarrator(mara);
    ASSERT_TRUE(openSheet(scene));
    EXPECT_EQ(shownChoice(), u"Same as the book (Mara)"_s);
    closeSheet();

    // The book's narrator is cleared first, so Mara can now come from the chapter alone and the
    // label must name the chapter.
    setBookNarrator(std::nullopt);
    setNarrator(chapter, mara);
    ASSERT_TRUE(openSheet(scene));
    EXPECT_EQ(shownChoice(), u"Same as “Chapter 9” (Mara)"_s);
    closeSheet();

    // An item set to a character since deleted has an outside narrator.
    const QString ben = await(w->plan.createCodexEntry(u"character"_s, u"Ben"_s));
    setNarrator(scene, ben);
    await(w->plan.deleteCodexEntry(ben));
    ASSERT_TRUE(openSheet(scene));
    // The chapter is still set to Mara, so a scene that counted as unset would read "Same as
    // “Chapter 9” (Mara)". A setting whose character is gone is therefore not treated as unset.
    EXPECT_EQ(shownChoice(), u"An outside narrator"_s);
}

TEST_F(NarratedByTest, PickerRoundTripStoresTheItemsOwnEncoding)
{
    setNarrator(chapter, mara);
    w->show();
    // The cases run in order on one scene, each starting from what the last one stored: unset,
    // outside, Mara, unset, dismissed. The picker's values aren't the stored ones: "(outside)" is
    // saved as "outside" and "(unset)" as null. An answer of nullopt means dismissed, which is not
    // the same as choosing "(unset)".
    struct Case
    {
        std::optional<QString> answer;
        QString current; // the picker value the row hands over
        QString stored;  // jq of narratedBy afterwards
        QString shown;
    } cases[] = {
        {u"(outside)"_s, u"(unset)"_s, u"\"outside\""_s, u"An outside narrator"_s},
        {QString(), u"(outside)"_s, u"\"outside\""_s, u"An outside narrator"_s}, // filled in below: Mara's id
        {u"(unset)"_s, QString(), u"null"_s, u"Same as “Chapter 9” (Mara)"_s},
        {std::nullopt, u"(unset)"_s, u"null"_s, u"Same as “Chapter 9” (Mara)"_s}, // dismissed: nothing changes
    };
    // Mara's id is made at run time, so the table is completed here. The third case opens on what
    // the second one stored, hence its `current` is the same id.
    cases[1].answer = mara;
    cases[1].stored = u'"' + mara + u'"';
    cases[1].shown = u"Mara"_s;
    cases[2].current = mara;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // Has to be set before the click, since the picker reads it when it is called.
        answer = c.answer;
        ASSERT_TRUE(openSheet(scene));
        QWidget *row = shown(u"inspector.narratedBy"_s);
        ASSERT_TRUE(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        settle();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().current, c.current);
        EXPECT_EQ(asked.back().inherit, u"Same as “Chapter 9” (Mara)"_s);
        ASSERT_EQ(asked.back().characters.size(), 1);
        EXPECT_EQ(asked.back().characters[0].id, mara);
        EXPECT_EQ(shownChoice(), c.shown);
        closeSheet();
        EXPECT_TRUE(waitFor([&] { return field(scene, u"narratedBy"_s) == c.stored; }))
            << field(scene, u"narratedBy"_s).toStdString();
        // The next sheet reads the open project, which takes the change after
        // the file holds it.
        const std::optional<QString> kept =
            c.stored == u"null"_s ? std::nullopt : std::optional(c.stored.mid(1, c.stored.size() - 2));
        EXPECT_TRUE(waitFor([&] {
            const auto node = w->structure().find(scene);
            return node && node->narratedBy == kept;
        }, 15000));
    }
}

} // namespace
