/*
 * Checks the mind map tree and the reference to a planning note, both as JSON and as values. The
 * tests start from the small tree of sample() and call edits that return a new tree instead of
 * changing the one they are called on. Results are compared through shape(), which shows ids and
 * nesting only, or with == where texts and links matter too. An edit that makes no sense, such as
 * moving a node below itself, is expected to give back the same tree and not to fail.
 */
#include "format/jsonfile.h"
#include "format/mindmapnode.h"
#include "format/plannoteref.h"

#include "common/errors.h"
#include "printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
namespace json = tolvi::json;

namespace {

// The text is the id in capitals, so a test can tell the two fields apart.
MindMapNode idea(const QString &id, QList<MindMapNode> children = {})
{
    return MindMapNode{id, id.toUpper(), std::move(children), {}};
}

// r { a { a1 { a11 } }, b, c }
MindMapNode sample()
{
    return idea(u"r"_s, {idea(u"a"_s, {idea(u"a1"_s, {idea(u"a11"_s)})}), idea(u"b"_s), idea(u"c"_s)});
}

// The tree as text, e.g. "r(a(a1(a11)),b,c)".
QString shape(const MindMapNode &n)
{
    // Children follow in their own order, so a change of order shows as well as a change of
    // parent. Texts and links are left out.
    QString out = n.id;
    if (!n.children.isEmpty()) {
        QStringList kids;
        for (const MindMapNode &c : n.children)
            kids.append(shape(c));
        out += u'(' + kids.join(u',') + u')';
    }
    return out;
}

} // namespace

TEST(MindMapNode, ReadsDefaultsAndWritesAllFourKeys)
{
    // Only the id is required on reading. Text, children and links default to empty, yet are still
    // written out.
    const MindMapNode r = MindMapNode::fromJson(json::parse(u"{\"id\": \"r\"}"));
    EXPECT_EQ(r, (MindMapNode{u"r"_s, {}, {}, {}}));
    EXPECT_EQ(json::writeCompact(r.toJson()), u"{\"id\":\"r\",\"text\":\"\",\"children\":[],\"links\":[]}"_s);

    MindMapNode linked = sample();
    // update() returns the changed tree, so the result has to be assigned back.
    linked = linked.update(u"b"_s, [](const MindMapNode &n) {
        // A link to an item that no longer exists is still a link.
        return n.withLinks({{u"binder"_s, u"gone1234"_s}, {u"note"_s, u"n1"_s}});
    });
    EXPECT_EQ(MindMapNode::fromJson(linked.toJson()), linked);
}

TEST(MindMapNode, RefusesValuesOfTheWrongShape)
{
    // The text in mentions is the path to the bad value, counted from "map" with list indexes from
    // 0.
    struct Case { const char *name; QString json; const char *mentions; };
    const Case cases[] = {
        {"no id", u"{\"text\": \"x\"}"_s, "map.id"},
        {"child not an object", u"{\"id\": \"r\", \"children\": [1]}"_s, "map.children[0]"},
        {"link without target", u"{\"id\": \"r\", \"links\": [{\"kind\": \"note\"}]}"_s, "map.links[0].target"},
        {"text a number", u"{\"id\": \"r\", \"text\": 2}"_s, "map.text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A plain try block is used because the file name and the message of the error are
        // checked, not just its type.
        try {
            MindMapNode::fromJson(json::parse(c.json), u"plan/mindmap.json"_s);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "read succeeded";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.file(), u"plan/mindmap.json"_s);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.mentions))) << e.what();
        }
    }
}

TEST(MindMapNode, OutlineEditsReshapeTheTreeOrLeaveItAlone)
{
    const MindMapNode m = sample();
    // The child "lost" shows that wrap() drops the children the wrapper came with: wrapping b
    // gives w(b).
    const MindMapNode w = idea(u"w"_s, {idea(u"lost"_s)});
    struct Case { const char *name; MindMapNode result; QString shape; };
    // Indenting makes a node the last child of the sibling before it, so a first child stays put.
    // Outdenting puts it right after its parent, so a child of the root stays put, as nothing may
    // stand beside the root. A move into the node's own subtree is refused, since it would cut
    // that part off from the tree. For a missing id or the root, addSibling() falls back to the
    // end of the root's children, while moveNextTo() leaves the tree alone. A child index of 9 is
    // clamped to the end.
    const Case cases[] = {
        {"indent b", m.indent(u"b"_s), u"r(a(a1(a11),b),c)"_s},
        {"indent first child", m.indent(u"a"_s), u"r(a(a1(a11)),b,c)"_s},
        {"indent root", m.indent(u"r"_s), u"r(a(a1(a11)),b,c)"_s},
        {"outdent back", m.indent(u"b"_s).outdent(u"b"_s), u"r(a(a1(a11)),b,c)"_s},
        {"outdent root child", m.outdent(u"a"_s), u"r(a(a1(a11)),b,c)"_s},
        {"outdent a1", m.outdent(u"a1"_s), u"r(a,a1(a11),b,c)"_s},
        {"up first", m.moveUp(u"a"_s), u"r(a(a1(a11)),b,c)"_s},
        {"down last", m.moveDown(u"c"_s), u"r(a(a1(a11)),b,c)"_s},
        {"down a", m.moveDown(u"a"_s), u"r(b,a(a1(a11)),c)"_s},
        {"up c", m.moveUp(u"c"_s), u"r(a(a1(a11)),c,b)"_s},
        {"wrap b", m.wrap(u"b"_s, w), u"r(a(a1(a11)),w(b),c)"_s},
        {"wrap root", m.wrap(u"r"_s, w), u"w(r(a(a1(a11)),b,c))"_s},
        {"wrap missing", m.wrap(u"zz"_s, w), u"r(a(a1(a11)),b,c)"_s},
        {"move into own grandchild", m.moveTo(u"a"_s, u"a11"_s), u"r(a(a1(a11)),b,c)"_s},
        {"move into itself", m.moveTo(u"a"_s, u"a"_s), u"r(a(a1(a11)),b,c)"_s},
        {"move root", m.moveTo(u"r"_s, u"b"_s), u"r(a(a1(a11)),b,c)"_s},
        {"move c under a", m.moveTo(u"c"_s, u"a"_s), u"r(a(a1(a11),c),b)"_s},
        {"move to missing", m.moveTo(u"c"_s, u"zz"_s), u"r(a(a1(a11)),b,c)"_s},
        {"c before a", m.moveNextTo(u"c"_s, u"a"_s, false), u"r(c,a(a1(a11)),b)"_s},
        {"c after a", m.moveNextTo(u"c"_s, u"a"_s, true), u"r(a(a1(a11)),c,b)"_s},
        {"next to root", m.moveNextTo(u"c"_s, u"r"_s, true), u"r(a(a1(a11)),b,c)"_s},
        {"root next to", m.moveNextTo(u"r"_s, u"c"_s, true), u"r(a(a1(a11)),b,c)"_s},
        {"next to own child", m.moveNextTo(u"a"_s, u"a1"_s, true), u"r(a(a1(a11)),b,c)"_s},
        {"a11 after b", m.moveNextTo(u"a11"_s, u"b"_s, true), u"r(a(a1),b,a11,c)"_s},
        {"sibling of b", m.addSibling(u"b"_s, idea(u"n"_s)), u"r(a(a1(a11)),b,n,c)"_s},
        {"sibling of missing", m.addSibling(u"zz"_s, idea(u"n"_s)), u"r(a(a1(a11)),b,c,n)"_s},
        {"sibling of root", m.addSibling(u"r"_s, idea(u"n"_s)), u"r(a(a1(a11)),b,c,n)"_s},
        {"child at 0", m.addChild(u"a"_s, idea(u"n"_s), 0), u"r(a(n,a1(a11)),b,c)"_s},
        {"child clamped", m.addChild(u"r"_s, idea(u"n"_s), 9), u"r(a(a1(a11)),b,c,n)"_s},
        {"child of missing", m.addChild(u"zz"_s, idea(u"n"_s)), u"r(a(a1(a11)),b,c)"_s},
        {"remove a", m.remove(u"a"_s), u"r(b,c)"_s},
        {"remove root", m.remove(u"r"_s), u"r(a(a1(a11)),b,c)"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(c.result), c.shape);
    }
    // shape() would miss a change in texts or links, so this compares the whole tree.
    EXPECT_EQ(m.remove(u"r"_s), m);
}

TEST(MindMapNode, AnswersQueries)
{
    const MindMapNode m = sample();
    // The argument is the depth given to the root. Parents come before their children, so the
    // order is r, a, a1, a11, b, c, and a11 at index 3 has depth 4.
    const auto flat = m.flatten(1);
    ASSERT_EQ(flat.size(), 6);
    EXPECT_EQ(flat[3].first.id, u"a11"_s);
    EXPECT_EQ(flat[3].second, 4);
    EXPECT_EQ(m.parentOf(u"a11"_s), u"a1"_s);
    // The root has no parent, which is told by an empty optional and not by an empty id.
    EXPECT_EQ(m.parentOf(u"r"_s), std::nullopt);
    EXPECT_EQ(m.find(u"b"_s)->text, u"B"_s);
    EXPECT_TRUE(m.isWithin(u"a11"_s, u"a"_s));
    // A node counts as within itself.
    EXPECT_TRUE(m.isWithin(u"a"_s, u"a"_s));
    EXPECT_FALSE(m.isWithin(u"b"_s, u"a"_s));
    // An unknown id is within nothing, not even the root.
    EXPECT_FALSE(m.isWithin(u"zz"_s, u"r"_s));
}

TEST(PlanNoteRef, WritesStyleReferenceOnlyWhenSet)
{
    // A false flag leaves its key out of the JSON altogether, and reading a missing key gives
    // false again.
    const PlanNoteRef plain{u"n1"_s, u"Ideas"_s, u"plan/notes/n1.md"_s, false};
    EXPECT_EQ(json::writeCompact(plain.toJson()), u"{\"id\":\"n1\",\"title\":\"Ideas\",\"file\":\"plan/notes/n1.md\"}"_s);
    EXPECT_TRUE(plain.withStyleReference(true).toJson().value(u"styleReference").toBool());
    EXPECT_EQ(PlanNoteRef::fromJson(plain.toJson()), plain);
    // An explicit null reads like a missing key.
    EXPECT_EQ(PlanNoteRef::fromJson(json::parse(u"{\"id\":\"n\",\"title\":\"t\",\"file\":\"f\",\"styleReference\":null}")),
              (PlanNoteRef{u"n"_s, u"t"_s, u"f"_s, false}));
    // The file key is required, unlike styleReference.
    EXPECT_THROW(PlanNoteRef::fromJson(json::parse(u"{\"id\":\"n\",\"title\":\"t\"}")), tolvi::ParseError);
}
