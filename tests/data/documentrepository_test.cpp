/*
 * Checks how documents are loaded, journalled and saved, against real project files and a real
 * SQLite database. The tests act through the repository and then look at the result from outside,
 * with the sqlite3 command line tool and plain file reads, so they see what was really stored. A
 * save is followed through its stages: the commit that holds the text and the day's words, the
 * file write, and the clearing of the journal. Other tests cover edits made to the files behind
 * the session's back, snapshots, codex entries, plan notes and script text. The crash tests run
 * this same program again as a child process and kill it between journal and save.
 */
#include "data/documentrepository.h"

#include "awaiting.h"
#include "printers.h"

#include "common/fakeclock.h"
#include "format/codexentry.h"
#include "format/localfsbackend.h"
#include "format/markdowncodec.h"
#include "format/plannoteref.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// A separate process reads the database, so it sees only what has been committed. The tool ends
// each row with a newline, which is why expected values look like "1\n".
QString sqlite3(const QString &file, const QString &command)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, command});
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One body paragraph of `words` words.
format::DocumentText wordsText(int words, const QString &id = QStringLiteral("para1"))
{
    QStringList w;
    for (int i = 0; i < words; ++i)
        w << QStringLiteral("word");
    // Joining with single spaces makes the word count equal `words`, which the tests on the day's
    // words depend on.
    return format::DocumentText({format::Paragraph(id, {format::Run(w.join(u' '))})});
}

// The paragraph id is fixed by default, so two calls with the same string build the same document
// and can be compared.
format::DocumentText textOf(const QString &s, const QString &id = QStringLiteral("para1"))
{
    return format::DocumentText({format::Paragraph(id, {format::Run(s)})});
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Writes past the session and repository, which is how the tests imitate another device or a file
// made by hand. The file is closed on return, so the bytes are on disk for the next call.
void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The local disk, except that checked writes of one chosen path fail, as a
// full disk would.
class FailingBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        // The string is read through the pointer on each write, so a test can switch the failure
        // on and off while the session stays open. The path is relative to the project, such as
        // "text/<id>.md".
        if (path == *failPath)
            throw format::StorageError(path, QStringLiteral("The disk is full."));
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    std::shared_ptr<QString> failPath = std::make_shared<QString>();
};

// Each test gets a fresh Novel project, open in a session, with `docId` and `docPath` naming the
// document the project starts with.
class DocumentRepositoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = await(projects.create(QStringLiteral("Novel"), format::ProjectType::Novel));
        await(session.open(project));
        docId = *project.lastDocId;
        docPath = project.path + QStringLiteral("/text/") + docId + QStringLiteral(".md");
    }

    int journalRows() const
    {
        return sqlite3(dbFile, QStringLiteral("SELECT count(*) FROM journal_entries;")).trimmed().toInt();
    }
    QList<format::SnapshotManifest> snapshots() const { return session.folder().snapshots().list(); }
    QString titleOf(const QString &id) const { return session.current()->structure.find(id)->title; }

    // Declaration order matters: the database needs the directory, the repositories need the
    // database, and the session needs the projects. Destruction runs the other way, so the
    // directory goes last.
    QTemporaryDir dir;
    FakeClock clock;
    QString dbFile = dir.filePath(QStringLiteral("tolvi.sqlite"));
    AppDatabase db{dbFile};
    ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    // Shared with the backends the session's factory makes, because a test has no direct access to
    // the backend itself.
    std::shared_ptr<QString> failPath = std::make_shared<QString>();
    ProjectSession session{projects,
                           [this](const QString &path) {
                               auto backend = std::make_shared<FailingBackend>(path);
                               backend->failPath = failPath;
                               return backend;
                           },
                           clock};
    DocumentRepository docs{db, session, projects, clock};
    ProjectSummary project;
    QString docId;
    QString docPath;
};

} // namespace

TEST(DocumentRepositoryIds, BinderIdsHaveNoColon)
{
    // The prefix before the colon tells notes and codex entries from binder documents, so a bare
    // id must count as a binder id.
    EXPECT_TRUE(DocumentRepository::isBinderId(u"3f9a0c1d"));
    EXPECT_FALSE(DocumentRepository::isBinderId(u"note:3f9a0c1d"));
    EXPECT_FALSE(DocumentRepository::isBinderId(u"codex:ana"));
}

TEST_F(DocumentRepositoryTest, JournalKeepsOneRowAndLoadOffersItOnlyWhenItDiffers)
{
    await(docs.save(docId, textOf(QStringLiteral("Saved text."))));
    LoadedDocument loaded = await(docs.load(docId));
    EXPECT_EQ(loaded.title, titleOf(docId));
    EXPECT_EQ(loaded.text, textOf(QStringLiteral("Saved text.")));
    EXPECT_FALSE(loaded.recovery);

    // Journalled text equal to the file offers nothing.
    await(docs.journal(docId, textOf(QStringLiteral("Saved text."))));
    EXPECT_FALSE(await(docs.load(docId)).recovery);

    // The second call replaces the text of the first, so a load has one candidate to offer: the
    // latest.
    await(docs.journal(docId, textOf(QStringLiteral("First unsaved."))));
    await(docs.journal(docId, textOf(QStringLiteral("Second unsaved."))));
    EXPECT_EQ(journalRows(), 1);
    EXPECT_EQ(await(docs.load(docId)).recovery, textOf(QStringLiteral("Second unsaved.")));
    // The row holds the file text the document would be saved as.
    EXPECT_EQ(sqlite3(dbFile, QStringLiteral("SELECT content FROM journal_entries;")),
              format::MarkdownCodec::encode(textOf(QStringLiteral("Second unsaved."))) + u'\n');

    // Moves the clock one hour on, so the project's last change below can only match if the save
    // stamped it. The suffix keeps the product, 3,600,000,000 microseconds, out of 32-bit
    // arithmetic.
    clock.setWallMicros(clock.wallMicros() + 3600ll * 1'000'000);
    await(docs.save(docId, textOf(QStringLiteral("Second unsaved."))));
    // A row that was journalled before the save stays and is marked flushed. Compare the save
    // without an earlier journal call, whose row is gone afterwards.
    EXPECT_EQ(sqlite3(dbFile, QStringLiteral("SELECT flushed FROM journal_entries;")), QStringLiteral("1\n"));
    // The clock counts microseconds and the comparison is in whole seconds, hence the division.
    EXPECT_EQ(await(projects.get(project.id))->lastChangeAt->toSecsSinceEpoch(), clock.wallMicros() / 1'000'000);
    await(docs.journal(docId, textOf(QStringLiteral("Third."))));
    // Discarding removes the row itself, so the unsaved "Third." is no longer offered.
    await(docs.discardJournal(docId));
    EXPECT_EQ(journalRows(), 0);
    EXPECT_FALSE(await(docs.load(docId)).recovery);
}

TEST_F(DocumentRepositoryTest, AFailedSaveLeavesTheTextInTheJournal)
{
    await(docs.journal(docId, textOf(QStringLiteral("Unsaved."))));
    *failPath = QStringLiteral("text/") + docId + QStringLiteral(".md");
    EXPECT_TRUE(awaitError<format::StorageError>(docs.save(docId, textOf(QStringLiteral("Unsaved."))))
                    .contains(QStringLiteral("The disk is full.")));
    failPath->clear();
    // The write threw before the row could be marked flushed, and this zero is what makes the next
    // load offer the text again.
    EXPECT_EQ(sqlite3(dbFile, QStringLiteral("SELECT flushed FROM journal_entries;")), QStringLiteral("0\n"));
    EXPECT_EQ(await(docs.load(docId)).recovery, textOf(QStringLiteral("Unsaved.")));
}

// The save's one commit lands before the file changes: the journal row holds
// the text, the day's words and what the caller adds are in, and the file is
// still the old one. After the write nothing is left to recover.
TEST_F(DocumentRepositoryTest, TheSavesCommitHoldsTheTextBeforeTheFileIsWritten)
{
    // Loading sets the word count that growth is measured from; a save without it would add
    // nothing to the day.
    await(docs.load(docId));
    const QByteArray before = fileBytes(docPath);
    QString rowAtCommit;
    QString wordsAtCommit;
    QString titleAtCommit;
    QByteArray fileAtCommit;
    SaveAlongside alongside;
    // An extra statement from the caller, put into the same commit as the journal row and the
    // words, so they land together.
    alongside.steps << db::Step{QStringLiteral("UPDATE projects SET title = ? WHERE id = ?"),
                                {QStringLiteral("Renamed"), project.id}};
    // Runs after the commit and before the file write. The outside tool can see the three values
    // only if the commit is complete, and the file bytes read here show that the write hasn't
    // happened yet.
    alongside.committed = [&] {
        rowAtCommit = sqlite3(dbFile, QStringLiteral("SELECT content || '|' || flushed FROM journal_entries;"));
        wordsAtCommit = sqlite3(dbFile, QStringLiteral("SELECT words_added FROM writing_days;"));
        titleAtCommit = sqlite3(dbFile, QStringLiteral("SELECT title FROM projects WHERE id = '") + project.id
                                            + QStringLiteral("';"));
        fileAtCommit = fileBytes(docPath);
    };
    const SavedDocument saved = await(docs.saveWith(docId, wordsText(40), alongside));

    EXPECT_EQ(rowAtCommit, format::MarkdownCodec::encode(wordsText(40)) + QStringLiteral("|0\n"));
    EXPECT_EQ(wordsAtCommit, QStringLiteral("40\n"));
    EXPECT_EQ(titleAtCommit, QStringLiteral("Renamed\n"));
    // The old bytes at this point prove the order: if the file were written first, a crash in
    // between could leave a changed file that the database knows nothing about.
    EXPECT_EQ(fileAtCommit, before);
    EXPECT_EQ(saved.wordsToday, 40);
    EXPECT_EQ(saved.text, wordsText(40));
    EXPECT_EQ(session.folder().readText(QStringLiteral("text/") + docId + QStringLiteral(".md")), wordsText(40));
    // The row made for this save only goes once the file holds its text.
    EXPECT_EQ(journalRows(), 0);
    EXPECT_FALSE(await(docs.load(docId)).recovery);
}

// The words go in with the commit before the write, so a write that fails
// and its retry count them once; the text waits in the journal meanwhile. A
// journal row the database refuses does not stop the file being written.
TEST_F(DocumentRepositoryTest, AFailedSaveAndItsRetryCountTheDaysWordsOnce)
{
    await(docs.load(docId));
    *failPath = QStringLiteral("text/") + docId + QStringLiteral(".md");
    EXPECT_THROW(await(docs.save(docId, wordsText(30))), format::StorageError);
    // The 30 words are already counted although the file write failed, because they went in with
    // the commit.
    EXPECT_EQ(await(docs.wordsToday()), 30);
    EXPECT_EQ(await(docs.load(docId)).recovery, wordsText(30));
    failPath->clear();
    // The retry brings the same 30 words, so its growth is 0 and the total stays 30.
    await(docs.save(docId, wordsText(30)));
    EXPECT_EQ(await(docs.wordsToday()), 30);
    EXPECT_FALSE(await(docs.load(docId)).recovery);

    // The trigger makes the database refuse each insert into the journal, while other tables still
    // accept writes.
    sqlite3(dbFile, QStringLiteral("CREATE TRIGGER nojournal BEFORE INSERT ON journal_entries BEGIN "
                                   "SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    // Growth is 36 - 30 = 6, which brings the day to 36. The words are counted even though the
    // journal row was refused.
    EXPECT_EQ(await(docs.saveWith(docId, wordsText(36), {})).wordsToday, 36);
    EXPECT_EQ(session.folder().readText(QStringLiteral("text/") + docId + QStringLiteral(".md")), wordsText(36));
    EXPECT_EQ(await(docs.wordsToday()), 36);
    // Only unflushed rows matter here, since one of those would be offered as recovery.
    EXPECT_EQ(sqlite3(dbFile, QStringLiteral("SELECT count(*) FROM journal_entries WHERE flushed = 0;")),
              QStringLiteral("0\n"));
    EXPECT_FALSE(await(docs.load(docId)).recovery);
}

TEST_F(DocumentRepositoryTest, WordsAddedCountOnlyGrowth)
{
    await(docs.save(docId, wordsText(100)));   // never loaded: counts nothing
    EXPECT_EQ(await(docs.wordsToday()), 0);
    await(docs.load(docId));
    // After the load at 100 words, 130 adds 30, 120 adds nothing and 125 adds 5, giving 35. The
    // drop takes nothing away but does lower the starting point for the next save.
    for (int words : {130, 120, 125})
        await(docs.save(docId, wordsText(words)));
    EXPECT_EQ(await(docs.wordsToday()), 35);
    // One row per project and day is updated in place, so three saves still give a single line of
    // output.
    EXPECT_EQ(sqlite3(dbFile, QStringLiteral("SELECT project_id, day, words_added FROM writing_days;")),
              project.id + u'|' + DocumentRepository::dayOf(clock.wallMicros()) + QStringLiteral("|35\n"));

    // Another day starts its own row.
    clock.setWallMicros(clock.wallMicros() + 24ll * 3600 * 1'000'000);
    EXPECT_EQ(await(docs.wordsToday()), 0);
    // The new day starts at zero, but growth is still measured from the last save: 126 - 125 = 1.
    await(docs.save(docId, wordsText(126)));
    EXPECT_EQ(await(docs.wordsToday()), 1);
}

TEST_F(DocumentRepositoryTest, FirstSaveOfASessionTakesOneSnapshot)
{
    const int before = int(snapshots().size());
    await(docs.load(docId));
    await(docs.save(docId, textOf(QStringLiteral("One."))));
    await(docs.save(docId, textOf(QStringLiteral("Two."))));
    // Two saves but one new snapshot. This is an assert because the next line takes the first
    // element of the list.
    ASSERT_EQ(int(snapshots().size()), before + 1);
    const format::SnapshotManifest first = snapshots().first();   // newest first
    EXPECT_EQ(first.reason, format::SnapshotReason::Session);
    EXPECT_EQ(first.note, titleOf(docId));
    // It holds the project as it was before the save.
    EXPECT_NE(session.folder().snapshots().fileAt(first, QStringLiteral("text/") + docId + QStringLiteral(".md")),
              std::optional<QByteArray>(fileBytes(docPath)));

    // Ending the session for one document, or for all of them, makes the next save take a snapshot
    // again: one from above, plus one for "Three." and one for "Four.", is three.
    docs.endSession(docId);
    await(docs.save(docId, textOf(QStringLiteral("Three."))));
    docs.endAllSessions();
    await(docs.save(docId, textOf(QStringLiteral("Four."))));
    EXPECT_EQ(int(snapshots().size()), before + 3);
}

TEST_F(DocumentRepositoryTest, CodexSaveReplacesOnlyTheBody)
{
    format::CodexEntry ana;
    ana.id = QStringLiteral("ana");
    ana.name = QStringLiteral("Ana");
    ana.aliases = {QStringLiteral("Annie")};
    ana.color = 0xff336699;
    ana.body = textOf(QStringLiteral("Old body."));
    // Written straight through the folder, so the repository meets an entry it didn't make itself.
    session.folder().writeCodexEntry(ana);

    const LoadedDocument loaded = await(docs.load(QStringLiteral("codex:ana")));
    EXPECT_EQ(loaded.title, QStringLiteral("Ana"));
    EXPECT_EQ(loaded.text, ana.body);
    await(docs.save(QStringLiteral("codex:ana"), wordsText(50)));
    const QString written = QString::fromUtf8(fileBytes(project.path + QStringLiteral("/codex/ana.md")));
    // Comparing the whole file shows that the name, aliases and colour survived along with the new
    // body.
    EXPECT_EQ(written, ana.withBody(wordsText(50)).encode());
    EXPECT_EQ(await(docs.wordsToday()), 0);   // codex entries never count

    // A hand-made file without front matter cannot be opened and is never
    // rewritten.
    const QString bare = project.path + QStringLiteral("/codex/bare.md");
    overwrite(bare, "Just some notes.\n");
    const QString message = awaitError<ParseError>(docs.load(QStringLiteral("codex:bare")));
    EXPECT_TRUE(message.contains(QStringLiteral("codex/bare.md"))) << message.toStdString();
    // A save has to read the entry first to keep its other fields, so a file that doesn't parse
    // stops it before anything is written.
    EXPECT_THROW(await(docs.save(QStringLiteral("codex:bare"), textOf(QStringLiteral("New.")))), ParseError);
    EXPECT_EQ(fileBytes(bare), QByteArray("Just some notes.\n"));

    // An entry whose id names another file is not written over that file.
    format::CodexEntry copied = ana;
    // The file is copy.md but the entry inside says "other". Saving by the inner id would create
    // or replace other.md, so the save is refused and both paths are checked below.
    copied.id = QStringLiteral("other");
    const QString misnamed = project.path + QStringLiteral("/codex/copy.md");
    overwrite(misnamed, copied.encode().toUtf8());
    const QString refused =
        awaitError<UserError>(docs.save(QStringLiteral("codex:copy"), textOf(QStringLiteral("New."))));
    EXPECT_TRUE(refused.contains(QStringLiteral("codex/copy.md"))) << refused.toStdString();
    EXPECT_EQ(fileBytes(misnamed), copied.encode().toUtf8());
    EXPECT_FALSE(QFile::exists(project.path + QStringLiteral("/codex/other.md")));
}

TEST_F(DocumentRepositoryTest, NotesLoadAndSaveThroughTheIndex)
{
    const QString notePath = QStringLiteral("plan/notes/n1.md");
    // Only the index names the note and no text file is written, so the load below shows that a
    // note without a file opens as empty text.
    session.folder().writeNotesIndex({format::PlanNoteRef{QStringLiteral("n1"), QStringLiteral("Ideas"), notePath}});
    const LoadedDocument empty = await(docs.load(QStringLiteral("note:n1")));
    EXPECT_EQ(empty.title, QStringLiteral("Ideas"));
    EXPECT_TRUE(empty.text.isEmpty());
    await(docs.save(QStringLiteral("note:n1"), wordsText(20)));
    EXPECT_EQ(session.folder().readText(notePath), wordsText(20));
    // The note was loaded first, so its 20 words would show up as growth if notes were counted.
    EXPECT_EQ(await(docs.wordsToday()), 0);
}

TEST_F(DocumentRepositoryTest, IdsThatNameNothingAreNotFound)
{
    // The draft is a real node of the structure but not a document, so being found in the binder
    // isn't enough to be loadable.
    const QString draftId = session.current()->structure.draft().id;
    for (const QString &id : {QStringLiteral("nope1234"), draftId, QStringLiteral("note:missing"),
                              QStringLiteral("codex:missing")}) {
        // Adds the id to failure messages, since the same checks run for four ids.
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(awaitError<DocumentNotFound>(docs.load(id)),
                  QStringLiteral("Document ") + id + QStringLiteral(" not found"));
        EXPECT_THROW(await(docs.save(id, textOf(QStringLiteral("x")))), DocumentNotFound);
        EXPECT_THROW(await(docs.journal(id, textOf(QStringLiteral("x")))), DocumentNotFound);
    }
    // A node of another project is not in this one.
    const ProjectSummary other = await(projects.create(QStringLiteral("Other"), format::ProjectType::Novel));
    // Creating a second project doesn't switch the session, which still looks the id up in the
    // first one.
    EXPECT_THROW(await(docs.load(*other.lastDocId)), DocumentNotFound);

    session.close();
    EXPECT_EQ(awaitError<StateError>(docs.load(docId)), QStringLiteral("No project open"));
    EXPECT_EQ(awaitError<StateError>(docs.save(docId, {})), QStringLiteral("No project open"));
    // With no project open the day's count is plain zero, whereas load and save throw.
    EXPECT_EQ(await(docs.wordsToday()), 0);
}

TEST_F(DocumentRepositoryTest, ASaveOverAnotherDevicesEditKeepsThatVersionBeside)
{
    await(docs.load(docId));
    // Changes the file after the load, so the save finds contents that differ from what was
    // loaded.
    overwrite(docPath, "Written on the other laptop.\n");
    const QString title = titleOf(docId);

    await(docs.save(docId, textOf(QStringLiteral("Written here."))));

    const format::Structure &structure = session.current()->structure;
    const QString parent = *structure.parentOf(docId);
    // The other version is placed directly after the document under the same parent, hence index +
    // 1.
    const format::BinderNode sibling = structure.find(parent)->children.at(structure.indexOf(docId) + 1);
    EXPECT_EQ(sibling.title, title + QStringLiteral(" (other device)"));
    ASSERT_TRUE(sibling.file);
    EXPECT_EQ(*sibling.file, QStringLiteral("text/") + sibling.id + QStringLiteral(".md"));
    EXPECT_EQ(session.folder().readText(*sibling.file).plainText(), QStringLiteral("Written on the other laptop."));
    EXPECT_EQ(session.folder().readText(QStringLiteral("text/") + docId + QStringLiteral(".md")),
              textOf(QStringLiteral("Written here.")));
    // The structure on disk is the published one, and nothing is left to
    // report as changed outside.
    EXPECT_EQ(session.folder().readStructure(), structure);
    // The files the save itself wrote must not look like outside edits, or they would be taken for
    // another device's work.
    EXPECT_TRUE(session.folder().externalChanges().isEmpty());

    const QList<format::SnapshotManifest> list = snapshots();
    ASSERT_GE(list.size(), 2);
    // The list is newest first, so the snapshot for the outside change was taken before the
    // session's ordinary one.
    EXPECT_EQ(list[1].reason, format::SnapshotReason::ExternalChange);
    EXPECT_EQ(list[1].note, title + QStringLiteral(" changed on another device"));
    EXPECT_EQ(list[0].reason, format::SnapshotReason::Session);
}

// A file this repository wrote last is compared with the bytes it wrote, not
// hashed again: an edit made elsewhere since, even one of the same length,
// is still kept beside.
TEST_F(DocumentRepositoryTest, AnEditElsewhereAfterASaveHereIsStillKeptBeside)
{
    await(docs.load(docId));
    await(docs.save(docId, textOf(QStringLiteral("Written here."))));
    // Two saves in a row, so the comparison has to use the bytes of the latest one. The sibling
    // count is taken only afterwards, as the baseline.
    await(docs.save(docId, textOf(QStringLiteral("Written here, again."))));
    const QString parent = *session.current()->structure.parentOf(docId);
    const qsizetype children = session.current()->structure.find(parent)->children.size();
    // Only the case of four letters differs from the text last saved, so a check on length alone
    // would miss it.
    overwrite(docPath, "Written HERE, again.\n");

    await(docs.save(docId, textOf(QStringLiteral("Written here, a third time."))));

    const format::Structure &structure = session.current()->structure;
    // Asserts one new sibling first, because the next line reads the position after the document.
    ASSERT_EQ(structure.find(parent)->children.size(), children + 1);
    const format::BinderNode sibling = structure.find(parent)->children.at(structure.indexOf(docId) + 1);
    ASSERT_TRUE(sibling.file);
    EXPECT_EQ(session.folder().readText(*sibling.file).plainText(), QStringLiteral("Written HERE, again."));
    EXPECT_EQ(session.folder().readText(QStringLiteral("text/") + docId + QStringLiteral(".md")),
              textOf(QStringLiteral("Written here, a third time.")));
}

// The child half of the kill test: journals a text, says so, and then waits
// to be killed before it would write the document.
TEST(DocumentRepositoryCrash, Child)
{
    // The parent test passes the project root in this variable. In an ordinary run it is unset and
    // the test skips itself, since it would otherwise wait for input.
    const QByteArray root = qgetenv("TOLVI_DOCS_CRASH_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledAfterTheJournalWriteOffersTheTextAgain";
    const QString rootDir = QString::fromLocal8Bit(root);
    FakeClock clock;
    AppDatabase childDb{rootDir + QStringLiteral("/tolvi.sqlite")};
    ProjectRepository childProjects{childDb, rootDir + QStringLiteral("/Projects"), clock};
    ProjectSession childSession{childProjects, {}, clock};
    DocumentRepository childDocs{childDb, childSession, childProjects, clock};
    const std::optional<ProjectSummary> summary = await(childProjects.lastOpened());
    ASSERT_TRUE(summary);
    await(childSession.open(*summary));
    const QString id = *summary->lastDocId;
    await(childDocs.load(id));
    await(childDocs.journal(id, textOf(QStringLiteral("Typed just before the crash."))));
    std::fputs("journalled\n", stdout);
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // not see the line while the child waits.
    std::fflush(stdout);
    // The parent keeps the input pipe open and sends nothing, so this blocks until the kill. If it
    // ever returned, the save below would change the file and the parent's checks would fail.
    std::getchar();   // killed here
    await(childDocs.save(id, textOf(QStringLiteral("Typed just before the crash."))));
}

TEST(DocumentRepositoryCrash, KilledAfterTheJournalWriteOffersTheTextAgain)
{
    QTemporaryDir dir;
    FakeClock clock;
    const QString dbFile = dir.filePath(QStringLiteral("tolvi.sqlite"));
    QString id;
    {
        // The block closes the session and database before the child opens the same files, leaving
        // a project that the child finds as the last opened one.
        AppDatabase db{dbFile};
        ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
        ProjectSession session{projects, {}, clock};
        const ProjectSummary project = await(projects.create(QStringLiteral("Novel"), format::ProjectType::Novel));
        await(session.open(project));
        id = *project.lastDocId;
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child builds the database and project paths from this root, so the names there must
    // match the ones used here.
    env.insert(QStringLiteral("TOLVI_DOCS_CRASH_ROOT"), dir.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DocumentRepositoryCrash.Child")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    // Output can arrive in pieces, so it is collected until the full line is there. Each wait
    // lasts at most 20 seconds, and a child that exits early also ends the loop.
    while (!out.contains("journalled\n") && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("journalled\n")) << out.toStdString() << child.readAllStandardError().toStdString();
    // The child gets no chance to run destructors or flush anything, so what remains is what the
    // journal call had already committed.
    child.kill();
    ASSERT_TRUE(child.waitForFinished());
    // Confirms that the child was killed and didn't finish by itself, for instance by skipping.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    EXPECT_EQ(sqlite3(dbFile, QStringLiteral("SELECT flushed FROM journal_entries;")), QStringLiteral("0\n"));
    AppDatabase db{dbFile};
    ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{projects, {}, clock};
    DocumentRepository docs{db, session, projects, clock};
    await(session.open(*await(projects.lastOpened())));
    const LoadedDocument loaded = await(docs.load(id));
    // The file still has its old text; the typed text comes back only as recovery.
    EXPECT_NE(loaded.text, textOf(QStringLiteral("Typed just before the crash.")));
    EXPECT_EQ(loaded.recovery, textOf(QStringLiteral("Typed just before the crash.")));
}

// Script text is saved in the form its Fountain file keeps, and the save
// gives that form back for the editor to take.
TEST(DocumentRepositoryScript, SavesScriptTextNotYetInItsStoredFormAndGivesThatFormBack)
{
    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{projects, {}, clock};
    DocumentRepository docs{db, session, projects, clock};
    const ProjectSummary play = await(projects.create(QStringLiteral("Play"), format::ProjectType::Screenplay));
    await(session.open(play));
    const QString id = *play.lastDocId;
    using K = format::ParagraphKind;
    // Each odd spelling tests one change: a character name in mixed case, a parenthetical with a
    // leading space, and one that already carries its brackets.
    const format::DocumentText typed({format::Paragraph(QStringLiteral("c1c1c1"), {format::Run(QStringLiteral("Mara"))}, K::Character),
                                      format::Paragraph(QStringLiteral("p1p1p1"), {format::Run(QStringLiteral(" beat"))}, K::Parenthetical),
                                      format::Paragraph(QStringLiteral("d1d1d1"), {format::Run(QStringLiteral("You came back."))}, K::Dialogue),
                                      format::Paragraph(QStringLiteral("p2p2p2"), {format::Run(QStringLiteral("(beat)"))}, K::Parenthetical),
                                      format::Paragraph(QStringLiteral("d2d2d2"), {format::Run(QStringLiteral("Stay."))}, K::Dialogue)});
    // Journals the text as typed, which differs from what the file will hold. If the save left
    // this row unflushed, the load below would offer it as recovery.
    await(docs.journal(id, typed));
    const format::DocumentText stored = await(docs.save(id, typed));
    QStringList texts;
    for (const format::Paragraph &p : stored.paragraphs())
        texts << p.plainText();
    // The name is stored in capitals, and both parentheticals become a bare "beat", without space
    // or brackets. The dialogue is unchanged.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("MARA"), QStringLiteral("beat"), QStringLiteral("You came back."),
                                  QStringLiteral("beat"), QStringLiteral("Stay.")}));
    const LoadedDocument loaded = await(docs.load(id));
    // What the save returned must equal what a fresh load reads, or the editor would show
    // something other than the file.
    EXPECT_EQ(loaded.text, stored);
    EXPECT_FALSE(loaded.recovery); // the journal row was flushed
    // Saving what came back changes nothing further.
    EXPECT_EQ(await(docs.save(id, stored)), stored);
}
