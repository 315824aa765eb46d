/*
 * Checks how an assistant's changeset turns into ghost ideas on a mind map, and how the request
 * that asks for one is started. The helpers build changeset items, a request state and a small
 * tree, and the GhostIdeas tests pass these plain values through without opening a project. The id
 * 4f2a ties the pieces together: it is in the tag, it is the parent of the offered adds and it is
 * a node of the tree. The last test uses a real cubit with a fake request and looks at what the
 * fake recorded.
 */
#include "planfixture.h"

#include "fakeairequest.h"

#include "plan/ai/ghostideas.h"
#include "plan/mindmapcubit.h"

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using data::MindMapEditItem;
using plan::GhostIdeas;

namespace {

// Every add gets the same title, so the tests tell adds apart by id and text.
data::ChangesetItemPtr add(const QString &id, const QString &parent, const QString &text,
                           QList<data::MindMapIdea> children = {})
{
    auto item = std::make_shared<MindMapEditItem>();
    item->id = id;
    item->title = u"Mind map"_s;
    item->parentId = parent;
    item->text = text;
    item->children = std::move(children);
    return item;
}

data::ChangesetItemPtr textEdit(const QString &id)
{
    auto item = std::make_shared<data::TextEditItem>();
    item->id = id;
    item->title = u"Scene 1"_s;
    return item;
}

// The defaults describe a state that can give ghosts, so a case only has to change the one thing
// it is about. A nullopt tag stands for a request without an inline tag, and rejected holds the
// ids of items set aside.
ai::AiRequestState changesetState(QList<data::ChangesetItemPtr> items, std::optional<QString> tag = u"mindmap:4f2a"_s,
                                  QSet<QString> rejected = {})
{
    ai::AiRequestState s;
    s.phase = ai::AiPhase::Changeset;
    s.inlineTag = std::move(tag);
    data::Changeset c;
    c.id = u"ai-1"_s;
    c.request = u"flesh out"_s;
    c.items = std::move(items);
    s.changesets = {c};
    s.rejected = std::move(rejected);
    return s;
}

// Voyage(Storm at sea(The old mast)). The tagged idea already has a child, which lets a test check
// that ghosts are placed after it.
format::MindMapNode tree()
{
    format::MindMapNode storm;
    storm.id = u"4f2a"_s;
    storm.text = u"Storm at sea"_s;
    format::MindMapNode old;
    old.id = u"0001"_s;
    old.text = u"The old mast"_s;
    storm.children = {old};
    format::MindMapNode root;
    root.id = u"root"_s;
    root.text = u"Voyage"_s;
    root.children = {storm};
    return root;
}

} // namespace

// Each case breaks one condition of the working state used at the end. That last positive check
// matters: without it, an of() that always gave nothing would pass every case.
TEST(GhostIdeas, OnlyAChangesetForAMindMapTagWithOfferedAddsGivesGhosts)
{
    struct Case
    {
        const char *name;
        ai::AiRequestState state;
    };
    ai::AiRequestState running = changesetState({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)});
    running.phase = ai::AiPhase::Running;
    // No changeset at all, which is a different case from a changeset whose items are empty.
    ai::AiRequestState noChangeset = changesetState({});
    noChangeset.changesets.clear();
    const Case cases[] = {
        {"no tag", changesetState({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)}, std::nullopt)},
        {"another tag", changesetState({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)}, u"codex:4f2a"_s)},
        {"not the changeset phase", running},
        {"no changeset", noChangeset},
        {"no mind map adds", changesetState({textEdit(u"t1"_s)})},
        {"every add set aside", changesetState({add(u"i1"_s, u"4f2a"_s, u"A"_s), add(u"i2"_s, u"4f2a"_s, u"B"_s)},
                                               u"mindmap:4f2a"_s, {u"i1"_s, u"i2"_s})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(GhostIdeas::of(c.state).has_value());
    }
    const auto ghosts = GhostIdeas::of(changesetState({add(u"i1"_s, u"4f2a"_s, u"A leak"_s)}));
    ASSERT_TRUE(ghosts);
    EXPECT_EQ(ghosts->parentId(), u"4f2a"_s);
    EXPECT_EQ(plan::ghostTag(u"4f2a"_s), u"mindmap:4f2a"_s);
}

TEST(GhostIdeas, AcceptsOnlyWhatIsShown)
{
    // Adds under two ideas, a text edit, a set-aside add and a repeated id:
    // only the tagged idea's adds are drawn, counted and accepted.
    const auto ghosts = GhostIdeas::of(changesetState(
        {add(u"i1"_s, u"4f2a"_s, u"A leak"_s, {data::MindMapIdea{u"Pumps"_s, {}}}), add(u"i2"_s, u"0001"_s, u"Elsewhere"_s),
         textEdit(u"t1"_s), add(u"i3"_s, u"4f2a"_s, u"Set aside"_s), add(u"i4"_s, u"4f2a"_s, u"Lightning"_s),
         add(u"i1"_s, u"4f2a"_s, u"Repeated"_s)},
        u"mindmap:4f2a"_s, {u"i3"_s}));
    ASSERT_TRUE(ghosts);
    QStringList texts;
    for (const auto &item : ghosts->items())
        texts << item->text;
    // i2 has another parent, t1 is not an add and i3 is set aside, which leaves i1 and i4 in their
    // order. The second i1 is dropped too, so the first item with an id wins.
    EXPECT_EQ(texts, (QStringList{u"A leak"_s, u"Lightning"_s}));
    EXPECT_EQ(ghosts->acceptedIds(), (QSet<QString>{u"i1"_s, u"i4"_s}));
    EXPECT_EQ(ghosts->childrenOf(u"4f2a"_s).size(), 2);
    EXPECT_TRUE(ghosts->childrenOf(u"0001"_s).isEmpty());

    // One childless ghost node per add, after the idea's own children.
    const format::MindMapNode drawn = ghosts->withGhosts(tree());
    const format::MindMapNode storm = *drawn.find(u"4f2a"_s);
    ASSERT_EQ(storm.children.size(), 3);
    EXPECT_EQ(storm.children[0].id, u"0001"_s);
    EXPECT_EQ(storm.children[1].id, u"ghost:i1"_s);
    EXPECT_EQ(storm.children[1].text, u"A leak"_s);
    // The item i1 proposes a nested idea, Pumps, but the drawn node leaves it out.
    EXPECT_TRUE(storm.children[1].children.isEmpty());
    EXPECT_EQ(storm.children[2].id, u"ghost:i4"_s);
    // A drawn node leads back to its item through the ghost: prefix on its id, and the id of a
    // real idea gives null.
    EXPECT_EQ(ghosts->itemForNode(u"ghost:i4"_s)->text, u"Lightning"_s);
    EXPECT_EQ(ghosts->itemForNode(u"0001"_s), nullptr);

    // A tree without the idea (deleted meanwhile) comes back as it was.
    format::MindMapNode other = tree().remove(u"4f2a"_s);
    EXPECT_EQ(ghosts->withGhosts(other), other);
}

class FleshOutTest : public PlanProject
{
protected:
    plan::MindMapCubit mindMap{plan, session};
    doubles::FakeAiRequest request;
};

TEST_F(FleshOutTest, ExpandsACollapsedIdeaAndSendsTheBranchRequest)
{
    await(mindMap.load());
    await(mindMap.start(u"Voyage"_s));
    // The id is passed in so that the request's text and tag can be compared literally below.
    await(mindMap.addChild(mindMap.state().root->id, u"Storm at sea"_s, false, u"4f2a"_s));
    await(mindMap.addChild(u"4f2a"_s, u"The old mast"_s));
    mindMap.toggleCollapsed(u"4f2a"_s);
    ASSERT_TRUE(mindMap.state().collapsed.contains(u"4f2a"_s));

    plan::fleshOutBranch(mindMap, request, *mindMap.state().root->find(u"4f2a"_s));
    EXPECT_FALSE(mindMap.state().collapsed.contains(u"4f2a"_s));
    ASSERT_EQ(request.starts.size(), 1);
    const ai::AiStart &s = request.starts[0];
    EXPECT_EQ(s.text, u"flesh out the mind-map branch \u201CStorm at sea\u201D [4f2a] with a few child ideas"_s);
    EXPECT_EQ(s.scope, ai::ScopeKind::Book);
    EXPECT_EQ(s.inlineTag, u"mindmap:4f2a"_s);
    ASSERT_TRUE(s.command);
    EXPECT_EQ(s.command->id, u"fleshOutBranch"_s);
    EXPECT_EQ(s.command->title, u"Flesh out this branch"_s);
    EXPECT_TRUE(s.send);
    EXPECT_FALSE(s.projectWide);

    // An expanded idea stays expanded.
    plan::fleshOutBranch(mindMap, request, *mindMap.state().root->find(u"4f2a"_s));
    // A plain toggle in fleshOutBranch would collapse the idea on this second call.
    EXPECT_FALSE(mindMap.state().collapsed.contains(u"4f2a"_s));
}
