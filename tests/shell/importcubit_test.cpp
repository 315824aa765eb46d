/*
 * Runs an ImportCubit against a real project database and folder in a temporary directory, with a
 * fake file service in place of the picker. The first two tests queue what the picker will answer,
 * await an import to its end, and compare the cubit's state with what the repository or the open
 * session now holds. The last test pauses the picker instead, destroys the cubit while its import
 * is suspended, and lets the import run on without it.
 */
#include "shell/importcubit.h"

#include "../data/awaiting.h"
#include "fakefileservice.h"

#include "common/fakeclock.h"
#include "doubles/steps.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::shell;
using tolvi::test::await;

namespace {

class ImportCubitTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, and the later ones are built from
    // the earlier ones. The directory must stay first, so that the database file and project
    // folder inside it are closed before it is removed.
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{repo, {}, clock};
    ImportService imports{session, repo};
    test::FakeFileService files;
    ImportCubit cubit{imports, files};
};

// The other fields keep their defaults, so comparing with this state also checks that no project
// or document was offered for opening.
ImportState noticeOnly(const QString &message)
{
    ImportState s;
    s.message = message;
    return s;
}

} // namespace

TEST_F(ImportCubitTest, ShowsTheSentenceOfAFileItCannotUse)
{
    struct Case
    {
        const char *name;
        std::optional<PickedFile> file;
        ImportState state;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, ImportState{}},
        {"wrong extension", PickedFile{QStringLiteral("paper.pdf"), "%PDF"},
         noticeOnly(QStringLiteral("Choose a .md, .markdown, .txt, .docx, .fountain file"))},
        {"empty markdown", PickedFile{QStringLiteral("empty.md"), ""}, noticeOnly(QStringLiteral("Nothing to import in this file"))},
        {"docx that is no zip", PickedFile{QStringLiteral("a.docx"), "plain"}, ImportState{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        files.picks = {c.file};
        await(cubit.importAsNewProject());
        // Only the start of this message is fixed here, so this case ignores its state column and
        // checks the prefix.
        if (QLatin1String(c.name) == QLatin1String("docx that is no zip"))
            EXPECT_TRUE(cubit.state().message.value_or(QString()).startsWith(QStringLiteral("Not a DOCX (zip) file: ")));
        else
            EXPECT_EQ(cubit.state(), c.state);
        EXPECT_FALSE(cubit.state().busy);
    }
    EXPECT_TRUE(await(repo.list()).isEmpty());
}

TEST_F(ImportCubitTest, ImportsAsANewProjectAndIntoTheOpenOne)
{
    files.picks = {PickedFile{QStringLiteral("Tea.fountain"), "INT. KITCHEN - DAY\n\nAnna pours tea.\n"}};
    await(cubit.importAsNewProject());
    // value(0) yields a default summary on an empty list, so a failed import shows up as failed
    // expectations and not as an index out of range.
    const ProjectSummary made = await(repo.list()).value(0);
    EXPECT_EQ(made.type, format::ProjectType::Screenplay);
    EXPECT_EQ(cubit.state().message, QStringLiteral("Made \"Tea\" from Tea.fountain"));
    EXPECT_EQ(cubit.state().openProjectId, made.id);

    await(session.open(made));
    files.picks = {PickedFile{QStringLiteral("More.md"), "# One\n\nText.\n\n# Two\n\nMore.\n"}};
    await(cubit.importIntoCurrent());
    const format::BinderNode folder = session.current()->structure.draft().children.last();
    // The children are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(folder.children.size(), 2);
    EXPECT_EQ(cubit.state().message, QStringLiteral("Imported 2 documents from More.md"));
    EXPECT_EQ(cubit.state().openDocId, folder.children[0].id);
    EXPECT_FALSE(cubit.state().openProjectId);

    // What a Fountain file holds that the import leaves out is said at its end.
    files.picks = {PickedFile{QStringLiteral("Tide.fountain"),
                              "Title: The Long Tide\nDraft date: May\n\nINT. PIER - DAY\n\nWaves. [[tide?]]\n"}};
    await(cubit.importAsNewProject());
    EXPECT_EQ(cubit.state().message,
              QStringLiteral("Made \"The Long Tide\" from Tide.fountain. Left out: 1 note and 1 title-page entry (Draft date)."));
}

namespace {

// Holds the picker open until the test lets it answer.
class SteppedFiles : public test::FakeFileService
{
public:
    // The list is taken by value because the coroutine is suspended at the step before it uses it;
    // the caller's own list may be gone by then.
    QCoro::Task<std::optional<PickedFile>> pick(QStringList allowed) override
    {
        co_await steps.step();
        auto picking = FakeFileService::pick(std::move(allowed));
        co_return co_await picking;
    }
    doubles::Steps steps;
};

} // namespace

// The holder goes (its sheet closed) while the picker is open: the import
// ends quietly, touching nothing of it, and makes nothing.
TEST_F(ImportCubitTest, AHolderDestroyedWhileThePickerIsOpenEndsQuietly)
{
    for (const bool newProject : {true, false}) {
        SCOPED_TRACE(newProject ? "as a new project" : "into the open one");
        SteppedFiles stepped;
        stepped.picks = {PickedFile{QStringLiteral("More.md"), "# One\n\nText.\n"}};
        auto holder = std::make_unique<ImportCubit>(imports, stepped);
        QCoro::Task<void> running = newProject ? holder->importAsNewProject() : holder->importIntoCurrent();
        // Proves that the import has reached the picker and is suspended there. Without this the
        // cubit could be destroyed before or after the moment under test.
        ASSERT_EQ(stepped.steps.waiting(), 1);
        holder.reset();
        // The picker answers only now, after the cubit is gone, so whatever the import does next
        // runs without its holder.
        stepped.steps.openAll();
        await(std::move(running));
    }
    EXPECT_TRUE(await(repo.list()).isEmpty());
}
