/*
 * Drives the action sheet of a mind map node with mouse and key events and checks the tree, the
 * snapshots and the messages that follow. A test opens the sheet with open, clicks an entry,
 * answers the prompt or second sheet if there is one, and then calls finish, which waits for the
 * sheet's coroutine to end. Only then are results read, because saving is part of that coroutine.
 * Trees are compared as text, where Root(A,B(C),D) means that C is a child of B.
 */
#include "mindmapuifixture.h"

#include "plan/ui/mindmapactions.h"
#include "shell/ui/promptdialog.h"

#include <QElapsedTimer>
#include <QLineEdit>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using format::MindMapLink;
using plan::showNodeActions;

namespace {

class ActionsTest : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        // The widget the sheets are opened from. It has to be shown, since a choice made while it
        // is hidden is dropped.
        view = new QWidget;
        view->setObjectName(u"view"_s);
        view->setMinimumSize(200, 200);
        show(view);
        // Sets up Root(A,B(C),D), where A, B, C and D have the ids aaaa0001, bbbb0001, cccc0001
        // and dddd0001.
        seed();
    }
    // Opens the actions of `id` and waits for the sheet.
    Running<bool> &open(const QString &id)
    {
        running.emplace(asBool(showNodeActions(view, idea(id), mindMap.state())));
        EXPECT_TRUE(waitUntil([&] { return sheetOpen(u"mm.actions"_s); }));
        return *running;
    }
    // Gives a task without a result the value true, so it fits Running<bool>. The task is taken by
    // value, which keeps it alive in this coroutine's frame while it is awaited.
    static QCoro::Task<bool> asBool(QCoro::Task<void> task)
    {
        co_await std::move(task);
        co_return true;
    }
    void click(QWidget *w)
    {
        // A null widget is recorded as a failure and ends only this function; the calling test
        // goes on.
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Types into the open prompt and confirms.
    void answerPrompt(const QString &text, const QString &expectedTitle, const QString &expectedInitial = {})
    {
        // The prompt opens some time after the click on the sheet's entry, so it has to be waited
        // for.
        ASSERT_TRUE(waitUntil([&] { return find(u"prompt.field"_s) != nullptr; }));
        auto *dialog = find<shell::PromptDialog>(u"prompt"_s);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleLabel()->text(), expectedTitle);
        EXPECT_EQ(dialog->field()->text(), expectedInitial);
        // Typing then replaces the text already there. Without the selection, typing D2 into a
        // field holding D would leave both in it.
        dialog->field()->lineEdit()->selectAll();
        QTest::keyClicks(dialog->field()->editor(), text);
        click(dialog->confirmButton());
    }
    void finish()
    {
        // The task ends only after the chosen change has been carried out, so the tree and the
        // snapshots can be compared right after this.
        ASSERT_TRUE(waitUntil([&] { return running->done(); }, 4000));
    }

    QWidget *view = nullptr;
    std::optional<Running<bool>> running;
};

} // namespace

TEST_F(ActionsTest, SheetEntriesForTheRootAndAnotherIdeaWithAndWithoutAi)
{
    struct Case
    {
        const char *name;
        bool onRoot;
        ai::AiMode mode;
        QStringList shown, absent;
        QString deleteText;
    };
    // The root has no siblings and no parent, so the entries that add a sibling or move the node
    // are missing there. Fleshing out needs AI: it is offered in editing mode as well as in full
    // mode and disappears when AI is off. The last row names only a sample of the entries.
    const Case cases[] = {
        {"root, full AI", true, ai::AiMode::Full,
         {u"mm.fleshOut"_s, u"mm.addChild"_s, u"mm.edit"_s, u"mm.wrap"_s, u"mm.link"_s, u"mm.pin"_s, u"mm.delete"_s},
         {u"mm.addSibling"_s, u"mm.moveUnder"_s, u"Move up"_s, u"Move down"_s, u"Indent"_s, u"Outdent"_s},
         u"Clear the mind map"_s},
        {"idea, editing AI", false, ai::AiMode::Editing,
         {u"mm.fleshOut"_s, u"mm.addChild"_s, u"mm.addSibling"_s, u"mm.edit"_s, u"mm.moveUnder"_s, u"mm.wrap"_s,
          u"Move up"_s, u"Move down"_s, u"Indent"_s, u"Outdent"_s, u"mm.link"_s, u"mm.pin"_s, u"mm.delete"_s},
         {},
         u"Delete"_s},
        {"idea, no AI", false, ai::AiMode::Off, {u"mm.addChild"_s, u"mm.moveUnder"_s}, {u"mm.fleshOut"_s}, u"Delete"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setAiMode(c.mode);
        const QString id = c.onRoot ? root : u"bbbb0001"_s;
        auto &task = open(id);
        // Keys that begin with "mm." are object names; the others are accessible names, for
        // entries such as "Move up".
        const auto has = [&](const QString &key) {
            return key.startsWith(u"mm.") ? find<QPushButton>(key) != nullptr : button(key) != nullptr;
        };
        for (const QString &key : c.shown)
            EXPECT_TRUE(has(key)) << key.toStdString();
        for (const QString &key : c.absent)
            EXPECT_FALSE(has(key)) << key.toStdString();
        EXPECT_EQ(find<QPushButton>(u"mm.delete"_s)->accessibleName(), c.deleteText);
        auto *title = find(u"mm.actions.title"_s);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->accessibleName(), idea(id).text);
        // Escape closes it with no choice: nothing is saved.
        const int snapshots = snapshotCount();
        // A real key press goes to the focused widget, so Escape is sent there, and to the sheet
        // itself only if nothing in its window has the focus.
        QTest::keyClick(find(u"mm.actions"_s)->window()->focusWidget() ? find(u"mm.actions"_s)->window()->focusWidget()
                                                                        : find(u"mm.actions"_s),
                        Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return task.done(); }));
        EXPECT_FALSE(sheetOpen(u"mm.actions"_s));
        EXPECT_EQ(snapshotCount(), snapshots);
        EXPECT_EQ(shape(), u"Root(A,B(C),D)"_s);
    }
}

TEST_F(ActionsTest, EveryChoiceReachesTheHolder)
{
    struct Case
    {
        const char *name;
        QString on;     // the idea's id; empty: the root
        QString entry;  // key or accessible name
        QString prompt; // title of the prompt to answer, if any
        QString initial;
        QString text;
        QString tree;
        QString label;
    };
    // The rows share one map: the tree a row expects is where the next one starts, so a row added
    // or moved changes those after it. The first types " C0 " with blanks, which are trimmed, and
    // the new child goes before C. Move up takes back move down. Indent makes D2 the last child of
    // B, the sibling before it, and outdent puts it back right after B.
    const Case cases[] = {
        {"add child goes first", u"bbbb0001"_s, u"mm.addChild"_s, u"Add child"_s, {}, u" C0 "_s, u"Root(A,B(C0,C),D)"_s, u"Add node"_s},
        {"add sibling after", u"aaaa0001"_s, u"mm.addSibling"_s, u"Add sibling"_s, {}, u"A2"_s, u"Root(A,A2,B(C0,C),D)"_s, u"Add node"_s},
        {"edit fills the field", u"dddd0001"_s, u"mm.edit"_s, u"Edit"_s, u"D"_s, u"D2"_s, u"Root(A,A2,B(C0,C),D2)"_s, u"Edit node"_s},
        {"wrap", u"aaaa0001"_s, u"mm.wrap"_s, u"Put inside a new idea"_s, {}, u"W"_s, u"Root(W(A),A2,B(C0,C),D2)"_s, u"Group nodes"_s},
        {"move down", u"bbbb0001"_s, u"Move down"_s, {}, {}, {}, u"Root(W(A),A2,D2,B(C0,C))"_s, u"Move node"_s},
        {"move up", u"bbbb0001"_s, u"Move up"_s, {}, {}, {}, u"Root(W(A),A2,B(C0,C),D2)"_s, u"Move node"_s},
        {"indent", u"dddd0001"_s, u"Indent"_s, {}, {}, {}, u"Root(W(A),A2,B(C0,C,D2))"_s, u"Move node"_s},
        {"outdent", u"dddd0001"_s, u"Outdent"_s, {}, {}, {}, u"Root(W(A),A2,B(C0,C),D2)"_s, u"Move node"_s},
        {"delete at once", u"bbbb0001"_s, u"mm.delete"_s, {}, {}, {}, u"Root(W(A),A2,D2)"_s, u"Delete node"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int snapshots = snapshotCount();
        open(c.on.isEmpty() ? root : c.on);
        click(c.entry.startsWith(u"mm.") ? find<QPushButton>(c.entry) : button(c.entry));
        if (!c.prompt.isEmpty())
            answerPrompt(c.text, c.prompt, c.initial);
        finish();
        EXPECT_EQ(shape(), c.tree);
        // One choice makes exactly one snapshot, whether or not a prompt came in between.
        EXPECT_EQ(snapshotCount(), snapshots + 1);
        EXPECT_EQ(newestSnapshotNote(), c.label);
    }

    // A prompt cancelled does nothing.
    const int snapshots = snapshotCount();
    open(u"aaaa0001"_s);
    click(find<QPushButton>(u"mm.addChild"_s));
    ASSERT_TRUE(waitUntil([&] { return find(u"prompt.cancel"_s) != nullptr; }));
    click(find(u"prompt.cancel"_s));
    finish();
    EXPECT_EQ(snapshotCount(), snapshots);

    // Clearing the root asks first; only "Clear" clears.
    for (const bool clear : {false, true}) {
        open(root);
        click(find<QPushButton>(u"mm.delete"_s));
        ASSERT_TRUE(waitUntil([&] { return find(u"mm.clear"_s) != nullptr; }));
        auto *dialog = find(u"mm.clear"_s);
        const auto labels = dialog->findChildren<QLabel *>();
        QStringList texts;
        for (auto *l : labels)
            texts << l->text();
        EXPECT_TRUE(texts.contains(u"Clear the mind map?"_s));
        EXPECT_TRUE(texts.contains(u"A snapshot is taken first, so you can restore it from History."_s));
        click(find(clear ? u"mm.clear.ok"_s : u"mm.clear.cancel"_s));
        finish();
        EXPECT_EQ(shape(), clear ? u"(none)"_s : u"Root(W(A),A2,D2)"_s);
    }
    // Clearing removes the file; it doesn't leave an empty map in it.
    EXPECT_FALSE(QFile::exists(file(u"plan/mindmap.json"_s)));
    EXPECT_EQ(newestSnapshotNote(), u"Clear mind map"_s);
}

TEST_F(ActionsTest, AChoiceIsDroppedWhenTheViewWentAway)
{
    open(u"aaaa0001"_s);
    click(find<QPushButton>(u"mm.addChild"_s));
    ASSERT_TRUE(waitUntil([&] { return find(u"prompt.field"_s) != nullptr; }));
    // Hidden only once the prompt is open, so what counts is whether the view is visible when the
    // answer arrives, not when the sheet was opened.
    view->hide();
    auto *dialog = find<shell::PromptDialog>(u"prompt"_s);
    QTest::keyClicks(dialog->field()->editor(), u"Lost"_s);
    click(dialog->confirmButton());
    // The task still ends normally; the answer is dropped without an error.
    finish();
    EXPECT_EQ(shape(), u"Root(A,B(C),D)"_s);
}

TEST_F(ActionsTest, FleshOutSendsTheBranchRequest)
{
    open(u"bbbb0001"_s);
    click(find<QPushButton>(u"mm.fleshOut"_s));
    finish();
    ASSERT_EQ(request.starts.size(), 1);
    // The tag carries the node's id, by which the ideas sent back are later matched to their node.
    EXPECT_EQ(request.starts[0].inlineTag, u"mindmap:bbbb0001"_s);
    EXPECT_TRUE(request.starts[0].send);
}

TEST_F(ActionsTest, PinANoteWithoutNotesSaysSoForFourSeconds)
{
    open(u"aaaa0001"_s);
    click(find<QPushButton>(u"mm.pin"_s));
    // With no notes to choose from the task ends at once, with a message in place of a second
    // sheet.
    finish();
    QElapsedTimer shown;
    shown.start();
    EXPECT_EQ(snack().text, u"No notes yet. Add one in Notes."_s);
    EXPECT_FALSE(sheetOpen(u"mm.pin.sheet"_s));
    // 3.5 seconds is just short of the time the message stays. The wait further down allows 3
    // more, so it must be gone after about 6.5.
    QTest::qWait(3500);
    // A loaded machine can oversleep the wait; then nothing is told by it.
    if (shown.elapsed() < 3900) {
        EXPECT_EQ(snack().text, u"No notes yet. Add one in Notes."_s);
    }
    EXPECT_TRUE(waitUntil([&] { return snack().text.isEmpty(); }, 3000));
    EXPECT_LT(shown.elapsed(), 7000);

    // With a note, the sheet lists it and pins it under the idea.
    const QString note = await(notes.createNote(u"Weather"_s));
    open(u"aaaa0001"_s);
    click(find<QPushButton>(u"mm.pin"_s));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(u"mm.pin.sheet"_s); }));
    click(find<QPushButton>(u"mm.pin."_s + note));
    finish();
    EXPECT_EQ(shape(), u"Root(A(Weather),B(C),D)"_s);
    const auto pinned = idea(u"aaaa0001"_s).children.first();
    // The pin is a new child that has the note's title as its text and carries the link; A itself
    // isn't linked.
    EXPECT_EQ(pinned.links, (QList<MindMapLink>{{u"note"_s, note}}));
    EXPECT_EQ(newestSnapshotNote(), u"Pin note"_s);
}

TEST_F(ActionsTest, NewParentPickerLeavesOutTheSubtreeAndItsUndoGivesTheFileBack)
{
    // Gives C a child, so that the subtree to be left out has more than one node.
    await(mindMap.addChild(u"cccc0001"_s, u"C1"_s, false, u"cccc0002"_s));
    mindMap.toggleCollapsed(u"bbbb0001"_s); // collapsed branches are listed too
    // Taken after the preparing edits and right before the move, because this is the state that
    // undo has to bring back.
    const QByteArray before = sha256(u"plan/mindmap.json"_s);

    open(u"cccc0001"_s);
    click(find<QPushButton>(u"mm.moveUnder"_s));
    ASSERT_TRUE(waitUntil([&] { return find(u"mm.moveUnder.list"_s) != nullptr; }));
    QStringList listed;
    for (auto *row : find(u"mm.moveUnder.list"_s)->findChildren<QPushButton *>())
        listed << row->objectName();
    // C and its child C1 are missing: a node moved under itself or a descendant would be cut off
    // from the root. The others come in tree order.
    EXPECT_EQ(listed, (QStringList{u"mm.moveUnder."_s + root, u"mm.moveUnder.aaaa0001"_s, u"mm.moveUnder.bbbb0001"_s,
                                   u"mm.moveUnder.dddd0001"_s}));
    auto *parentRow = find<QPushButton>(u"mm.moveUnder.bbbb0001"_s);
    // The present parent stays in the list, disabled and with the reason, since moving there would
    // change nothing.
    EXPECT_FALSE(parentRow->isEnabled());
    QStringList parentTexts;
    for (auto *l : parentRow->findChildren<QLabel *>())
        parentTexts << l->text();
    EXPECT_TRUE(parentTexts.contains(u"Already here"_s));
    auto *heading = find(u"mm.moveUnder.heading"_s);
    EXPECT_EQ(heading->accessibleName(), u"Move \u201CC\u201D under\u2026"_s);
    // The indent grows 20 px per level.
    EXPECT_EQ(find<QPushButton>(u"mm.moveUnder.aaaa0001"_s)->layout()->contentsMargins().left()
                  - find<QPushButton>(u"mm.moveUnder."_s + root)->layout()->contentsMargins().left(),
              20);

    // The texts are named as they were, even when the move renames nothing.
    click(find<QPushButton>(u"mm.moveUnder.dddd0001"_s));
    finish();
    // C takes its child C1 along.
    EXPECT_EQ(shape(), u"Root(A,B,D(C(C1)))"_s);
    EXPECT_EQ(snack().text, u"Moved \u201CC\u201D under \u201CD\u201D."_s);
    EXPECT_EQ(snack().action, u"Undo"_s);
    // An edit in between is dropped with the undo.
    await(mindMap.editText(u"aaaa0001"_s, u"A edited"_s));
    click(find<QPushButton>(u"mm.moved.undo"_s));
    // Undo saves the whole tree from before the move; it doesn't just move C back. That is why "A
    // edited" reads A again.
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,B(C(C1)),D)"_s; }));
    EXPECT_EQ(newestSnapshotNote(), u"Undo move"_s);
    EXPECT_EQ(sha256(u"plan/mindmap.json"_s), before);
    // sha256sum prints 64 hex digits and then the file name, so only the digits are compared. This
    // also checks the fixture's own hash against an outside tool.
    EXPECT_EQ(run(u"sha256sum"_s, {file(u"plan/mindmap.json"_s)}).left(64), QString::fromLatin1(before));
}

TEST_F(ActionsTest, LinksToNotesAndScenesAndOpeningThem)
{
    const QString note = await(notes.createNote(u"Harbour"_s));
    const format::Structure structure = session.current()->structure;
    const QList<format::BinderNode> scenes = structure.documentsUnder(structure.draft().id);
    // scenes[0] is used below, so the test has to stop here if the draft has no documents.
    ASSERT_FALSE(scenes.isEmpty());

    open(u"aaaa0001"_s);
    click(find<QPushButton>(u"mm.link"_s));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(u"mm.link.sheet"_s); }));
    // "Notes", its notes, "Scenes", the draft's documents, in that order.
    QStringList order;
    // children() keeps labels and buttons in one sequence, in the order they were added. Two
    // searches by type would lose how they are mixed. Other children, such as a layout, are passed
    // over.
    for (QObject *child : find(u"mm.link.sheet.rows"_s)->children())
        if (auto *l = qobject_cast<QLabel *>(child))
            order << l->text();
        else if (auto *b = qobject_cast<QPushButton *>(child))
            order << b->accessibleName();
    QStringList expected{u"Notes"_s, u"Harbour"_s, u"Scenes"_s};
    for (const auto &s : scenes)
        expected << s.title;
    EXPECT_EQ(order, expected);
    click(find<QPushButton>(u"mm.linkTo."_s + scenes[0].id));
    finish();
    // A scene is stored as a link of the kind "binder", not under a kind of its own.
    EXPECT_EQ(idea(u"aaaa0001"_s).links, (QList<MindMapLink>{{u"binder"_s, scenes[0].id}}));
    EXPECT_EQ(newestSnapshotNote(), u"Link node"_s);

    open(u"aaaa0001"_s);
    click(find<QPushButton>(u"mm.link"_s));
    ASSERT_TRUE(waitUntil([&] { return sheetOpen(u"mm.link.sheet"_s); }));
    click(button(u"Harbour"_s));
    finish();
    // A further link goes at the end of the list.
    EXPECT_EQ(idea(u"aaaa0001"_s).links.last(), (MindMapLink{u"note"_s, note}));

    // Opening: the editor gets the document id, and the Write tab shows.
    struct Case
    {
        MindMapLink link;
        QString docId;
    };
    // Notes and codex entries get their kind and a colon before the id, while a binder document
    // goes by its bare id.
    const Case cases[] = {{{u"note"_s, note}, u"note:"_s + note},
                          {{u"binder"_s, scenes[0].id}, scenes[0].id},
                          {{u"codex"_s, u"c0de0001"_s}, u"codex:c0de0001"_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.docId.toStdString());
        EXPECT_EQ(plan::linkDocumentId(c.link), c.docId);
    }
    // Starts on another tab, so that the change of path can be seen.
    router->go(u"/plan"_s);
    plan::openLink(view, cases[2].link);
    EXPECT_EQ(router->path(), u"/write"_s);
    // The path has changed as soon as openLink returns, but the editor takes up the document
    // later, so only this check waits.
    ASSERT_TRUE(waitUntil([&] { return editorBloc->state().docId == u"codex:c0de0001"_s; }));
}
