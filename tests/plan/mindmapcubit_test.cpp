/*
 * Drives MindMapCubit against a project folder and compares the tree in the JSON file, the tree
 * the cubit publishes and the snapshots taken. Both trees are written in the same short form, such
 * as Root(A,B(C)), so one expected string can check both. Edits are coroutines that are awaited
 * one by one, except where a test starts several to see how they queue. The later tests cover view
 * state, unreadable files, failed saves, project switches and when a move may still be undone.
 */
#include "planfixture.h"

#include "common/errors.h"
#include "format/storagebackend.h"
#include "plan/mindmapcubit.h"

using namespace tolvi;
using namespace tolvi::test;
using format::MindMapLink;
using format::MindMapNode;
using plan::MindMapCubit;
using plan::MindMapState;

namespace {

const QString mapFile = QStringLiteral("plan/mindmap.json");

class MindMapCubitTest : public PlanProject
{
protected:
    // "Root(A,B(C))": the texts of the stored tree, read with jq.
    QString stored() const
    {
        // There is no file before a map is started or after its root is deleted, so absence has a
        // text of its own, the same one published() uses.
        if (!QFile::exists(file(mapFile)))
            return QStringLiteral("(no file)");
        // The filter calls itself for each child, so B with the child C becomes B(C). jq prints
        // the result as a JSON string, and removing the quotes leaves the bare form; a quote
        // inside an idea's text would be lost as well. Reading with jq keeps the check independent
        // of the code that wrote the file.
        return jq(QStringLiteral("def t: .text + (if (.children | length) > 0 then \"(\" + (.children | map(t) | join(\",\")) + \")\" "
                                 "else \"\" end); t"),
                  mapFile)
            .remove(u'"');
    }
    // The same form of the published tree.
    static QString shape(const MindMapNode &n)
    {
        // Children keep their order, so a mere reordering shows up as a different string.
        QString s = n.text;
        if (!n.children.isEmpty()) {
            QStringList kids;
            for (const MindMapNode &c : n.children)
                kids << shape(c);
            s += u'(' + kids.join(u',') + u')';
        }
        return s;
    }
    QString published() const { return cubit.state().root ? shape(*cubit.state().root) : QStringLiteral("(no file)"); }
    // Gives the first idea with this text in flattened order, so texts should be unique within a
    // test. A map must be loaded, because the root is dereferenced without a check. An unknown
    // text records a failure and gives an empty id, which lets the test run on.
    QString idOf(const QString &text) const
    {
        for (const auto &[node, depth] : cubit.state().root->flatten())
            if (node.text == text)
                return node.id;
        ADD_FAILURE() << "no idea " << text.toStdString();
        return {};
    }
    // Root(A,B(C),D)
    void seed()
    {
        // The spaces around the name must be trimmed, which the check at the end of seed()
        // confirms.
        await(cubit.start(QStringLiteral("  Root ")));
        const QString root = cubit.state().root->id;
        await(cubit.addChild(root, QStringLiteral("A")));
        const QString b = await(cubit.addChild(root, QStringLiteral("B")));
        await(cubit.addChild(b, QStringLiteral("C")));
        await(cubit.addChild(root, QStringLiteral("D")));
        // A failed ASSERT only returns from seed(), so the calling test still goes on.
        ASSERT_EQ(stored(), QStringLiteral("Root(A,B(C),D)"));
    }

    // One cubit lives through the whole test, project switches included, so it could carry state
    // from one project into the next. The tests on switching rely on this.
    MindMapCubit cubit{plan, session};
};

} // namespace

// The steps form one running story: each starts from the tree the step before it left, so adding,
// removing or reordering a step changes what all later ones expect.
TEST_F(MindMapCubitTest, EveryEditSavesUnderItsLabelAndTheFileFollows)
{
    seed();
    const QString root = cubit.state().root->id;
    struct Step
    {
        const char *label;
        // Ideas are looked up when the step runs, not when the table is built, because some of
        // them, such as F, only come into being in an earlier step.
        std::function<void()> run;
        const char *tree;
    };
    // Some results are less obvious. A sibling for the root becomes its last child, as E does,
    // since nothing can stand beside the root. The true flag puts F before the other children.
    // Wrapping D puts G in its place with D inside. The undo takes E out of B(E,C,A) and back to
    // its old place between G and A2, not to the end.
    const std::vector<Step> steps = {
        {"Add node", [&] { await(cubit.addSibling(idOf(QStringLiteral("A")), QStringLiteral("A2"))); }, "Root(A,A2,B(C),D)"},
        {"Add node", [&] { await(cubit.addSibling(root, QStringLiteral("E"))); }, "Root(A,A2,B(C),D,E)"},
        {"Add node", [&] { await(cubit.addChild(root, QStringLiteral("F"), true)); }, "Root(F,A,A2,B(C),D,E)"},
        {"Edit node", [&] { await(cubit.editText(idOf(QStringLiteral("F")), QStringLiteral(" F2 "))); }, "Root(F2,A,A2,B(C),D,E)"},
        {"Delete node", [&] { await(cubit.deleteNode(idOf(QStringLiteral("F2")))); }, "Root(A,A2,B(C),D,E)"},
        {"Move node", [&] { await(cubit.indent(idOf(QStringLiteral("A2")))); }, "Root(A(A2),B(C),D,E)"},
        {"Move node", [&] { await(cubit.outdent(idOf(QStringLiteral("A2")))); }, "Root(A,A2,B(C),D,E)"},
        {"Move node", [&] { await(cubit.moveUp(idOf(QStringLiteral("A2")))); }, "Root(A2,A,B(C),D,E)"},
        {"Move node", [&] { await(cubit.moveDown(idOf(QStringLiteral("A2")))); }, "Root(A,A2,B(C),D,E)"},
        // Moves that leave the tree as it was still save.
        {"Move node", [&] { await(cubit.moveUp(idOf(QStringLiteral("A")))); }, "Root(A,A2,B(C),D,E)"},
        {"Move node", [&] { await(cubit.indent(idOf(QStringLiteral("A")))); }, "Root(A,A2,B(C),D,E)"},
        {"Move node", [&] { await(cubit.outdent(idOf(QStringLiteral("A")))); }, "Root(A,A2,B(C),D,E)"},
        {"Group nodes", [&] { await(cubit.wrap(idOf(QStringLiteral("D")), QStringLiteral("G"))); }, "Root(A,A2,B(C),G(D),E)"},
        {"Move node", [&] { EXPECT_TRUE(await(cubit.moveTo(idOf(QStringLiteral("A")), idOf(QStringLiteral("B"))))); }, "Root(A2,B(C,A),G(D),E)"},
        {"Move node", [&] { EXPECT_TRUE(await(cubit.moveTo(idOf(QStringLiteral("A2")), root))); }, "Root(B(C,A),G(D),E,A2)"},
        {"Move node", [&] { EXPECT_TRUE(await(cubit.moveNextTo(idOf(QStringLiteral("E")), idOf(QStringLiteral("C")), false))); }, "Root(B(E,C,A),G(D),A2)"},
        {"Undo move", [&] { await(cubit.undoMove()); }, "Root(B(C,A),G(D),E,A2)"},
        {"Link node", [&] { await(cubit.link(root, MindMapLink{QStringLiteral("binder"), QStringLiteral("b1")})); }, "Root(B(C,A),G(D),E,A2)"},
        {"Pin note", [&] { await(cubit.pinNote(root, format::PlanNoteRef{QStringLiteral("n1"), QStringLiteral("Weather"), {}, false})); }, "Root(B(C,A),G(D),E,A2,Weather)"},
        {"Clear mind map", [&] { await(cubit.deleteNode(root)); }, "(no file)"},
        {"Start mind map", [&] { await(cubit.start(QStringLiteral("New"))); }, "New"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.tree);
        // Counting before each step asks for exactly one snapshot per edit, so an edit that saved
        // twice would fail as well.
        const int before = snapshotCount();
        s.run();
        EXPECT_EQ(snapshotCount(), before + 1);
        EXPECT_EQ(newestSnapshotNote(), QString::fromUtf8(s.label));
        EXPECT_EQ(stored(), QString::fromUtf8(s.tree));
        EXPECT_EQ(published(), QString::fromUtf8(s.tree));
    }
    // After all these saves no temporary file may be left beside the map.
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("plan/mindmap.json.tmp"))));
}

// An idea moved into its own subtree would be cut off from the root, and the root itself has no
// parent to leave and no siblings to stand among. Such moves are refused through the return value
// and do not throw.
TEST_F(MindMapCubitTest, RefusedMovesReturnFalseAndTakeNoSnapshot)
{
    seed();
    const QString root = cubit.state().root->id, a = idOf(QStringLiteral("A")), b = idOf(QStringLiteral("B")),
                  c = idOf(QStringLiteral("C")), unknown = QStringLiteral("00000000");
    struct Case
    {
        const char *name;
        // Holds a function and not a task, so that no move starts while the table is being built
        // and each runs inside its own trace.
        std::function<QCoro::Task<bool>()> move;
    };
    const std::vector<Case> cases = {
        {"moveTo the root", [&] { return cubit.moveTo(root, a); }},
        {"moveTo itself", [&] { return cubit.moveTo(b, b); }},
        {"moveTo inside its subtree", [&] { return cubit.moveTo(b, c); }},
        {"moveTo an unknown parent", [&] { return cubit.moveTo(a, unknown); }},
        {"moveTo an unknown idea", [&] { return cubit.moveTo(unknown, a); }},
        {"moveNextTo itself", [&] { return cubit.moveNextTo(a, a, true); }},
        {"moveNextTo the root", [&] { return cubit.moveNextTo(a, root, false); }},
        {"moveNextTo moving the root", [&] { return cubit.moveNextTo(root, a, false); }},
        {"moveNextTo inside its subtree", [&] { return cubit.moveNextTo(b, c, true); }},
        {"moveNextTo an unknown anchor", [&] { return cubit.moveNextTo(a, unknown, true); }},
        {"moveNextTo an unknown idea", [&] { return cubit.moveNextTo(unknown, a, true); }},
    };
    const int before = snapshotCount();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(await(k.move()));
    }
    // One check after the loop is enough, because a snapshot from any of the refused moves would
    // still show in the count.
    EXPECT_EQ(snapshotCount(), before);
    // Blank texts change nothing either.
    await(cubit.editText(a, QStringLiteral("   ")));
    // wrap reports that it made no group with nullopt, where editText simply returns.
    EXPECT_EQ(await(cubit.wrap(a, QStringLiteral("  "))), std::nullopt);
    EXPECT_EQ(snapshotCount(), before);
    EXPECT_EQ(stored(), QStringLiteral("Root(A,B(C),D)"));
}

TEST_F(MindMapCubitTest, ViewStateRevisionsAndExpanding)
{
    seed();
    const QString root = cubit.state().root->id, b = idOf(QStringLiteral("B")), d = idOf(QStringLiteral("D"));
    cubit.toggleCollapsed(b);
    auto rows = cubit.state().visibleRows();
    // Root, A, B and D are left: C is hidden below the collapsed B, while B keeps its own row.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[2].first.text, QStringLiteral("B"));
    EXPECT_EQ(rows[2].second, 1);

    // A deep-equal tree published again still raises the revision.
    const int revision = cubit.state().revision;
    await(cubit.editText(b, QStringLiteral("B")));
    EXPECT_GT(cubit.state().revision, revision);

    // Adding under a collapsed parent expands it in a second publication.
    std::vector<MindMapState> states;
    // The listener holds a reference to states, so states is declared first and outlives the
    // subscription.
    Subscription sub = cubit.listen([&](const MindMapState &s) { states.push_back(s); });
    const QString added = await(cubit.addChild(b, QStringLiteral("C2")));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].collapsed.contains(b));
    EXPECT_FALSE(states[1].collapsed.contains(b));
    EXPECT_EQ(states[1].selected, added);

    // moveTo expands a collapsed new parent; moveNextTo and pinNote never expand.
    cubit.toggleCollapsed(d);
    // B was expanded by the add above, so this toggle collapses it again. If the add had left it
    // collapsed, the toggle would open it and the check after moveNextTo would fail.
    cubit.toggleCollapsed(b);
    // Next to C means inside the collapsed B, so this is a case where expanding could have been
    // expected.
    EXPECT_TRUE(await(cubit.moveNextTo(idOf(QStringLiteral("A")), idOf(QStringLiteral("C")), true)));
    EXPECT_TRUE(cubit.state().collapsed.contains(b));
    await(cubit.pinNote(d, format::PlanNoteRef{QStringLiteral("n1"), QStringLiteral("Pinned"), {}, false}));
    EXPECT_TRUE(cubit.state().collapsed.contains(d));
    EXPECT_TRUE(await(cubit.moveTo(idOf(QStringLiteral("C2")), d)));
    EXPECT_FALSE(cubit.state().collapsed.contains(d));
    EXPECT_EQ(cubit.state().selected, idOf(QStringLiteral("C2")));

    // A link equal to one the idea has moves to the end.
    const MindMapLink one{QStringLiteral("note"), QStringLiteral("n1")}, two{QStringLiteral("binder"), QStringLiteral("x")};
    await(cubit.link(root, one));
    await(cubit.link(root, two));
    await(cubit.link(root, one));
    // The first two links give n1, x. Linking n1 again takes it from the front and appends it, so
    // the list is x, n1 and not three entries long.
    EXPECT_EQ(jq(QStringLiteral("[.links[] | .target]"), mapFile), QStringLiteral("[\"x\",\"n1\"]"));

    // A second undoMove does nothing.
    await(cubit.undoMove());
    // Counted after the first undo, so that whatever the first one saves is not held against the
    // second.
    const int taken = snapshotCount();
    await(cubit.undoMove());
    EXPECT_EQ(snapshotCount(), taken);

    cubit.select(root);
    EXPECT_EQ(cubit.state().selected, root);
    // A successful load starts the view state afresh. The selection just made and the revision
    // raised by the edits above give it something to reset.
    await(cubit.load());
    EXPECT_TRUE(cubit.state().collapsed.isEmpty());
    EXPECT_EQ(cubit.state().selected, std::nullopt);
    EXPECT_EQ(cubit.state().revision, 0);
}

// Two kinds of bad file are told apart. JSON that parses but holds a value of the wrong kind makes
// load() throw and leaves the state untouched. Bytes that cannot be parsed do not throw: the state
// then has an error message and no tree.
TEST_F(MindMapCubitTest, LoadingBadFiles)
{
    // A project without a map file is a normal case, with neither a tree nor an error.
    await(cubit.load());
    EXPECT_FALSE(cubit.state().loading);
    EXPECT_EQ(cubit.state().root, std::nullopt);
    EXPECT_EQ(cubit.state().error, std::nullopt);

    seed();
    // A copy of the whole state, so the comparison after the failed load covers the selection,
    // collapsed ideas and revision as well as the tree.
    const MindMapState good = cubit.state();
    // A number where an id belongs fails the load and keeps the state.
    const QByteArray wrongKind = "{\"id\": 5, \"text\": \"x\", \"children\": [], \"links\": []}";
    writeRaw(mapFile, wrongKind);
    EXPECT_THROW(await(cubit.load()), ParseError);
    EXPECT_EQ(cubit.state(), good);

    // Each idea nests two levels (its object and its children list).
    const auto nested = [](int ideas) {
        // The opening parts differ by id and are joined in order, while the closing parts are all
        // alike and can be gathered separately. Two ideas give n0 with n1 in its children list,
        // closed by the same two characters twice.
        QByteArray head, end;
        for (int i = 0; i < ideas; ++i) {
            head += "{\"id\":\"n" + QByteArray::number(i) + "\",\"text\":\"t\",\"links\":[],\"children\":[";
            end += "]}";
        }
        return head + end;
    };
    // The first is cut off inside a string, the second holds a byte that can never occur in UTF-8,
    // and the third nests 200 ideas, which makes 400 levels and is more than the parser takes.
    const QByteArray cases[] = {"{\"id\": \"", "{\"id\": \"\xff\", \"text\": \"\"}", nested(200)};
    for (const QByteArray &bytes : cases) {
        writeRaw(mapFile, bytes);
        await(cubit.load());
        EXPECT_EQ(cubit.state().error, QStringLiteral("Mind map file unreadable"));
        EXPECT_EQ(cubit.state().root, std::nullopt);
        // Loading must leave an unreadable file byte for byte as it was, or its contents would be
        // lost to the user.
        EXPECT_EQ(readRaw(mapFile), bytes);
    }

    // As deep as the parser allows: loads, lists and saves.
    writeRaw(mapFile, nested(json::defaultMaxDepth / 2));
    await(cubit.load());
    ASSERT_TRUE(cubit.state().root.has_value());
    // Nothing is collapsed after a load, so there is one row per idea and the count shows that the
    // whole chain was read.
    EXPECT_EQ(cubit.state().visibleRows().size(), json::defaultMaxDepth / 2);
    await(cubit.editText(QStringLiteral("n0"), QStringLiteral("top")));
    // Deeper than jq reads; Python's parser does.
    EXPECT_EQ(run(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import json, sys; print(json.load(open(sys.argv[1]))['text'])"),
                                             file(mapFile)}),
              QStringLiteral("top"));
    // The file is already at the depth limit, so a save that added even one level would make this
    // load fail.
    await(cubit.load());
    EXPECT_EQ(cubit.state().visibleRows().size(), json::defaultMaxDepth / 2);
}

// Edits started without awaiting each other run in call order, each on the
// tree the one before it saved.
TEST_F(MindMapCubitTest, OverlappingEditsLandInCallOrder)
{
    await(cubit.start(QStringLiteral("Root")));
    const QString root = cubit.state().root->id;
    const int before = snapshotCount();
    // The tasks are kept and awaited only once all three have been started, which is what makes
    // the edits overlap.
    auto one = cubit.addChild(root, QStringLiteral("one"));
    auto two = cubit.addChild(root, QStringLiteral("two"));
    auto three = cubit.addChild(root, QStringLiteral("three"));
    await(std::move(one));
    await(std::move(two));
    await(std::move(three));
    EXPECT_EQ(stored(), QStringLiteral("Root(one,two,three)"));
    EXPECT_EQ(snapshotCount(), before + 3);
    EXPECT_EQ(newestSnapshotNote(), QStringLiteral("Add node"));

    // A Tab pressed while two typed ideas are still saving keeps both.
    auto four = cubit.addChild(root, QStringLiteral("four"));
    auto five = cubit.addChild(root, QStringLiteral("five"));
    // The id is looked up now, in the tree published at this moment, but the indent must work on
    // the tree that four and five have been saved to. Working on the present tree would write it
    // back without them. The idea three ends up under two, the sibling before it.
    auto tab = cubit.indent(idOf(QStringLiteral("three")));
    await(std::move(four));
    await(std::move(five));
    await(std::move(tab));
    EXPECT_EQ(stored(), QStringLiteral("Root(one,two(three),four,five)"));
    EXPECT_EQ(published(), stored());
}

TEST_F(MindMapCubitTest, AFailedSaveFailsItsCallerAndTheNextEditStillLands)
{
    await(cubit.start(QStringLiteral("Root")));
    const QString root = cubit.state().root->id;
    const MindMapState before = cubit.state();
    *failMindMapWrites = 1;
    // Just one write is set to fail, so it hits this edit and spares the one queued behind it.
    auto failing = cubit.addChild(root, QStringLiteral("lost"));
    auto next = cubit.addChild(root, QStringLiteral("kept"));
    // The error reaches only the task whose write failed. The next edit still gets its turn and
    // builds on the tree without the lost idea, which is why the file reads Root(kept).
    EXPECT_THROW(await(std::move(failing)), format::StorageError);
    await(std::move(next));
    EXPECT_EQ(stored(), QStringLiteral("Root(kept)"));
    EXPECT_EQ(published(), QStringLiteral("Root(kept)"));
    EXPECT_GT(cubit.state().revision, before.revision);
}

TEST_F(MindMapCubitTest, AnEditQueuedBeforeAProjectSwitchSavesNothing)
{
    const data::ProjectSummary second = openNew(QStringLiteral("Second"));
    await(cubit.start(QStringLiteral("Second map")));
    const QByteArray secondMap = readRaw(mapFile);
    // Back to the fixture's own project. The bytes kept from the second one show later whether
    // anything was written to its map.
    await(session.open(summary));
    await(cubit.start(QStringLiteral("First")));
    const QString root = cubit.state().root->id;

    // While the first edit publishes (its turn still held) a second one is
    // queued and the project closes; the other project opens before its turn.
    std::optional<QCoro::Task<QString>> queued;
    // The guard lets only the first publication queue an edit; otherwise each further one would
    // queue another.
    Subscription sub = cubit.listen([&](const MindMapState &) {
        if (queued)
            return;
        // The order matters: the edit has to be queued while the first project is still open, and
        // only then may the session close.
        queued = cubit.addChild(root, QStringLiteral("late"));
        session.close();
    });
    await(cubit.addChild(root, QStringLiteral("early")));
    sub.cancel();
    await(session.open(second));
    ASSERT_TRUE(queued.has_value());
    // A try block instead of EXPECT_THROW, because the message is compared too.
    try {
        await(std::move(*queued));
        ADD_FAILURE() << "the queued edit saved";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("That change to the mind map was not saved because another project was opened first."));
    }
    // The late idea must reach neither project: the second map keeps its bytes, and the first
    // holds only the early idea, which was kept even though the session closed while it was being
    // published.
    EXPECT_EQ(readRaw(mapFile), secondMap);
    await(session.open(summary));
    EXPECT_EQ(stored(), QStringLiteral("First(early)"));
}

// Undoing a move writes back an earlier tree, so it may only run while the map is still the one
// that move left. The three parts try it after a project switch, after a change made elsewhere and
// after a load that changed nothing.
TEST_F(MindMapCubitTest, UndoMoveNeverWritesATreeItDidNotPublish)
{
    seed();
    // After a project switch.
    EXPECT_TRUE(await(cubit.moveTo(idOf(QStringLiteral("A")), idOf(QStringLiteral("B")))));
    const data::ProjectSummary second = openNew(QStringLiteral("Second"));
    await(cubit.start(QStringLiteral("Second map")));
    const QByteArray secondMap = readRaw(mapFile);
    // The remembered tree belongs to the first project, and writing it here would replace the
    // second project's map.
    await(cubit.undoMove());
    EXPECT_EQ(readRaw(mapFile), secondMap);
    await(session.open(summary));
    await(cubit.undoMove());
    // Coming back to the first project does not revive the undo, so A stays under B.
    EXPECT_EQ(stored(), QStringLiteral("Root(B(C,A),D)"));

    // After the map changed outside the holder (an applied changeset, a
    // restore) and was loaded again.
    EXPECT_TRUE(await(cubit.moveTo(idOf(QStringLiteral("D")), idOf(QStringLiteral("B")))));
    // The new tree is written straight to the folder, past the cubit, which learns of the extra
    // idea only through the load that follows.
    MindMapNode changed = *cubit.state().root;
    changed = changed.addChild(changed.id, format::MindMapNode{QStringLiteral("ghost001"), QStringLiteral("Ghost"), {}, {}});
    folder().writeMindMap(changed);
    await(cubit.load());
    const QByteArray withGhost = readRaw(mapFile);
    const int taken = snapshotCount();
    // The tree from before D was moved has no Ghost in it, so an undo here would silently delete
    // that idea.
    await(cubit.undoMove());
    EXPECT_EQ(readRaw(mapFile), withGhost);
    EXPECT_EQ(snapshotCount(), taken);

    // A load of the same unchanged tree keeps it.
    EXPECT_TRUE(await(cubit.moveTo(idOf(QStringLiteral("Ghost")), idOf(QStringLiteral("A")))));
    await(cubit.load());
    await(cubit.undoMove());
    // The move made Root(B(C,A(Ghost),D)), and the undo puts Ghost back beside B. The load in
    // between resets the view state but not the remembered move.
    EXPECT_EQ(stored(), QStringLiteral("Root(B(C,A,D),Ghost)"));
}
