/*
 * Exercises the binder tree and its JSON form. Structure behaves as a value: an edit returns a new
 * tree and leaves the one it was called on as it was, which lets a test try many edits on a single
 * sample. Nodes are addressed by id, so an edit naming a duplicated one is refused with a
 * StructureException. The helpers build small trees whose titles and file paths derive from the
 * ids, and reduce results to id lists for comparison. The reading tests pass bytes through the
 * JSON parser first and the tree reader second.
 */
#include "format/jsonfile.h"
#include "format/structure.h"

#include "common/errors.h"
#include "printers.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
namespace json = tolvi::json;

namespace {

// Builds a node whose title is the id in upper case, so titles follow from ids; fields not set
// here keep the defaults of BinderNode.
BinderNode node(const QString &id, NodeKind kind, QList<BinderNode> children = {},
                std::optional<QString> file = std::nullopt)
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = id.toUpper();
    n.file = file;
    n.children = std::move(children);
    return n;
}

BinderNode doc(const QString &id) { return node(id, NodeKind::Text, {}, u"text/"_s + id + u".md"_s); }

// front, draft { ch1 { s1, s2 }, ch2 { s3 } }, back, research { r1 }, trash
Structure sample()
{
    // ch1 is a folder with a text file of its own and ch2 is one without, a difference the
    // document and file queries depend on.
    return Structure({
        node(u"frontmatter"_s, NodeKind::FrontMatterRoot),
        node(u"draft"_s, NodeKind::DraftRoot,
             {node(u"ch1"_s, NodeKind::Folder, {doc(u"s1"_s), doc(u"s2"_s)}, u"text/ch1.md"_s),
              node(u"ch2"_s, NodeKind::Folder, {doc(u"s3"_s)})}),
        node(u"backmatter"_s, NodeKind::BackMatterRoot),
        node(u"research"_s, NodeKind::ResearchRoot, {doc(u"r1"_s)}),
        node(u"trash"_s, NodeKind::TrashRoot),
    });
}

// A parent with the children A, B, C, D under the draft.
Structure abcd()
{
    return Structure({node(u"draft"_s, NodeKind::DraftRoot,
                           {node(u"p"_s, NodeKind::Folder,
                                 {doc(u"a"_s), doc(u"b"_s), doc(u"c"_s), doc(u"d"_s)})}),
                      node(u"trash"_s, NodeKind::TrashRoot)});
}

// The id must exist, because the optional is used without a check. The node is kept in a local so
// that the loop does not walk the children of a temporary.
QStringList childIds(const Structure &s, const QString &id)
{
    QStringList out;
    const std::optional<BinderNode> n = s.find(id);
    for (const BinderNode &c : n->children)
        out.append(c.id);
    return out;
}

QStringList rootIds(const Structure &s)
{
    QStringList out;
    for (const BinderNode &r : s.roots())
        out.append(r.id);
    return out;
}

// Both steps get the file name, so an error in the JSON text and one in the tree shape each name
// structure.json.
Structure read(const QByteArray &bytes)
{
    return Structure::fromJson(parseJsonObjectFile(bytes, u"structure.json"_s), u"structure.json"_s);
}

} // namespace

TEST(Structure, WritesEveryStoredKeyAndReadsItBack)
{
    // Sets the optional fields and turns both flags away from their defaults, so a key lost in
    // writing or reading shows up in the comparison.
    BinderNode full = doc(u"a1b2c3d4"_s);
    full.title = u"Scene 1"_s;
    full.synopsis = u"She leaves."_s;
    full.label = u"red"_s;
    full.status = u"draft"_s;
    full.includeInExport = false;
    full.keepOutOfAi = true;
    full.role = u"sources"_s;
    full.trashedFrom = u"ch1"_s;
    full.keywords = {u"rain"_s, u"night"_s};
    full.templateId = u"tpl"_s;
    full.narratedBy = u"outside"_s;
    BinderNode bare = node(u"e5f6a7b8"_s, NodeKind::Folder);
    const Structure s({node(u"frontmatter"_s, NodeKind::FrontMatterRoot),
                       node(u"draft"_s, NodeKind::DraftRoot, {full, bare}),
                       node(u"backmatter"_s, NodeKind::BackMatterRoot)});

    const QByteArray expected = tolvi::test::readFixture(u"format/structure.json"_s);
    EXPECT_EQ(json::writeDeterministic(s.toJson()).toUtf8(), expected);
    EXPECT_EQ(read(expected), s);
    // Empty keywords and no children leave their keys out; flags are always written.
    const json::Object bareJson = bare.toJson();
    EXPECT_FALSE(bareJson.contains(u"keywords"));
    EXPECT_FALSE(bareJson.contains(u"children"));
    EXPECT_TRUE(bareJson.contains(u"flags"));
    EXPECT_EQ(full.toString(), u"BinderNode(a1b2c3d4, text, \"Scene 1\", 0 children)"_s);
}

TEST(Structure, ReadsDefaultsUnknownKindsAndAddsMatterRoots)
{
    // The input has no matter roots, a kind that is not known and a null title. Reading puts front
    // matter before the draft and back matter right after it, turns poem into a text node and null
    // into an empty title.
    const Structure s = read(R"({"roots": [
        {"id": "d", "kind": "draft", "children": [{"id": "x", "kind": "poem", "title": null}]},
        {"id": "r", "kind": "research"}, {"id": "t", "kind": "trash"}]})");
    EXPECT_EQ(rootIds(s), (QStringList{u"frontmatter"_s, u"d"_s, u"backmatter"_s, u"r"_s, u"t"_s}));
    EXPECT_EQ(s.frontMatter().title, u"Front matter"_s);
    EXPECT_EQ(s.backMatter().title, u"Back matter"_s);
    const BinderNode x = *s.find(u"x"_s);
    EXPECT_EQ(x.kind, NodeKind::Text);
    EXPECT_EQ(x.title, QString());
    EXPECT_TRUE(x.includeInExport);
    EXPECT_FALSE(x.keepOutOfAi);

    // The matter roots are placed around the draft; with no draft, none are added.
    const Structure noDraft = read(R"({"roots": [{"id": "r", "kind": "research"}]})");
    EXPECT_EQ(rootIds(noDraft), QStringList{u"r"_s});
}

TEST(Structure, RefusesBadFilesNamingTheFile)
{
    struct Case { const char *name; QByteArray json; const char *mentions; };
    // mentions is the part of the message that locates the fault. Inside the tree it is a path
    // such as roots[0].keywords[1], the second keyword of the first root; a wrong top level or
    // broken syntax gives a line instead, and the bad byte just the file name.
    const Case cases[] = {
        {"no roots", R"({"nodes": []})", "roots"},
        {"number as title", R"({"roots": [{"id": "d", "kind": "draft", "title": 3}]})", "roots[0].title"},
        {"keyword not text", R"({"roots": [{"id": "d", "kind": "draft", "keywords": ["a", 1]}]})",
         "roots[0].keywords[1]"},
        {"child not an object", R"({"roots": [{"id": "d", "kind": "draft", "children": [7]}]})",
         "roots[0].children[0]"},
        {"missing id", R"({"roots": [{"kind": "draft"}]})", "roots[0].id"},
        {"flag not bool", R"({"roots": [{"id": "d", "kind": "draft", "flags": {"keepOutOfAi": 1}}]})",
         "roots[0].flags.keepOutOfAi"},
        {"top level a list", "[\n  1\n]", "line 1"},
        {"not JSON", "{\n\"roots\": [,]}", "line 2"},
        {"not UTF-8", "{\"roots\": [{\"id\": \"\xff\"}]}", "structure.json"},
        {"nested beyond the cap", QByteArray(300, '[') + QByteArray(300, ']'), "line 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read(c.json);
            ADD_FAILURE() << "read succeeded";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.file(), u"structure.json"_s);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.mentions))) << e.what();
        }
    }
}

TEST(Structure, FailedEditsCarryTheirExactMessages)
{
    const Structure s = sample();
    using Edit = std::function<Structure()>;
    struct Case { const char *name; Edit edit; QString message; };
    // A missing id and a root give the same message from insertAfter, as neither has a parent to
    // insert under. move and trashNode tell the two apart.
    const Case cases[] = {
        {"update missing", [&] { return s.updateNode(u"zz"_s, [](const BinderNode &n) { return n; }); },
         u"No node zz"_s},
        {"insert under missing", [&] { return s.insert(doc(u"n"_s), u"zz"_s); }, u"No parent zz"_s},
        {"insert next to a root", [&] { return s.insertAfter(doc(u"n"_s), u"draft"_s); },
         u"Cannot insert next to a root"_s},
        {"insert next to missing", [&] { return s.insertAfter(doc(u"n"_s), u"zz"_s); },
         u"Cannot insert next to a root"_s},
        {"move missing", [&] { return s.move(u"zz"_s, u"draft"_s); }, u"No node zz"_s},
        {"move a root", [&] { return s.move(u"draft"_s, u"research"_s); }, u"Cannot move a root folder"_s},
        {"move into itself", [&] { return s.move(u"ch1"_s, u"ch1"_s); }, u"Cannot move a folder into itself"_s},
        {"move under own child", [&] { return s.move(u"ch1"_s, u"s1"_s); }, u"Cannot move a folder into itself"_s},
        {"move under own grandchild",
         [&] { return s.insert(doc(u"g"_s), u"s1"_s).move(u"ch1"_s, u"g"_s); },
         u"Cannot move a folder into itself"_s},
        {"move to missing parent", [&] { return s.move(u"s1"_s, u"zz"_s); }, u"No parent zz"_s},
        {"trash a root", [&] { return s.trashNode(u"research"_s); }, u"Cannot trash a root"_s},
        {"trash missing", [&] { return s.trashNode(u"zz"_s); }, u"No node zz"_s},
        {"restore a root", [&] { return s.restoreFromTrash(u"trash"_s); }, u"Cannot move a root folder"_s},
        {"move a root up", [&] { return s.moveUp(u"draft"_s); }, u"Cannot move a root folder"_s},
    };
    const Structure before = s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.edit();
            ADD_FAILURE() << "edit succeeded";
        } catch (const StructureException &e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.toString(), u"StructureException: "_s + c.message);
        }
    }
    EXPECT_EQ(s, before);
}

TEST(Structure, MovesCountIndicesBeforeTheNodeIsTakenOut)
{
    const Structure s = abcd();
    struct Case { const char *name; QString id; std::optional<int> index; QStringList order; };
    // index is a position among the siblings as they stand before the move. Moving a (0) to 3
    // means in front of d: with a taken out the list is b, c, d, the target drops to 2, and the
    // result is b, c, a, d. Moving backward needs no such shift, so d to 1 gives a, d, b, c.
    // Values out of range are clamped, and no index means the end.
    const Case cases[] = {
        {"forward", u"a"_s, 3, {u"b"_s, u"c"_s, u"a"_s, u"d"_s}},
        {"backward", u"d"_s, 1, {u"a"_s, u"d"_s, u"b"_s, u"c"_s}},
        {"past the end", u"b"_s, 99, {u"a"_s, u"c"_s, u"d"_s, u"b"_s}},
        {"negative", u"c"_s, -5, {u"c"_s, u"a"_s, u"b"_s, u"d"_s}},
        {"no index", u"a"_s, std::nullopt, {u"b"_s, u"c"_s, u"d"_s, u"a"_s}},
        {"own place", u"b"_s, 1, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(childIds(s.move(c.id, u"p"_s, c.index), u"p"_s), c.order);
    }
    EXPECT_EQ(childIds(s, u"p"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));

    // Into another parent the index is taken as it stands.
    const Structure moved = s.move(u"b"_s, u"draft"_s, 0);
    EXPECT_EQ(childIds(moved, u"draft"_s), (QStringList{u"b"_s, u"p"_s}));
    // b has left p, which now holds a, c, d, so index 2 on the way back means in front of d.
    EXPECT_EQ(childIds(moved.move(u"b"_s, u"p"_s, 2), u"p"_s), (QStringList{u"a"_s, u"c"_s, u"b"_s, u"d"_s}));
}

TEST(Structure, OutlineStepsMoveAmongSiblings)
{
    const Structure s = abcd();
    EXPECT_EQ(childIds(s.moveDown(u"b"_s), u"p"_s), (QStringList{u"a"_s, u"c"_s, u"b"_s, u"d"_s}));
    EXPECT_EQ(childIds(s.moveUp(u"c"_s), u"p"_s), (QStringList{u"a"_s, u"c"_s, u"b"_s, u"d"_s}));
    EXPECT_EQ(s.moveDown(u"d"_s), s);
    EXPECT_EQ(s.moveUp(u"a"_s), s);

    // indent hangs a node under the sibling before it; a has none and stays.
    EXPECT_EQ(s.indent(u"a"_s), s);
    const Structure indented = s.indent(u"b"_s);
    EXPECT_EQ(childIds(indented, u"p"_s), (QStringList{u"a"_s, u"c"_s, u"d"_s}));
    EXPECT_EQ(childIds(indented, u"a"_s), QStringList{u"b"_s});

    // A chapter directly under the draft stays; a scene inside goes right after its chapter.
    EXPECT_EQ(indented.outdent(u"p"_s), indented);
    const Structure out = indented.outdent(u"b"_s);
    EXPECT_EQ(childIds(out, u"p"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
    const Structure scene = s.insert(doc(u"x"_s), u"a"_s).outdent(u"x"_s);
    EXPECT_EQ(childIds(scene, u"p"_s), (QStringList{u"a"_s, u"x"_s, u"b"_s, u"c"_s, u"d"_s}));

    // An id that is not there raises std::out_of_range in these two calls, where move and insert
    // throw StructureException.
    EXPECT_THROW(s.indent(u"zz"_s), std::out_of_range);
    EXPECT_THROW(s.indexOf(u"zz"_s), std::out_of_range);
}

TEST(Structure, InsertsAtClampedPositions)
{
    const Structure s = abcd();
    EXPECT_EQ(childIds(s.insert(doc(u"n"_s), u"p"_s, -1), u"p"_s).first(), u"n"_s);
    EXPECT_EQ(childIds(s.insert(doc(u"n"_s), u"p"_s, 40), u"p"_s).last(), u"n"_s);
    EXPECT_EQ(childIds(s.insertAfter(doc(u"n"_s), u"b"_s), u"p"_s),
              (QStringList{u"a"_s, u"b"_s, u"n"_s, u"c"_s, u"d"_s}));
}

TEST(Structure, TrashRemembersWhereANodeCameFrom)
{
    const Structure s = sample();
    // The parent's id is stored in the node itself, so a restore can find the way back, and it is
    // cleared once it has been used.
    const Structure one = s.trashNode(u"s2"_s);
    EXPECT_EQ(childIds(one, u"trash"_s), QStringList{u"s2"_s});
    EXPECT_EQ(one.find(u"s2"_s)->trashedFrom, u"ch1"_s);
    EXPECT_TRUE(one.isInTrash(u"s2"_s));

    const Structure back = one.restoreFromTrash(u"s2"_s);
    EXPECT_EQ(childIds(back, u"ch1"_s), (QStringList{u"s1"_s, u"s2"_s}));
    EXPECT_EQ(back.find(u"s2"_s)->trashedFrom, std::nullopt);

    // With its chapter in the trash too, the scene goes to the end of the draft.
    const Structure both = one.trashNode(u"ch1"_s);
    EXPECT_EQ(both.find(u"ch1"_s)->trashedFrom, u"draft"_s);
    const Structure restored = both.restoreFromTrash(u"s2"_s);
    EXPECT_EQ(childIds(restored, u"draft"_s), (QStringList{u"ch2"_s, u"s2"_s}));
    EXPECT_EQ(restored.find(u"s2"_s)->trashedFrom, std::nullopt);

    // Trashed from inside the trash, a node is restored to the draft, not back into the trash.
    const Structure again = both.trashNode(u"s2"_s);
    // Trashing it again overwrites ch1 with the id of the trash itself, which cannot serve as the
    // place to return to.
    EXPECT_EQ(again.find(u"s2"_s)->trashedFrom, u"trash"_s);
    EXPECT_EQ(childIds(again.restoreFromTrash(u"s2"_s), u"draft"_s), (QStringList{u"ch2"_s, u"s2"_s}));

    // emptied is a separate tree; both still holds the trashed nodes. s1 goes too, being inside
    // ch1.
    const Structure emptied = both.emptyTrash();
    EXPECT_TRUE(emptied.trash().children.isEmpty());
    EXPECT_EQ(emptied.find(u"s1"_s), std::nullopt);
    // Depth first in order of trashing: s2 went in before ch1, and ch1's own file comes before
    // that of its child.
    EXPECT_EQ(both.filesUnder(u"trash"_s), (QStringList{u"text/s2.md"_s, u"text/ch1.md"_s, u"text/s1.md"_s}));
}

TEST(Structure, AnswersQueriesInBinderOrder)
{
    const Structure s = sample();
    QStringList docs;
    for (const BinderNode &n : s.documentsUnder(u"draft"_s))
        docs.append(n.id);
    // ch1 counts as a document because it has a file; ch2 has none and is left out, though its
    // child s3 is listed.
    EXPECT_EQ(docs, (QStringList{u"ch1"_s, u"s1"_s, u"s2"_s, u"s3"_s}));
    // The starting node counts itself, and an id that is not there gives an empty list.
    EXPECT_EQ(s.documentsUnder(u"s3"_s).size(), 1);
    EXPECT_TRUE(s.documentsUnder(u"zz"_s).isEmpty());
    EXPECT_EQ(s.filesUnder(u"ch1"_s), (QStringList{u"text/ch1.md"_s, u"text/s1.md"_s, u"text/s2.md"_s}));

    EXPECT_EQ(s.ancestorsOf(u"s2"_s), (QStringList{u"ch1"_s, u"draft"_s}));
    EXPECT_TRUE(s.ancestorsOf(u"draft"_s).isEmpty());
    EXPECT_EQ(s.parentOf(u"s3"_s), u"ch2"_s);
    EXPECT_EQ(s.parentOf(u"draft"_s), std::nullopt);
    EXPECT_EQ(s.indexOf(u"s2"_s), 1);
    EXPECT_TRUE(s.isInDraft(u"s1"_s));
    EXPECT_FALSE(s.isInDraft(u"draft"_s));
    EXPECT_FALSE(s.isInMatter(u"s1"_s));
    EXPECT_TRUE(s.insert(doc(u"m"_s), u"backmatter"_s).isInMatter(u"m"_s));

    const QList<FlatNode> all = s.flatten();
    // Eleven nodes, each parent directly before its children: frontmatter 0, draft 1, ch1 2, s1 3,
    // s2 4. Depth starts at 0 for roots, and index is the position among siblings, so s2 has 1.
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all[3].node.id, u"s1"_s);
    EXPECT_EQ(all[3].depth, 2);
    EXPECT_EQ(all[3].parentId, u"ch1"_s);
    EXPECT_EQ(all[4].index, 1);
    // Flattening from a node leaves that node out and starts depth again at 0 for its children.
    const QList<FlatNode> under = s.flatten(u"draft"_s);
    ASSERT_EQ(under.size(), 5);
    EXPECT_EQ(under[0].node.id, u"ch1"_s);
    EXPECT_EQ(under[0].depth, 0);
    EXPECT_EQ(under[0].parentId, u"draft"_s);
}

TEST(Structure, NarratorComesFromTheNearestAcceptedAncestor)
{
    // ch1 names mara and the draft above it names outside, giving s1 two ancestors to choose from.
    const Structure s = sample()
                            .updateNode(u"ch1"_s, [](const BinderNode &n) { return n.withNarratedBy(u"mara"_s); })
                            .updateNode(u"draft"_s, [](const BinderNode &n) { return n.withNarratedBy(u"outside"_s); });
    const auto any = [](const QString &) { return true; };
    // The predicate can turn a value down, and the search then goes on upward: with mara refused,
    // s1 gets the draft's value.
    const auto notMara = [](const QString &v) { return v != u"mara"; };
    EXPECT_EQ(s.narratedBy(u"s1"_s, any), u"mara"_s);
    EXPECT_EQ(s.narratedBy(u"s1"_s, notMara), u"outside"_s);
    EXPECT_EQ(sample().narratedBy(u"s1"_s, any), std::nullopt);
    // Clearing through the builder is not the same as leaving the value.
    EXPECT_EQ(s.updateNode(u"ch1"_s, [](const BinderNode &n) { return n.withNarratedBy(std::nullopt); })
                  .narratedBy(u"s1"_s, any),
              u"outside"_s);
}

TEST(Structure, EditsNamingADuplicatedIdFailInsteadOfDroppingCopies)
{
    // A hand-edited file with one id twice reads as it stands.
    const Structure s = read(R"({"roots": [{"id": "d", "kind": "draft", "children": [
        {"id": "x", "kind": "folder", "children": [{"id": "k1", "kind": "text"}]},
        {"id": "x", "kind": "folder", "children": [{"id": "k2", "kind": "text"}]},
        {"id": "y", "kind": "folder"}]}, {"id": "t", "kind": "trash"}]})");
    EXPECT_EQ(s.find(u"x"_s)->children.first().id, u"k1"_s);

    using Edit = std::function<Structure()>;
    // Each edit names x in one of its roles: node to move or change, target parent, or neighbour.
    // Acting on an id with two holders could lose k1 or k2, so the edit is refused.
    const Edit edits[] = {
        [&] { return s.move(u"x"_s, u"y"_s); },
        [&] { return s.move(u"y"_s, u"x"_s); },
        [&] { return s.trashNode(u"x"_s); },
        [&] { return s.updateNode(u"x"_s, [](const BinderNode &n) { return n.withTitle(u"T"_s); }); },
        [&] { return s.insert(doc(u"n"_s), u"x"_s); },
        [&] { return s.insertAfter(doc(u"n"_s), u"x"_s); },
        [&] { return s.moveDown(u"x"_s); },
        [&] { return s.indent(u"x"_s); },
    };
    for (size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        try {
            edits[i]();
            ADD_FAILURE() << "edit succeeded";
        } catch (const StructureException &e) {
            EXPECT_EQ(e.message(), u"Duplicate node x"_s);
        }
    }
    // Edits elsewhere in the tree still work.
    EXPECT_EQ(childIds(s.move(u"k1"_s, u"y"_s), u"y"_s), QStringList{u"k1"_s});
}
