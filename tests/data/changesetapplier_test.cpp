/*
 * Applies changesets to a project on disk and checks the places this touches: text and codex
 * files, structure.json, the snapshot list, the changesets table and the session. Items come from
 * a search or are built by hand. They are staged first, so one bad item stops the run before a
 * file or snapshot is written, and a write that fails later is rolled back. The stored row keeps
 * the accepted items and a digest for each written file; undo goes ahead while the files still
 * match those digests. Many tests compare digests of the files before and after.
 */
#include "data/changesetapplier.h"

#include "changesetfixture.h"
#include "printers.h"

#include "data/projectsearch.h"
#include "format/markdowncodec.h"

using namespace tolvi;
using namespace tolvi::data;
using format::Paragraph;
using R = format::Run;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// Changesets from replace have the id cs1 and those from changesetOf cs2; the tests use these ids
// to find the stored row and to ask for an undo.
class ChangesetApplierTest : public test::ChangesetProject
{
protected:
    // Goes through the project search, so the items expect the text the search found. A change to
    // the files between this call and apply makes them stale.
    Changeset replace(const QString &query, const QString &with, SearchScope scope = SearchScope::Draft)
    {
        const QList<SearchHit> hits = ProjectSearch(session).find(query, scope, std::nullopt, {});
        return ProjectSearch::changeset(hits, u"cs1"_qs, {}, query, with, scope);
    }
    // apply stages the items whose ids are in the accepted set, and this accepts the whole
    // changeset. Items need different ids, since a set cannot tell two equal ones apart.
    static QSet<QString> all(const Changeset &cs)
    {
        QSet<QString> ids;
        for (const ChangesetItemPtr &i : cs.items)
            ids.insert(i->id);
        return ids;
    }
    AppliedChangeset apply(const Changeset &cs) { return await(applier.apply(cs, all(cs))); }
    QString applyError(const Changeset &cs) { return awaitError<ChangesetApplyException>(applier.apply(cs, all(cs))); }
    int rowCount()
    {
        return await(db.customStatement(u"SELECT COUNT(*) FROM changesets"_qs)).rows.first().first().toInt();
    }
    // An empty string means that no row has this id.
    QString itemsJson(const QString &id)
    {
        const db::ResultSet rs = await(db.customStatement(u"SELECT items_json FROM changesets WHERE id = ?"_qs, {id}));
        return rs.rows.isEmpty() ? QString() : rs.rows.first().first().toString();
    }
    // jq's compact output of `filter` over a stored document.
    QString jq(const QString &filter, const QString &document)
    {
        QFile f(dir.filePath(u"doc.json"_qs));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(document.toUtf8());
        // Closing flushes the buffered bytes, so jq finds the complete document when it opens the
        // file.
        f.close();
        return run(u"jq"_qs, {u"-c"_qs, filter, f.fileName()});
    }
    Changeset changesetOf(QList<ChangesetItemPtr> items)
    {
        return Changeset{u"cs2"_qs, ChangesetSource::Ai, u"Do things"_qs, u"draft"_qs, std::move(items), false, false};
    }
    // The title is what an error message quotes, which is why many of the expected messages name
    // Scene 1.
    template<typename T>
    static std::shared_ptr<T> item(const QString &id, const QString &title = u"Scene 1"_qs)
    {
        auto i = std::make_shared<T>();
        i->id = id;
        i->title = title;
        return i;
    }
    // An edit is accepted when path is the file of docId, para exists in it and expected equals
    // the paragraph's present text. The failure cases break one of these conditions.
    std::shared_ptr<TextEditItem> edit(const QString &id, const QString &para, const QString &expected,
                                       const QString &text)
    {
        auto i = item<TextEditItem>(id);
        i->docId = u"aaaa0001"_qs;
        i->path = u"text/aaaa0001.md"_qs;
        i->para = para;
        i->expected = expected;
        i->newRuns = {R(text)};
        return i;
    }

    ChangesetApplier applier{db, session, projects, clock};
};

TEST_F(ChangesetApplierTest, ReplacesAcrossTheDraftAndStoresWhatItWrote)
{
    const int before = int(folder().snapshots().list().size());
    QStringList applied;
    auto sub = session.changesetsApplied().listen([&](const QString &r) { applied << r; });
    const Changeset cs = replace(u"cat"_qs, u"dog"_qs);
    const AppliedChangeset result = apply(cs);

    // The count is of items, not of matches. Scene 1 has three matches in one paragraph and Scene
    // 2 has three in another, which gives 2.
    EXPECT_EQ(result.writtenPaths, (QStringList{u"text/aaaa0001.md"_qs, u"text/aaaa0002.md"_qs}));
    EXPECT_EQ(result.appliedCount, 2);
    EXPECT_TRUE(result.aiWritten.isEmpty());
    EXPECT_EQ(applied, QStringList{u"Replace 'cat' with 'dog'"_qs});
    EXPECT_EQ(int(folder().snapshots().list().size()), before + 1);
    EXPECT_EQ(folder().snapshots().newest()->note, u"Replace 'cat' with 'dog'"_qs);

    // Whole words were not asked for: "cats" became "dogs" too.
    EXPECT_EQ(run(u"grep"_qs, {u"-rci"_qs, u"cat"_qs, u"text/aaaa0001.md"_qs, u"text/aaaa0002.md"_qs}),
              u"text/aaaa0001.md:0\ntext/aaaa0002.md:0"_qs);
    // The replacement follows the capital of each match: cat, Cat and cats became dog, Dog and
    // dogs.
    EXPECT_EQ(run(u"grep"_qs, {u"-o"_qs, u"[Dd]ogs\\?"_qs, u"text/aaaa0001.md"_qs}), u"dog\nDog\ndogs"_qs);
    // rrrr0001 lies outside the draft, so a search with the Draft scope leaves its cat alone.
    EXPECT_EQ(run(u"grep"_qs, {u"-c"_qs, u"cat"_qs, u"text/rrrr0001.md"_qs}), u"1"_qs);

    const QString doc = itemsJson(u"cs1"_qs);
    EXPECT_EQ(jq(u"[.items[] | {id, path, new: ([.new[].t] | join(\"\"))}]"_qs, doc),
              uR"([{"id":"i0","path":"text/aaaa0001.md","new":"The dog sat. A Dog ran, dogs ate."},)"
              uR"({"id":"i1","path":"text/aaaa0002.md","new":"dog dog Dog"}])"_qs);
    const QMap<QString, QByteArray> now = digests();
    // after maps each written path to the digest of the file as it was written. It has to equal
    // the digest on disk now, or an undo would be refused at once.
    EXPECT_EQ(jq(u".after"_qs, doc), u"{\"text/aaaa0001.md\":\""_qs + now.value(u"text/aaaa0001.md"_qs)
                                         + u"\",\"text/aaaa0002.md\":\""_qs + now.value(u"text/aaaa0002.md"_qs) + u"\"}"_qs);
    EXPECT_EQ(jq(u".aiText"_qs, doc), u"{}"_qs);
    // The row names the snapshot taken for this apply, which ties it to the state from before the
    // changes.
    const db::ResultSet row = await(db.customStatement(
        u"SELECT project_id, source, request, scope, status, snapshot_id FROM changesets"_qs));
    EXPECT_EQ(row.rows.first(), (QVariantList{session.current()->id(), u"findReplace"_qs, u"Replace 'cat' with 'dog'"_qs,
                                              u"draft"_qs, u"applied"_qs, folder().snapshots().newest()->id}));
}

// text/aaaa0001.md comes first in the write order, so it has been changed by the time
// text/aaaa0002.md fails. The digests are read right after the error arrives, so the rollback must
// be finished by then. The message names the item that failed and the cause.
TEST_F(ChangesetApplierTest, AFailedWriteRestoresEveryFileAndStoresNoRow)
{
    const Changeset cs = replace(u"cat"_qs, u"dog"_qs);
    const QMap<QString, QByteArray> before = digests();
    backend->failPath = u"text/aaaa0002.md"_qs;
    const QString error = applyError(cs);
    EXPECT_EQ(error, u"Could not apply \"Scene 2\": a file could not be written (the disk is full)"_qs);
    backend->failPath.clear();
    QMap<QString, QByteArray> after = digests();
    EXPECT_EQ(after, before);
    EXPECT_EQ(rowCount(), 0);
}

// The second item in each case is refused while the changeset is being staged. That comes before
// the snapshot, the writes and the database row, so none of them may show a trace.
TEST_F(ChangesetApplierTest, StagingFailuresChangeNothing)
{
    // The paragraph b2b2b2 reads "No match here.", so the expected text does not fit it.
    auto stale = edit(u"e1"_qs, u"b2b2b2"_qs, u"Something else."_qs, u"x"_qs);
    auto gone = edit(u"e1"_qs, u"zzzzzz"_qs, u"x"_qs, u"x"_qs);
    auto elsewhere = edit(u"e1"_qs, u"a1a1a1"_qs, u"He came late."_qs, u"x"_qs);
    elsewhere->path = u"text/aaaa0002.md"_qs;   // another document's file
    auto outside = edit(u"e1"_qs, u"a1a1a1"_qs, u"x"_qs, u"x"_qs);
    outside->path = u"../escape.md"_qs;
    auto blank = item<InsertParagraphsItem>(u"i1"_qs);
    blank->docId = u"aaaa0001"_qs;
    blank->path = u"text/aaaa0001.md"_qs;
    // Strings with nothing but white space yield no paragraph, so a list with two elements can
    // still mean there is nothing to insert.
    blank->paragraphs = {u"  \n\t"_qs, u""_qs};
    auto noDocs = item<LabelStatusItem>(u"l1"_qs);
    auto badStatus = item<LabelStatusItem>(u"l1"_qs);
    badStatus->docIds = {u"aaaa0001"_qs};
    badStatus->status = u"Finished"_qs;
    auto root = item<LabelStatusItem>(u"l1"_qs);
    root->docIds = {u"draft"_qs};
    root->status = u"todo"_qs;
    auto missing = item<LabelStatusItem>(u"l1"_qs);
    missing->docIds = {u"nope"_qs};
    auto codexGone = item<CodexUpdateItem>(u"c1"_qs, u"Zed"_qs);
    codexGone->entryId = u"zzzz0001"_qs;
    auto codexChanged = item<CodexUpdateItem>(u"c1"_qs, u"Ada"_qs);
    codexChanged->entryId = u"cccc0001"_qs;
    // The entry reads "Owns a cat.", so this expectation is out of date.
    codexChanged->expected = u"Owns a dog."_qs;
    // op stays at its default, which is to create, and the id already belongs to Ada.
    auto exists = item<CodexEntryItem>(u"c1"_qs, u"Ada"_qs);
    exists->entryId = u"cccc0001"_qs;
    exists->name = u"Ada"_qs;
    auto unnamed = item<CodexEntryItem>(u"c1"_qs, u"New"_qs);
    unnamed->entryId = u"cccc0009"_qs;
    unnamed->name = u"  "_qs;
    auto taken = item<CodexEntryItem>(u"c1"_qs, u"New"_qs);
    taken->entryId = u"cccc0009"_qs;
    // Names are compared without regard to case, so this collides with The Mill although the id is
    // free. The message quotes the name as the item spells it.
    taken->name = u"the mill"_qs;
    auto emptyRename = item<CodexEntryItem>(u"c1"_qs, u"Ada"_qs);
    emptyRename->op = CodexEntryOp::Update;
    emptyRename->entryId = u"cccc0001"_qs;
    emptyRename->name = u" "_qs;

    struct Case { const char *name; ChangesetItemPtr item; QString error; };
    const Case cases[] = {
        {"stale text", stale, u"Could not apply \"Scene 1\": the text changed since the search"_qs},
        {"paragraph gone", gone, u"Could not apply \"Scene 1\": the paragraph is gone"_qs},
        {"file of another document", elsewhere, u"Could not apply \"Scene 1\": the file does not belong to that document"_qs},
        {"path outside the project", outside, u"Could not apply \"Scene 1\": the file does not belong to that document"_qs},
        {"nothing to insert", blank, u"Could not apply \"Scene 1\": there is nothing to insert"_qs},
        {"no documents", noDocs, u"Could not apply \"Scene 1\": no documents named"_qs},
        {"unknown status", badStatus, u"Could not apply \"Scene 1\": there is no status \u201CFinished\u201D"_qs},
        {"root", root, u"Could not apply \"Scene 1\": \u201CDraft\u201D is a top-level folder"_qs},
        {"missing node", missing, u"Could not apply \"Scene 1\": that document no longer exists"_qs},
        {"codex gone", codexGone, u"Could not apply \"Zed\": the character or place is gone"_qs},
        {"codex changed", codexChanged, u"Could not apply \"Ada\": the entry changed since"_qs},
        {"entry exists", exists, u"Could not apply \"Ada\": that entry already exists"_qs},
        {"no name", unnamed, u"Could not apply \"New\": the new entry has no name"_qs},
        {"name taken", taken, u"Could not apply \"New\": there is already a \u201Cthe mill\u201D"_qs},
        {"empty rename", emptyRename, u"Could not apply \"Ada\": the new name is empty"_qs},
    };
    // The state is recorded once for all cases, since they share one project and none of them may
    // change it.
    const QMap<QString, QByteArray> before = digests();
    const int snapshots = int(folder().snapshots().list().size());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A good edit first: it must not be written either.
        auto good = edit(u"g"_qs, u"b2b2b2"_qs, u"No match here."_qs, u"Changed."_qs);
        // The cases also guard each other. Had "Changed." been written in one of them, the good
        // edit of the next would no longer find "No match here." and the message would name the
        // wrong reason.
        EXPECT_EQ(applyError(changesetOf({good, c.item})), c.error);
    }
    EXPECT_EQ(digests(), before);
    EXPECT_EQ(int(folder().snapshots().list().size()), snapshots);
    EXPECT_EQ(rowCount(), 0);
}

// The status change is given first, yet structure.json is written last. Two edits of
// text/aaaa0001.md lead to one path in the result, because both are staged on the same text before
// it is written.
TEST_F(ChangesetApplierTest, StagesEveryKindInPhaseOrderAndWritesEachFileOnce)
{
    auto status = item<LabelStatusItem>(u"l1"_qs);
    status->docIds = {u"aaaa0001"_qs, u"rrrr0001"_qs};
    status->status = u"TO DO"_qs;   // a name in another case
    auto first = edit(u"e1"_qs, u"a1a1a1"_qs, u"The cat sat. A Cat ran, cats ate."_qs, u"One."_qs);
    first->ai = true;
    auto second = edit(u"e2"_qs, u"b2b2b2"_qs, u"No match here."_qs, u"Two."_qs);
    // No paragraph to insert after is named, so the new ones go in front of the first. One string
    // becomes two paragraphs: it is split at line breaks, blank lines drop out, and white space is
    // cut at the end of a line but kept at the start.
    auto atStart = item<InsertParagraphsItem>(u"i1"_qs, u"Scene 3"_qs);
    atStart->docId = u"aaaa0003"_qs;
    atStart->path = u"text/aaaa0003.md"_qs;
    atStart->paragraphs = {u"First line  \n\n  second\t"_qs};
    atStart->ai = true;
    auto bea = item<CodexEntryItem>(u"c1"_qs, u"Bea"_qs);
    bea->entryId = u"cccc0003"_qs;
    bea->name = u" Bea "_qs;
    bea->ai = true;   // no text: an empty list in aiText, nothing in aiWritten
    // The same name as the entry before, but of another kind; both are created.
    auto bea2 = item<CodexEntryItem>(u"c2"_qs, u"Bea"_qs);
    bea2->entryId = u"cccc0004"_qs;
    bea2->name = u"Bea"_qs;
    bea2->entryKind = u"place"_qs;
    bea2->text = u"A town."_qs;
    auto rewrite = item<CodexUpdateItem>(u"c3"_qs, u"Ada"_qs);
    rewrite->entryId = u"cccc0001"_qs;
    rewrite->expected = u"Owns a cat."_qs;
    rewrite->text = u"Owns a dog."_qs;
    auto dropMill = item<CodexEntryItem>(u"c4"_qs, u"The Mill"_qs);
    dropMill->op = CodexEntryOp::Delete;
    dropMill->entryId = u"cccc0002"_qs;
    // The expected text does not match the paragraph, so staging this item would fail the whole
    // apply. It is taken out of the accepted ids below and must have no effect.
    auto rejected = edit(u"no"_qs, u"a1a1a1"_qs, u"wrong"_qs, u"never"_qs);

    Changeset cs = changesetOf({status, first, second, atStart, bea, bea2, rewrite, dropMill, rejected});
    QSet<QString> accepted = all(cs);
    accepted.remove(u"no"_qs);
    const AppliedChangeset result = await(applier.apply(cs, accepted));

    // Text and codex files appear in the order of their items. A deleted file counts as a written
    // path too.
    EXPECT_EQ(result.writtenPaths,
              (QStringList{u"text/aaaa0001.md"_qs, u"text/aaaa0003.md"_qs, u"codex/cccc0003.md"_qs, u"codex/cccc0004.md"_qs,
                           u"codex/cccc0001.md"_qs, u"codex/cccc0002.md"_qs, u"structure.json"_qs}));
    // Nine items were given and one was not accepted.
    EXPECT_EQ(result.appliedCount, 8);

    const format::DocumentText scene1 = folder().readText(u"text/aaaa0001.md"_qs);
    EXPECT_EQ(scene1.plainText(), u"One.\nTwo."_qs);
    const format::DocumentText scene3 = folder().readText(u"text/aaaa0003.md"_qs);
    ASSERT_EQ(scene3.paragraphs().size(), 3);
    EXPECT_EQ(scene3.plainText(), u"First line\n  second\nMorning."_qs);
    EXPECT_NE(scene3.paragraphs()[0].id(), scene3.paragraphs()[1].id());
    EXPECT_EQ(scene3.ids().size(), 3);   // the new ids avoid the kept one
    EXPECT_EQ(scene3.paragraphs()[2].id(), u"c3c3c3"_qs);
    // aiWritten lists paragraph ids per document for items marked as ai. b2b2b2 changed in the
    // same file, but its item has no mark, so it is missing here.
    EXPECT_EQ(result.aiWritten.value(u"aaaa0001"_qs), QSet<QString>{u"a1a1a1"_qs});
    EXPECT_EQ(result.aiWritten.value(u"aaaa0003"_qs),
              (QSet<QString>{scene3.paragraphs()[0].id(), scene3.paragraphs()[1].id()}));
    EXPECT_FALSE(result.aiWritten.contains(u"codex:cccc0003"_qs));
    EXPECT_EQ(jq(u".aiText[\"codex:cccc0003\"]"_qs, itemsJson(u"cs2"_qs)), u"[]"_qs);
    // A deleted file has no digest. The null records that the file is supposed to be absent, and
    // undo checks for that.
    EXPECT_EQ(jq(u".after[\"codex/cccc0002.md\"]"_qs, itemsJson(u"cs2"_qs)), u"null"_qs);
    // The stored items keep the order in which they were given, not the order of staging, and the
    // item that was not accepted is left out.
    EXPECT_EQ(jq(u"[.items[].id]"_qs, itemsJson(u"cs2"_qs)), u"[\"l1\",\"e1\",\"e2\",\"i1\",\"c1\",\"c2\",\"c3\",\"c4\"]"_qs);

    const QList<format::CodexEntry> codex = folder().readCodex();
    // The dash stands for an entry without a colour. The new character gets one, the new place
    // does not.
    QStringList names;
    for (const format::CodexEntry &e : codex)
        names << e.name + u'/' + e.kind + u'/' + (e.color ? QString::number(*e.color, 16) : u"-"_qs);
    // The palette's first colour is Ada's, so the new character takes the second.
    EXPECT_EQ(names, (QStringList{u"Ada/character/ffa33b2b"_qs, u"Bea/character/ff2b4c7e"_qs, u"Bea/place/-"_qs}));
    EXPECT_EQ(codex[0].body.plainText(), u"Owns a dog."_qs);
    EXPECT_FALSE(folder().backend().exists(u"codex/cccc0002.md"_qs));

    // Staged after the codex items, by id, and the session sees it.
    EXPECT_EQ(session.current()->structure.find(u"aaaa0001"_qs)->status, u"todo"_qs);
    EXPECT_EQ(session.current()->structure.find(u"rrrr0001"_qs)->status, u"todo"_qs);
}

// An undo works once per changeset; the second call returns false and so does canUndo. An unknown
// id also gives false and not an error.
TEST_F(ChangesetApplierTest, UndoRestoresEveryFileOnceWhileNothingChangedSince)
{
    const QMap<QString, QByteArray> before = digests();
    apply(replace(u"cat"_qs, u"dog"_qs));
    EXPECT_TRUE(await(applier.canUndo(u"cs1"_qs)));
    EXPECT_TRUE(await(applier.undo(u"cs1"_qs)));
    EXPECT_EQ(digests(), before);
    EXPECT_FALSE(await(applier.canUndo(u"cs1"_qs)));
    EXPECT_FALSE(await(applier.undo(u"cs1"_qs)));
    EXPECT_FALSE(await(applier.canUndo(u"unknown"_qs)));
}

TEST_F(ChangesetApplierTest, AnEditAfterApplyingBlocksUndo)
{
    apply(replace(u"cat"_qs, u"dog"_qs));
    // Writes to the file directly, without going through the session. One changed file out of two
    // is enough to refuse the undo as a whole, and the refusal must leave both files as they are,
    // so the added line survives.
    QFile f(path + u"/text/aaaa0002.md"_qs);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("More. <!-- p:f0f0f0 -->\n");
    f.close();
    const QMap<QString, QByteArray> edited = digests();
    EXPECT_FALSE(await(applier.canUndo(u"cs1"_qs)));
    EXPECT_FALSE(await(applier.undo(u"cs1"_qs)));
    EXPECT_EQ(digests(), edited);
}

// For a deleted file the undo requires that nothing exists at its path. Here a new entry has taken
// the same id, and restoring the old one would overwrite it.
TEST_F(ChangesetApplierTest, ARecreatedDeletedFileBlocksUndo)
{
    auto drop = item<CodexEntryItem>(u"c1"_qs, u"The Mill"_qs);
    drop->op = CodexEntryOp::Delete;
    drop->entryId = u"cccc0002"_qs;
    apply(changesetOf({drop}));
    EXPECT_TRUE(await(applier.canUndo(u"cs2"_qs)));
    format::CodexEntry again;
    again.id = u"cccc0002"_qs;
    again.name = u"Mill again"_qs;
    folder().writeCodexEntry(again);
    EXPECT_FALSE(await(applier.canUndo(u"cs2"_qs)));
}

// The stored document can be unusable in three ways here: it is not JSON, it has no after key, or
// after is an array where an object is needed. Each gives false and not an error, and the files
// stay as the apply left them.
TEST_F(ChangesetApplierTest, ABrokenStoredDocumentCannotBeUndone)
{
    apply(replace(u"cat"_qs, u"dog"_qs));
    const QMap<QString, QByteArray> applied = digests();
    for (const char *doc : {"{not json", "{\"items\":[]}", "{\"after\":[1]}"}) {
        SCOPED_TRACE(doc);
        // The statement needs no WHERE clause, because the table holds just the row of the apply
        // above.
        await(db.customStatement(u"UPDATE changesets SET items_json = ?"_qs, {QString::fromUtf8(doc)}));
        EXPECT_FALSE(await(applier.canUndo(u"cs1"_qs)));
        EXPECT_FALSE(await(applier.undo(u"cs1"_qs)));
    }
    EXPECT_EQ(digests(), applied);
}

// A trashed document still has its node, so the message can quote its title. For an id that is
// found nowhere, as in the staging cases, the message says "that document" instead.
TEST_F(ChangesetApplierTest, ATrashedDocumentNoLongerExists)
{
    await(session.mutateStructure([](const format::Structure &s) { return s.trashNode(u"aaaa0002"_qs); },
                                  format::SnapshotReason::Trash));
    auto status = item<LabelStatusItem>(u"l1"_qs);
    status->docIds = {u"aaaa0002"_qs};
    status->status = u""_qs;
    EXPECT_EQ(applyError(changesetOf({status})), u"Could not apply \"Scene 1\": \u201CScene 2\u201D no longer exists"_qs);

    // A blank status is no unknown status but a request to clear it. What is stored afterwards is
    // an unset value, not the two spaces or an empty string.
    auto clear = item<LabelStatusItem>(u"l2"_qs);
    clear->docIds = {u"aaaa0001"_qs};
    clear->status = u"  "_qs;
    apply(changesetOf({clear}));
    EXPECT_EQ(folder().readStructure().find(u"aaaa0001"_qs)->status, std::nullopt);
}

// canUndo fails with an error here, whereas an unknown id in an open project gives false. Callers
// can therefore tell a missing project from a changeset that cannot be undone.
TEST_F(ChangesetApplierTest, NoProjectOpen)
{
    session.close();
    EXPECT_EQ(awaitError<StateError>(applier.apply(changesetOf({}), {})), u"No project open"_qs);
    EXPECT_EQ(awaitError<StateError>(applier.canUndo(u"cs1"_qs)), u"No project open"_qs);
}

// The status item is moved from the front to the end, while the entry and the text edit keep the
// order they were given in.
TEST(ChangesetApplierOrder, StatusChangesStageLast)
{
    auto status = std::make_shared<LabelStatusItem>();
    status->id = u"s"_qs;
    auto entry = std::make_shared<CodexEntryItem>();
    entry->id = u"c"_qs;
    auto text = std::make_shared<TextEditItem>();
    text->id = u"t"_qs;
    QStringList order;
    for (const ChangesetItemPtr &i : ChangesetApplier::applyOrder({status, entry, text}))
        order << i->id;
    EXPECT_EQ(order, (QStringList{u"c"_qs, u"t"_qs, u"s"_qs}));
}

} // namespace

// The fixture class is declared in the unnamed namespace closed above. Its name stays visible in
// the rest of this translation unit, so the test can still use it.
TEST_F(ChangesetApplierTest, ACodexFileWithoutFrontMatterIsPassedOverAndNamed)
{
    // A hand-edited codex file beside the good ones.
    backend->write(u"codex/hand0001.md"_qs, QByteArray("Just some notes, no header.\n"));
    const QString before = run(u"sha256sum"_qs, {u"codex/hand0001.md"_qs});
    auto bea = item<CodexEntryItem>(u"c1"_qs, u"Bea"_qs);
    bea->entryId = u"cccc0003"_qs;
    bea->name = u"Bea"_qs;
    // One codex file that cannot be read must not block the others, so Bea is still created. The
    // file is reported by its path in codexProblems, and its checksum shows that its content was
    // left alone.
    const AppliedChangeset applied = await(applier.apply(changesetOf({bea}), {u"c1"_qs}));
    EXPECT_TRUE(folder().backend().read(u"codex/cccc0003.md"_qs).has_value());
    EXPECT_EQ(run(u"sha256sum"_qs, {u"codex/hand0001.md"_qs}), before);
    ASSERT_EQ(applied.codexProblems.size(), 1);
    EXPECT_TRUE(applied.codexProblems.first().contains(u"codex/hand0001.md"_qs)) << applied.codexProblems.first().toStdString();
}
