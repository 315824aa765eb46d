/*
 * Drives the binder's editing operations against a project on disk and checks what ends up in the
 * files, in the snapshot list and in the open session. The title rule is tested alone, on
 * structures built in memory by the small helpers; the later tests go through a fixture whose
 * repository works on an opened session. They await an operation, then read structure.json through
 * jq or the text files as bytes. A successful edit leaves a snapshot of the state before it, so
 * restoring the newest one is how the tests undo. Refused operations must leave no snapshot
 * behind.
 */
#include "data/binderrepository.h"

#include "printers.h"
#include "projectfixture.h"

#include "format/markdowncodec.h"

using namespace tolvi;
using namespace tolvi::data;
using format::BinderNode;
using format::DocumentText;
using format::NodeKind;
using format::Paragraph;
using format::Run;
using format::Structure;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// Fields not passed in keep the type's defaults. That is enough for the title tests, whose results
// follow from the kind, the title and the id of the parent.
BinderNode node(const QString &id, NodeKind kind, const QString &title, QList<BinderNode> children = {})
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    n.children = std::move(children);
    return n;
}

// Puts the children two levels down, under a folder with the id f, because nextTitle finds the
// parent by id in a whole structure. The tests pass f as that parent, or an id found nowhere to
// reach the case without a parent.
Structure folderHolding(const QList<BinderNode> &children)
{
    return Structure({node(QStringLiteral("draft"), NodeKind::DraftRoot, QStringLiteral("Draft"),
                           {node(QStringLiteral("f"), NodeKind::Folder, QStringLiteral("Chapter 1"), children)})});
}

// The title doubles as the id, so the children of one case need different titles or the structure
// would hold a repeated id.
BinderNode text(const QString &title) { return node(title, NodeKind::Text, title); }
// Within the fixture's tests the member folder() hides this function, so it can be called by its
// plain name in the TEST cases but not in the TEST_F ones.
BinderNode folder(const QString &title) { return node(title, NodeKind::Folder, title); }

// One paragraph holding one run. The id belongs to the paragraph, and the written Markdown carries
// it in a trailing p: comment.
DocumentText doc(const QString &id, const QString &words)
{
    return DocumentText({Paragraph(id, {Run(words)})});
}

// The tests start from a small project: chapter ch1 in the draft holds Scene 1 to Scene 3 under
// the ids aaaa0001 to aaaa0003. The draft is the second root and the trash the fifth, which the jq
// filters rely on when they say roots[1] and roots[4].
class BinderRepositoryTest : public tolvi::test::OpenFixtureProject
{
protected:
    // Every tracked file's hash: what an undo must give back exactly.
    QMap<QString, QString> files() const { return folder().snapshots().currentHashes(); }
    // A restore takes a snapshot of its own, so afterwards newest() is a different one. Calling
    // this twice does not step back over two edits.
    void undoNewest() const { folder().snapshots().restore(folder().snapshots().newest()->id); }

    // Base class members are constructed before this one, so the session exists by the time the
    // repository takes it.
    BinderRepository binder{session};
};

} // namespace

// The expected number is one more than the larger of two values: how many children have the asked
// kind, and the greatest number after the word in a child's title. For Scene 1, Scene 2 and Scene
// 7 that is max(3, 7) + 1 = 8; for A, B and C it is max(3, 0) + 1 = 4.
TEST(BinderRepositoryTitles, NextFreeNumberAmongTheChildren)
{
    const QString scene = QStringLiteral("Scene");
    const QString chapter = QStringLiteral("Chapter");
    struct Case
    {
        const char *name;
        QList<BinderNode> children;
        QString word;
        NodeKind kind;
        QString title;
    };
    // The count looks at one kind, but numbers are taken from titles of either kind: folder
    // Chapter 3 and text Chapter 7 give Chapter 8. A number must fit a signed 64-bit integer and
    // leave room for one more. 9223372036854775807 has no successor, so Scene 4 decides and max(2,
    // 4) + 1 gives 5.
    const Case cases[] = {
        {"after the greatest number", {text("Scene 1"), text("Scene 2"), text("Scene 7")}, scene, NodeKind::Text, "Scene 8"},
        {"count of other titles", {text("A"), text("B"), text("C")}, scene, NodeKind::Text, "Scene 4"},
        {"leading zero counts", {text("Scene 02"), text("x"), text("y")}, scene, NodeKind::Text, "Scene 4"},
        {"zero-padded greatest", {text("Scene 09")}, scene, NodeKind::Text, "Scene 10"},
        {"case-sensitive", {text("scene 9")}, scene, NodeKind::Text, "Scene 2"},
        {"whole title only", {text("Scene 9 (old)"), text("My Scene 9")}, scene, NodeKind::Text, "Scene 3"},
        {"only same kind counted", {folder("Chapter 3"), text("A"), text("B")}, scene, NodeKind::Text, "Scene 3"},
        {"folder title from folders", {folder("Chapter 3"), text("A"), text("B")}, chapter, NodeKind::Folder, "Chapter 4"},
        {"titles of any kind match", {folder("Chapter 3"), text("Chapter 7")}, chapter, NodeKind::Folder, "Chapter 8"},
        {"number too large is passed over", {text("Scene 99999999999999999999")}, scene, NodeKind::Text, "Scene 2"},
        {"number without successor is passed over",
         {text("Scene 9223372036854775807"), text("Scene 4")}, scene, NodeKind::Text, "Scene 5"},
        {"largest with a successor", {text("Scene 9223372036854775806")}, scene, NodeKind::Text,
         "Scene 9223372036854775807"},
        {"regex characters in the word", {text("Act.1 5"), text("Act1 9")}, QStringLiteral("Act.1"), NodeKind::Text,
         "Act.1 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BinderRepository::nextTitle(folderHolding(c.children), c.word, QStringLiteral("f"), c.kind), c.title);
    }
    // A parent that is not in the structure is treated as one without children, so the answer is
    // max(0, 0) + 1 and not an error.
    EXPECT_EQ(BinderRepository::nextTitle(folderHolding({}), scene, QStringLiteral("nothing"), NodeKind::Text),
              QStringLiteral("Scene 1"));
}

// The session exists but no project is opened in it. Reads and title suggestions are refused just
// like edits. The call is evaluated before awaitError runs, so the error has to arrive through the
// awaited result; one thrown directly by the call would escape the helper.
TEST(BinderRepositoryErrors, EveryOperationNeedsAnOpenProject)
{
    // Locals are destroyed in reverse order, so the directory, declared first, is removed after
    // the database inside it is gone.
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{projects, {}, clock};
    BinderRepository binder{session};
    const QString none = QStringLiteral("No project open");
    EXPECT_EQ(awaitError<StateError>(binder.createDocument()), none);
    EXPECT_EQ(awaitError<StateError>(binder.trash({QStringLiteral("x")})), none);
    EXPECT_EQ(awaitError<StateError>(binder.readNotes(QStringLiteral("x"))), none);
    EXPECT_EQ(awaitError<StateError>(binder.nextLeafTitle(QStringLiteral("x"))), none);
}

// The first document in binder order receives the text, whatever the order of the ids passed in,
// and its id is the result. The note counts the two documents found, not the three ids given.
TEST_F(BinderRepositoryTest, MergeJoinsIntoTheFirstTrashesTheRestAndUndoesExactly)
{
    const QMap<QString, QString> before = files();
    const QByteArray structureBefore = bytes(QStringLiteral("structure.json"));

    // Given out of binder order and with an id that names nothing.
    const QString first = await(binder.merge({QStringLiteral("aaaa0002"), QStringLiteral("gone"), QStringLiteral("aaaa0001")}));
    EXPECT_EQ(first, QStringLiteral("aaaa0001"));
    EXPECT_EQ(snapshotCount(), 1);
    EXPECT_EQ(newestNote(), QStringLiteral("Merge 2 documents"));
    // The snapshot holds the hashes from before the merge, so it was taken ahead of the first
    // write. The exact undo at the end depends on that.
    EXPECT_EQ(folder().snapshots().newest()->files, before);

    // Two paragraphs of the first document, one scene break and one paragraph of the second make
    // 4. Both documents use a1a1a1, and ids must be unique within one text, so the arriving
    // paragraph gets a new id and the one already there keeps its own.
    const QList<Paragraph> merged = folder().readText(QStringLiteral("text/aaaa0001.md")).paragraphs();
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].id(), QStringLiteral("a1a1a1"));
    EXPECT_EQ(merged[1].id(), QStringLiteral("b2b2b2"));
    EXPECT_EQ(merged[2].kind(), format::ParagraphKind::SceneBreak);
    EXPECT_EQ(merged[3].plainText(), QStringLiteral("He came late."));
    EXPECT_NE(merged[3].id(), QStringLiteral("a1a1a1"));   // repeated id made fresh
    EXPECT_EQ(DocumentText(merged).ids().size(), 4);

    // trashedFrom records the parent a node left, here ch1, and is null for the chapter still in
    // the draft. The question mark in children[]? lets a node without that key pass as an empty
    // list.
    EXPECT_EQ(jq(QStringLiteral("[.roots[] | select(.id==\"draft\" or .id==\"trash\") | "
                                "[.id, [.children[]? | [.id, .trashedFrom, [.children[]?.id]]]]]")),
              QStringLiteral("[[\"draft\",[[\"ch1\",null,[\"aaaa0001\",\"aaaa0003\"]]]],"
                             "[\"trash\",[[\"aaaa0002\",\"ch1\",[]]]]]"));
    // The trashed document keeps its file, so it can be put back.
    EXPECT_EQ(bytes(QStringLiteral("text/aaaa0002.md")), "He came late. <!-- p:a1a1a1 -->\n");

    undoNewest();
    EXPECT_EQ(bytes(QStringLiteral("structure.json")), structureBefore);
    EXPECT_EQ(files(), before);
}

// A scene break belongs between two texts that both have content. The outer two are empty here, so
// the result is the middle text alone, and its paragraph keeps a1a1a1 because nothing before it
// uses that id. Empty documents still count in the note.
TEST_F(BinderRepositoryTest, MergeSkipsSceneBreaksAroundEmptyDocuments)
{
    folder().writeText(QStringLiteral("text/aaaa0001.md"), DocumentText());
    folder().writeText(QStringLiteral("text/aaaa0003.md"), DocumentText());
    await(binder.merge({QStringLiteral("aaaa0001"), QStringLiteral("aaaa0002"), QStringLiteral("aaaa0003")}));
    EXPECT_EQ(bytes(QStringLiteral("text/aaaa0001.md")), "He came late. <!-- p:a1a1a1 -->\n");
    EXPECT_EQ(newestNote(), QStringLiteral("Merge 3 documents"));
}

// The second list has three ids but one document: ch1 is a folder and x names nothing. The limit
// of two applies to what is left after dropping those, and the check comes before the snapshot.
TEST_F(BinderRepositoryTest, MergeRefusesFewerThanTwoDocumentsBeforeWriting)
{
    const QMap<QString, QString> before = files();
    for (const QStringList &ids : {QStringList{QStringLiteral("aaaa0001")},
                                   QStringList{QStringLiteral("aaaa0001"), QStringLiteral("ch1"), QStringLiteral("x")}}) {
        EXPECT_EQ(awaitError<format::StructureException>(binder.merge(ids)),
                  QStringLiteral("Select two or more documents to merge"));
    }
    EXPECT_EQ(snapshotCount(), 0);
    EXPECT_EQ(files(), before);
}

// The caller supplies both halves. The first overwrites the existing file, the second goes to a
// new file named after the returned id. The chapter has three scenes, so the new title is Scene 4
// even though the document stands second in the order.
TEST_F(BinderRepositoryTest, SplitWritesBothPartsAndAddsTheNextSceneAfterIt)
{
    const QMap<QString, QString> before = files();
    const QString added = await(binder.split(QStringLiteral("aaaa0001"), doc(QStringLiteral("a1a1a1"), QStringLiteral("Top.")),
                                             doc(QStringLiteral("b2b2b2"), QStringLiteral("Bottom."))));
    EXPECT_EQ(snapshotCount(), 1);
    EXPECT_EQ(newestNote(), QStringLiteral("Split Scene 1"));
    EXPECT_EQ(bytes(QStringLiteral("text/aaaa0001.md")), "Top. <!-- p:a1a1a1 -->\n");
    EXPECT_EQ(bytes(QStringLiteral("text/") + added + QStringLiteral(".md")), "Bottom. <!-- p:b2b2b2 -->\n");
    EXPECT_EQ(jq(QStringLiteral("[.roots[1].children[0].children[] | [.title, .status]]")),
              QStringLiteral("[[\"Scene 1\",\"todo\"],[\"Scene 4\",\"todo\"],[\"Scene 2\",\"todo\"],[\"Scene 3\",\"todo\"]]"));
    // Once the split has been awaited, the session must hold the same tree as structure.json.
    // Other tests here read nodes from session.current() without reloading the project.
    EXPECT_EQ(session.current()->structure, folder().readStructure());

    undoNewest();
    EXPECT_EQ(files(), before);   // the new document's file is gone again
}

// aaaa0002 is passed together with the folder that contains it. Just ch1 becomes a direct child of
// the trash, and aaaa0002 keeps its place inside it instead of being pulled out. The note still
// counts both ids.
TEST_F(BinderRepositoryTest, TrashKeepsAChildInsideItsTrashedFolder)
{
    await(binder.trash({QStringLiteral("aaaa0002"), QStringLiteral("ch1")}));
    EXPECT_EQ(newestNote(), QStringLiteral("Move 2 to Trash"));
    EXPECT_EQ(jq(QStringLiteral("[.roots[] | select(.id==\"trash\") | .children[] | [.id, .trashedFrom, [.children[].id]]]")),
              QStringLiteral("[[\"ch1\",\"draft\",[\"aaaa0001\",\"aaaa0002\",\"aaaa0003\"]]]"));

    // Already in the trash: nothing moves, the snapshot is still taken.
    const QByteArray structure = bytes(QStringLiteral("structure.json"));
    await(binder.trash({QStringLiteral("aaaa0001")}));
    EXPECT_EQ(snapshotCount(), 2);
    EXPECT_EQ(bytes(QStringLiteral("structure.json")), structure);

    // A root is refused before the snapshot is taken, so the count stays at 2.
    EXPECT_EQ(awaitError<format::StructureException>(binder.trash({QStringLiteral("draft")})),
              QStringLiteral("Cannot trash a root"));
    EXPECT_EQ(snapshotCount(), 2);

    // ch1 returns to the parent named in trashedFrom, the draft, and the trash is left with no
    // children.
    await(binder.putBack(QStringLiteral("ch1")));
    EXPECT_EQ(newestNote(), QStringLiteral("Put back"));
    EXPECT_EQ(jq(QStringLiteral("[.roots[1].children[].id, (.roots[4].children | length)]")), QStringLiteral("[\"ch1\",0]"));
}

// Trashing a document keeps its text file, while emptying the trash deletes it. The snapshot is
// taken before the deletion, so the undo brings back both the file and its entry in the trash, as
// recorded in trashed.
TEST_F(BinderRepositoryTest, EmptyTrashDeletesTheFilesTheSnapshotKeeps)
{
    await(binder.trash({QStringLiteral("aaaa0003")}));
    const QMap<QString, QString> trashed = files();
    await(binder.emptyTrash());
    EXPECT_EQ(newestNote(), QStringLiteral("Empty trash"));
    EXPECT_FALSE(folder().backend().exists(QStringLiteral("text/aaaa0003.md")));
    EXPECT_EQ(jq(QStringLiteral(".roots[4].children | length")), QStringLiteral("0"));

    undoNewest();
    EXPECT_EQ(files(), trashed);

    // An empty trash still takes its snapshot and rewrites structure.json.
    await(binder.emptyTrash());
    // The undo had put aaaa0003 back in the trash, so the call above deletes it again. This one is
    // the call that finds nothing to delete.
    await(binder.emptyTrash());
    EXPECT_EQ(newestNote(), QStringLiteral("Empty trash"));
    EXPECT_EQ(snapshotCount(), 5);   // trash, empty, restore, empty, empty
}

// createDocument takes the sibling to insert after, then the parent, then the title. Given a
// sibling, the new document lands right behind it in the same parent; given neither, it goes last
// in the draft.
TEST_F(BinderRepositoryTest, CreateDocumentPlacesTitlesAndStartsFromTheTemplate)
{
    await(binder.setTemplate(QStringLiteral("ch1"), QStringLiteral("aaaa0003")));
    EXPECT_EQ(newestNote(), QStringLiteral("Template for new pages"));

    // ch1 has three scenes, hence Scene 4. The template was set on ch1, so the new file starts
    // with the exact bytes of aaaa0003, while the document made in the draft root further down
    // starts empty.
    const QString id = await(binder.createDocument(QStringLiteral("aaaa0001")));
    EXPECT_EQ(newestNote(), QStringLiteral("New Scene 4"));
    const BinderNode made = *session.current()->structure.find(id);
    EXPECT_EQ(made.file, QStringLiteral("text/") + id + QStringLiteral(".md"));
    EXPECT_EQ(made.status, QStringLiteral("todo"));
    EXPECT_EQ(bytes(*made.file), bytes(QStringLiteral("text/aaaa0003.md")));
    EXPECT_EQ(jq(QStringLiteral("[.roots[1].children[0].children[].title]")),
              QStringLiteral("[\"Scene 1\",\"Scene 4\",\"Scene 2\",\"Scene 3\"]"));

    // In the draft root, with a title of its own and no template.
    const QString own = await(binder.createDocument(std::nullopt, std::nullopt, QStringLiteral("Epilogue")));
    EXPECT_EQ(newestNote(), QStringLiteral("New Epilogue"));
    EXPECT_EQ(session.current()->structure.draft().children.last().id, own);
    EXPECT_EQ(bytes(QStringLiteral("text/") + own + QStringLiteral(".md")), "");

    // The four calls below must fail before they touch the project, so neither the snapshot count
    // nor the list of tracked files may change. An unknown sibling is reported as a missing node,
    // an unknown parent as a missing parent.
    const int taken = snapshotCount();
    const QStringList filesBefore = folder().snapshots().trackedFiles();
    EXPECT_EQ(awaitError<format::StructureException>(binder.createDocument(QStringLiteral("draft"))),
              QStringLiteral("Cannot insert next to a root"));
    EXPECT_EQ(awaitError<format::StructureException>(binder.createDocument(QStringLiteral("nothing"))),
              QStringLiteral("No node nothing"));
    EXPECT_EQ(awaitError<format::StructureException>(binder.createDocument(std::nullopt, QStringLiteral("nothing"))),
              QStringLiteral("No parent nothing"));
    EXPECT_EQ(awaitError<format::StructureException>(binder.createFolderWithScene(QStringLiteral("nothing"), {})),
              QStringLiteral("No parent nothing"));
    EXPECT_EQ(snapshotCount(), taken);
    EXPECT_EQ(folder().snapshots().trackedFiles(), filesBefore);
}

// Blank means empty after trimming, so two spaces and a tab ask for the numbered title. The folder
// and its first scene are made by one call, which returns both ids.
TEST_F(BinderRepositoryTest, FolderWithSceneTakesTheNextFolderTitleForABlankOne)
{
    const auto [folderId, documentId] = await(binder.createFolderWithScene(QStringLiteral("draft"), QStringLiteral("  \t ")));
    EXPECT_EQ(newestNote(), QStringLiteral("New Chapter 2"));
    const BinderNode made = *session.current()->structure.find(folderId);
    EXPECT_EQ(made.title, QStringLiteral("Chapter 2"));
    ASSERT_EQ(made.children.size(), 1);
    EXPECT_EQ(made.children[0].id, documentId);
    EXPECT_EQ(made.children[0].title, QStringLiteral("Scene 1"));

    // The title is trimmed before use. It holds no number, but the folder still counts: ch1,
    // Chapter 2 and The Flood make three, so the next title is max(3, 2) + 1 = Chapter 4.
    await(binder.createFolderWithScene(QStringLiteral("draft"), QStringLiteral(" The Flood ")));
    EXPECT_EQ(newestNote(), QStringLiteral("New The Flood"));
    EXPECT_EQ(await(binder.nextFolderTitle(QStringLiteral("draft"))), QStringLiteral("Chapter 4"));
    EXPECT_EQ(await(binder.nextLeafTitle(QStringLiteral("ch1"))), QStringLiteral("Scene 4"));
}

// A folder cannot go into itself or into something below it without being cut off from the tree,
// so target and its ancestor ch1 are passed over. The two scenes are appended after the one
// already in Sub, in binder order and not in the order given. The note counts all four ids.
TEST_F(BinderRepositoryTest, MoveManySkipsTheTargetAndItsAncestors)
{
    const auto [target, inside] = await(binder.createFolderWithScene(QStringLiteral("ch1"), QStringLiteral("Sub")));
    await(binder.moveMany({QStringLiteral("aaaa0003"), target, QStringLiteral("ch1"), QStringLiteral("aaaa0001")}, target));
    EXPECT_EQ(newestNote(), QStringLiteral("Move 4 items"));
    EXPECT_EQ(jq(QStringLiteral("[.roots[1].children[0] | .id, [.children[] | .title, [.children[]?.id]]]")),
              QStringLiteral("[\"ch1\",[\"Scene 2\",[],\"Sub\",[\"") + inside
                  + QStringLiteral("\",\"aaaa0001\",\"aaaa0003\"]]]"));

    await(binder.reorder(QStringLiteral("aaaa0003"), 0));
    // A reorder is recognised by its reason. Its note is unset, which is not the same as an empty
    // string.
    EXPECT_EQ(folder().snapshots().newest()->reason, format::SnapshotReason::Move);
    EXPECT_EQ(newestNote(), std::nullopt);
    EXPECT_EQ(awaitError<format::StructureException>(binder.moveUp(QStringLiteral("nothing"))),
              QStringLiteral("No node nothing"));
    // A folder has no file to split; nothing is written or snapshotted.
    const int taken = snapshotCount();
    EXPECT_EQ(awaitError<format::StructureException>(binder.split(QStringLiteral("ch1"), {}, {})),
              QStringLiteral("Only a document can be split"));
    EXPECT_EQ(snapshotCount(), taken);
}

// Reading notes that were not written yet gives an empty text and no error. The path is worked out
// from the document id alone, so the title plays no part in it.
TEST_F(BinderRepositoryTest, NotesLiveInTheirOwnFile)
{
    EXPECT_TRUE(await(binder.readNotes(QStringLiteral("aaaa0001"))).isEmpty());
    await(binder.writeNotes(QStringLiteral("aaaa0001"), doc(QStringLiteral("d4d4d4"), QStringLiteral("Check the weather."))));
    EXPECT_EQ(newestNote(), QStringLiteral("Notes"));
    EXPECT_EQ(bytes(BinderRepository::notesPath(QStringLiteral("aaaa0001"))), "Check the weather. <!-- p:d4d4d4 -->\n");
    EXPECT_EQ(await(binder.readNotes(QStringLiteral("aaaa0001"))),
              doc(QStringLiteral("d4d4d4"), QStringLiteral("Check the weather.")));

    await(binder.rename(QStringLiteral("aaaa0001"), QStringLiteral("Opening")));
    EXPECT_EQ(newestNote(), QStringLiteral("Rename"));
    EXPECT_EQ(jq(QStringLiteral(".roots[1].children[0].children[0].title")), QStringLiteral("\"Opening\""));
}
