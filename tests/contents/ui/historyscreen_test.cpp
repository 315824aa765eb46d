/*
 * Drives the history screen in a shown window over a project kept on disk. The fixture writes two
 * scenes, takes one snapshot of them and only then shows the window, so a test can edit a scene
 * afterwards and have something to compare and restore. Tests reach the screen by its route, with
 * or without a document id, tap a row to open the compare sheet, and read widgets by object name.
 * Whether a restore or its undo was exact is judged by checksums of the project's files. The last
 * test calls the subtitle function alone and needs no window.
 */
#include "contentsworld.h"
#include "gallery.h"

#include "contents/ui/difftext.h"
#include "format/ids.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/snackbar.h"
#include "testsupport.h"

#include <QPushButton>
#include <QScrollArea>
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

class HistoryScreenTest : public ::testing::Test
{
protected:
    // The order matters: both scenes are written before snap(), so the snapshot holds "cat" and
    // "Boats", and a later write() is what makes it differ from the current text. The window is
    // 900 high because the compare sheet's height is checked against that number.
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
        w->open(u"History"_s);
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 1"_s));
        scenes << first << await(w->binderRepo.createDocument(std::nullopt, folder, u"The Harbour"_s));
        write(scenes[0], {u"The cat sat on the mat."_s});
        write(scenes[1], {u"Boats in the harbour."_s});
        snap();
        w->idle();
        w->show({720, 900});
    }
    void TearDown() override
    {
        // The snack bars are found through the window, so they are hidden before the world that
        // owns it goes. The motion source is set through a static call and would outlast this
        // test, hence the null at the end.
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }
    QString file(const QString &id) const { return *w->structure().find(id)->file; }
    // Writes straight to the project folder, past the editor. Paragraph ids are made anew on each
    // call, so a rewritten scene differs from the snapshot in its ids as well as its words, and a
    // checksum sees both.
    void write(const QString &id, const QStringList &paragraphs)
    {
        QList<format::Paragraph> list;
        for (const QString &p : paragraphs)
            list << format::Paragraph(format::newParagraphId(), {format::Run(p)});
        w->session.folder().writeText(file(id), format::DocumentText(list));
    }
    format::SnapshotManifest snap()
    {
        w->clock.advance(std::chrono::minutes(1));
        return w->session.folder().snapshots().create(format::SnapshotReason::Manual, u"Checkpoint"_s);
    }
    // Gives one checksum line per file outside .tolvi, sorted in the C locale so the order doesn't
    // depend on the machine. Two equal results mean the same paths with the same bytes; whatever
    // changes inside .tolvi doesn't count.
    QString sums() const
    {
        return test::runIn(w->path(), u"sh"_s,
                           {u"-c"_s, u"find . -type f ! -path './.tolvi/*' | LC_ALL=C sort | xargs sha256sum"_s});
    }
    // Pushes the route and waits until the screen exists and its cubit has finished loading, since
    // rows are looked up right after. The wait's result isn't passed on: null means the screen
    // never appeared.
    HistoryScreen *open(const QString &location)
    {
        w->router->push(location);
        HistoryScreen *screen = nullptr;
        waitFor([&] {
            screen = w->find<HistoryScreen>(u"history.screen"_s);
            return screen && !screen->cubit().state().loading;
        });
        settle();
        return screen;
    }
    // Position 0 is the newest snapshot. An ASSERT in here leaves just this helper, so after a
    // failure the calling test still runs on.
    void tapEntry(int position)
    {
        auto *row = w->find<QAbstractButton>(u"history.entry."_s + QString::number(position));
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return sheet() != nullptr && sheet()->isVisible(); }));
        settle();
    }
    // Looked up afresh on each call, because a closed sheet may be hidden or already destroyed;
    // the tests accept either as closed.
    shell::BottomSheet *sheet() const { return w->window.findChild<shell::BottomSheet *>(u"history.sheet"_s); }
    shell::SnackBar *snack() const { return shell::SnackBarArea::of(&w->window).current(); }
    QString snackText() const { return snack() ? snack()->text() : QString(); }
    QString label(const QString &key) const
    {
        auto *l = w->window.findChild<QLabel *>(key);
        return l ? l->text() : QString();
    }

    std::unique_ptr<test::ContentsWorld> w;
    QStringList scenes;
};

TEST_F(HistoryScreenTest, ProjectHistoryListsSnapshotsWithTheirSizeLine)
{
    HistoryScreen *screen = open(u"/history"_s);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(label(u"history.title"_s), u"Snapshots"_s);
    EXPECT_TRUE(w->find(u"history.list"_s)->isVisible());
    const QString header = label(u"history.header"_s);
    EXPECT_TRUE(header.startsWith(u"History uses "_s)) << header.toStdString();
    EXPECT_TRUE(header.endsWith(u" on this device."_s)) << header.toStdString();
    EXPECT_FALSE(header.contains(u"thinned"_s));
    const auto entries = screen->cubit().state().entries;
    auto *row = w->find<QAbstractButton>(u"history.entry.0"_s);
    ASSERT_NE(row, nullptr);
    // The note given to snap() supplies the words after "Before:", while the file count comes from
    // the entry's list of changed files.
    EXPECT_EQ(row->findChild<QLabel *>(u"history.subtitle"_s)->text(),
              u"Before: Checkpoint · "_s + QString::number(entries[0].changed.size()) + u" files"_s);
    EXPECT_EQ(row->findChild<QLabel *>(u"history.reason"_s)->text(), u"Manual"_s);
    EXPECT_EQ(row->findChild<QLabel *>(u"history.time"_s)->text(), snapshotTime(entries[0].manifest.createdAt));
}

TEST_F(HistoryScreenTest, DocumentCompareSheetShowsTheDifferenceAndRestoresWithUndo)
{
    const format::SnapshotManifest kept = w->session.folder().snapshots().newest().value();
    write(scenes[0], {u"The dog sat on the mat."_s});
    // Taken after the edit to "dog", so the undo must bring back that text and not the snapshot's.
    const QString before = sums();
    HistoryScreen *screen = open(u"/history?doc="_s + scenes[0]);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(label(u"history.title"_s), u"History of "_s + w->structure().find(scenes[0])->title);
    EXPECT_EQ(w->find(u"history.header"_s), nullptr);
    tapEntry(0);
    EXPECT_EQ(screen->cubit().state().compareId, kept.id);
    auto *diff = sheet()->findChild<DiffText *>(u"history.diff"_s);
    ASSERT_NE(diff, nullptr);
    // The difference runs from the current text to the snapshot, showing what a restore would do:
    // "dog" is in the scene now and would go, "cat" would come back.
    EXPECT_TRUE(diff->segments().contains(DiffSegment{DiffOp::Removed, u"dog"_s}));
    EXPECT_TRUE(diff->segments().contains(DiffSegment{DiffOp::Added, u"cat"_s}));
    EXPECT_TRUE(sheet()->findChild<QScrollArea *>(u"history.compare"_s)->isVisible());
    // 75 % of the window's height.
    EXPECT_NEAR(sheet()->height(), 900 * 0.75, 2);

    QTest::mouseClick(sheet()->findChild<QPushButton *>(u"history.restore"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return snackText() == u"Restored"_s; }));
    EXPECT_TRUE(waitFor([&] { return sheet() == nullptr || !sheet()->isVisible(); }));
    ASSERT_NE(snack()->action(), nullptr);
    EXPECT_EQ(snack()->action()->text(), u"Undo"_s);
    EXPECT_EQ(w->session.folder().readText(file(scenes[0])).plainText(), u"The cat sat on the mat."_s);
    QTest::mouseClick(snack()->action(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return snackText() == u"Restore undone"_s; })) << snackText().toStdString() << screen->cubit().state().message->text.toStdString();
    // An undone restore offers no further undo: the snack bar has lost its button and the cubit
    // agrees below.
    EXPECT_EQ(snack()->action(), nullptr);
    EXPECT_EQ(sums(), before);
    EXPECT_FALSE(screen->cubit().canUndoRestore());
    // The sheet closed with the comparison.
    EXPECT_EQ(screen->cubit().state().compareId, std::nullopt);
}

// Scene 1 hasn't been written since the snapshot, so the sheet has no difference to show and says
// so in words.
TEST_F(HistoryScreenTest, AnEqualSnapshotReadsSameAsYourCurrentText)
{
    open(u"/history?doc="_s + scenes[1]);
    tapEntry(0);
    EXPECT_NE(sheet()->findChild<QLabel *>(u"history.same"_s), nullptr);
    EXPECT_EQ(sheet()->findChild<QLabel *>(u"history.same"_s)->text(), u"Same as your current text."_s);
    QTest::keyClick(sheet(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return sheet() == nullptr || !sheet()->isVisible(); }));
}

TEST_F(HistoryScreenTest, ProjectCompareListsTheFilesARestoreChanges)
{
    write(scenes[1], {u"Changed harbour."_s});
    open(u"/history"_s);
    tapEntry(0);
    QStringList files;
    for (QLabel *l : sheet()->findChildren<QLabel *>(u"history.file"_s))
        files << l->text();
    // Scene 0 still matches the snapshot and must not be listed, although the snapshot covers it
    // too.
    EXPECT_EQ(files, QStringList{file(scenes[1])});
}

TEST_F(HistoryScreenTest, AnUnknownDocumentKeepsItsWordingAndListsNothing)
{
    open(u"/history?doc=nosuchid"_s);
    EXPECT_EQ(label(u"history.title"_s), u"History of this document"_s);
    EXPECT_TRUE(w->find(u"history.empty"_s)->isVisible());
    EXPECT_EQ(label(u"history.empty"_s), u"Snapshots appear before every change Tolvi makes."_s);
    EXPECT_EQ(w->find(u"history.entry.0"_s), nullptr);
    // Leaves the first history screen before the next push, so that the lookup by object name
    // can't return the old one. The "note:" prefix of the next id is what changes the title's
    // wording.
    w->router->pop();
    settle();
    open(u"/history?doc=note:abcd1234"_s);
    EXPECT_EQ(label(u"history.title"_s), u"History of this note"_s);
}

TEST_F(HistoryScreenTest, WithoutAProjectTheListSaysSo)
{
    w->session.close();
    open(u"/history"_s);
    EXPECT_TRUE(w->find(u"history.error"_s)->isVisible());
    EXPECT_EQ(label(u"history.error"_s), u"No project open"_s);
    EXPECT_FALSE(w->find(u"history.loading"_s)->isVisible());
}

TEST_F(HistoryScreenTest, ARestoreFailingPartWaySaysWhyAndItsUndoPutsEveryFileBack)
{
    const format::SnapshotManifest kept = w->session.folder().snapshots().newest().value();
    write(scenes[0], {u"Edited one."_s});
    write(scenes[1], {u"Edited two."_s});
    const QString before = sums();
    HistoryScreen *screen = open(u"/history"_s);
    tapEntry(0);
    ASSERT_EQ(screen->cubit().state().compareId, kept.id);
    int writes = 0;
    // Fails the second write to a tracked path and no other: the counter goes to 1 and passes,
    // then to 2 and fails, and from 3 on passes again. Untracked paths stop at the first condition
    // and aren't counted. The restore is thus cut off with one of the two scenes written.
    w->failWrite = [&](const QString &path) { return format::SnapshotStore::isTracked(path) && ++writes == 2; };
    QTest::mouseClick(sheet()->findChild<QPushButton *>(u"history.restore"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return snackText().contains(u"disk is full"_s); })) << snackText().toStdString();
    // The undo has to write as well, so the failing disk is taken away first. This also drops the
    // lambda's reference to the local counter.
    w->failWrite = nullptr;
    ASSERT_NE(snack()->action(), nullptr);
    EXPECT_EQ(snack()->action()->text(), u"Undo"_s);
    EXPECT_NE(sums(), before); // the first write went through
    const auto &entries = screen->cubit().state().entries;
    // The restore took a snapshot of its own before writing, which now stands at position 0, above
    // the one being restored. The undo relies on the state from before the first write.
    EXPECT_EQ(entries[0].manifest.reason, format::SnapshotReason::Restore);
    EXPECT_TRUE(w->find<QAbstractButton>(u"history.entry.0"_s)->findChild<QLabel *>(u"history.subtitle"_s)->text()
                    .startsWith(u"Before: Before restoring Manual snapshot"_s));
    QTest::mouseClick(snack()->action(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return snackText() == u"Restore undone"_s; }));
    EXPECT_EQ(sums(), before);
}

// With no note the subtitle falls back to the reason's word, "session". Passing true, as for a
// single document, leaves the file count out. The count follows the second member, not the
// manifest: in the last case the manifest still has one file but the changed list is empty, giving
// 0 files.
TEST(HistoryWords, TitlesAndSubtitles)
{
    format::SnapshotManifest m;
    m.reason = format::SnapshotReason::Session;
    m.files = {{u"a.md"_s, u"x"_s}};
    EXPECT_EQ(historySubtitle({m, {u"a.md"_s}}, true), u"Before: session"_s);
    EXPECT_EQ(historySubtitle({m, {u"a.md"_s}}, false), u"Before: session · 1 files"_s);
    m.reason = format::SnapshotReason::EmptyTrash;
    m.note = u"Empty trash"_s;
    EXPECT_EQ(historySubtitle({m, {}}, false), u"Before: Empty trash · 0 files"_s);
}

} // namespace
