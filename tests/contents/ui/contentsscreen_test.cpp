/*
 * Drives the contents screen in a test window and checks what it shows and what it does to the
 * project. For each test the fixture makes a fresh world; the test fills it through the binder
 * repository, sends clicks, keys, drops or binder events, and lets the work settle. It then reads
 * back widgets, binder state, structure, route and snackbar. Widgets are looked up by keys such as
 * "row." plus the node id, mostly again after each step, because rows and buttons can be made
 * anew. The last test builds the route pages in windows of its own.
 */
#include "contentsworld.h"
#include "gallery.h"

#include "contents/ui/contentstree.h"
#include "contents/ui/glyphs.h"
#include "contents/ui/speeddial.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/quietswitcher.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/spinner.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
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

// A test needs a project from novel() or w->open() for its rows and w->show() for visible widgets.
// Either may come first; some tests show the window before a project is open.
class ContentsScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        // Animations are off unless a test sets the source to true, as those on audio marks and
        // the dial do to watch one running. The source is shared by the whole process, so TearDown
        // has to reset it.
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
    }
    void TearDown() override
    {
        // The snackbar area is reached through the window, so it must be cleared before the world
        // that owns the window goes.
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }

    // A novel whose draft holds two chapters of three scenes, both expanded.
    void novel(format::ProjectType type = format::ProjectType::Novel)
    {
        w->open(u"Winter Road"_s, type);
        // A new project's own documents would shift the order and the counts that the tests rely
        // on.
        emptyDraft();
        for (int c = 1; c <= 2; ++c) {
            // The folder comes with its first scene, so the inner loop starts at 2 and each
            // chapter ends up with three. Only the second and third scenes have titles set here,
            // such as "Scene 1.2".
            const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter %1"_s.arg(c)));
            chapters << folder;
            scenes << first;
            for (int s = 2; s <= 3; ++s)
                scenes << await(w->binderRepo.createDocument(std::nullopt, folder, u"Scene %1.%2"_s.arg(c).arg(s)));
        }
        // Expanding reads the binder's state, so the binder must first have taken in the new
        // folders.
        w->idle();
        for (const QString &c : chapters)
            expand(c);
    }
    // What a new project brings in its draft goes to the trash and the trash is emptied.
    void emptyDraft()
    {
        QStringList ids;
        for (const format::BinderNode &n : w->structure().draft().children)
            ids << n.id;
        if (!ids.isEmpty()) {
            await(w->binderRepo.trash(ids));
            await(w->binderRepo.emptyTrash());
        }
        w->idle();
    }
    void expand(const QString &id)
    {
        // The binder is only sent a toggle here, so without this check a second call would
        // collapse the node again.
        if (!w->binder.state().expanded.contains(id))
            w->binder.add(BinderToggleExpanded{id});
        w->idle();
    }
    // Null when the node has no row, for example inside a collapsed folder.
    QWidget *row(const QString &id) const { return w->find(u"row."_s + id); }
    void click(QWidget *widget)
    {
        // A failed assertion in a helper leaves only the helper. The test goes on without the
        // click, so later failures may merely follow from this one.
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
    void click(const QString &key) { click(w->find(key)); }
    void longPress(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        const QPoint at(widget->width() / 2, widget->height() / 2);
        // The guarded pointer turns null when the pressed row is deleted, so the release below
        // never goes to a dead widget.
        QPointer<QWidget> held(widget);
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        // Waits in real time, 150 ms past the threshold, so that the long press has fired before
        // the button is released.
        QTest::qWait(BinderRow::longPressMs + 150);
        // Entering move mode makes the rows anew.
        if (held)
            QTest::mouseRelease(held, Qt::LeftButton, {}, at);
        w->idle();
    }
    shell::SnackBar *snack() const { return shell::SnackBarArea::of(&w->window).current(); }
    QString snackText() const { return snack() ? snack()->text() : QString(); }
    void hideSnacks() { shell::SnackBarArea::of(&w->window).hideAll(); }
    // Drops `mime` on the tree at the row of `onto`, as the list's drop does.
    void drop(QMimeData *mime, const QString &onto)
    {
        BinderTree *tree = w->screen()->tree();
        QWidget *target = row(onto);
        // The drop position is in viewport coordinates, so the centre of the row is mapped there.
        // If the row does not exist, a fixed point near the corner is used instead.
        const QPoint at = target ? target->mapTo(tree->viewport(), target->rect().center()) : QPoint(10, 10);
        EXPECT_TRUE(tree->viewport()->acceptDrops());
        tree->takeDrop(mime, at);
        // This helper owns the data and deletes it, so each call needs a new object.
        delete mime;
        w->idle();
    }
    QMimeData *rowMime(const QString &id)
    {
        // The data carries just the id of the dragged row as UTF-8 bytes. Whoever receives it must
        // delete it, which drop() does.
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(rowMimeType), id.toUtf8());
        return mime;
    }
    QStringList childIds(const QString &id) const
    {
        // Lists the direct children in binder order. The id must belong to a node in the
        // structure.
        QStringList out;
        const std::optional<format::BinderNode> node = w->structure().find(id);
        for (const format::BinderNode &n : node->children)
            out << n.id;
        return out;
    }
    QString titleOf(const QString &id) const
    {
        // A missing row gives a marker text, so a comparison fails readably instead of using a
        // null label. text() is the full title; shownText() is what fits in the row.
        auto *t = w->find<ElidedLabel>(u"row.title."_s + id);
        return t ? t->text() : u"<none>"_s;
    }
    // With the default type a dialog of any kind derived from it is found, so a null result means
    // that none is there.
    template<typename T = shell::TolviDialog>
    T *dialog() const
    {
        return w->window.findChild<T *>();
    }

    std::unique_ptr<test::ContentsWorld> w;
    // novel() fills both lists in order: scenes[0] to scenes[2] lie in chapters[0], scenes[3] to
    // scenes[5] in chapters[1]. Tests that do not call it find both lists empty.
    QStringList chapters;
    QStringList scenes;
};

TEST_F(ContentsScreenTest, ProgressWithoutAProjectThenTheTree)
{
    w->show();
    auto *progress = w->find(u"contents.progress"_s);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(w->find(u"contents.new"_s)) << "no new-item buttons without a structure";
    novel();
    // The same progress widget is asked again: it is hidden once the tree takes over, not deleted.
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(w->find(u"contents.list"_s)->isVisible());
    EXPECT_TRUE(w->find(u"contents.new"_s)->isVisible());
    EXPECT_EQ(titleOf(chapters[0]), u"Chapter 1"_s);
    EXPECT_EQ(w->find<QLabel>(u"contents.title"_s)->text(), u"Contents"_s);
    // Indentation: a scene sits one level (18 px) deeper than its chapter.
    auto *chapterIcon = w->find(u"row.expand."_s + chapters[0]);
    auto *sceneTitle = w->find(u"row.title."_s + scenes[0]);
    ASSERT_TRUE(chapterIcon && sceneTitle);
    // The icon starts exactly at the row's left margin, so comparing margins below is enough to
    // compare the indentation.
    EXPECT_EQ(chapterIcon->geometry().left() - row(chapters[0])->layout()->contentsMargins().left(), 0);
    EXPECT_EQ(row(scenes[0])->layout()->contentsMargins().left() - row(chapters[0])->layout()->contentsMargins().left(),
              18);
}

TEST_F(ContentsScreenTest, EmptyDraftShowsTheHintUnderTheDraftRow)
{
    w->open(u"Empty"_s);
    emptyDraft();
    w->show();
    BinderTree *tree = w->screen()->tree();
    ASSERT_TRUE(tree->rowsModel()->hasHint());
    auto *hint = w->find<QLabel>(u"contents.emptyDraft"_s);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), u"No scenes yet. Tap New scene to start one."_s);
    // Right under the draft row; the other roots follow it.
    const auto rows = w->binder.state().visibleRows();
    int draftRow = -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).node.id == w->draftId())
            draftRow = i;
    ASSERT_GE(draftRow, 0);
    // A row must follow the draft, or the last comparison below would read past the end of the
    // list.
    ASSERT_LT(draftRow + 1, rows.size());
    EXPECT_EQ(tree->widgetAt(draftRow), row(w->draftId()));
    EXPECT_EQ(tree->widgetAt(draftRow + 1), hint);
    // The hint is a row of the tree but not of the binder's visible rows. From there on the tree
    // runs one ahead: state row draftRow + 1 is tree row draftRow + 2.
    EXPECT_EQ(tree->widgetAt(draftRow + 2), row(rows.at(draftRow + 1).node.id));
    // A first scene takes its place.
    click(u"contents.new"_s);
    click(u"contents.newScene"_s);
    w->idle();
    EXPECT_FALSE(w->find(u"contents.emptyDraft"_s));
    EXPECT_EQ(w->structure().draft().children.size(), 1);
}

TEST_F(ContentsScreenTest, MessagesShowOnceEachAndOpenNewDocuments)
{
    novel();
    w->show();
    w->binder.add(BinderTrashRequested{QStringList{scenes[1]}});
    w->idle();
    ASSERT_EQ(snackText(), u"Moved to Trash"_s);
    EXPECT_EQ(snack()->objectName(), u"contents.snack"_s);
    ASSERT_TRUE(snack()->action());
    EXPECT_EQ(snack()->action()->text(), u"Undo"_s);
    // With the first message hidden, a snackbar seen after the next step could only be one shown
    // anew.
    hideSnacks();
    // Creating a document after it does not bring the earlier message back,
    // and the new document opens in the editor on the Write tab.
    click(u"contents.new"_s);
    click(u"contents.newScene"_s);
    w->idle();
    EXPECT_FALSE(snack());
    EXPECT_EQ(w->router->path(), u"/write"_s);
    // The route changes before the editor has necessarily loaded the document, so the id is waited
    // for.
    ASSERT_TRUE(waitFor([&] { return w->editor.state().docId.has_value(); }));
    const QString created = *w->editor.state().docId;
    EXPECT_FALSE(scenes.contains(created));
    EXPECT_FALSE(w->binder.state().lastCreatedId) << "consumed";
    // The same text again is a new message.
    w->router->go(u"/contents"_s);
    settle();
    w->binder.add(BinderTrashRequested{QStringList{scenes[2]}});
    w->idle();
    EXPECT_EQ(snackText(), u"Moved to Trash"_s);
    // Its "Undo" undoes.
    click(snack()->action());
    w->idle();
    EXPECT_FALSE(w->structure().isInTrash(scenes[2]));
}

TEST_F(ContentsScreenTest, DragsReorderOnlyWithinAFolder)
{
    novel();
    w->show();
    // The long press does two things: it enters move mode and selects the pressed row.
    longPress(row(scenes[0]));
    ASSERT_TRUE(w->binder.state().moveMode);
    EXPECT_EQ(w->find<QLabel>(u"contents.title"_s)->text(), u"1 selected"_s);
    EXPECT_TRUE(w->find(u"row.drag."_s + scenes[0]));
    EXPECT_FALSE(w->find(u"row.drag."_s + w->draftId())) << "roots have no handle";
    const format::Structure before = w->structure();

    // Onto a row of another folder: the hint for 4 s, nothing moves.
    drop(rowMime(scenes[0]), scenes[4]);
    EXPECT_EQ(snackText(), QString(dragHint.toString()));
    EXPECT_EQ(w->structure(), before);
    // The two waits bracket the time: the hint must still be there after 3.5 s and be gone within
    // another 1.5 s.
    QTest::qWait(3500);
    EXPECT_TRUE(snack());
    EXPECT_TRUE(waitFor([&] { return !snack(); }, 1500));

    // Onto its own place, without a row, or of a row that is gone: nothing.
    drop(rowMime(scenes[0]), scenes[0]);
    drop(new QMimeData, scenes[1]);
    // The data is well formed here, but its id matches no row.
    drop(rowMime(u"gone0001"_s), scenes[1]);
    EXPECT_FALSE(snack());
    EXPECT_EQ(w->structure(), before);

    // Within the folder it takes the target's place.
    drop(rowMime(scenes[0]), scenes[2]);
    // Moving down lands after the target: the index is 2 + 1 = 3 with the dragged scene still
    // counted, which makes it last.
    EXPECT_EQ(childIds(chapters[0]), (QStringList{scenes[1], scenes[2], scenes[0]}));
    drop(rowMime(scenes[0]), scenes[1]);
    // The order was 1, 2, 0. Moving up takes the target's own index 0, which restores 0, 1, 2.
    EXPECT_EQ(childIds(chapters[0]), (QStringList{scenes[0], scenes[1], scenes[2]}));
}

TEST_F(ContentsScreenTest, TrashRowCountsAndEmpties)
{
    novel();
    w->show();
    const QString trash = w->structure().trash().id;
    EXPECT_EQ(titleOf(trash), w->structure().trash().title);
    EXPECT_FALSE(w->find(u"contents.emptyTrash"_s)) << "an empty trash offers nothing";
    // The chapter counts once, although its three scenes go with it, so two scenes and a chapter
    // give 3.
    w->binder.add(BinderTrashRequested{QStringList{scenes[1], scenes[2], chapters[1]}});
    w->idle();
    EXPECT_EQ(titleOf(trash), w->structure().trash().title + u" (3)"_s);
    ASSERT_TRUE(w->find(u"contents.emptyTrash"_s));
    EXPECT_FALSE(w->find(u"row.menu."_s + trash)) << "the trash root has no menu";

    // Cancel changes nothing.
    click(u"contents.emptyTrash"_s);
    ASSERT_TRUE(waitFor([&] { return w->find(u"contents.emptyTrash.dialog"_s); }));
    EXPECT_TRUE(w->find<QLabel>(u"contents.emptyTrash.text"_s)->text().startsWith(u"3 items will be removed"_s));
    click(u"contents.emptyTrash.cancel"_s);
    w->idle();
    EXPECT_EQ(w->structure().trash().children.size(), 3);

    // One child: the singular, and "Empty trash" empties.
    await(w->binderRepo.putBack(scenes[1]));
    await(w->binderRepo.putBack(scenes[2]));
    w->idle();
    click(u"contents.emptyTrash"_s);
    ASSERT_TRUE(waitFor([&] { return w->find(u"contents.emptyTrash.confirm"_s); }));
    EXPECT_EQ(w->find<QLabel>(u"contents.emptyTrash.text"_s)->text(),
              u"1 item will be removed from the project. A snapshot is taken first, so you can still get them back "
              u"from History."_s);
    click(u"contents.emptyTrash.confirm"_s);
    // Emptying finishes some time after the click, so the structure is polled before the button is
    // checked.
    ASSERT_TRUE(waitFor([&] { return w->structure().trash().children.isEmpty(); }));
    w->idle();
    EXPECT_FALSE(w->find(u"contents.emptyTrash"_s));
}

TEST_F(ContentsScreenTest, TappingInTheTrash)
{
    novel();
    w->show();
    w->binder.add(BinderTrashRequested{QStringList{scenes[1], chapters[1]}});
    w->idle();
    // The trashed nodes have no rows to click until the trash itself is expanded.
    expand(w->structure().trash().id);
    // A trashed folder only expands or collapses.
    const bool wasExpanded = w->binder.state().expanded.contains(chapters[1]);
    click(row(chapters[1]));
    w->idle();
    EXPECT_NE(w->binder.state().expanded.contains(chapters[1]), wasExpanded);
    EXPECT_FALSE(w->binder.state().focusFolderId);
    EXPECT_FALSE(dialog());
    // A trashed document offers "Put back" instead of opening.
    click(row(scenes[1]));
    ASSERT_TRUE(waitFor([&] { return w->find(u"trash.putBack"_s); }));
    EXPECT_EQ(w->find<QAbstractButton>(u"trash.putBack"_s)->text(), u"Put back \"Scene 1.2\""_s);
    // The unchanged route shows that the tap did not open the document as well.
    EXPECT_EQ(w->router->path(), u"/contents"_s);
    click(u"trash.putBack"_s);
    w->idle();
    EXPECT_FALSE(w->structure().isInTrash(scenes[1]));
    EXPECT_EQ(snackText(), u"Put back"_s);
    // A document outside the trash opens in the editor and clears the focus.
    click(row(chapters[0]));
    w->idle();
    // One tap on a folder does both: it sets the focus and toggles the folder, which novel() had
    // left expanded.
    EXPECT_EQ(w->binder.state().focusFolderId, chapters[0]);
    EXPECT_FALSE(w->binder.state().expanded.contains(chapters[0])) << "the tap collapsed it";
    // This also brings the scene rows back, which the click on scenes[0] below needs.
    click(w->find(u"row.expand."_s + chapters[0]));
    w->idle();
    EXPECT_EQ(w->binder.state().focusFolderId, chapters[0]) << "the expand button leaves the focus";
    click(row(scenes[0]));
    w->idle();
    EXPECT_EQ(w->router->path(), u"/write"_s);
    EXPECT_FALSE(w->binder.state().focusFolderId);
    ASSERT_TRUE(waitFor([&] { return w->editor.state().docId == scenes[0]; }));
}

TEST_F(ContentsScreenTest, MoveBarAndMoveToSheet)
{
    novel();
    w->show();
    // Long press is not offered for roots or trashed nodes.
    longPress(row(w->draftId()));
    EXPECT_FALSE(w->binder.state().moveMode);
    longPress(row(scenes[0]));
    ASSERT_TRUE(w->binder.state().moveMode);
    EXPECT_TRUE(w->find(u"contents.moveBar"_s)->isVisible());
    EXPECT_TRUE(w->find(u"contents.done"_s)->isVisible());
    EXPECT_FALSE(w->find(u"contents.find"_s)->isVisible());
    EXPECT_FALSE(w->find(u"contents.new"_s)) << "no new-item buttons in move mode";
    EXPECT_FALSE(w->find(u"move.up"_s)->isEnabled()) << "first among its siblings";
    EXPECT_TRUE(w->find(u"move.down"_s)->isEnabled());
    EXPECT_FALSE(w->find(u"move.merge"_s)->isEnabled()) << "one selected";
    EXPECT_TRUE(w->find(u"move.trash"_s)->isEnabled());
    click(w->find<QCheckBox>(u"row.check."_s + scenes[1]));
    w->idle();
    EXPECT_EQ(w->find<QLabel>(u"contents.title"_s)->text(), u"2 selected"_s);
    EXPECT_TRUE(w->find(u"move.merge"_s)->isEnabled());
    // With two selected, moving up is offered although scenes[0] is still the first of its
    // siblings.
    EXPECT_TRUE(w->find(u"move.up"_s)->isEnabled());
    // A tap in move mode toggles too; a root does nothing.
    click(row(chapters[1]));
    click(row(w->draftId()));
    w->idle();
    // The chapter was added by the tap on its row; the tap on the draft root left the selection as
    // it was.
    EXPECT_EQ(w->binder.state().selected, (QStringList{scenes[0], scenes[1], chapters[1]}));

    // The sheet lists neither the trash, anything in it, nor a selected folder.
    w->binder.add(BinderMoveModeExited{});
    w->idle();
    await(w->binderRepo.trash({scenes[5]}));
    // The trash now holds a document and a folder. The folder matters: it would be a valid target
    // anywhere else.
    const auto [trashedFolder, inside] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Old"_s));
    await(w->binderRepo.trash({trashedFolder}));
    w->idle();
    longPress(row(scenes[0]));
    click(w->find<QCheckBox>(u"row.check."_s + chapters[1]));
    w->idle();
    click(u"move.to"_s);
    ASSERT_TRUE(waitFor([&] { return w->find(u"moveTo.sheet"_s); }));
    EXPECT_TRUE(w->find(u"moveTo."_s + w->draftId()));
    EXPECT_TRUE(w->find(u"moveTo."_s + chapters[0]));
    EXPECT_FALSE(w->find(u"moveTo."_s + chapters[1])) << "selected";
    EXPECT_FALSE(w->find(u"moveTo."_s + w->structure().trash().id));
    EXPECT_FALSE(w->find(u"moveTo."_s + trashedFolder));
    EXPECT_FALSE(w->find(u"moveTo."_s + scenes[3])) << "documents are no targets";
    click(u"moveTo."_s + w->draftId());
    w->idle();
    EXPECT_EQ(w->structure().find(scenes[0]).has_value(), true);
    EXPECT_TRUE(childIds(w->draftId()).contains(scenes[0]));
    // The chapter already lay in the draft, so moving it there must leave it a child of the draft
    // and not lose it.
    EXPECT_TRUE(childIds(w->draftId()).contains(chapters[1]));
    // "Done" leaves move mode.
    longPress(row(scenes[1]));
    click(u"contents.done"_s);
    w->idle();
    EXPECT_FALSE(w->binder.state().moveMode);
}

TEST_F(ContentsScreenTest, AudioMarksFollowThePrerenderer)
{
    // The checks on cross-fades below need animations, which SetUp turned off.
    shell::Motion::setSource([] { return std::optional<bool>(true); });
    novel();
    narration::AudioPrerendererState s;
    s.sceneId = scenes[0];
    s.queued = {scenes[1]};
    // The pairs are done and total: complete, partly done and not started. scenes[5] is not listed
    // at all.
    s.scenes = {{scenes[2], {4, 4}}, {scenes[3], {1, 3}}, {scenes[4], {0, 3}}};
    w->prerenderer.put(s);
    w->show();
    const auto mark = [&](int i) { return w->find<shell::QuietSwitcher>(u"row.audio."_s + scenes[i]); };
    ASSERT_TRUE(mark(0));
    EXPECT_FALSE(w->find(u"row.audio."_s + chapters[0])) << "folders carry none";
    // The type of the switcher's current child tells the marks apart: a spinner while rendering, a
    // glyph label for the others.
    EXPECT_TRUE(qobject_cast<shell::Spinner *>(mark(0)->child()));
    EXPECT_EQ(mark(0)->toolTip(), u"Rendering its audio now"_s);
    auto *queued = qobject_cast<GlyphLabel *>(mark(1)->child());
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->glyph(), glyph::hourglass);
    EXPECT_EQ(mark(1)->toolTip(), u"Its audio is next"_s);
    auto *rendered = qobject_cast<GlyphLabel *>(mark(2)->child());
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->tone(), GlyphTone::Success);
    EXPECT_FALSE(rendered->outlined());
    EXPECT_EQ(mark(2)->toolTip(), u"Audio rendered"_s);
    auto *partial = qobject_cast<GlyphLabel *>(mark(3)->child());
    ASSERT_TRUE(partial);
    // Partial and complete marks differ by outline and tone, so both are checked, not just the
    // tooltip.
    EXPECT_TRUE(partial->outlined());
    EXPECT_EQ(partial->tone(), GlyphTone::Muted);
    EXPECT_EQ(mark(3)->toolTip(), u"Audio 1 of 3 rendered"_s);
    EXPECT_FALSE(qobject_cast<GlyphLabel *>(mark(4)->child())) << "none done: nothing";

    // A count change alone swaps without a cross-fade; a change of row fades.
    s.scenes[scenes[3]] = {2, 3};
    w->prerenderer.put(s);
    EXPECT_FALSE(mark(3)->isSwitching());
    EXPECT_EQ(mark(3)->toolTip(), u"Audio 2 of 3 rendered"_s);
    s.scenes[scenes[3]] = {3, 3};
    w->prerenderer.put(s);
    EXPECT_TRUE(mark(3)->isSwitching());
    EXPECT_EQ(mark(3)->toolTip(), u"Audio rendered"_s);

    // Pre-rendering off: no marks at all.
    w->settings.setPrerenderAudio(false);
    settle();
    for (int i = 0; i < scenes.size(); ++i)
        EXPECT_FALSE(w->find(u"row.audio."_s + scenes[i])) << i;
}

TEST_F(ContentsScreenTest, DialWordsFollowTheProjectType)
{
    struct Case
    {
        format::ProjectType type;
        QString folder, scene;
    } cases[] = {{format::ProjectType::Novel, u"New chapter"_s, u"New scene"_s},
                 {format::ProjectType::Screenplay, u"New sequence"_s, u"New scene"_s},
                 {format::ProjectType::Nonfiction, u"New chapter"_s, u"New section"_s}};
    w->show();
    for (const Case &c : cases) {
        // The three projects are opened one after another in the same window, so the words must
        // change with the project and not only when the screen is built. The buttons are looked up
        // anew in each round for that reason.
        w->open(u"Type %1"_s.arg(int(c.type)), c.type);
        w->idle();
        auto *folder = w->find<QAbstractButton>(u"contents.newChapter"_s);
        auto *scene = w->find<QAbstractButton>(u"contents.newScene"_s);
        ASSERT_TRUE(folder && scene);
        EXPECT_EQ(folder->toolTip(), c.folder);
        EXPECT_EQ(w->find<QAbstractButton>(u"contents.newChapter.label"_s)->text(), c.folder);
        EXPECT_EQ(scene->toolTip(), c.scene);
    }
}

TEST_F(ContentsScreenTest, NewSceneGoesWhereTheFocusSays)
{
    novel();
    w->show();
    const auto sceneLabel = [&] { return w->find<QAbstractButton>(u"contents.newScene"_s)->toolTip(); };
    EXPECT_EQ(sceneLabel(), u"New scene"_s);
    // A tapped folder takes the next scene last.
    click(row(chapters[0]));
    w->idle();
    EXPECT_EQ(sceneLabel(), u"New scene in Chapter 1"_s);
    click(u"contents.new"_s);
    click(u"contents.newScene"_s);
    w->idle();
    // The three scenes from novel() plus the new one.
    ASSERT_EQ(childIds(chapters[0]).size(), 4);
    const QString created = childIds(chapters[0]).last();
    EXPECT_FALSE(scenes.contains(created));
    // Checks that picking an action closed the dial; a dial that no longer exists would pass too.
    EXPECT_FALSE(w->find<NewSpeedDial>(u"contents.dial"_s) && w->screen()->dial()->isOpen());
    // After the folder goes to the trash: "New scene" again, placed by the open document.
    w->router->go(u"/contents"_s);
    settle();
    // Sends the focus event directly, since a tap on the row would also toggle the folder.
    w->binder.add(BinderFolderFocused{chapters[1]});
    w->idle();
    EXPECT_EQ(sceneLabel(), u"New scene in Chapter 2"_s);
    w->binder.add(BinderTrashRequested{QStringList{chapters[1]}});
    w->idle();
    EXPECT_EQ(sceneLabel(), u"New scene"_s);
    // The scene made earlier must be the open document before the next one is created, because its
    // place depends on it.
    ASSERT_TRUE(waitFor([&] { return w->editor.state().docId == created; }));
    click(u"contents.new"_s);
    click(u"contents.newScene"_s);
    w->idle();
    // Right after the open document, which was the folder's last.
    const QStringList order = childIds(chapters[0]);
    ASSERT_EQ(order.size(), 5);
    // The earlier scene was the last of four, at index 3, and keeps that index. The new one
    // follows it at index 4.
    EXPECT_EQ(order.indexOf(created), 3);
    EXPECT_NE(order.last(), created);
}

TEST_F(ContentsScreenTest, NewFolderPrompt)
{
    novel();
    w->show();
    const int folders = int(w->structure().draft().children.size());
    // The dial has to be opened first, because its actions are hidden while it is closed. The
    // prompt may appear later, so it is waited for.
    const auto openPrompt = [&] {
        click(u"contents.new"_s);
        click(u"contents.newChapter"_s);
        return waitFor([&] { return dialog<shell::PromptDialog>() && dialog<shell::PromptDialog>()->isVisible(); });
    };
    ASSERT_TRUE(openPrompt());
    shell::PromptDialog *prompt = dialog<shell::PromptDialog>();
    EXPECT_EQ(prompt->titleLabel()->text(), u"New chapter"_s);
    EXPECT_EQ(prompt->confirmButton()->text(), u"Create"_s);
    // The draft holds two chapters, so the third is proposed. The whole text is selected, so
    // typing replaces it.
    EXPECT_EQ(prompt->field()->text(), u"Chapter 3"_s);
    EXPECT_EQ(prompt->field()->lineEdit()->selectedText(), u"Chapter 3"_s);
    click(prompt->cancelButton());
    w->idle();
    EXPECT_EQ(w->structure().draft().children.size(), folders);

    // Only blanks cannot be confirmed; Enter confirms a title.
    ASSERT_TRUE(openPrompt());
    // The pointer is fetched again, since cancelling ended the earlier prompt.
    prompt = dialog<shell::PromptDialog>();
    prompt->field()->selectAll();
    QTest::keyClicks(prompt->field()->lineEdit(), u"   "_s);
    EXPECT_FALSE(prompt->confirmButton()->isEnabled());
    // Enter must follow the same rule as the disabled button, or blanks could be confirmed past
    // it.
    QTest::keyClick(prompt->field()->lineEdit(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(prompt->isVisible());
    prompt->field()->selectAll();
    QTest::keyClicks(prompt->field()->lineEdit(), u"The Pass"_s);
    QTest::keyClick(prompt->field()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return w->structure().draft().children.size() == folders + 1; }));
    w->idle();
    // The new folder goes to the end of the draft.
    const format::BinderNode last = w->structure().draft().children.last();
    EXPECT_EQ(last.title, u"The Pass"_s);
    EXPECT_EQ(last.kind, format::NodeKind::Folder);
    EXPECT_EQ(w->router->path(), u"/write"_s) << "its first scene opens";
}

TEST_F(ContentsScreenTest, MicrophoneOnlyWithVoice)
{
    novel();
    w->show();
    EXPECT_FALSE(w->find(u"contents.dictateNew"_s));
    w->settings.setVoice(true);
    settle();
    auto *mic = w->find<QAbstractButton>(u"contents.dictateNew"_s);
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->toolTip(), u"Dictate new scene here"_s);
    click(mic);
    ASSERT_EQ(w->dictation.newScenes.size(), 1);
    // With no focused folder and no open document, dictation uses the same fallback as "New
    // scene": the last folder of the draft.
    EXPECT_EQ(w->dictation.newScenes[0].parentId, chapters[1]);
    EXPECT_FALSE(w->dictation.newScenes[0].afterId);
}

TEST_F(ContentsScreenTest, DialOpensAndClosesByKeysAndClicks)
{
    shell::Motion::setSource([] { return std::optional<bool>(true); });
    novel();
    w->show();
    // The buttons are made anew when their words change: always the current ones.
    const auto dial = [&] { return w->screen()->dial(); };
    const auto main = [&] { return w->find<QAbstractButton>(u"contents.new"_s); };
    ASSERT_TRUE(dial() && main());
    EXPECT_EQ(main()->toolTip(), u"New"_s);
    EXPECT_FALSE(w->find(u"contents.newScene"_s)->isVisible()) << "a closed dial shows no actions";
    // Escape on a closed dial does nothing.
    QTest::keyClick(w->screen(), Qt::Key_Escape);
    EXPECT_FALSE(dial()->isOpen());
    EXPECT_FALSE(dial()->isAnimating());

    const auto openFully = [&] {
        click(main());
        // The animation must still be running right after the click, which shows that the dial
        // does not jump open.
        EXPECT_TRUE(dial()->isAnimating());
        EXPECT_EQ(main()->toolTip(), u"Close"_s);
        // Both conditions are needed: full progress alone does not say that the animation has
        // ended.
        return waitFor([&] { return dial()->progress() == 1.0 && !dial()->isAnimating(); });
    };
    ASSERT_TRUE(openFully());
    EXPECT_TRUE(w->find(u"contents.newScene"_s)->isVisible());
    EXPECT_DOUBLE_EQ(static_cast<RoundButton *>(main())->turn(), 45.0);
    // The key goes to the tree this time, not to the screen: Escape has to close the dial when a
    // child widget receives it.
    QTest::keyClick(w->screen()->tree(), Qt::Key_Escape);
    EXPECT_FALSE(dial()->isOpen());
    EXPECT_TRUE(dial()->isAnimating()) << "closing animates";
    ASSERT_TRUE(waitFor([&] { return dial()->progress() == 0.0 && !dial()->isAnimating(); }));
    EXPECT_FALSE(w->find(u"contents.newScene"_s)->isVisible());

    ASSERT_TRUE(openFully());
    // Without the open dial this click would open the scene and change the route to the editor.
    click(row(scenes[3]));
    EXPECT_FALSE(dial()->isOpen());
    EXPECT_TRUE(dial()->isAnimating());
    EXPECT_EQ(w->router->path(), u"/contents"_s) << "the click outside only closes the dial";
    ASSERT_TRUE(waitFor([&] { return dial()->progress() == 0.0; }));

    // Picking closes at once.
    ASSERT_TRUE(openFully());
    click(u"contents.newScene.label"_s);
    // Animations are on in this test, so standing still at progress 0 right after the click means
    // the closing animation was skipped.
    EXPECT_FALSE(dial()->isAnimating());
    EXPECT_EQ(dial()->progress(), 0.0);
}

TEST_F(ContentsScreenTest, RowsOfAnyTitleStayOneLine)
{
    novel();
    await(w->binderRepo.rename(scenes[0], QString(10000, u'w')));
    // Mixes right-to-left scripts with an emoji, which may need other fonts and line heights; the
    // row height must not change.
    await(w->binderRepo.rename(scenes[1], u"שלום עולם 🎉 مرحبا"_s));
    // The repository passes in the current node and takes back a changed copy.
    await(w->binderRepo.update(scenes[2], [](const format::BinderNode &n) {
        return n.withSynopsis(u"A long synopsis that goes on and on across the whole width of the row and further still, "
                              u"well past where any window ends."_s);
    }));
    w->show({480, 800});
    auto *longTitle = w->find<ElidedLabel>(u"row.title."_s + scenes[0]);
    ASSERT_TRUE(longTitle);
    EXPECT_TRUE(longTitle->shownText().endsWith(u'…'));
    // A loose bound: it shows that the 10,000 letters were cut to the width without fixing an
    // exact count, which depends on the font.
    EXPECT_LT(longTitle->shownText().size(), 200);
    EXPECT_EQ(row(scenes[0])->height(), 44);
    EXPECT_EQ(row(scenes[1])->height(), 44);
    EXPECT_FALSE(w->find<ElidedLabel>(u"row.title."_s + scenes[1])->shownText().isEmpty());
    EXPECT_TRUE(w->find<ElidedLabel>(u"row.synopsis."_s + scenes[2])->shownText().endsWith(u'…'));
    // A row with a synopsis is 58 high instead of 44, and the long synopsis is cut off rather than
    // wrapped.
    EXPECT_EQ(row(scenes[2])->height(), 58);
    // Grabbing the window runs the painting code with these texts. What was painted is not
    // compared.
    const QImage shot = w->window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(ContentsScreenTest, RowMenuEntryAndAppBarButtons)
{
    novel();
    w->settings.setAiMode(ai::AiMode::Editing);
    w->show();
    // An open menu is a popup that takes the next mouse click, so it is closed before the
    // following step.
    const auto closeMenu = [] {
        if (QWidget *menu = QApplication::activePopupWidget())
            menu->close();
        settle();
    };
    click(u"row.menu."_s + scenes[0]);
    EXPECT_EQ(w->screen()->rowMenuRequests(), 1);
    closeMenu();
    // The button and the right click lead to the same request, so the counter goes up by one for
    // each.
    QTest::mouseClick(row(scenes[1]), Qt::RightButton);
    EXPECT_EQ(w->screen()->rowMenuRequests(), 2);
    closeMenu();
    QTest::mouseClick(row(w->structure().trash().id), Qt::RightButton);
    EXPECT_EQ(w->screen()->rowMenuRequests(), 2) << "the trash root has no menu";

    auto *assistant = w->find<QAbstractButton>(u"contents.ai"_s);
    ASSERT_TRUE(assistant && assistant->isVisible());
    EXPECT_EQ(assistant->toolTip(), u"Ask the assistant about the book"_s);
    click(assistant);
    ASSERT_EQ(w->ai.starts.size(), 1);
    EXPECT_EQ(w->ai.starts[0].scope, ai::ScopeKind::Book);
    EXPECT_TRUE(w->ai.starts[0].projectWide);
    // The assistant opens on the whole book but sends nothing by itself.
    EXPECT_FALSE(w->ai.starts[0].send);
    w->settings.setAiMode(ai::AiMode::Off);
    settle();
    // The button is hidden and not deleted, so the pointer from above can still be asked.
    EXPECT_FALSE(assistant->isVisible());

    EXPECT_EQ(w->find<QAbstractButton>(u"contents.find"_s)->toolTip(), u"Find and replace"_s);
    click(u"contents.find"_s);
    EXPECT_TRUE(waitFor([&] { return w->router->path() == u"/find"_s; }));
}

} // namespace

namespace {

TEST_F(ContentsScreenTest, RoutePagesBuildTheScreensOrSayTheyAreMissing)
{
    // Without the binder in the root's values: one sentence.
    {
        // The window is declared after the providers and so is destroyed before them, while the
        // values attached to it still exist.
        Providers bare;
        QWidget window;
        bare.attachTo(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(makeContentsPage());
        layout->addWidget(makeChangesetPage(std::any(data::Changeset{})));
        window.show();
        settle();
        auto *line = window.findChild<QLabel *>(u"contents.unavailable"_s);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text(), u"The binder is not available in this build yet."_s);
        EXPECT_TRUE(window.findChild<QLabel *>(u"changeset.unavailable"_s));
    }
    // With it: the screens.
    w->open(u"Pages"_s);
    QWidget window;
    // This is a second window beside the world's own, fed from the same providers, so the pages
    // must find the binder through the window they sit in.
    w->providers.attachTo(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(makeContentsPage());
    layout->addWidget(makeChangesetPage(std::any(data::Changeset{})));
    window.show();
    settle();
    EXPECT_TRUE(window.findChild<ContentsScreen *>(u"contents.screen"_s));
    EXPECT_TRUE(window.findChild<ChangesetScreen *>(u"changeset.screen"_s));
    // The reveal entry asks the binder to show a document.
    const QString scene = await(w->binderRepo.createDocument());
    w->idle();
    // The draft has to be collapsed first, and a toggle sent to a collapsed draft would open it
    // instead.
    if (w->binder.state().expanded.contains(w->draftId()))
        w->binder.add(BinderToggleExpanded{w->draftId()});
    w->idle();
    // Stops here if the draft is still open, because the last check would then pass without
    // reveal() doing anything.
    ASSERT_FALSE(w->binder.state().expanded.contains(w->draftId()));
    binderRevealEntry(w->binder).reveal(scene);
    w->idle();
    EXPECT_TRUE(w->binder.state().expanded.contains(w->draftId()));
}

} // namespace
