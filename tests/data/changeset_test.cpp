/*
 * Checks the changeset model on its own: the sentence that describes an item, its JSON form and
 * its equality. No project folder or database is involved. One helper builds items with an id and
 * a title, and each case adds the fields it needs. A context made from a structure and the project
 * settings supplies current titles, status names and the word for a document. The JSON is compared
 * as text, so a change of key order fails as well as a change of content.
 */
#include "data/changeset.h"

#include "format/projectmeta.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using format::BinderNode;
using R = format::Run;

namespace {

// The items share one id, which works because nothing here looks them up by id. Fields not set
// afterwards keep the type's defaults, and several cases depend on those.
template<typename T>
std::shared_ptr<T> item(const QString &title)
{
    auto i = std::make_shared<T>();
    i->id = u"x"_qs;
    i->title = title;
    return i;
}

// Scene 1 to Scene 3 under the ids s1 to s3 are what the context can find. The items that use them
// carry other titles, so the result shows which of the two was taken.
format::Structure threeScenes()
{
    BinderNode draft;
    draft.id = u"draft"_qs;
    draft.kind = format::NodeKind::DraftRoot;
    for (int n = 1; n <= 3; ++n) {
        BinderNode scene;
        scene.id = u"s"_qs + QString::number(n);
        scene.kind = format::NodeKind::Text;
        scene.title = u"Scene "_qs + QString::number(n);
        draft.children.append(scene);
    }
    return format::Structure::withMatter({draft});
}

TEST(Changeset, DescribesEveryKind)
{
    format::ProjectMeta novel;
    // The status id and its name differ, so the output tells them apart: with a context done
    // becomes done at last, without one the id itself is printed.
    novel.statuses = {{u"done"_qs, u"done at last"_qs}};
    const DescribeContext ctx = DescribeContext::of(threeScenes(), novel);
    // Same statuses, another project type. This is what turns 3 scenes into 3 sections.
    format::ProjectMeta essay = novel;
    essay.type = format::ProjectType::Nonfiction;
    const DescribeContext essayCtx = DescribeContext::of(threeScenes(), essay);

    auto insertOne = item<InsertParagraphsItem>(u"Scene 1"_qs);
    insertOne->paragraphs = {u"a"_qs};
    auto insertTwo = item<InsertParagraphsItem>(u"Scene 1"_qs);
    insertTwo->paragraphs = {u"a"_qs, u"b"_qs};
    auto del = item<CodexEntryItem>(u"Ada"_qs);
    del->op = CodexEntryOp::Delete;
    auto delPlace = item<CodexEntryItem>(u"Mill"_qs);
    delPlace->op = CodexEntryOp::Delete;
    delPlace->entryKind = u"place"_qs;
    auto sameName = item<CodexEntryItem>(u"Ada"_qs);
    sameName->op = CodexEntryOp::Update;
    sameName->name = u"Ada"_qs;
    sameName->text = u"t"_qs;
    auto renamed = item<CodexEntryItem>(u"Ada"_qs);
    renamed->op = CodexEntryOp::Update;
    renamed->name = u"Ada King"_qs;
    renamed->text = u"t"_qs;
    // Neither a name nor a text is set, so the list of changes after the colon is empty.
    auto bare = item<CodexEntryItem>(u"Ada"_qs);
    bare->op = CodexEntryOp::Update;
    // op is left alone because creating is the default. The description quotes the new name, Bea,
    // and not the title.
    auto created = item<CodexEntryItem>(u"Ada"_qs);
    created->entryKind = u"character"_qs;
    created->name = u"Bea"_qs;
    auto one = item<LabelStatusItem>(u"Old title"_qs);
    one->docIds = {u"s2"_qs};
    one->status = u"done"_qs;
    // Both lookups fail: there is no node gone and no status draft2. The item's own title and the
    // raw status are used instead.
    auto missingNode = item<LabelStatusItem>(u"Old title"_qs);
    missingNode->docIds = {u"gone"_qs};
    missingNode->status = u"draft2"_qs;
    auto three = item<LabelStatusItem>(u""_qs);
    three->docIds = {u"s1"_qs, u"s2"_qs, u"s3"_qs};
    three->status = u"done"_qs;

    struct Case { const char *name; QString got; QString want; };
    // An update mentions a rename when the name differs from the title, and several changes are
    // joined by a semicolon. An entry without a kind is simply called entry. A status item with
    // one document gives its title, one with more gives their number.
    const Case cases[] = {
        {"text edit", item<TextEditItem>(u"Scene 1"_qs)->describe(), u"Edit \u201CScene 1\u201D"_qs},
        {"one paragraph", insertOne->describe(), u"Add 1 paragraph to \u201CScene 1\u201D"_qs},
        {"two paragraphs", insertTwo->describe(), u"Add 2 paragraphs to \u201CScene 1\u201D"_qs},
        {"codex rewrite", item<CodexUpdateItem>(u"Ada"_qs)->describe(), u"Rewrite the description of \u201CAda\u201D"_qs},
        {"delete without kind", del->describe(), u"Delete the entry \u201CAda\u201D"_qs},
        {"delete with kind", delPlace->describe(), u"Delete the place \u201CMill\u201D"_qs},
        {"update same name", sameName->describe(), u"\u201CAda\u201D: a new description"_qs},
        {"update renamed", renamed->describe(), u"\u201CAda\u201D: rename to \u201CAda King\u201D; a new description"_qs},
        {"update with nothing", bare->describe(), u"\u201CAda\u201D: "_qs},
        {"create", created->describe(), u"New character \u201CBea\u201D"_qs},
        {"status on one", one->describe(ctx), u"Status \u2192 done at last on \u201CScene 2\u201D"_qs},
        {"unknown status and node", missingNode->describe(ctx), u"Status \u2192 draft2 on \u201COld title\u201D"_qs},
        {"status on three scenes", three->describe(ctx), u"Status \u2192 done at last on 3 scenes"_qs},
        {"status on three sections", three->describe(essayCtx), u"Status \u2192 done at last on 3 sections"_qs},
        {"no context", three->describe(), u"Status \u2192 done on 3 documents"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// Unset values take two forms. False flags and the unset parts of a codex entry are left out,
// while after, label and status are written as null.
TEST(Changeset, JsonKeepsItsKeyOrderAndOmitsUnsetKeys)
{
    auto edit = item<TextEditItem>(u"Scene 1"_qs);
    edit->reason = u"1 match"_qs;
    edit->ai = true;
    edit->docId = u"s1"_qs;
    edit->path = u"text/s1.md"_qs;
    edit->para = u"a1a1a1"_qs;
    edit->expected = u"old"_qs;
    // The second argument of a run becomes the key i and the third the key b; a plain run carries
    // just its text.
    edit->newRuns = {R(u"n"_qs), R(u"i"_qs, true), R(u"b"_qs, false, true)};
    auto insert = item<InsertParagraphsItem>(u"T"_qs);
    insert->paragraphs = {u"p"_qs};
    auto entry = item<CodexEntryItem>(u"Ada"_qs);
    entry->location = ChangeLocation::Codex;
    entry->op = CodexEntryOp::Update;
    entry->entryId = u"c1"_qs;
    entry->name = u"Bea"_qs;
    auto status = item<LabelStatusItem>(u"T"_qs);
    status->docIds = {u"s1"_qs};
    Changeset cs{u"cs"_qs, ChangesetSource::Ai, u"r"_qs, u"s"_qs, {edit, insert, entry, status}, true, false};
    EXPECT_EQ(json::writeCompact(cs.toJson()),
              QString::fromUtf8(R"({"id":"cs","source":"ai","request":"r","scope":"s","items":[)"
                                R"({"kind":"textEdit","id":"x","location":"manuscript","title":"Scene 1","reason":"1 match","ai":true,"docId":"s1","path":"text/s1.md","para":"a1a1a1","expected":"old","new":[{"t":"n"},{"t":"i","i":true},{"t":"b","b":true}]},)"
                                R"({"kind":"insertParagraphs","id":"x","location":"manuscript","title":"T","reason":"","docId":"","path":"","after":null,"paragraphs":["p"]},)"
                                R"({"kind":"codexEntry","id":"x","location":"codex","title":"Ada","reason":"","op":"update","entryId":"c1","name":"Bea"},)"
                                R"({"kind":"labelStatus","id":"x","location":"manuscript","title":"T","reason":"","docIds":["s1"],"label":null,"status":null}],)"
                                R"("incomplete":true})"));

    // newText joins the runs and drops their formatting, n + i + b. textForm puts the type name in
    // front, unlike the source value in the JSON.
    EXPECT_EQ(edit->newText(), u"nib"_qs);
    EXPECT_EQ(textForm(ChangesetSource::FindReplace), u"ChangesetSource.findReplace"_qs);
    EXPECT_EQ(label(ChangeLocation::Codex), u"Characters and places"_qs);
}

TEST(Changeset, ComparesItemsByValue)
{
    // Two separate objects with equal fields, so a comparison of pointers would already fail the
    // first check.
    auto a = item<TextEditItem>(u"T"_qs);
    auto b = item<TextEditItem>(u"T"_qs);
    const Changeset one{u"c"_qs, ChangesetSource::Ai, {}, {}, {a}, false, false};
    Changeset two{u"c"_qs, ChangesetSource::Ai, {}, {}, {b}, false, false};
    EXPECT_EQ(one, two);
    // two holds a pointer to b and not a copy, so this changes two as well.
    b->newRuns = {R(u"x"_qs)};
    EXPECT_FALSE(one == two);
    // The id and title are the same again, so it is the item's type that makes the difference.
    two.items = {item<CodexUpdateItem>(u"T"_qs)};
    EXPECT_FALSE(one == two);
}

} // namespace
