/*
 * Drives BinderBloc through its events against a real novel project on disk and checks the tree,
 * the open and folded rows, selection, messages, undo and errors. The fixture opens the novel,
 * subscribes to the bloc's states and then sends BinderStarted. A step made with send adds one
 * event and waits until the bloc has settled, so the next line may read state() and session at
 * once. Tests about overlapping work call bloc.add directly to keep several events in flight.
 * Hashes, jq and snapshot counts show what reached the disk, apart from what the bloc itself
 * reports.
 */
#include "contents/binderbloc.h"

#include "contentsfixture.h"

#include <QCoroTimer>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using format::BinderNode;
using format::NodeKind;
using format::Structure;
using tolvi::test::await;

namespace {

// Scenes are numbered across the chapters, four to each, counting from 0: scenes[1] is Scene 1.2,
// scenes[5] is Scene 2.2 and scenes[7] is Scene 2.4.
class BinderBlocTest : public tolvi::test::NovelProject
{
protected:
    void SetUp() override
    {
        // The novel has to be open before the bloc hears BinderStarted. The reporter and the
        // listener are set before that event too, so nothing it causes is missed.
        NovelProject::SetUp();
        bloc.errorReporter = [this](const std::exception &e) { errors << QString::fromUtf8(e.what()); };
        listening = bloc.listen([this](const BinderState &s) {
            // A state that changed for some other reason still carries the last message, so one is
            // stored only when it differs from the one before. Equal texts are both kept, because
            // their ids differ.
            if (s.message && (messages.isEmpty() || messages.last() != *s.message))
                messages << *s.message;
        });
        send(BinderStarted{});
    }
    // Members are destroyed in reverse order, so messages and errors, which the callbacks write
    // to, would go before the bloc. Closing it here comes earlier than that.
    void TearDown() override { bloc.close(); }

    void send(BinderEvent event)
    {
        std::visit([this](auto &&e) { bloc.add(std::move(e)); }, std::move(event));
        settle();
    }
    // Lets every handler and the stream values their writes cause finish.
    void settle()
    {
        // One wait is not enough: a handler's write makes the session emit a new project, which
        // can give the bloc work again after it was idle.
        for (int round = 0; round < 3; ++round)
            await(bloc.idle());
    }

    QStringList childIds(const QString &parent) const
    {
        QStringList ids;
        const std::optional<BinderNode> node = session.current()->structure.find(parent);
        for (const BinderNode &n : node->children)
            ids << n.id;
        return ids;
    }
    QString title(const QString &id) const { return session.current()->structure.find(id)->title; }
    const BinderState &state() const { return bloc.state(); }
    QString lastText() const { return messages.isEmpty() ? QString() : messages.last().text; }
    // Enters move mode with the first id and toggles the others in, so ids must not be empty.
    // Repeated ids would toggle themselves off again.
    void select(const QStringList &ids)
    {
        send(BinderMoveModeEntered{ids.first()});
        for (qsizetype k = 1; k < ids.size(); ++k)
            send(BinderSelectionToggled{ids[k]});
    }

    BinderBloc bloc{editor, binder, session};
    Subscription listening;
    QList<BinderMessage> messages;
    QStringList errors;
};

TEST_F(BinderBlocTest, TrashInMoveModeIsUndoneToTheSameBytes)
{
    const QString before = sha256sum(u"structure.json"_s);
    select({scenes[1], scenes[5]});
    // With no ids in the event, the selection is what goes to the trash: two scenes from two
    // different chapters.
    send(BinderTrashRequested{});

    ASSERT_TRUE(state().message);
    EXPECT_EQ(state().message->text, u"Moved 2 items to Trash"_s);
    EXPECT_TRUE(state().message->undoable);
    EXPECT_FALSE(state().moveMode);
    EXPECT_TRUE(state().selected.isEmpty());
    EXPECT_EQ(jq(u".note"_s, newestManifestFile()), u"Move 2 to Trash"_s);
    EXPECT_TRUE(session.current()->structure.isInTrash(scenes[1]));

    send(BinderUndoRequested{});
    EXPECT_EQ(state().message->text, u"Undone"_s);
    EXPECT_FALSE(state().message->undoable);
    EXPECT_EQ(jq(u".note"_s, newestManifestFile()), u"Undo"_s);
    EXPECT_EQ(sha256sum(u"structure.json"_s), before);
    EXPECT_EQ(state().structure, session.current()->structure);

    // One level: a second undo does nothing.
    const int count = snapshotCount();
    send(BinderUndoRequested{});
    EXPECT_EQ(snapshotCount(), count);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(BinderBlocTest, DefaultExpansionOnNewProjectsAndKeptOnReload)
{
    const Structure &tree = session.current()->structure;
    // The default holds the draft itself and the folders directly under it. Documents start
    // folded, even though they can have children.
    QSet<QString> expected{draftId()};
    for (const BinderNode &child : tree.draft().children)
        if (child.kind == NodeKind::Folder)
            expected.insert(child.id);
    EXPECT_EQ(state().expanded, expected);

    // A reload of the same id keeps what the writer folded and opened.
    send(BinderToggleExpanded{chapters[0]});
    send(BinderToggleExpanded{scenes[0]});
    await(session.reload());
    settle();
    // Chapter 1 went from open to folded and Scene 1.1 from folded to open, so a reload that reset
    // or merged the default would show.
    QSet<QString> changed = expected;
    changed.remove(chapters[0]);
    changed.insert(scenes[0]);
    EXPECT_EQ(state().expanded, changed);

    // Closing and opening again starts from the default.
    session.close();
    settle();
    EXPECT_EQ(state(), BinderState{});
    await(session.open(summary));
    settle();
    EXPECT_EQ(state().expanded, expected);

    // A later start with nothing expanded gets the default back.
    for (const QString &id : expected)
        send(BinderToggleExpanded{id});
    ASSERT_TRUE(state().expanded.isEmpty());
    send(BinderStarted{});
    EXPECT_EQ(state().expanded, expected);
}

TEST_F(BinderBlocTest, DeletedIdsArePrunedAtTheNextProject)
{
    send(BinderToggleExpanded{scenes[0]});
    // Selecting does not look an id up, which is why the unknown one counts towards the three. The
    // check comes with the next structure that reaches the bloc.
    select({scenes[0], scenes[1], u"no-such-id"_s});
    ASSERT_EQ(state().selected.size(), 3);
    // Deleted by another road than the holder.
    await(session.mutateStructure(
        [&](const Structure &s) {
            return s.updateNode(chapters[0], [&](const BinderNode &n) {
                QList<BinderNode> kept = n.children;
                kept.removeIf([&](const BinderNode &c) { return c.id == scenes[0]; });
                return n.withChildren(kept);
            });
        },
        format::SnapshotReason::Structure));
    settle();
    EXPECT_FALSE(state().expanded.contains(scenes[0]));
    EXPECT_EQ(state().selected, QStringList{scenes[1]});
}

TEST_F(BinderBlocTest, MovesFollowTheirRules)
{
    struct Case
    {
        const char *name;
        QList<int> selected; // scene indices
        MoveDirection direction;
        QList<int> chapterOneAfter; // scene indices of chapter one's children
    };
    // Read these as one step per selected item. Moving 0 and 1 up, 0 cannot go and 1 then passes
    // it: 1, 0, 2, 3. Moving 2 and 3 down has to start at the end: 3 stays and 2 passes it, giving
    // 0, 1, 3, 2. Starting with 2 would let 3 pass it back and cancel the swap.
    const Case cases[] = {
        {"two selected at the top swap", {0, 1}, MoveDirection::Up, {1, 0, 2, 3}},
        {"up past a gap", {0, 2}, MoveDirection::Up, {0, 2, 1, 3}},
        {"two selected at the end swap", {2, 3}, MoveDirection::Down, {0, 1, 3, 2}},
        {"down from the top", {0}, MoveDirection::Down, {1, 0, 2, 3}},
        {"indenting the first child changes nothing", {0}, MoveDirection::Indent, {0, 1, 2, 3}},
        {"outdenting a root's child changes nothing", {}, MoveDirection::Outdent, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ids;
        for (int k : c.selected)
            ids << scenes[k];
        if (ids.isEmpty())
            ids << chapters[0];
        // Each case selects anew without leaving move mode first, so entering must drop the old
        // selection. Otherwise the second case would move 0, 1 and 2.
        select(ids);
        const QStringList before = childIds(chapters[0]);
        send(BinderMoveRequested{c.direction});
        QStringList expected;
        for (int k : c.chapterOneAfter)
            expected << before[k];
        EXPECT_EQ(childIds(chapters[0]), expected);
        EXPECT_EQ(state().structure, session.current()->structure);
        send(BinderUndoRequested{});
        EXPECT_EQ(childIds(chapters[0]), before);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(BinderBlocTest, IndentUnderATextDocumentExpandsIt)
{
    // Indenting makes an item a child of the sibling just above it, here the text document Scene
    // 1.1. That parent has to be opened, or the moved scene would vanish from the visible rows.
    select({scenes[1]});
    send(BinderMoveRequested{MoveDirection::Indent});
    EXPECT_EQ(session.current()->structure.parentOf(scenes[1]), scenes[0]);
    EXPECT_TRUE(state().expanded.contains(scenes[0]));
    // Text documents show their children when expanded.
    bool shown = false;
    for (const format::FlatNode &row : state().visibleRows())
        shown = shown || (row.node.id == scenes[1] && row.parentId == scenes[0]);
    EXPECT_TRUE(shown);
}

TEST_F(BinderBlocTest, CanMoveVertically)
{
    const Structure &tree = session.current()->structure;
    struct Case
    {
        QStringList selected;
        bool up;
        bool expected;
    };
    // One item able to move is enough: Scene 1.1 and Scene 1.2 together may go up, because the
    // second can pass the first. A root, an unknown id and an empty selection give false.
    const Case cases[] = {
        {{scenes[0]}, true, false},      {{scenes[0]}, false, true},   {{scenes[3]}, false, false},
        {{scenes[0], scenes[1]}, true, true}, {{draftId()}, true, false}, {{u"gone"_s}, false, false},
        {{}, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(canMoveVertically(tree, c.selected, c.up), c.expected) << c.selected.join(u',').toStdString();
}

TEST_F(BinderBlocTest, MessagesTable)
{
    // Three ids of which two are already in the trash still count three.
    send(BinderTrashRequested{QStringList{scenes[0], scenes[1]}});
    send(BinderTrashRequested{QStringList{scenes[0], scenes[1], scenes[2]}});
    EXPECT_EQ(lastText(), u"Moved 3 items to Trash"_s);
    send(BinderTrashRequested{QStringList{scenes[3]}});
    send(BinderTrashRequested{QStringList{scenes[7]}});
    // Same text twice is two messages.
    ASSERT_GE(messages.size(), 4);
    EXPECT_EQ(messages[messages.size() - 1].text, u"Moved to Trash"_s);
    EXPECT_EQ(messages[messages.size() - 2].text, u"Moved to Trash"_s);
    EXPECT_NE(messages[messages.size() - 1].id, messages[messages.size() - 2].id);

    send(BinderPutBackRequested{scenes[3]});
    EXPECT_EQ(lastText(), u"Put back"_s);
    EXPECT_FALSE(messages.last().undoable);

    select({scenes[4], scenes[5]});
    send(BinderMoveToRequested{chapters[2]});
    EXPECT_EQ(lastText(), u"Moved to Chapter 3"_s);
    EXPECT_TRUE(messages.last().undoable);
    EXPECT_TRUE(state().expanded.contains(chapters[2]));
    // Moving to a target leaves move mode on, whereas trashing the selection ends it.
    EXPECT_TRUE(state().moveMode);

    // A vanished target: the repository refuses before writing, and its
    // sentence is shown in place of "Moved to ".
    const int count = snapshotCount();
    send(BinderMoveToRequested{u"vanished"_s});
    EXPECT_FALSE(messages.last().undoable);
    EXPECT_FALSE(lastText().startsWith(u"Moved to"_s)) << lastText().toStdString();
    EXPECT_EQ(snapshotCount(), count);

    // Refused tree operations take no snapshot.
    send(BinderTrashRequested{QStringList{draftId()}});
    EXPECT_EQ(lastText(), u"Cannot trash a root"_s);
    select({scenes[6]});
    send(BinderMergeRequested{});
    EXPECT_EQ(lastText(), u"Select two or more documents to merge"_s);
    EXPECT_EQ(snapshotCount(), count);

    send(BinderEmptyTrashRequested{});
    EXPECT_EQ(lastText(), u"Trash emptied. A snapshot keeps a copy."_s);
    // Undo after emptying the trash does nothing.
    const int afterEmpty = snapshotCount();
    send(BinderUndoRequested{});
    EXPECT_EQ(snapshotCount(), afterEmpty);
    EXPECT_EQ(lastText(), u"Trash emptied. A snapshot keeps a copy."_s);

    // An empty trash request does nothing at all.
    const qsizetype shown = messages.size();
    // Leaving move mode clears the selection. Without this, the request below would take the still
    // selected Scene 2.3 to the trash.
    send(BinderMoveModeExited{});
    send(BinderTrashRequested{});
    EXPECT_EQ(messages.size(), shown);
    EXPECT_EQ(snapshotCount(), afterEmpty);

    // Ids run from 1 without a gap, which also shows that the listener missed no message.
    for (qsizetype k = 0; k < messages.size(); ++k)
        EXPECT_EQ(messages[k].id, int(k) + 1);
}

TEST_F(BinderBlocTest, UndoAfterTrashAndRenameRestoresTheOldTitle)
{
    send(BinderTrashRequested{QStringList{scenes[0]}});
    send(BinderNodeUpdated{scenes[1], [](const BinderNode &n) { return n.withTitle(u"Renamed"_s); }});
    EXPECT_EQ(title(scenes[1]), u"Renamed"_s);
    EXPECT_EQ(notes().first(), u"Edit"_s);
    send(BinderUndoRequested{});
    // Undo restores the tree as it was before the trash, so the rename made since is lost with it.
    // The rename took its own snapshot but did not replace the undo held for the trash.
    EXPECT_EQ(title(scenes[1]), u"Scene 1.2"_s);
    EXPECT_FALSE(session.current()->structure.isInTrash(scenes[0]));
}

TEST_F(BinderBlocTest, RevealCreateAndFocus)
{
    send(BinderToggleExpanded{chapters[1]});
    ASSERT_FALSE(state().expanded.contains(chapters[1]));
    // A copy is needed: state() returns a reference, which would otherwise be compared with
    // itself.
    const BinderState before = state();
    send(BinderRevealRequested{u"unknown"_s});
    EXPECT_EQ(state(), before);
    send(BinderRevealRequested{scenes[5]});
    EXPECT_TRUE(state().expanded.contains(chapters[1]));

    // The id names a neighbour, not a parent: the new document lands in Chapter 2, next to Scene
    // 2.2.
    send(BinderNewDocumentRequested{scenes[5], std::nullopt, u"Inserted"_s});
    ASSERT_TRUE(state().lastCreatedId);
    EXPECT_EQ(session.current()->structure.parentOf(*state().lastCreatedId), chapters[1]);
    send(BinderCreatedConsumed{});
    EXPECT_FALSE(state().lastCreatedId);

    send(BinderNewFolderRequested{draftId(), u"Chapter 4"_s});
    ASSERT_TRUE(state().focusFolderId);
    EXPECT_TRUE(state().expanded.contains(*state().focusFolderId));
    // A new folder comes with a first scene: lastCreatedId is that scene and focusFolderId is the
    // folder around it.
    EXPECT_EQ(session.current()->structure.parentOf(*state().lastCreatedId), *state().focusFolderId);
    send(BinderFolderFocused{std::nullopt});
    EXPECT_FALSE(state().focusFolderId);
    send(BinderFolderFocused{chapters[0]});
    EXPECT_EQ(state().focusFolderId, chapters[0]);
}

TEST_F(BinderBlocTest, MergeWaitsForTheFlushAndReloadsTheMergedDocument)
{
    editor.openId = scenes[0];
    editor.holdFlush = true;
    editor.readFromFolder = [this](const QString &id) {
        return folder().readText(*session.current()->structure.find(id)->file);
    };
    const int count = snapshotCount();
    // These use bloc.add because send waits for the bloc to be idle, and the merge handler cannot
    // finish while the flush is held.
    bloc.add(BinderMoveModeEntered{scenes[0]});
    bloc.add(BinderSelectionToggled{scenes[1]});
    bloc.add(BinderMergeRequested{});
    await(QCoro::sleepFor(std::chrono::milliseconds(50)));
    EXPECT_EQ(snapshotCount(), count) << "merged before the flush ended";
    EXPECT_TRUE(editor.reloads.isEmpty());
    editor.releaseFlush();
    settle();
    EXPECT_EQ(editor.flushes, 1);
    EXPECT_EQ(editor.reloads, QStringList{scenes[0]});
    EXPECT_TRUE(editor.live.contains(scenes[0]));
    EXPECT_EQ(lastText(), u"Merged"_s);
    EXPECT_TRUE(session.current()->structure.isInTrash(scenes[1]));
}

TEST_F(BinderBlocTest, EventsInABurstEndAsOneAtATime)
{
    // The same sequence one at a time in a second project, made alike.
    const auto finalTree = [&](bool burst) {
        const QStringList ids = {scenes[2], scenes[3]};
        if (burst) {
            bloc.add(BinderMoveModeEntered{ids[0]});
            bloc.add(BinderSelectionToggled{ids[1]});
            // By the move rules, 0, 1, 2, 3 becomes 0, 2, 3, 1, then 2, 3, 0, 1, and in the third
            // step 3 passes 2 at the top: 3, 2, 0, 1. Trashing scenes[0] leaves 3, 2, 1. A burst
            // that lost a step would end elsewhere.
            for (int k = 0; k < 3; ++k)
                bloc.add(BinderMoveRequested{MoveDirection::Up});
            bloc.add(BinderTrashRequested{QStringList{scenes[0]}});
            settle();
        } else {
            select(ids);
            for (int k = 0; k < 3; ++k)
                send(BinderMoveRequested{MoveDirection::Up});
            send(BinderTrashRequested{QStringList{scenes[0]}});
        }
        return session.current()->structure.find(chapters[0])->children;
    };
    const QList<BinderNode> burst = finalTree(true);
    // openNovel replaces scenes, and ids differ between the projects, so the trees are compared by
    // each scene's place in its own list.
    const QStringList burstScenes = scenes;
    openNovel(u"Second"_s);
    settle();
    const QList<BinderNode> oneByOne = finalTree(false);
    ASSERT_EQ(burst.size(), oneByOne.size());
    for (qsizetype k = 0; k < burst.size(); ++k)
        EXPECT_EQ(burstScenes.indexOf(burst[k].id), scenes.indexOf(oneByOne[k].id));
    EXPECT_EQ(lastText(), u"Moved to Trash"_s);
}

TEST_F(BinderBlocTest, ForgetsUndoAfterProjectSwitch)
{
    send(BinderTrashRequested{QStringList{scenes[0]}});
    openNovel(u"Other"_s);
    settle();
    // Taken after the switch, so this is the new project's file. An undo kept from the first
    // project would overwrite it.
    const QString before = sha256sum(u"structure.json"_s);
    send(BinderUndoRequested{});
    EXPECT_EQ(sha256sum(u"structure.json"_s), before);
    EXPECT_FALSE(notes().contains(u"Undo"_s));
}

TEST_F(BinderBlocTest, WithoutAProjectChangesFailUnchanged)
{
    session.close();
    settle();
    // The id is given outright, since a trash request with an empty selection is dropped before it
    // can fail. The move fails even with nothing selected.
    send(BinderTrashRequested{QStringList{u"x"_s}});
    send(BinderMoveRequested{MoveDirection::Up});
    EXPECT_EQ(errors.size(), 2);
    for (const QString &e : errors)
        EXPECT_TRUE(e.contains(u"No project open"_s)) << e.toStdString();
    EXPECT_EQ(state(), BinderState{});
}

TEST_F(BinderBlocTest, SessionEditsDoNotOverwriteEachOther)
{
    // A binder trash and a rename from elsewhere, neither awaiting the other.
    const int count = snapshotCount();
    bloc.add(BinderTrashRequested{QStringList{scenes[0]}});
    // Both edits are under way before either is awaited. If each wrote the tree it saw at its
    // start, the later write would drop the earlier one.
    auto rename = binder.update(scenes[4], [](const BinderNode &n) { return n.withTitle(u"Elsewhere"_s); });
    await(std::move(rename));
    settle();
    const QString file = path() + u"/structure.json"_s;
    const QString trashId = session.current()->structure.trash().id;
    // Counts the objects with this id at any depth under the trash root: 1 means the scene is
    // there exactly once.
    EXPECT_EQ(jq(u"[.roots[] | select(.id == \""_s + trashId + u"\") | .. | objects | select(.id == \""_s + scenes[0]
                     + u"\") | .id] | length"_s,
                 file),
              u"1"_s);
    EXPECT_EQ(jq(u"[.. | objects | select(.id == \""_s + scenes[4] + u"\") | .title][0]"_s, file), u"Elsewhere"_s);
    EXPECT_EQ(snapshotCount(), count + 2);

    // A structure edit overlapping a meta edit: both land.
    auto moving = session.mutateStructure(
        [&](const Structure &s) { return s.updateNode(chapters[1], [](const BinderNode &n) { return n.withTitle(u"Moved"_s); }); },
        format::SnapshotReason::Structure, u"Edit"_s);
    auto meta = session.updateMeta(
        [](const format::ProjectMeta &m) {
            format::ProjectMeta next = m;
            next.title = u"Retitled"_s;
            return next;
        },
        u"Rename project"_s);
    // Awaited in the reverse order of starting. Disk and session are both checked, as an edit
    // could land in one and be lost from the other.
    await(std::move(meta));
    await(std::move(moving));
    EXPECT_EQ(jq(u"[.. | objects | select(.id == \""_s + chapters[1] + u"\") | .title][0]"_s, file), u"Moved"_s);
    EXPECT_EQ(jq(u".title"_s, path() + u"/project.json"_s), u"Retitled"_s);
    EXPECT_EQ(session.current()->structure.find(chapters[1])->title, u"Moved"_s);
    EXPECT_EQ(session.current()->meta.title, u"Retitled"_s);
}

} // namespace
