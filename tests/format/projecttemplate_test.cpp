/*
 * Checks what a new project starts out as, first in memory and then on disk. One table of project
 * types drives both tests: ProjectTemplate::build is compared with the expected binder tree, then
 * ProjectFolder::create writes a project through a LocalFsBackend and its files, metadata and
 * written record are read back. The id of the first document links the parts, since the binder
 * node, its text path and the initial text must agree on it. The sha256sum program has to be
 * installed, because its output is the independent check on the recorded hashes.
 */
#include "format/projecttemplate.h"

#include "format/deterministicjson.h"
#include "format/objectstore.h"
#include "format/projectfolder.h"

#include "printers.h"
#include "projectfixture.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;

namespace {

// Expected outcome for one project type. The strings are Latin-1 literals turned into QString at
// the comparison; sources says whether the research root starts with a Sources folder.
struct TypeCase
{
    ProjectType type;
    const char *draftTitle;
    const char *folderTitle;   // nullptr: the document sits in the draft root
    const char *documentTitle;
    const char *extension;
    bool sources;
};

const TypeCase typeCases[] = {
    {ProjectType::Novel, "Draft", "Chapter 1", "Scene 1", "md", false},
    {ProjectType::ShortStory, "Draft", nullptr, "Scene 1", "md", false},
    {ProjectType::Nonfiction, "Draft", "Chapter 1", "Section 1", "md", true},
    {ProjectType::Screenplay, "Script", "Act One", "Scene 1", "fountain", false},
    {ProjectType::StagePlay, "Script", "Act One", "Scene 1", "fountain", false},
};

// Holds for exactly eight lowercase hex digits, so "0a1b2c3d" passes while "0A1B2C3D" and a
// seven-digit id fail.
bool isId8(const QString &id)
{
    return id.size() == 8 && std::all_of(id.begin(), id.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

TEST(ProjectTemplate, BuildsTheSkeletonOfEachType)
{
    for (const TypeCase &c : typeCases) {
        SCOPED_TRACE(c.draftTitle + std::string(" ") + c.documentTitle + " " + c.extension);
        const ProjectTemplate t = ProjectTemplate::build(c.type);
        const QList<BinderNode> &roots = t.structure.roots();
        // A failed ASSERT leaves the whole test function, so the fixed indices below never run
        // past a shorter list.
        ASSERT_EQ(roots.size(), 5);
        const NodeKind kinds[] = {NodeKind::FrontMatterRoot, NodeKind::DraftRoot, NodeKind::BackMatterRoot,
                                  NodeKind::ResearchRoot, NodeKind::TrashRoot};
        const char *titles[] = {"Front matter", c.draftTitle, "Back matter", "Research", "Trash"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(roots[i].kind, kinds[i]);
            EXPECT_EQ(roots[i].title, QString::fromLatin1(titles[i]));
            EXPECT_TRUE(isId8(roots[i].id)) << roots[i].id.toStdString();
            // The draft (1) and research (3) roots may have children and are checked separately
            // below.
            if (i != 1 && i != 3) {
                EXPECT_TRUE(roots[i].children.isEmpty());
            }
        }

        ASSERT_EQ(roots[1].children.size(), 1);
        BinderNode document = roots[1].children[0];
        if (c.folderTitle) {
            EXPECT_EQ(document.kind, NodeKind::Folder);
            EXPECT_EQ(document.title, QString::fromLatin1(c.folderTitle));
            ASSERT_EQ(document.children.size(), 1);
            // Assigning the child directly would overwrite the node whose list owns that child, so
            // it is copied out first.
            const BinderNode inside = document.children[0]; // not straight from its own child list
            document = inside;
        }
        EXPECT_EQ(document.kind, NodeKind::Text);
        EXPECT_EQ(document.title, QString::fromLatin1(c.documentTitle));
        EXPECT_EQ(document.status, u"todo"_s);
        EXPECT_EQ(document.id, t.firstDocumentId);
        // For a screenplay document with id 0a1b2c3d this is text/0a1b2c3d.fountain.
        EXPECT_EQ(document.file, u"text/"_s + document.id + u"."_s + QString::fromLatin1(c.extension));
        EXPECT_EQ(document.file, ProjectTemplate::textPath(document.id, c.type));
        EXPECT_EQ(t.initialTexts.keys(), QStringList{*document.file});
        EXPECT_TRUE(t.initialTexts.first().isEmpty());

        if (c.sources) {
            ASSERT_EQ(roots[3].children.size(), 1);
            EXPECT_EQ(roots[3].children[0].title, u"Sources"_s);
            EXPECT_EQ(roots[3].children[0].kind, NodeKind::Folder);
            EXPECT_EQ(roots[3].children[0].role, u"sources"_s);
            EXPECT_TRUE(roots[3].children[0].children.isEmpty());
        } else {
            EXPECT_TRUE(roots[3].children.isEmpty());
        }
    }
    // Fresh ids every time.
    EXPECT_NE(ProjectTemplate::build(ProjectType::Novel).firstDocumentId,
              ProjectTemplate::build(ProjectType::Novel).firstDocumentId);
}

class ProjectCreateTest : public ProjectFixture
{
};

// A new project holds exactly its four files and this device's record of
// them, which matches the outside sha256sum of the files.
TEST_F(ProjectCreateTest, WritesExactlyTheNewProjectsFilesAndRecordsThem)
{
    // Microseconds since the epoch; the trailing 456 shows below whether the creation time is cut
    // to milliseconds.
    constexpr qint64 at2024 = 1'704'067'200'123'456;
    for (const TypeCase &c : typeCases) {
        SCOPED_TRACE(c.documentTitle + std::string(" ") + c.extension + " " + c.draftTitle);
        // Each type gets its own folder, so one project's files cannot show up in the next one's
        // listing.
        const QString folderName = u"p"_s + QString::number(int(c.type));
        ASSERT_TRUE(QDir(root()).mkdir(folderName));
        auto backend = std::make_shared<LocalFsBackend>(root() + u'/' + folderName);
        const ProjectFolder::Created made =
            ProjectFolder::create(backend, u"The Salt Road"_s, c.type, device(), [] { return at2024; });

        const QString document = ProjectTemplate::textPath(made.firstDocumentId, c.type);
        const QString record = u".tolvi/local/"_s + device() + u"/written.json"_s;
        QStringList expected{u"plan/notes.json"_s, u"project.json"_s, u"structure.json"_s, document, record};
        // The listing is compared in sorted order, and the record's path starts with a dot, which
        // sorts before letters although it is added last.
        expected.sort();
        EXPECT_EQ(backend->list(), expected);
        EXPECT_EQ(backend->read(document), QByteArray());
        EXPECT_EQ(backend->read(u"plan/notes.json"_s), QByteArray("{\n  \"notes\": []\n}\n"));
        EXPECT_TRUE(made.folder.snapshots().list().isEmpty());
        EXPECT_TRUE(made.folder.externalChanges().isEmpty());

        const ProjectMeta meta = made.folder.readMeta();
        EXPECT_EQ(meta, made.meta);
        EXPECT_EQ(meta.title, u"The Salt Road"_s);
        EXPECT_EQ(meta.type, c.type);
        // The stored time keeps milliseconds: 123'456 at the end becomes 123'000.
        EXPECT_EQ(meta.createdAt, 1'704'067'200'123'000);
        EXPECT_EQ(meta.id.size(), 12);
        EXPECT_EQ(meta.sheets, ProjectMeta::defaultSheets(c.type));
        const tolvi::json::Object stored =
            tolvi::json::parseUtf8(*backend->read(u"project.json"_s)).toObject();
        // Nonfiction leaves the key out of the file, yet readMeta above still yields its default
        // sheets.
        EXPECT_EQ(stored.contains(u"sheets"), c.type != ProjectType::Nonfiction);
        EXPECT_EQ(stored.value(u"targets").toObject().value(u"unit").toString(),
                  c.extension == std::string("fountain") ? u"pages"_s : u"words"_s);
        EXPECT_EQ(made.folder.readStructure().find(made.firstDocumentId)->file, document);

        // Running inside the project makes sha256sum print relative paths, which can be compared
        // directly with the record's keys.
        QProcess sum;
        sum.setWorkingDirectory(backend->root());
        sum.start(u"sha256sum"_s, {u"plan/notes.json"_s, u"project.json"_s, u"structure.json"_s, document});
        ASSERT_TRUE(sum.waitForFinished());
        QMap<QString, QString> outside;
        // A line is 64 hex digits, two separator characters, then the path, hence left(64) and
        // mid(66). The final newline leaves an empty piece, which is skipped.
        for (const QByteArray &line : sum.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                outside.insert(QString::fromUtf8(line.mid(66)), QString::fromLatin1(line.left(64)));
        }
        EXPECT_EQ(outside.size(), 4);
        // The record covers these four files and not itself.
        EXPECT_EQ(made.folder.writtenRecord(), outside);
    }
}

} // namespace
