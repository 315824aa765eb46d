/*
 * Types, clicks and pastes into the outline of the mind map as a user would, and checks the rows,
 * the tree, the saved file and the snapshots. One text field serves both the idea being edited and
 * the pending row for a new one. Committed texts are queued and saved while typing goes on, so a
 * test waits with saved() before it reads the file. The panel gets the tree from the holder's
 * listener and the offered ideas from the request state, and the last test counts how often it
 * rebuilds for them.
 */
#include "mindmapuifixture.h"

#include "plan/ui/ghostideasbar.h"
#include "plan/ui/mindmapbubbles.h"
#include "plan/ui/mindmaplist.h"
#include "plan/ui/mindmapui_p.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QToolButton>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using plan::MindMapList;
using plan::MindMapPanel;

namespace {

// The panel on the Plan page, fed by the holder as the Plan tab feeds it.
class OutlineTest : public MindMapUiTest
{
protected:
    // The map is seeded before the panel exists, so its first state is passed by hand and the
    // listener brings the later ones. The false asks for the outline; true would show the bubbles.
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        seed();
        panel = new MindMapPanel;
        show(panel);
        panel->setState(mindMap.state(), false);
        sub = mindMap.listen([this](const plan::MindMapState &s) { panel->setState(s, false); });
        list = panel->outline();
        // The helpers use list unchecked, so a missing outline has to end the test here.
        ASSERT_TRUE(list);
    }
    void TearDown() override
    {
        // Ends the subscription first, so that no change made while the fixture is taken down
        // still reaches the panel.
        sub = {};
        MindMapUiTest::TearDown();
    }

    QLineEdit *field() const { return list->field(); }
    // The assertion leaves only this helper, not the test that called it; a missing row is
    // reported by id and the test goes on.
    void clickRow(const QString &id)
    {
        QWidget *row = find(u"mm.row."_s + id);
        ASSERT_TRUE(row) << id.toStdString();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    }
    // The keys go in at the cursor, which stands at the end after a click on a row, so typing
    // extends the text instead of replacing it.
    void type(const QString &text) { QTest::keyClicks(field(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(field(), k, m); }
    // Waits until no edit is left in the queue. A failed save leaves the queue as well, so true
    // means finished, not stored.
    bool saved() { return waitUntil([&] { return list->unsavedEdits() == 0; }, 5000); }
    // Counts the snapshots with exactly this note. Tests compare with an earlier count, so
    // snapshots made by the seeding don't matter.
    int notesCount(const QString &note) const
    {
        int n = 0;
        for (const auto &m : folder().snapshots().list())
            n += m.note == note;
        return n;
    }
    // The rows' keys top to bottom, with the pending row as "pending".
    QStringList order() const
    {
        // Applies a layout that is still due, since the order is read from the rows' y positions.
        list->widget()->layout()->activate();
        QList<QPair<int, QString>> at;
        for (QWidget *w : list->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!w->isVisible())
                continue;
            const QString name = w->objectName();
            // The prefix "mm.node." has eight characters, so mid(8) leaves the idea's id.
            if (name.startsWith(u"mm.node."_s))
                at.append({w->y(), name.mid(8)});
            else if (name == u"mm.pending"_s)
                at.append({w->y(), u"pending"_s});
        }
        std::sort(at.begin(), at.end());
        QStringList keys;
        for (const auto &p : at)
            keys << p.second;
        return keys;
    }
    // Measured from the list widget, so that widgets nested at different depths can be compared.
    int leftOf(QWidget *w) const { return w->mapTo(list->widget(), QPoint(0, 0)).x(); }

    MindMapPanel *panel = nullptr;
    MindMapList *list = nullptr;
    Subscription sub;
};

} // namespace

TEST_F(OutlineTest, RowsShowTheTreeWithExpandersDotsHandlesAndActions)
{
    await(mindMap.link(u"aaaa0001"_s, {u"note"_s, u"n1"_s}));
    await(mindMap.link(u"aaaa0001"_s, {u"binder"_s, u"s1"_s}));
    mindMap.toggleCollapsed(u"bbbb0001"_s);
    QTest::qWait(20);
    EXPECT_EQ(order(), (QStringList{root, u"aaaa0001"_s, u"bbbb0001"_s, u"dddd0001"_s})) << "C is hidden under B";
    EXPECT_FALSE(find(u"mm.drag."_s + root)) << "the root has no drag handle";
    auto *handle = find<QToolButton>(u"mm.drag.aaaa0001"_s);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->toolTip(), u"Drag to move: onto an idea to put it inside, or between two to place it there"_s);
    auto *chevron = find<QToolButton>(u"mm.toggle.bbbb0001"_s);
    ASSERT_TRUE(chevron);
    EXPECT_TRUE(chevron->property("collapsed").toBool()) << "right-pointing while collapsed";
    EXPECT_FALSE(find(u"mm.toggle.aaaa0001"_s)) << "a leaf shows a dot";
    EXPECT_EQ(find<QToolButton>(u"mm.more.aaaa0001"_s)->toolTip(), u"Actions"_s);
    QStringList tips;
    // Gathers only the link buttons, told apart from the row's other buttons by their tooltip, in
    // the order in which the links were added.
    for (auto *b : find(u"mm.row.aaaa0001"_s)->findChildren<QToolButton *>())
        if (b->toolTip().startsWith(u"Open linked"_s))
            tips << b->toolTip();
    EXPECT_EQ(tips, (QStringList{u"Open linked note"_s, u"Open linked scene"_s}));
    // A link whose note is gone still opens: the editor shows what is missing.
    for (auto *b : find(u"mm.row.aaaa0001"_s)->findChildren<QToolButton *>())
        if (b->toolTip() == u"Open linked note"_s) {
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
    ASSERT_TRUE(waitUntil([&] { return editorBloc->state().docId == u"note:n1"_s; }, 4000));
    EXPECT_TRUE(find(u"/write"_s));
    // Opening the link left the Plan page, so the test goes back and waits for the outline before
    // it measures rows.
    router->go(u"/plan"_s);
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    // Indented 20 px per level.
    EXPECT_EQ(leftOf(find(u"mm.text.bbbb0001"_s)) - leftOf(find(u"mm.text."_s + root)), 20);

    QTest::mouseClick(chevron, Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(order().size(), 5);
    // The button is looked up again by name, because the change of state may have replaced it.
    EXPECT_FALSE(find<QToolButton>(u"mm.toggle.bbbb0001"_s)->property("collapsed").toBool());
}

TEST_F(OutlineTest, ThreeIdeasTypedQuicklyAfterAddBecomeTheRootsLastChildrenInOrder)
{
    // Taken first, so that the test can count its own three snapshots.
    const int adds = notesCount(u"Add node"_s);
    QTest::mouseClick(find(u"mm.addRow"_s), Qt::LeftButton);
    ASSERT_TRUE(find(u"mm.field.new"_s));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->placeholderText(), u"Type, then Enter for the next"_s);
    EXPECT_FALSE(find(u"mm.addRow"_s)) << "no Add while a row is pending";
    // Nothing in the loop waits for a save. Each Enter must queue the text, empty the field and
    // keep the focus at once, whatever the disk is doing.
    for (const QString &idea : {u"Ferry"_s, u"Forged letter"_s, u"Sister"_s}) {
        type(idea);
        key(Qt::Key_Return);
        EXPECT_TRUE(field()->hasFocus()) << "Enter keeps the focus";
        EXPECT_TRUE(field()->text().isEmpty());
    }
    EXPECT_GT(list->unsavedEdits(), 0) << "typed faster than the saves";
    ASSERT_TRUE(saved());
    // The file must hold the ideas in the order typed, after the existing A, B and D, although
    // they were queued faster than they were written.
    EXPECT_EQ(jq(u"[.children[].text]"_s, u"plan/mindmap.json"_s),
              uR"(["A","B","D","Ferry","Forged letter","Sister"])"_s);
    // Each idea makes a snapshot of its own, so each can be undone separately through the history.
    EXPECT_EQ(notesCount(u"Add node"_s) - adds, 3);
    EXPECT_EQ(order().last(), u"pending"_s) << "the next row waits after the last idea";
    EXPECT_TRUE(field()->hasFocus());

    // Enter on the empty row ends the typing and adds nothing.
    key(Qt::Key_Return);
    ASSERT_TRUE(saved());
    EXPECT_FALSE(list->pending());
    EXPECT_FALSE(find(u"mm.pending"_s));
    EXPECT_TRUE(find(u"mm.addRow"_s));
    EXPECT_EQ(notesCount(u"Add node"_s) - adds, 3);
}

TEST_F(OutlineTest, EditingCommitsOnEnterEscapeAndClicksElsewhere)
{
    // Escape on an emptied field keeps the old text.
    const int snapshots = snapshotCount();
    clickRow(u"aaaa0001"_s);
    ASSERT_TRUE(find(u"mm.field.aaaa0001"_s));
    EXPECT_EQ(field()->text(), u"A"_s);
    // The cursor stands behind the single letter "A", ready to extend it.
    EXPECT_EQ(field()->cursorPosition(), 1);
    field()->selectAll();
    key(Qt::Key_Backspace);
    // Escape commits like Enter, but an empty text is not taken over: A stays, and no snapshot is
    // made.
    key(Qt::Key_Escape);
    ASSERT_TRUE(saved());
    EXPECT_EQ(shape(), u"Root(A,B(C),D)"_s);
    EXPECT_EQ(snapshotCount(), snapshots);
    EXPECT_FALSE(list->editing());
    EXPECT_FALSE(field()->isVisible());

    // Enter saves and opens the next sibling's row right below the idea's subtree.
    clickRow(u"bbbb0001"_s);
    type(u" and C"_s);
    key(Qt::Key_Return);
    EXPECT_TRUE(field()->hasFocus());
    // B's next sibling belongs after B's whole subtree, so the pending row stands below C, not
    // directly below B.
    EXPECT_EQ(order(), (QStringList{root, u"aaaa0001"_s, u"bbbb0001"_s, u"cccc0001"_s, u"pending"_s, u"dddd0001"_s}));
    type(u"After B"_s);
    // A click on the empty space below the rows commits and stops.
    QWidget *rows = list->widget();
    // Ten pixels above the bottom edge there is no row, so the click lands on the list itself.
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(rows->width() / 2, rows->height() - 10));
    ASSERT_TRUE(saved());
    EXPECT_FALSE(list->pending());
    EXPECT_EQ(shape(), u"Root(A,B and C(C),After B,D)"_s);
    EXPECT_EQ(newestSnapshotNote(), u"Add node"_s);

    // Enter while editing the root opens a row at the end, at depth 1.
    clickRow(root);
    // The root can't have a sibling, so here Enter opens a child row instead. Its anchor is the
    // root, and it is indented like A.
    key(Qt::Key_Return);
    ASSERT_TRUE(list->pending());
    EXPECT_EQ(list->pending()->anchorId, root);
    EXPECT_TRUE(list->pending()->child);
    EXPECT_EQ(order().last(), u"pending"_s);
    EXPECT_EQ(leftOf(field()), leftOf(find(u"mm.text.aaaa0001"_s)));
}

TEST_F(OutlineTest, TabAndShiftTabMoveTheIdeaBeingEditedAndKeepTheFocus)
{
    // Tab on a first child changes nothing, and still saves.
    clickRow(u"aaaa0001"_s);
    // A has no sibling above it to move under, so the tree stays as it is. The snapshot "Move
    // node" shows that the save still took place.
    key(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return newestSnapshotNote() == u"Move node"_s; }, 4000));
    EXPECT_EQ(shape(), u"Root(A,B(C),D)"_s);
    EXPECT_TRUE(field()->hasFocus()) << "Tab never moves the focus out";
    EXPECT_EQ(list->editing(), u"aaaa0001"_s);

    // Tab on D puts it under B; Shift+Tab takes C (edited) out of B.
    clickRow(u"dddd0001"_s);
    // Tab puts an idea under the sibling above it, as the last child: D goes under B, after C.
    key(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,B(C,D))"_s; }, 4000));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(list->editing(), u"dddd0001"_s);
    clickRow(u"cccc0001"_s);
    type(u"2"_s);
    // Qt reports Shift+Tab as Key_Backtab. The typed "2" must be stored along with the move, so C
    // arrives behind B as "C2".
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,B(D),C2)"_s; }, 4000));
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(list->editing(), u"cccc0001"_s);

    // Tab on a new, unsaved row does nothing.
    key(Qt::Key_Return);
    ASSERT_TRUE(list->pending());
    ASSERT_TRUE(saved());
    const int snapshots = snapshotCount();
    key(Qt::Key_Tab);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    // Gives a save that shouldn't happen the time to show up before the snapshots are counted.
    QTest::qWait(50);
    EXPECT_EQ(snapshotCount(), snapshots);
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_TRUE(list->pending());
}

TEST_F(OutlineTest, ATabWhileTwoTypedIdeasAreStillSavingKeepsBoth)
{
    QTest::mouseClick(find(u"mm.addRow"_s), Qt::LeftButton);
    type(u"One"_s);
    key(Qt::Key_Return);
    type(u"Two"_s);
    key(Qt::Key_Return);
    // Both ideas must still be queued, otherwise the Tab below wouldn't meet unfinished saves and
    // the test would prove nothing.
    ASSERT_EQ(list->unsavedEdits(), 2);
    clickRow(u"dddd0001"_s);
    key(Qt::Key_Tab);
    ASSERT_TRUE(saved());
    // The move has to work on the tree as it is after the queued additions. Based on the tree from
    // the moment of the key press, it would lose One and Two.
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,B(C,D),One,Two)"_s; }, 5000)) << shape().toStdString();
    EXPECT_EQ(jq(u"[.children[].text]"_s, u"plan/mindmap.json"_s), uR"(["A","B","One","Two"])"_s);
}

TEST_F(OutlineTest, AFailedSaveSaysWhyAndTheNextTypedIdeaStillLands)
{
    QTest::mouseClick(find(u"mm.addRow"_s), Qt::LeftButton);
    *failMindMapWrites = 1;
    // Only one write is set to fail, so it hits "Lost", the first in the queue, and "Kept" is
    // written normally.
    type(u"Lost"_s);
    key(Qt::Key_Return);
    type(u"Kept"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(saved());
    ASSERT_TRUE(waitUntil([&] { return snack().key == u"mm.failure"_s; }));
    EXPECT_TRUE(snack().text.contains(u"The disk is full."_s)) << snack().text.toStdString();
    // The failed idea is dropped from the tree too, so that the tree and the file agree, and the
    // next one is added without it.
    EXPECT_EQ(shape(), u"Root(A,B(C),D,Kept)"_s);
    EXPECT_EQ(jq(u"[.children[].text]"_s, u"plan/mindmap.json"_s), uR"(["A","B","D","Kept"])"_s);
    EXPECT_TRUE(field()->hasFocus()) << "the outline goes on taking ideas";
}

TEST_F(OutlineTest, LongAndMultiLineTextsBecomeOneTrimmedIdeaShownCut)
{
    QTest::mouseClick(find(u"mm.addRow"_s), Qt::LeftButton);
    // Makes 2000 words and 9999 characters once the last space is trimmed. The clipboard adds
    // blanks and a line break around it, which must not be stored.
    const QString longText = QString(u"word "_s).repeated(2000).trimmed();
    QGuiApplication::clipboard()->setText(u"   "_s + longText + u"  \n"_s);
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    key(Qt::Key_Return);
    QGuiApplication::clipboard()->setText(u"first line\nsecond line\r\nthird"_s);
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    // The second text sits in the pending row that Enter opened. Escape stores it too, as it isn't
    // empty.
    key(Qt::Key_Escape);
    ASSERT_TRUE(saved());
    EXPECT_EQ(jq(u".children[3].text | length"_s, u"plan/mindmap.json"_s), QString::number(longText.size()));
    // Each line break becomes a single space, also the two characters of "\r\n".
    EXPECT_EQ(jq(u".children[4].text"_s, u"plan/mindmap.json"_s), uR"("first line second line third")"_s);
    const QString id = mindMap.state().root->children.at(3).id;
    auto *label = find<plan::ui::ElidedLabel>(u"mm.text."_s + id);
    ASSERT_TRUE(label);
    const QStringList lines = label->shownLines();
    // The file keeps the full text, while the row shows at most three lines and marks the cut with
    // an ellipsis.
    EXPECT_LE(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(u'\u2026')) << "shown cut";
    EXPECT_LT(label->height(), 100);
}

TEST_F(OutlineTest, ARightClickOnARowOpensItsActions)
{
    QWidget *row = find(u"mm.row.bbbb0001"_s);
    QTest::mouseClick(row, Qt::RightButton, {}, QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(u"mm.actions"_s); }));
    // The open sheet holds the focus, so Escape goes to the widget that has it and not to the row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheetOpen(u"mm.actions"_s); }));
    // No release follows until the actions are open: waiting runs the event loop, in which the
    // long press comes due. The late release must not count as a click, which would start editing.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(u"mm.actions"_s); })) << "a long press";
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    EXPECT_FALSE(list->editing()) << "the long press does not also edit";
}

TEST_F(OutlineTest, TheErrorStateShowsOnlyItsMessageAndTheWayToHistory)
{
    // Written straight to the file, so the load meets text that isn't valid JSON.
    writeRaw(u"plan/mindmap.json"_s, "{not json");
    await(mindMap.load());
    QTest::qWait(20);
    ASSERT_TRUE(find(u"mm.error"_s));
    EXPECT_EQ(find<QLabel>(u"mm.error.text"_s)->text(), u"Mind map file unreadable"_s);
    EXPECT_FALSE(find(u"mm.list"_s));
    EXPECT_FALSE(find(u"mm.bubbles"_s));
    QStringList buttons;
    // Only visible buttons count, as the panel may keep others hidden.
    for (auto *b : panel->findChildren<QPushButton *>())
        if (b->isVisible())
            buttons << b->text();
    EXPECT_EQ(buttons, QStringList{u"Restore from snapshot"_s});
    QTest::mouseClick(find(u"mm.restore"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return historyPushes == 1; }));
}

namespace {

// Makes an offered new idea: its text and the id of the idea it would go under.
data::ChangesetItemPtr ghostAdd(const QString &id, const QString &parent, const QString &text)
{
    auto item = std::make_shared<data::MindMapEditItem>();
    item->id = id;
    item->title = u"Mind map"_s;
    item->parentId = parent;
    item->text = text;
    return item;
}

// Builds a request state that offers two ideas for parent. The parent's id stands both in the tag
// and in each item, as the two have to name the same idea.
ai::AiRequestState offering(const QString &parent, QSet<QString> rejected = {})
{
    ai::AiRequestState s;
    s.phase = ai::AiPhase::Changeset;
    s.inlineTag = u"mindmap:"_s + parent;
    data::Changeset c;
    c.id = u"ai-1"_s;
    c.source = data::ChangesetSource::Ai;
    c.items = {ghostAdd(u"g1"_s, parent, u"A storm"_s), ghostAdd(u"g2"_s, parent, u"A debt"_s)};
    s.changesets = {c};
    s.rejected = std::move(rejected);
    return s;
}

} // namespace

TEST_F(OutlineTest, GhostChipsSitUnderTheirIdeaAndThePanelRebuildsOnlyOnWhatItFollows)
{
    // Reaches the panel through the request state, not through the holder; the tree itself is
    // unchanged.
    request.put(offering(u"bbbb0001"_s));
    QTest::qWait(20);
    ASSERT_TRUE(panel->bar());
    EXPECT_TRUE(panel->bar()->line().contains(u"\u201CB\u201D"_s)) << panel->bar()->line().toStdString();
    QWidget *chip = find(u"mm.ghost.g1"_s);
    ASSERT_TRUE(chip);
    // C is B's last child and D follows B, so between those two rows the chip stands at the end of
    // B's children.
    EXPECT_GT(chip->mapTo(list->widget(), QPoint()).y(), find(u"mm.node.cccc0001"_s)->y());
    EXPECT_LT(chip->mapTo(list->widget(), QPoint()).y(), find(u"mm.node.dddd0001"_s)->y());
    EXPECT_EQ(leftOf(chip), leftOf(find(u"mm.text.cccc0001"_s))) << "at the depth of B's children";

    // The same phase, tag, changeset and rejected set (shared): no rebuild.
    const int builds = panel->builds();
    // A copied state shares its rejected set with the original, as Qt containers copy only on
    // writing. The panel therefore sees the same set, and progress or text alone must not make it
    // rebuild.
    ai::AiRequestState same = request.state();
    same.progress = u"still the same"_s;
    same.text = u"other words"_s;
    request.put(same);
    EXPECT_EQ(panel->builds(), builds);
    ai::AiRequestState fresh = request.state();
    fresh.rejected = QSet<QString>{u"g9"_s};
    request.put(fresh);
    EXPECT_EQ(panel->builds(), builds + 1);
    // An equal rejected set that is a new set is a change.
    ai::AiRequestState copy = request.state();
    copy.rejected = QSet<QString>{u"g9"_s};
    copy.progress = u"a new set of the same ids"_s;
    request.put(copy);
    EXPECT_EQ(panel->builds(), builds + 2) << "compared by identity";
    ai::AiRequestState shared = request.state();
    shared.progress = u"again"_s;
    request.put(shared);
    EXPECT_EQ(panel->builds(), builds + 2);

    // Ideas for an idea the tree lacks are not shown.
    request.put(offering(u"gone0001"_s));
    // With no idea to attach to, both the bar and the chips disappear, although the request still
    // offers a changeset.
    EXPECT_FALSE(panel->bar());
    EXPECT_FALSE(find(u"mm.ghost.g1"_s));

    // The bubble view gets the same ghosts.
    request.put(offering(u"bbbb0001"_s));
    // The true switches to the bubbles. The listener passes false, so a change to the map after
    // this would bring back the outline.
    panel->setState(mindMap.state(), true);
    ASSERT_TRUE(panel->bubbleView());
    EXPECT_TRUE(panel->bubbleView()->bubble(u"mm.ghost.g2"_s));
    EXPECT_TRUE(panel->bar());
    // The outline is kept and only hidden, which is why the pointer taken in SetUp can still be
    // asked.
    EXPECT_FALSE(list->isVisible());
}
