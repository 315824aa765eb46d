#include "editor/state/editorbloc.h"

#include "awaiting.h"
#include "fakeaimarks.h"

#include "common/fakeclock.h"
#include "editor/speakermarks.h"
#include "format/documenttext.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::editor;
using tolvi::test::await;

namespace {

QString sqlite3(const QString &file, const QString &command)
{
    QProcess p;
    p.start(u"sqlite3"_s, {file, command});
    EXPECT_TRUE(p.waitForFinished(10000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString plain(const format::DocumentText &text)
{
    QStringList lines;
    for (const auto &p : text.paragraphs())
        lines << p.plainText();
    return lines.join(u'\n');
}

// Lets the database worker and queued resumptions finish.
void settle(int ms = 60)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls for up to 3 s.
void waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 300 && !done(); ++i)
        settle(10);
}

EditorOpenRequested request(const QString &id)
{
    return EditorOpenRequested{id, false, std::nullopt, 0.0};
}

class EditorBlocTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = await(projects.create(u"Novel"_s, format::ProjectType::Novel));
        await(session.open(project));
        docId = *project.lastDocId;
        docPath = project.path + u"/text/"_s + docId + u".md"_s;
    }
    void TearDown() override { await(bloc->closeEditor()); }

    void open(const QString &id)
    {
        const int revision = bloc->state().docRevision;
        bloc->add(request(id));
        for (int i = 0; i < 200 && bloc->state().docRevision == revision; ++i)
            settle(10);
        settle();
        ASSERT_EQ(bloc->state().status, EditorStatus::Ready) << id.toStdString();
    }
    void type(const QString &text)
    {
        bloc->state().ops->insertText(text);
    }
    int journalRows(const QString &where = u"1"_s) const
    {
        return sqlite3(dbFile, u"SELECT count(*) FROM journal_entries WHERE "_s + where + u";"_s).toInt();
    }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        idle();
    }
    // Until no save run is under way.
    void idle()
    {
        settle(120);
        for (int i = 0; i < 200 && bloc->state().saveStatus == SaveStatus::Saving; ++i)
            settle(10);
    }

    QTemporaryDir dir;
    FakeClock clock;
    QString dbFile = dir.filePath(u"tolvi.sqlite"_s);
    data::AppDatabase db{dbFile};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    data::ProjectSession session{projects, {}, clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    doubles::FakeAiMarks aiMarks;
    std::unique_ptr<EditorBloc> bloc =
        std::make_unique<EditorBloc>(aiMarks, binder, documents, plan, session, projects, clock);
    data::ProjectSummary project;
    QString docId;
    QString docPath;
};

} // namespace

TEST_F(EditorBlocTest, TimersWriteJournalThenFileOnlyAfterPauses)
{
    open(docId);
    const QByteArray before = sha256(docPath);
    for (int i = 0; i < 20; ++i) { // 5 s of keystrokes 250 ms apart
        type(u"a"_s);
        advance(250ms);
    }
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(sha256(docPath), before);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);

    advance(350ms); // 600 ms after the last keystroke
    EXPECT_EQ(journalRows(u"flushed = 0"_s), 1);
    EXPECT_EQ(sha256(docPath), before);

    advance(900ms); // 1.5 s
    EXPECT_EQ(journalRows(u"flushed = 1"_s), 1);
    EXPECT_TRUE(fileText(docPath).contains(u"aaaaaaaaaaaaaaaaaaaa"_s));
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
}

TEST_F(EditorBlocTest, UndoBackToSavedTextDeletesJournalAndWritesNoFile)
{
    open(docId);
    EXPECT_FALSE(bloc->state().canUndo);
    const QByteArray before = sha256(docPath);
    type(u"Hello"_s);
    advance(400ms);
    ASSERT_EQ(journalRows(), 1);
    while (bloc->state().ops->editor().canUndo() && bloc->state().canUndo)
        bloc->state().ops->editor().undo();
    settle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_FALSE(bloc->state().canUndo);
    advance(2000ms);
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(sha256(docPath), before);
}

TEST_F(EditorBlocTest, ChangeTypedDuringSaveEndsItDirtyAndNextAutosaveSavesIt)
{
    open(docId);
    type(u"First"_s);
    int runs = 0;
    bloc->afterJournalHook = [this, &runs] {
        if (runs++ == 0)
            type(u" second"_s);
    };
    advance(1300ms);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);
    EXPECT_FALSE(fileText(docPath).contains(u"second"_s));
    clock.advance(1300ms);
    waitFor([&] { return fileText(docPath).contains(u"First second"_s); });
    idle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_TRUE(fileText(docPath).contains(u"First second"_s));
    EXPECT_EQ(runs, 2);
}

TEST_F(EditorBlocTest, OpeningAnotherDocumentSavesFirstAndRemembersIt)
{
    open(docId);
    const QString other = await(binder.createDocument());
    type(u"Unsaved words"_s);
    open(other);
    EXPECT_EQ(bloc->state().previousDocId, docId);
    EXPECT_EQ(bloc->state().docRevision, 2);
    EXPECT_TRUE(fileText(docPath).contains(u"Unsaved words"_s));
}

TEST_F(EditorBlocTest, ReloadReplacesUnsavedTextAndOffersTheJournal)
{
    open(docId);
    type(u"Typed"_s);
    advance(400ms); // journal only
    const QByteArray before = sha256(docPath);

    bool otherDone = false;
    auto other = [&]() -> QCoro::Task<void> {
        auto r = bloc->reload(u"elsewhere"_s);
        co_await r;
        otherDone = true;
    }();
    EXPECT_TRUE(otherDone);

    await(bloc->reload(docId));
    EXPECT_EQ(bloc->state().docRevision, 2);
    EXPECT_EQ(sha256(docPath), before);
    ASSERT_TRUE(bloc->state().recovery);
    EXPECT_TRUE(plain(*bloc->state().recovery).contains(u"Typed"_s));
    EXPECT_FALSE(plain(*bloc->current()).contains(u"Typed"_s));
}

TEST_F(EditorBlocTest, FlushNowWithNothingToWriteSendsNoEvent)
{
    open(docId);
    const int revision = bloc->state().editRevision;
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().editRevision, revision);
    type(u"More"_s);
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_TRUE(fileText(docPath).contains(u"More"_s));
}

TEST_F(EditorBlocTest, RecoverKeepsTextTypedSinceOpen)
{
    open(docId);
    type(u"Journalled"_s);
    advance(400ms);
    bloc->add(request(docId)); // the file lacks it: offered back
    settle();
    ASSERT_TRUE(bloc->state().recovery);
    type(u"Fresh"_s);
    advance(1500ms); // autosaved into the file
    bloc->add(EditorRecoveryResolved{true});
    settle(150);
    ASSERT_EQ(bloc->state().status, EditorStatus::Ready);
    EXPECT_TRUE(fileText(docPath).contains(u"Journalled"_s));
    ASSERT_TRUE(bloc->state().recovery);
    EXPECT_TRUE(plain(*bloc->state().recovery).contains(u"Fresh"_s));
}

TEST_F(EditorBlocTest, FailedOpenSaysWhy)
{
    open(docId);
    QDir(project.path).mkpath(u"meta"_s);
    QFile f(project.path + u"/meta/speakers.json"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    std::vector<std::optional<QString>> notices;
    auto sub = bloc->listen([&](const EditorState &s) { notices.push_back(s.notice); });
    bloc->add(request(docId));
    settle();
    EXPECT_EQ(bloc->state().status, EditorStatus::Loading);
    EXPECT_FALSE(bloc->state().notice);
    bool named = false;
    for (const auto &n : notices)
        named = named || (n && n->contains(u"speakers.json"_s));
    EXPECT_TRUE(named);
}

TEST_F(EditorBlocTest, MissingDocumentAndTrashTurnStatusMissing)
{
    bloc->add(request(u"nosuchid"_s));
    settle();
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
    EXPECT_EQ(bloc->state().docId, u"nosuchid"_s);

    open(docId);
    await(binder.rename(docId, u"Renamed"_s));
    settle();
    EXPECT_EQ(bloc->state().title, u"Renamed"_s);
    await(binder.trash({docId}));
    settle();
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
}

TEST_F(EditorBlocTest, FlushSavesSpokenMarkSetJustBefore)
{
    open(docId);
    type(u"Hello there."_s);
    await(bloc->flushNow());
    const QByteArray file = sha256(docPath);
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    settle();
    ASSERT_EQ(bloc->state().status, EditorStatus::Ready);
    ASSERT_TRUE(SpeakerOps(*bloc->state().ops).tagSpeakerAtCaret(amy, defaultSpeakerColour));
    settle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved); // marks alone leave it
    await(bloc->flushNow()); // well before the autosave
    EXPECT_TRUE(fileText(project.path + u"/meta/speakers.json"_s).contains(amy));
    EXPECT_EQ(sha256(docPath), file);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
}

TEST_F(EditorBlocTest, FlushCompletesAfterReloadOfMissingDocument)
{
    open(docId);
    type(u"Unsaved"_s);
    await(binder.trash({docId}));
    await(binder.emptyTrash());
    settle();
    await(bloc->reload(docId));
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);
    await(bloc->flushNow()); // nothing can be written, and it still ends
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
}
