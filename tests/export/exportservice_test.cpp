/*
 * Compiles binder trees through ExportService and compares the flattened result, written as
 * title/depth = blocks with /new for a document that starts a new page. Project sets up a
 * temporary folder, a binder and the text files, and exposes them through a FolderSession that the
 * service reads. The binder and the file writer both take their extension from the shared
 * textExtension, which the Project constructor sets before either uses it. Further tests cover the
 * mapping of single paragraphs and the errors for a missing project or folder and for unreadable
 * text.
 */
#include "export/exportservice.h"

#include "exporttestsupport.h"

#include "common/errors.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::exporting;
using format::BinderNode;
using format::NodeKind;
using format::Paragraph;
using format::ParagraphKind;
using SRun = format::Run;

namespace {

using test::FolderSession;

// The extension of the texts of the project being built: Fountain keeps script kinds.
QString textExtension = u".md"_qs;

// A root never gets a file path, whatever hasFile says. For other nodes the path is only a
// promise: nothing is written here, which is how "gone" comes to point at a file that does not
// exist.
BinderNode node(const QString &id, NodeKind kind, const QString &title, QList<BinderNode> children = {},
                bool include = true, bool hasFile = true)
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    if (hasFile && !format::isRoot(kind))
        n.file = QStringLiteral("text/") + id + textExtension;
    n.children = std::move(children);
    n.includeInExport = include;
    return n;
}

BinderNode text(const QString &id, const QString &title, bool include = true)
{
    return node(id, NodeKind::Text, title, {}, include);
}

// Unlike text, this defaults to no file, so a folder yields only its heading unless hasFile is
// passed, as for p2 and ap.
BinderNode folderNode(const QString &id, const QString &title, QList<BinderNode> children, bool include = true,
                      bool hasFile = false)
{
    return node(id, NodeKind::Folder, title, std::move(children), include, hasFile);
}

// The temporary directory is declared before the session, so it is destroyed after it and the
// folder's files outlast the session that uses them.
struct Project
{
    QTemporaryDir dir;
    FolderSession session;

    explicit Project(format::ProjectType type)
    {
        const auto backend = std::make_shared<format::LocalFsBackend>(dir.path());
        session.folder.emplace(backend);
        // Has to precede the binder below, because node copies the extension into each path as it
        // is built. Set later, the paths could keep the extension of the previous Project.
        textExtension = type == format::ProjectType::Screenplay ? u".fountain"_qs : u".md"_qs;
        // A novel binder with every shape the compile step treats apart.
        const QList<BinderNode> roots = {
            node(u"front"_qs, NodeKind::FrontMatterRoot, u"Front Matter"_qs,
                 {text(u"ded"_qs, u"Dedication"_qs), folderNode(u"fx"_qs, u"Extras"_qs, {text(u"map"_qs, u"Map"_qs)})}),
            node(u"draft"_qs, NodeKind::DraftRoot, u"Manuscript"_qs,
                 {text(u"s1"_qs, u"Scene 1"_qs), text(u"s2"_qs, u"Scene 2"_qs), text(u"empty"_qs, u"Empty"_qs),
                  text(u"gone"_qs, u"Gone"_qs), text(u"s3"_qs, u"Scene 3"_qs),
                  folderNode(u"p2"_qs, u"Part Two"_qs,
                             {text(u"s4"_qs, u"Scene 4"_qs),
                              folderNode(u"d1"_qs, u"Deep"_qs,
                                         {folderNode(u"d2"_qs, u"Deeper"_qs,
                                                     {folderNode(u"d3"_qs, u"Deepest"_qs, {})})})},
                             true, true),
                  folderNode(u"cut"_qs, u"Cut"_qs, {text(u"cs"_qs, u"Cut scene"_qs)}, false),
                  text(u"off"_qs, u"Off"_qs, false), text(u"s5"_qs, u"Scene 5"_qs)}),
            node(u"back"_qs, NodeKind::BackMatterRoot, u"Back Matter"_qs,
                 {folderNode(u"ap"_qs, u"Appendix"_qs, {}, true, true)}),
            node(u"research"_qs, NodeKind::ResearchRoot, u"Research"_qs, {text(u"r1"_qs, u"Notes"_qs)}, false),
        };
        format::ProjectMeta meta = format::ProjectMeta::create(u"The Road"_qs, type, 0);
        meta.author = u"Ada"_qs;
        // The open project is put together in memory; only the texts go to disk. That lets a test
        // hand over the project without its folder.
        session.project = ProjectSessionPort::OpenProject{meta, format::Structure(roots)};

        const bool script = type == format::ProjectType::Screenplay;
        // Builds the same path as node does, so the id alone links a binder entry to its text.
        auto write = [&](const QString &id, QList<Paragraph> paragraphs) {
            session.folder->writeText(QStringLiteral("text/") + id + textExtension,
                                      format::DocumentText(std::move(paragraphs)));
        };
        auto body = [&](const QString &pid, const QString &t) {
            return Paragraph(pid, {SRun(t)}, script ? ParagraphKind::Action : ParagraphKind::Body);
        };
        // "gone" is left out so that its file is missing, while "empty" is written below without
        // paragraphs; the two reach the compile step differently but must both vanish. "cs", "off"
        // and "r1" do have text, so their absence from a result is due to the include flags.
        for (const QString &id : {u"ded"_qs, u"map"_qs, u"s1"_qs, u"s2"_qs, u"s3"_qs, u"p2"_qs, u"s4"_qs,
                                  u"cs"_qs, u"off"_qs, u"s5"_qs, u"ap"_qs, u"r1"_qs})
            write(id, {body(u"pa"_qs + id, id + u" text."_qs)});
        write(u"empty"_qs, {});
    }
};

ExportManuscript compile(Project &p, bool newPage, const QStringList &roots)
{
    return ExportService(p.session).compile(newPage, roots);
}

} // namespace

TEST(ExportService, CompilesTheBinderInExportOrder)
{
    struct Case
    {
        const char *name;
        format::ProjectType type;
        bool newPage;
        QStringList roots;
        QString expected;
    };
    // Scene 3 still gets a break because the skipped items do not interrupt the run of prose.
    // Scene 4 gets one after the folder's own text, but Scene 5 follows bare headings and gets
    // none. Lines start at the left margin because a raw string would keep any indentation.
    const QString draftNovel = uR"(Scene 1/0 = P:s1 text.
Scene 2/0 = ~ | P:s2 text.
Scene 3/0 = ~ | P:s3 text.
Part Two/0/new = H1:Part Two
Part Two/0 = P:p2 text.
Scene 4/1 = ~ | P:s4 text.
Deep/1 = H1:Deep
Deeper/2 = H1:Deeper
Deepest/3 = H1:Deepest
Scene 5/0 = P:s5 text.)"_qs;
    // Choosing p2 leaves out its own heading and text and counts depth from its children, so Scene
    // 4 moves from 1 to 0. With "cut", the scene inside is switched on itself but falls with its
    // folder. Giving draft twice shows the reset: the second Scene 1 has no break although Scene 5
    // was prose. New pages differ too: both Appendix documents carry the mark, but for Part Two
    // only the heading does.
    const Case cases[] = {
        {"novel draft: breaks between prose documents, none after a folder; empty, missing and turned-off items "
         "left out; folder headings level 1 at any depth, new page only at depth 0",
         format::ProjectType::Novel, true, {u"draft"_qs}, draftNovel},
        {"matter roots: direct children get their title as a heading and the new-page choice; a document inside "
         "a matter folder is ordinary; a matter folder with text gives two documents",
         format::ProjectType::Novel, false, {u"front"_qs, u"back"_qs},
         uR"(Dedication/0 = H1:Dedication | P:ded text.
Extras/0 = H1:Extras
Map/1 = P:map text.
Appendix/0 = H1:Appendix
Appendix/0 = H1:Appendix | P:ap text.)"_qs},
        {"matter direct child with the new-page choice on", format::ProjectType::Novel, true, {u"back"_qs},
         u"Appendix/0/new = H1:Appendix\nAppendix/0/new = H1:Appendix | P:ap text."_qs},
        {"roots in the given order, unknown ids ignored, a turned-off root gives nothing",
         format::ProjectType::Novel, false, {u"nope"_qs, u"back"_qs, u"research"_qs, u"front"_qs},
         uR"(Appendix/0 = H1:Appendix
Appendix/0 = H1:Appendix | P:ap text.
Dedication/0 = H1:Dedication | P:ded text.
Extras/0 = H1:Extras
Map/1 = P:map text.)"_qs},
        {"the prose flag starts over with every root", format::ProjectType::Novel, true,
         {u"draft"_qs, u"draft"_qs}, draftNovel + u'\n' + draftNovel},
        {"a chosen folder compiles its descendants only", format::ProjectType::Novel, false, {u"p2"_qs},
         u"Scene 4/0 = P:s4 text.\nDeep/0 = H1:Deep\nDeeper/1 = H1:Deeper\nDeepest/2 = H1:Deepest"_qs},
        {"a turned-off ancestor above the chosen node", format::ProjectType::Novel, false, {u"cut"_qs}, u""_qs},
        {"screenplay: no scene breaks, folders as act headings", format::ProjectType::Screenplay, true,
         {u"draft"_qs}, uR"(Scene 1/0 = action:s1 text.
Scene 2/0 = action:s2 text.
Scene 3/0 = action:s3 text.
Part Two/0/new = actHeading:Part Two
Part Two/0 = action:p2 text.
Scene 4/1 = action:s4 text.
Deep/1 = actHeading:Deep
Deeper/2 = actHeading:Deeper
Deepest/3 = actHeading:Deepest
Scene 5/0 = action:s5 text.)"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh project per case, since the type decides both the paragraph kinds and the file
        // extension.
        Project p(c.type);
        const ExportManuscript m = compile(p, c.newPage, c.roots);
        EXPECT_EQ(test::summary(m.documents), c.expected);
        EXPECT_EQ(m.title, u"The Road"_qs);
        EXPECT_EQ(m.author, u"Ada"_qs);
        EXPECT_EQ(m.newPagePerChapter, c.newPage);
        // No case sets a language, so this pins the default.
        EXPECT_EQ(m.language, u"en"_qs);
        EXPECT_EQ(m.isScript(), c.type == format::ProjectType::Screenplay);
    }
}

TEST(ExportService, MapsEveryStoredKindWhateverTheProjectType)
{
    // U+2028 is the line separator inside stored text. In a paragraph it becomes a newline, and
    // the two flags of each run must keep their order and stay with their run.
    const Paragraph body(u"pa01"_qs, {SRun(u"a\u2028b"_qs, true), SRun(u"c"_qs, false, true)});
    EXPECT_EQ(ExportService::block(body),
              ExportBlock(ParagraphBlock{{{u"a\nb"_qs, true, false}, {u"c"_qs, false, true}}}));
    struct Case
    {
        ParagraphKind kind;
        ExportBlock block;
    };
    // Here the expected headings and script elements keep U+2028 unchanged, and a scene break
    // discards its text. block receives nothing but the paragraph, so script kinds map the same
    // way in a novel.
    const Case cases[] = {
        {ParagraphKind::Heading2, HeadingBlock{2, u"x\u2028y"_qs}},
        {ParagraphKind::Heading3, HeadingBlock{3, u"x\u2028y"_qs}},
        {ParagraphKind::SceneBreak, SceneBreakBlock{}},
        {ParagraphKind::Character, ScriptBlock{ScriptElementKind::Character, u"x\u2028y"_qs}},
        {ParagraphKind::Shot, ScriptBlock{ScriptElementKind::Shot, u"x\u2028y"_qs}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(format::debugText(c.kind).toStdString());
        EXPECT_EQ(ExportService::block(Paragraph(u"pa02"_qs, {SRun(u"x\u2028y"_qs)}, c.kind)), c.block);
    }
}

TEST(ExportService, FailsWithoutAnOpenProjectAndPassesReadErrorsOn)
{
    Project p(format::ProjectType::Novel);
    FolderSession none;
    EXPECT_THROW(ExportService(none).compile(true, {u"draft"_qs}), StateError);
    // Now there is a project but still no folder, which must end in the same kind of error rather
    // than an empty manuscript.
    none.project = p.session.project;
    try {
        ExportService(none).compile(true, {u"draft"_qs});
        FAIL() << "compiled without a folder";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), u"No project open"_qs);
    }

    // Overwrites a text the constructor has already written, using the .md name of a novel. The
    // byte FF cannot occur in UTF-8, so reading must fail; unlike a missing file, a damaged one
    // stops the whole compile.
    QFile bad(p.dir.filePath(u"text/s2.md"_qs));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("\xff\xfe broken");
    // Closing flushes the buffered bytes, so the compile below reads the damaged content.
    bad.close();
    EXPECT_THROW(compile(p, true, {u"draft"_qs}), ParseError);
}
