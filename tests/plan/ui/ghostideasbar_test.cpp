/*
 * Checks the bar that offers proposed ideas for one mind map node: its wording, its buttons, and
 * what accepting, rejecting and undoing do to the map file, the snapshots and the message shown. A
 * test calls offer to put a changeset into the request and show a bar for it, then clicks buttons
 * by object name. Accepting and undoing run as coroutines, so the tests wait for the key of the
 * resulting message before they look at anything else. The real applier refuses these edits; tests
 * that need an accept to succeed call useWriter first, which puts a small writer in its place.
 */
#include "mindmapuifixture.h"

#include "plan/ui/ghostideasbar.h"

#include "data/changesetapplier.h"
#include "data/planrepository.h"

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using plan::GhostIdeas;

namespace {

// Here `id` names the item within the changeset, while `parent` is the id of a node already in the
// map.
data::ChangesetItemPtr add(const QString &id, const QString &parent, const QString &text)
{
    auto item = std::make_shared<data::MindMapEditItem>();
    item->id = id;
    item->title = u"Mind map"_s;
    item->parentId = parent;
    item->text = text;
    return item;
}

// What an applier of mind map adds would do, for the paths the real one
// refuses: save the tree with the adds appended, and take it back while the
// file is as the apply left it.
struct MapWriter
{
    // Both pointers are borrowed from the fixture. useWriter must set them before an apply or undo
    // runs.
    data::PlanRepository *plan;
    const format::ProjectFolder *folder;
    // The tree read at the start of the latest apply, which undo saves again. A further apply
    // overwrites it, so only one step can be taken back.
    std::optional<format::MindMapNode> before;
    QByteArray after;
    int applied = 0;
};

// A read that gives no value counts as empty bytes.
QByteArray mapBytes(const format::ProjectFolder &folder)
{
    return folder.backend().read(u"plan/mindmap.json"_s).value_or(QByteArray());
}

// The changeset and the ids are taken by value because the coroutine resumes after the caller's
// arguments may be gone. The writer is passed by pointer and must outlive the task.
QCoro::Task<data::AppliedChangeset> applyAdds(MapWriter *w, data::Changeset changeset, QSet<QString> accepted)
{
    auto reading = w->plan->mindMap();
    std::optional<format::MindMapNode> tree = co_await reading;
    w->before = tree;
    for (const auto &item : changeset.items) {
        if (!accepted.contains(item->id))
            continue;
        // The cast is unchecked and holds because every item offered in these tests is a
        // MindMapEditItem.
        const auto &add = static_cast<const data::MindMapEditItem &>(*item);
        format::MindMapNode idea;
        // The node's id is derived from the item's: i1 becomes ni1.
        idea.id = u"n"_s + add.id;
        idea.text = add.text;
        // addChild returns the changed tree, so each round builds on the last and accepted ideas
        // keep the order of the changeset.
        tree = tree->addChild(add.parentId, idea);
    }
    auto saving = w->plan->saveMindMap(tree, changeset.request);
    co_await saving;
    // Read only after the save has finished. Earlier bytes would never match at undo time, and
    // every undo would be refused.
    w->after = mapBytes(*w->folder);
    ++w->applied;
    data::AppliedChangeset out;
    out.changesetId = changeset.id;
    out.appliedCount = int(accepted.size());
    co_return out;
}

// Gives false and writes nothing when the file's bytes differ from those the apply left. The id is
// ignored, since the writer remembers a single apply.
QCoro::Task<bool> undoAdds(MapWriter *w, QString)
{
    if (mapBytes(*w->folder) != w->after)
        co_return false;
    auto saving = w->plan->saveMindMap(w->before, u"Undo"_s);
    co_await saving;
    co_return true;
}

class GhostTest : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        await(mindMap.start(u"Voyage"_s));
        // Fixed ids let an offer name its parent: 4f2a is the node the bar is for, 7b7b a second
        // one for ideas that belong elsewhere.
        await(mindMap.addChild(mindMap.state().root->id, u"Storm at sea"_s, false, u"4f2a"_s));
        await(mindMap.addChild(mindMap.state().root->id, u"Harbour"_s, false, u"7b7b"_s));
    }
    void offer(QList<data::ChangesetItemPtr> items)
    {
        ai::AiRequestState s;
        s.phase = ai::AiPhase::Changeset;
        // The tag ties the request to node 4f2a. Items with another parent stay in the changeset
        // but aren't among the ideas shown.
        s.inlineTag = u"mindmap:4f2a"_s;
        data::Changeset c;
        c.id = u"ai-1766800000000000"_s;
        c.request = u"flesh out the mind-map branch"_s;
        c.scope = u"the whole book"_s;
        c.items = std::move(items);
        s.changesets = {c};
        request.put(s);
        ghosts = GhostIdeas::of(request.state());
        // A failed assertion leaves only this function, not the test that called it.
        ASSERT_TRUE(ghosts);
        bar = new plan::GhostIdeasBar(*ghosts, u"Storm at sea"_s);
        show(bar);
    }
    void useWriter()
    {
        writer.plan = &plan;
        writer.folder = &folder();
        plan::GhostChangesets fns;
        // Both functions reach the writer through the fixture, so they must not be called once it
        // is gone.
        fns.apply = [this](data::Changeset c, QSet<QString> ids) { return applyAdds(&writer, std::move(c), std::move(ids)); };
        fns.undo = [this](QString id) { return undoAdds(&writer, std::move(id)); };
        providers.provide(std::make_shared<plan::GhostChangesets>(fns));
    }
    void press(const QString &key)
    {
        auto *b = find<QPushButton>(key);
        ASSERT_TRUE(b) << key.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    bool snackIs(const QString &key) const { return snack().key == key; }
    // Reports the last message before the base class tears the window down, as it often tells why
    // a wait ran out.
    void TearDown() override
    {
        if (HasFailure())
            ADD_FAILURE() << "snack: " << snack().key.toStdString() << " / " << snack().text.toStdString();
        MindMapUiTest::TearDown();
    }
    // Counts with the sqlite3 tool, outside the application's own connection, so only committed
    // rows show.
    int changesetRows() const
    {
        return run(u"sqlite3"_s, {dir.filePath(u"tolvi.sqlite"_s), u"SELECT count(*) FROM changesets;"_s}).toInt();
    }

    std::optional<GhostIdeas> ghosts;
    plan::GhostIdeasBar *bar = nullptr;
    MapWriter writer;
};

} // namespace

TEST_F(GhostTest, TheBarCountsTheOfferedIdeasAndItsButtonsReachTheRequest)
{
    offer({add(u"i1"_s, u"4f2a"_s, u"A leak"_s), add(u"i2"_s, u"4f2a"_s, u"Lightning"_s),
           add(u"i3"_s, u"7b7b"_s, u"Not for this idea"_s)});
    // Three items were offered, but i3 belongs to 7b7b, so the bar counts 2.
    EXPECT_EQ(bar->line(), u"\u2728 2 proposed ideas for \u201CStorm at sea\u201D"_s);
    EXPECT_EQ(find(u"mm.ghost.line"_s)->accessibleName(), bar->line());
    EXPECT_EQ(find<QPushButton>(u"mm.ghost.acceptAll"_s)->property("tolviRole").toString(), u"filled"_s);

    press(u"mm.ghost.tryAgain"_s);
    EXPECT_EQ(request.retries, 1);

    const QByteArray before = sha256(u"plan/mindmap.json"_s);
    const int snapshots = snapshotCount();
    press(u"mm.ghost.rejectAll"_s);
    // Rejecting only dismisses the request; the map is neither saved nor copied to a snapshot.
    EXPECT_EQ(request.dismissals, 1);
    EXPECT_EQ(snack().key, u"mm.ghost.rejected"_s);
    EXPECT_EQ(snack().text, u"Ideas discarded. Your mind map is unchanged."_s);
    EXPECT_EQ(sha256(u"plan/mindmap.json"_s), before);
    EXPECT_EQ(snapshotCount(), snapshots);

    // One idea reads in the singular.
    ai::AiRequestState one = request.state();
    // Rejected ids are left out of the count: without i2 only i1 remains.
    one.rejected = {u"i2"_s};
    EXPECT_EQ(plan::GhostIdeasBar(*GhostIdeas::of(one), u"Storm at sea"_s).line(),
              u"\u2728 1 proposed idea for \u201CStorm at sea\u201D"_s);
}

TEST_F(GhostTest, TheRealApplierRefusesAndNothingChanges)
{
    offer({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)});
    const QString before = run(u"sha256sum"_s, {file(u"plan/mindmap.json"_s)});
    const int snapshots = snapshotCount();
    press(u"mm.ghost.acceptAll"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.failed"_s); }));
    EXPECT_EQ(snack().text,
              u"Could not apply \"Mind map\": this kind of change is not supported Nothing was changed."_s);
    // A refused apply keeps the offer open, so the bar stays and the ideas aren't lost.
    EXPECT_EQ(request.dismissals, 0);
    EXPECT_TRUE(find(u"mm.ghost.bar"_s));
    EXPECT_EQ(run(u"sha256sum"_s, {file(u"plan/mindmap.json"_s)}), before);
    EXPECT_EQ(snapshotCount(), snapshots);
    EXPECT_EQ(changesetRows(), 0);
}

TEST_F(GhostTest, AcceptingOneIdeaAndUndoingItSpeakInTheSingular)
{
    useWriter();
    offer({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)});
    const QByteArray before = readRaw(u"plan/mindmap.json"_s);
    press(u"mm.ghost.acceptAll"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.added"_s); }));
    EXPECT_EQ(snack().text, u"Added 1 idea"_s);
    EXPECT_EQ(snack().action, u"Undo"_s);
    EXPECT_EQ(request.dismissals, 1);
    // The holder was reloaded from the file the apply wrote.
    EXPECT_EQ(shape(), u"Voyage(Storm at sea(A leak),Harbour)"_s);

    press(u"mm.ghost.undo"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.undone"_s); }));
    EXPECT_EQ(snack().text, u"Removed the 1 new idea."_s);
    // Equal to the byte, so saving the earlier tree again has to write it exactly as before.
    EXPECT_EQ(readRaw(u"plan/mindmap.json"_s), before);
    EXPECT_EQ(shape(), u"Voyage(Storm at sea,Harbour)"_s);
}

TEST_F(GhostTest, AcceptingTwoIdeasPassesOnlyTheShownAndUndoGivesTheFileBack)
{
    useWriter();
    // i9 sits between the two shown ideas and belongs to another node. If the bar accepted the
    // whole changeset, "Elsewhere" would turn up under Harbour.
    offer({add(u"i1"_s, u"4f2a"_s, u"A leak"_s), add(u"i9"_s, u"7b7b"_s, u"Elsewhere"_s),
           add(u"i2"_s, u"4f2a"_s, u"Lightning"_s)});
    const QString before = run(u"sha256sum"_s, {file(u"plan/mindmap.json"_s)});
    press(u"mm.ghost.acceptAll"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.added"_s); }));
    EXPECT_EQ(snack().text, u"Added 2 ideas"_s);
    EXPECT_EQ(shape(), u"Voyage(Storm at sea(A leak,Lightning),Harbour)"_s);
    press(u"mm.ghost.undo"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.undone"_s); }));
    EXPECT_EQ(snack().text, u"Removed the 2 new ideas."_s);
    EXPECT_EQ(run(u"sha256sum"_s, {file(u"plan/mindmap.json"_s)}), before);
}

TEST_F(GhostTest, UndoAfterAFurtherEditPointsToHistoryAndKeepsBoth)
{
    useWriter();
    offer({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)});
    press(u"mm.ghost.acceptAll"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.added"_s); }));
    // This rewrites the file, so its bytes no longer match those kept by the apply and undoAdds
    // returns false. The message key is the same as for a successful undo; only the text differs.
    await(mindMap.editText(u"7b7b"_s, u"Home port"_s));
    press(u"mm.ghost.undo"_s);
    ASSERT_TRUE(waitUntil([&] { return snackIs(u"mm.ghost.undone"_s); }));
    EXPECT_EQ(snack().text, u"The mind map changed since, so undo it from History."_s);
    EXPECT_EQ(shape(), u"Voyage(Storm at sea(A leak),Home port)"_s);
}

TEST_F(GhostTest, AChipShowsTheProposalAndItsSubIdeas)
{
    auto item = std::make_shared<data::MindMapEditItem>();
    item->id = u"i1"_s;
    item->parentId = u"4f2a"_s;
    item->text = u"A leak"_s;
    // Two levels of sub-ideas, which add two lines below the chip's own text.
    item->children = {data::MindMapIdea{u"The pumps fail"_s, {data::MindMapIdea{u"Bailing"_s, {}}}}};
    offer({item});
    auto *chip = new plan::GhostIdeaChip(*ghosts, ghosts->items().first(), false, 20);
    show(chip);
    EXPECT_EQ(chip->objectName(), u"mm.ghost.i1"_s);
    // The text line and one line per nested sub-idea; never below its size.
    const int one = plan::GhostIdeaChip::heightFor(*std::static_pointer_cast<const data::MindMapEditItem>(
                                                       add(u"x"_s, u"4f2a"_s, u"A leak"_s)),
                                                   280, 20);
    EXPECT_GT(chip->heightForWidth(280), one);
    EXPECT_GE(one, 20);
    // The last argument is a lower bound: asked for 80, the chip is at least 80 high even if its
    // text needs less.
    EXPECT_GE(plan::GhostIdeaChip::heightFor(*ghosts->items().first(), 160, 80), 80);
}
