/*
 * Exercises the path from a file's bytes to stored project text: parsing by file extension,
 * mapping parsed blocks to paragraphs, then either making a new project or adding to the open one.
 * The parsing and mapping tests call static functions and need no storage. The others work on a
 * real database file and project folder under a temporary directory, with a fake clock, and
 * compare what the service returns with what is then read back from disk. Several tests make a
 * step fail and check that database, folder and open session are as they were before. A last round
 * trip feeds the Fountain export into the parser.
 */
#include "data/importservice.h"

#include "awaiting.h"
#include "printers.h"

#include "common/fakeclock.h"
#include "data/formaterror.h"
#include "export/exportservice.h"
#include "export/textwriters.h"
#include "format/localfsbackend.h"
#include "format/paragraph.h"
#include "format/structure.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// Member order matters here: each member is built from those above it, so the directory exists
// before the database file inside it, and teardown runs the other way, with the directory removed
// last. The session gets an empty backend factory, whereas the failure test further down passes
// its own.
class ImportServiceTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{repo, {}, clock};
    ImportService service{session, repo};
};

// One scene heading, one action line, one cue and one speech. Tests that import it rely on it
// giving exactly one document whose first paragraph is the scene heading.
const QByteArray fountain = "INT. KITCHEN - DAY\n\nAnna pours tea.\n\nANNA\nMore?\n";

} // namespace

TEST(ImportServiceParse, ChoosesTheImporterByExtensionAndRefusesOthers)
{
    struct Case
    {
        const char *name;
        QString file;
        QString firstTitle;
    };
    // The title is the file name without its last suffix only, so "a.b.markdown" gives "a.b" and
    // not "a". Case is ignored when the extension is matched, but the case of the title is kept.
    const Case cases[] = {
        {"upper-case markdown", QStringLiteral("Notes.MD"), QStringLiteral("Notes")},
        {"long markdown", QStringLiteral("a.b.markdown"), QStringLiteral("a.b")},
        {"upper-case text", QStringLiteral("Draft.TXT"), QStringLiteral("Draft")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto documents = ImportService::parse(c.file, "Some *words* here.\n");
        // Asserted, not just expected, because the next line indexes the list and must not run
        // when it is empty.
        ASSERT_EQ(documents.size(), 1);
        EXPECT_EQ(documents[0].title, c.firstTitle);
    }
    // Markdown emphasis survives only through the Markdown importer.
    const auto md = ImportService::parse(QStringLiteral("x.md"), "a *b*\n");
    const auto txt = ImportService::parse(QStringLiteral("x.txt"), "a *b*\n");
    EXPECT_NE(ImportService::toText(md[0].blocks), ImportService::toText(txt[0].blocks));

    // One name with an extension that has no importer and one with no extension at all; both must
    // end in the same error.
    for (const QString &bad : {QStringLiteral("paper.pdf"), QStringLiteral("README")}) {
        try {
            ImportService::parse(bad, "x");
            // Records the failure without leaving the test, so the other name is still tried.
            ADD_FAILURE() << "no error for " << qPrintable(bad);
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Tolvi can import .md, .txt, .docx and .fountain files"));
            // The error carries the file name as it was passed in, which ties the message to one
            // file.
            EXPECT_EQ(e.source(), bad);
        }
    }
    // A script file suggests a screenplay project, whatever the case of its extension, while a
    // word-processor file suggests a novel.
    EXPECT_EQ(ImportService::typeFor(QStringLiteral("Play.FOUNTAIN")), format::ProjectType::Screenplay);
    EXPECT_EQ(ImportService::typeFor(QStringLiteral("Play.docx")), format::ProjectType::Novel);
}

TEST(ImportServiceToText, MapsEveryBlockKindWithFreshIdsAndStoredLineBreaks)
{
    using namespace tolvi::exporting;
    // Five blocks must give five paragraphs in the same order. Two different blocks end up as
    // headings: HeadingBlock level 2 becomes Heading2, while the script's ActHeading becomes
    // Heading1.
    const QList<ExportBlock> blocks{
        ParagraphBlock{{ExportRun{QStringLiteral("one\ntwo"), true, false}}},
        HeadingBlock{2, QStringLiteral("H")},
        SceneBreakBlock{},
        ScriptBlock{ScriptElementKind::ActHeading, QStringLiteral("ACT ONE")},
        ScriptBlock{ScriptElementKind::Dialogue, QStringLiteral("Hi.")},
    };
    const format::DocumentText text = ImportService::toText(blocks);
    ASSERT_EQ(text.paragraphs().size(), 5);
    const auto &p = text.paragraphs();
    // Without a project type the line feed does not split the block: "one\ntwo" stays one
    // paragraph, with U+2028 as its inner break. The first flag of the run is italic, and it must
    // survive the mapping.
    EXPECT_EQ(p[0].runs(), (QList<format::Run>{format::Run(QStringLiteral("one\u2028two"), true)}));
    const format::ParagraphKind kinds[] = {format::ParagraphKind::Body, format::ParagraphKind::Heading2,
                                           format::ParagraphKind::SceneBreak, format::ParagraphKind::Heading1,
                                           format::ParagraphKind::Dialogue};
    // A set drops duplicates, so five entries at the end prove that no two paragraphs share an id.
    QSet<QString> ids;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p[i].kind(), kinds[i]) << i;
        ids.insert(p[i].id());
    }
    EXPECT_EQ(ids.size(), 5);
    // A scene break is carried by its kind alone and holds no text, not even an empty run.
    EXPECT_TRUE(p[2].runs().isEmpty());
}

TEST_F(ImportServiceTest, FountainAsNewProjectReplacesTheTemplateDraft)
{
    // The type is taken from typeFor, as a caller would do it, so the test covers the suggestion
    // and the import together.
    const ProjectSummary made = await(service.importAsNewProject(QStringLiteral("Tea.fountain"), fountain,
                                                                 ImportService::typeFor(QStringLiteral("Tea.fountain"))));
    EXPECT_EQ(made.title, QStringLiteral("Tea"));
    EXPECT_EQ(made.type, format::ProjectType::Screenplay);
    const format::ProjectFolder folder = repo.folderAt(made.path);
    const format::BinderNode draft = folder.readStructure().draft();
    // Exactly one child means the imported document stands in place of whatever the template put
    // in the draft, not beside it.
    ASSERT_EQ(draft.children.size(), 1);
    const format::BinderNode &doc = draft.children[0];
    EXPECT_FALSE(doc.title.isEmpty());
    // The project's type decides the stored format: a screenplay keeps .fountain files, while the
    // same script imported into a novel further down ends up as .md.
    EXPECT_TRUE(doc.file->endsWith(QStringLiteral(".fountain")));
    // The new project resumes at the imported document. An id left over from the template would
    // point to a node that no longer exists.
    EXPECT_EQ(made.lastDocId, doc.id);
    EXPECT_EQ(folder.readText(*doc.file).paragraphs().first().kind(), format::ParagraphKind::SceneHeading);
    // Nothing of the template's draft is left in text/.
    EXPECT_EQ(folder.backend().list(QStringLiteral("text")), QStringList{*doc.file});

    // Two line feeds parse without error but hold no content, so the import is refused.
    EXPECT_EQ(awaitError<FormatError>(service.importAsNewProject(QStringLiteral("empty.md"), "\n\n", format::ProjectType::Novel)),
              QStringLiteral("Nothing to import in this file"));
    // Still only "Tea": the refused file must not leave an empty project in the library.
    EXPECT_EQ(await(repo.list()).size(), 1);
}

TEST_F(ImportServiceTest, IntoTheOpenNovelAddsAnImportedFolderAfterASnapshot)
{
    // With no project open the call must fail with a state error, so this check has to come before
    // the project is created and opened.
    EXPECT_EQ(awaitError<StateError>(service.importIntoCurrent(QStringLiteral("Tea.fountain"), fountain)),
              QStringLiteral("No project open"));
    const ProjectSummary novel = await(repo.create(QStringLiteral("Novel"), format::ProjectType::Novel));
    await(session.open(novel));
    // Both counts are taken after opening, so the checks below measure only what the import adds
    // and do not depend on what the template or the opening itself creates.
    const qsizetype draftBefore = session.current()->structure.draft().children.size();
    const qsizetype snapshotsBefore = session.folder().snapshots().list().size();

    const ImportResult result = await(service.importIntoCurrent(QStringLiteral("Tea.fountain"), fountain));
    ASSERT_EQ(result.documentIds.size(), 1);
    const format::BinderNode draft = session.current()->structure.draft();
    ASSERT_EQ(draft.children.size(), draftBefore + 1);
    const format::BinderNode &added = draft.children.last();
    EXPECT_EQ(added.kind, format::NodeKind::Folder);
    EXPECT_EQ(added.title, QStringLiteral("Imported: Tea"));
    ASSERT_EQ(added.children.size(), 1);
    // The result names the documents, not the folder that wraps them, so a caller can go straight
    // to the imported text.
    EXPECT_EQ(added.children[0].id, result.documentIds[0]);
    EXPECT_TRUE(added.children[0].file->endsWith(QStringLiteral(".md")));
    // 18 is the length of "INT. KITCHEN - DAY", so this compares just the heading at the start of
    // the plain text.
    EXPECT_EQ(session.folder().readText(*added.children[0].file).plainText().left(18), QStringLiteral("INT. KITCHEN - DAY"));
    // The binder on disk and the one held by the session must agree after the import; otherwise a
    // later save from memory could undo it.
    EXPECT_EQ(session.folder().readStructure(), session.current()->structure);

    const auto snapshots = session.folder().snapshots().list();
    ASSERT_EQ(snapshots.size(), snapshotsBefore + 1);
    // Picks the newest by creation time, so the test does not rely on the order in which the list
    // comes back. The assertion above ensures there is an element to dereference.
    const auto newest = std::max_element(snapshots.cbegin(), snapshots.cend(),
                                         [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    EXPECT_EQ(newest->reason, format::SnapshotReason::Import);
    EXPECT_EQ(newest->note, QStringLiteral("Import Tea.fountain"));
}

namespace {

// Fails every write of structure.json while `refuse` is set.
class RefusingBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    // Both ways of writing are overridden, so the refusal holds whichever one the folder uses for
    // its structure. The check runs before the base call, which means a refused write leaves the
    // old file untouched.
    void write(const QString &path, const QByteArray &bytes) override
    {
        refuseStructure(path);
        LocalFsBackend::write(path, bytes);
    }
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        refuseStructure(path);
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    // Static because the session's factory creates the backend and the test holds no pointer to
    // it. The value is shared by all instances and outlives a test, so whoever sets it must clear
    // it again.
    static inline bool refuse = false;

private:
    // Only this exact path is refused. Text files can still be written, which lets an import get
    // partway before it fails.
    static void refuseStructure(const QString &path)
    {
        if (refuse && path == QStringLiteral("structure.json"))
            throw format::StorageError(path, QStringLiteral("Could not write structure.json (disk full)."));
    }
};

} // namespace

// Script text in the form its file keeps: a forced cue ("@"), a
// transition typed in lower case and a line feed inside a block all import as
// a new screenplay.
TEST_F(ImportServiceTest, ScriptTextThatIsNotInItsStoredFormYetImportsAsANewScreenplay)
{
    struct Case
    {
        const char *name;
        QByteArray fountain;
        QList<std::pair<format::ParagraphKind, QString>> stored;
    };
    using K = format::ParagraphKind;
    // Each case needs a change between source and stored text: "@McCLANE" loses its marker and
    // becomes "MCCLANE", and "> fade out." becomes the transition "FADE OUT.".
    const Case cases[] = {
        {"forced cue", "@McCLANE\nYippee.\n", {{K::Character, QStringLiteral("MCCLANE")}, {K::Dialogue, QStringLiteral("Yippee.")}}},
        {"lower-case transition", "INT. HOUSE - DAY\n\n> fade out.\n",
         {{K::SceneHeading, QStringLiteral("INT. HOUSE - DAY")}, {K::Transition, QStringLiteral("FADE OUT.")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew in each round, since both cases import the same file name into the same
        // library and the earlier project stays there.
        const qsizetype before = await(repo.list()).size();
        const ProjectSummary made = await(service.importAsNewProject(QStringLiteral("Die.fountain"), c.fountain,
                                                                     format::ProjectType::Screenplay));
        const format::ProjectFolder folder = repo.folderAt(made.path);
        const format::DocumentText text = folder.readText(*folder.readStructure().draft().children[0].file);
        // Sizes must match before the loop indexes both lists by the same position.
        ASSERT_EQ(text.paragraphs().size(), c.stored.size());
        for (qsizetype i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(text.paragraphs()[i].kind(), c.stored[i].first);
            EXPECT_EQ(text.paragraphs()[i].plainText(), c.stored[i].second);
        }
        EXPECT_EQ(await(repo.list()).size(), before + 1);
        // The folder's record of its own writes must match the files. If text were normalised only
        // after being recorded, the fresh project would look as if someone had edited it from
        // outside.
        EXPECT_TRUE(folder.externalChanges().isEmpty());
    }
}

TEST(ImportServiceToText, AScriptProjectSplitsLinesIntoParagraphsOfTheSameKind)
{
    using namespace tolvi::exporting;
    // Lines are split across run borders: "one\ntwo" followed by " more\n" gives "one" and "two
    // more", because the second run continues the open line. The final line feed adds no empty
    // paragraph, and neither does the blank line in "Wait.\n\nListen.", so three blocks become six
    // paragraphs.
    const QList<ExportBlock> blocks{
        ParagraphBlock{{ExportRun{QStringLiteral("one\ntwo"), true, false}, ExportRun{QStringLiteral(" more\n")}}},
        ScriptBlock{ScriptElementKind::Dialogue, QStringLiteral("Wait.\n\nListen.")},
        HeadingBlock{1, QStringLiteral("Act\nOne")},
    };
    using K = format::ParagraphKind;
    const format::DocumentText script = ImportService::toText(blocks, format::ProjectType::Screenplay);
    QList<std::pair<K, QString>> got;
    for (const format::Paragraph &p : script.paragraphs())
        got.append({p.kind(), p.plainText()});
    const QList<std::pair<K, QString>> expected{{K::Body, QStringLiteral("one")},      {K::Body, QStringLiteral("two more")},
                                                {K::Dialogue, QStringLiteral("Wait.")}, {K::Dialogue, QStringLiteral("Listen.")},
                                                {K::Heading1, QStringLiteral("Act")},   {K::Heading1, QStringLiteral("One")}};
    EXPECT_EQ(got, expected);
    // Pieces of one block need ids of their own; reusing the block's id would show up here as
    // fewer than six.
    QSet<QString> ids;
    for (const format::Paragraph &p : script.paragraphs())
        ids.insert(p.id());
    EXPECT_EQ(ids.size(), script.paragraphs().size());
    // The run's styles stay with its pieces.
    EXPECT_TRUE(script.paragraphs()[0].runs().first().italic);
    // A novel keeps the line break inside its paragraph.
    EXPECT_EQ(ImportService::toText(blocks, format::ProjectType::Novel).paragraphs().size(), 3);
    // Unlike the script form, the novel form keeps the trailing line feed too, as a closing
    // U+2028.
    EXPECT_EQ(ImportService::toText(blocks, format::ProjectType::Novel).paragraphs()[0].plainText(),
              QStringLiteral("one\u2028two more\u2028"));
}

TEST(ImportServiceFailure, AFailedImportIntoTheOpenProjectLeavesBinderAndFolderAsTheyWere)
{
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    // Built by hand instead of through the fixture, because the session needs a factory that hands
    // out the refusing backend for each path.
    ProjectSession session{repo, [](const QString &path) { return std::make_shared<RefusingBackend>(path); }, clock};
    ImportService service{session, repo};
    const ProjectSummary play = await(repo.create(QStringLiteral("Play"), format::ProjectType::Screenplay));
    await(session.open(play));
    const format::ProjectFolder folder = session.folder();
    // Everything an import can change is recorded first: the text files, the record of written
    // files and the structure.
    const QStringList textBefore = folder.backend().list(QStringLiteral("text"));
    const QMap<QString, QString> recordBefore = folder.writtenRecord();
    const format::Structure structureBefore = folder.readStructure();

    // Raised only after the project has been created and opened, and lowered before the checks, so
    // that just the import meets the refusal and the static flag does not leak into other tests.
    RefusingBackend::refuse = true;
    const QString message =
        awaitError<UserError>(service.importIntoCurrent(QStringLiteral("Tea.fountain"), fountain + "\n===\n\nLater.\n"));
    RefusingBackend::refuse = false;
    EXPECT_EQ(message, QStringLiteral("Could not write structure.json (disk full)."));
    // Text files of the failed import must be gone, or they would lie in the folder with no binder
    // node pointing to them.
    EXPECT_EQ(folder.backend().list(QStringLiteral("text")), textBefore);
    EXPECT_EQ(folder.writtenRecord(), recordBefore);
    EXPECT_EQ(folder.readStructure(), structureBefore);
    // The session's copy in memory must be rolled back as well; otherwise the next save would
    // write nodes whose files do not exist.
    EXPECT_EQ(session.current()->structure, structureBefore);
    EXPECT_TRUE(folder.externalChanges().isEmpty());
}

// The library refuses the import's last step (the resume point of the new
// project), after its folder, files and structure were written: the project
// is taken back whole and the library's own error reaches the caller.
TEST_F(ImportServiceTest, AFailureAfterTheNewProjectIsMadeLeavesNeitherRowNorFolder)
{
    const QDir projects(dir.filePath(QStringLiteral("Projects")));
    // Hidden entries are included, so a leftover such as ".deleted" would also count as a
    // difference.
    const QStringList foldersBefore = projects.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The trigger fires only for an UPDATE that sets last_doc_id, so inserting the project row
    // still works and the failure comes late. RAISE(ABORT) undoes that statement and hands its
    // text to the caller as the error.
    await(db.customStatement(QStringLiteral("CREATE TRIGGER refuse_resume BEFORE UPDATE OF last_doc_id ON projects "
                                            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    const QString message = awaitError<UserError>(
        service.importAsNewProject(QStringLiteral("Tea.fountain"), fountain, format::ProjectType::Screenplay));
    EXPECT_TRUE(message.contains(QStringLiteral("database or disk is full"))) << message.toStdString();
    EXPECT_TRUE(await(repo.list()).isEmpty());
    // The row must not sit among the deleted projects either: taking back a new project is not the
    // same as deleting it.
    EXPECT_TRUE(await(repo.listDeleted()).isEmpty());
    EXPECT_EQ(projects.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), foldersBefore);

    // With the trigger gone the same import has to succeed, which shows that the failed attempt
    // blocks nothing.
    await(db.customStatement(QStringLiteral("DROP TRIGGER refuse_resume")));
    const ProjectSummary made = await(
        service.importAsNewProject(QStringLiteral("Tea.fountain"), fountain, format::ProjectType::Screenplay));
    EXPECT_EQ(made.title, QStringLiteral("Tea"));
    // The name is free again: no "Tea 2" beside a leftover.
    EXPECT_EQ(QFileInfo(made.path).fileName(), QStringLiteral("Tea.tolvi"));
}

TEST_F(ImportServiceTest, ANewProjectTakenBackLeavesNeitherRowNorFolder)
{
    const ProjectSummary made = await(repo.create(QStringLiteral("Gone"), format::ProjectType::Screenplay));
    // Makes sure the folder was there to begin with, so that its absence below means something.
    ASSERT_TRUE(QFileInfo(made.path).isDir());
    await(repo.discardNew(made.id));
    EXPECT_FALSE(await(repo.get(made.id)));
    EXPECT_FALSE(QFileInfo::exists(made.path));
    // The folder is removed outright and not moved to the place for deleted projects; that
    // directory is not even created.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Projects/.deleted"))));
    await(repo.discardNew(made.id)); // no row: nothing to do
}

TEST_F(ImportServiceTest, AFountainTitlePageNamesTheProjectAndWhatIsLeftOutIsCounted)
{
    // Holds exactly one synopsis ("="), one note ("[[ ]]") and one boneyard passage, the last
    // running over two lines yet counted once. Each case below therefore starts from the same
    // three counts.
    const QByteArray script = "INT. HARBOUR - NIGHT\n\n= The boats come in.\n\nWaves. [[check the tide]]\n\n"
                              "/* an old scene\nthat was cut */\n\nANNA\nLate again.\n";
    struct Case
    {
        const char *name;
        QByteArray titlePage;
        QString title;
        std::optional<QString> author;
        std::optional<QString> leftOut;
    };
    // Title and author are taken over and so not counted, while other entries are counted and
    // named, such as "Draft date". Indented lines belong to the key above and are joined with a
    // space, with emphasis marks dropped: "_**THE LONG**_" and "_**TIDE**_" give "THE LONG TIDE".
    // "Authors" is read like "Author". An empty "Title:" falls back to the file name and is not
    // reported as left out.
    const Case cases[] = {
        {"title, author and a date", "Title: The Long Tide\nAuthor: Ada Lind\nDraft date: 1 May\n\n",
         QStringLiteral("The Long Tide"), QStringLiteral("Ada Lind"),
         QStringLiteral("Left out: 1 note, 1 boneyard passage, 1 synopsis and 1 title-page entry (Draft date).")},
        {"values on indented lines, with emphasis",
         "Title:\n\t_**THE LONG**_\n\t_**TIDE**_\nCredit: Written by\nAuthors: Ada Lind\n\tand Ben Holt\n\n",
         QStringLiteral("THE LONG TIDE"), QStringLiteral("Ada Lind and Ben Holt"),
         QStringLiteral("Left out: 1 note, 1 boneyard passage, 1 synopsis and 1 title-page entry (Credit).")},
        {"an empty title keeps the file name", "Title:\nAuthor: Ada Lind\n\n", QStringLiteral("Harbour"),
         QStringLiteral("Ada Lind"), QStringLiteral("Left out: 1 note, 1 boneyard passage and 1 synopsis.")},
        {"no title page", "", QStringLiteral("Harbour"), std::nullopt,
         QStringLiteral("Left out: 1 note, 1 boneyard passage and 1 synopsis.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.titlePage + script;
        // Works from name and bytes alone, so the message can be had without making a project.
        EXPECT_EQ(ImportService::leftOut(QStringLiteral("Harbour.fountain"), bytes), c.leftOut);
        const ProjectSummary made =
            await(service.importAsNewProject(QStringLiteral("Harbour.fountain"), bytes, format::ProjectType::Screenplay));
        EXPECT_EQ(made.title, c.title);
        const format::ProjectFolder folder = repo.folderAt(made.path);
        // The title is kept both in the library's summary and in the folder's own metadata, and
        // the two must agree.
        EXPECT_EQ(folder.readMeta().title, c.title);
        EXPECT_EQ(folder.readMeta().author, c.author);
        // The script itself comes in as before.
        QStringList kinds;
        // Kept in a local variable because, before C++23, a range-for does not keep a temporary
        // alive when the loop only uses something reached through it.
        const format::Structure structure = folder.readStructure();
        for (const format::BinderNode &doc : structure.draft().children) {
            const format::DocumentText text = folder.readText(*doc.file);
            for (const format::Paragraph &p : text.paragraphs())
                kinds << format::wireName(p.kind()).toString() + QLatin1Char(':') + p.plainText();
        }
        // The same four paragraphs in all cases: no title-page line slips into the script, and
        // "Waves." has lost both its note and the space before it.
        EXPECT_EQ(kinds, (QStringList{QStringLiteral("sceneHeading:INT. HARBOUR - NIGHT"), QStringLiteral("action:Waves."),
                                      QStringLiteral("character:ANNA"), QStringLiteral("dialogue:Late again.")}));
    }
    // Other files leave nothing out that the import could count.
    EXPECT_EQ(ImportService::leftOut(QStringLiteral("Notes.md"), "[[x]] /* y */\n= z\n"), std::nullopt);
}

// What the Fountain export writes reads back as the same script.
TEST(ImportServiceParse, TolvisOwnFountainReadsBackAsWritten)
{
    using P = format::ParagraphKind;
    struct Case
    {
        const char *name;
        QList<std::pair<P, QString>> paragraphs;
    };
    // The later cases hold text that would read back as another kind if written plainly. "INT.
    // HOUSE is on the sign." is action but starts like a scene heading, "42" is a cue without
    // letters, and "FLASHBACK" is a heading without INT. or EXT. The writer has to force such
    // lines, and the parser has to strip the marks again.
    const Case cases[] = {
        {"a scene with a speech",
         {{P::SceneHeading, QStringLiteral("INT. HOUSE - DAY")}, {P::Action, QStringLiteral("Rain on the glass.")},
          {P::Character, QStringLiteral("BOB (V.O.)")}, {P::Parenthetical, QStringLiteral("quietly")},
          {P::Dialogue, QStringLiteral("It never stops.")}, {P::Transition, QStringLiteral("CUT TO:")}}},
        {"centred lines and act headings",
         {{P::Heading1, QStringLiteral("ACT ONE")}, {P::SceneHeading, QStringLiteral("EXT. PIER - NIGHT")},
          {P::Action, QStringLiteral("Waves.")}, {P::Heading1, QStringLiteral("THE END")}}},
        {"shots and lone capitals",
         {{P::SceneHeading, QStringLiteral("INT. CAR - DAY")}, {P::Shot, QStringLiteral("CLOSE ON THE KEYS")},
          {P::Action, QStringLiteral("BANG!")}, {P::Character, QStringLiteral("ANNA")},
          {P::Action, QStringLiteral("She says nothing.")}}},
        {"forced elements",
         {{P::SceneHeading, QStringLiteral("FLASHBACK")}, {P::Action, QStringLiteral("INT. HOUSE is on the sign.")},
          {P::Action, QStringLiteral("!Bang, the door.")}, {P::Action, QStringLiteral("> not a transition")},
          {P::Action, QStringLiteral("SMASH CUT TO:")}, {P::Character, QStringLiteral("42")},
          {P::Dialogue, QStringLiteral("Hi.")}, {P::Transition, QStringLiteral("FADE OUT.")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exporting::ExportDocument document;
        QStringList expected;
        // The size of the expected list doubles as a counter: it grows at the end of each round,
        // so the ids run p0, p1, p2 and stay distinct within a case.
        for (const auto &[kind, text] : c.paragraphs) {
            document.blocks.append(exporting::ExportService::block(
                format::Paragraph(QStringLiteral("p%1").arg(expected.size()), {format::Run(text)}, kind)));
            expected << format::wireName(kind).toString() + QLatin1Char(':') + text;
        }
        exporting::ExportManuscript manuscript;
        // The title must not come back as a paragraph, since the comparison below allows nothing
        // beyond the case's own lines.
        manuscript.title = QStringLiteral("Tide");
        manuscript.type = QStringLiteral("screenplay");
        manuscript.documents = {document};
        const QString written = exporting::exportFountain(manuscript);
        QStringList read;
        // Paragraphs are gathered across all returned documents, so the comparison concerns only
        // their order, kind and text, not how the parser divides the script.
        for (const exporting::ImportedDocument &doc : ImportService::parse(QStringLiteral("Tide.fountain"), written.toUtf8())) {
            const format::DocumentText text = ImportService::toText(doc.blocks, format::ProjectType::Screenplay);
            for (const format::Paragraph &p : text.paragraphs())
                read << format::wireName(p.kind()).toString() + QLatin1Char(':') + p.plainText();
        }
        // Prints the exported script on a mismatch, which shows whether the writer or the parser
        // is at fault.
        EXPECT_EQ(read, expected) << written.toStdString();
    }
}
