#pragma once

// The open document's holder over a real project folder, database and
// repositories in a temporary folder, every timer on a fake clock.

#include "editor/state/editorbloc.h"

#include "awaiting.h"
#include "failingbackend.h"
#include "failingdiskproject.h"
#include "fakeaimarks.h"
#include "gate.h"

#include "common/fakeclock.h"
#include "format/documenttext.h"
#include "format/localfsbackend.h"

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

namespace editortest {

inline QString sqlite3(const QString &file, const QString &command)
{
    QProcess p;
    p.start(u"sqlite3"_s, {file, command});
    EXPECT_TRUE(p.waitForFinished(10000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

inline QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline QString plain(const format::DocumentText &text)
{
    QStringList lines;
    for (const auto &p : text.paragraphs())
        lines << p.plainText();
    return lines.join(u'\n');
}

// Lets the database worker and queued resumptions finish.
inline void settle(int ms = 60)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls every 10 ms for up to `rounds` rounds; whether `done` came true.
inline bool waitFor(const std::function<bool()> &done, int rounds = 300)
{
    for (int i = 0; i < rounds && !done(); ++i)
        settle(10);
    return done();
}

// For writes that happen on a worker after the fake clock fires: a loaded
// machine can take far longer than a settle to get to them.
inline bool eventually(const std::function<bool()> &done)
{
    return waitFor(done, 1500);
}

inline EditorOpenRequested request(const QString &id)
{
    return EditorOpenRequested{id, false, std::nullopt, 0.0};
}

// AI marks in memory whose read for one chosen document waits for a gate,
// which makes that document's open the slow one.
class SlowAiMarks : public doubles::FakeAiMarks
{
public:
    std::optional<QString> slowDoc;
    doubles::Gate gate;

    QCoro::Task<QSet<QString>> marksFor(QString docId) override
    {
        if (slowDoc == docId) {
            auto waiting = gate.wait();
            co_await waiting;
        }
        auto reading = FakeAiMarks::marksFor(docId);
        co_return co_await reading;
    }
};

// The repositories a child process of the crash tests builds over what its
// parent made: the database file and the projects' root, as the first two of
// the arguments the parent passes.
struct ChildRepositories
{
    ChildRepositories(const QStringList &args, Clock &clock)
        : db{args.at(0)}, projects{db, args.at(1), clock}, session{projects, {}, clock},
          documents{db, session, projects, clock}, binder{session}, plan{session, projects}
    {
    }
    // Opens the project of that id in the session; false when it is not listed.
    bool openProject(const QString &id)
    {
        const std::optional<data::ProjectSummary> summary = await(projects.get(id));
        if (!summary)
            return false;
        await(session.open(*summary));
        return true;
    }

    data::AppDatabase db;
    data::ProjectRepository projects;
    data::ProjectSession session;
    data::DocumentRepository documents;
    data::BinderRepository binder;
    data::PlanRepository plan;
    doubles::FakeAiMarks aiMarks;
};

class EditorBlocTest : public ::testing::Test, public doubles::FailingDiskProject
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
        // A reopen of the document already open (after a codex colour change,
        // say) also moves the revision, so wait for this document itself.
        const int revision = bloc->state().docRevision;
        bloc->add(request(id));
        const auto opened = [&] {
            const EditorState &s = bloc->state();
            return s.docRevision != revision && s.docId == id && s.status == EditorStatus::Ready;
        };
        for (int i = 0; i < 500 && !opened(); ++i)
            settle(10);
        settle();
        ASSERT_EQ(bloc->state().status, EditorStatus::Ready) << id.toStdString();
    }
    void type(const QString &text)
    {
        bloc->state().ops->insertText(text);
    }
    // Journal writes fail at the database until journalWorks().
    void journalFails()
    {
        sqlite3(dbFile, u"CREATE TRIGGER nojournal BEFORE INSERT ON journal_entries BEGIN "
                        "SELECT RAISE(ABORT, 'disk I/O error'); END;"_s);
    }
    void journalWorks() { sqlite3(dbFile, u"DROP TRIGGER nojournal;"_s); }
    int journalRows(const QString &where = u"1"_s) const
    {
        return sqlite3(dbFile, u"SELECT count(*) FROM journal_entries WHERE "_s + where + u";"_s).toInt();
    }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        idle();
    }
    // Past the journal's pause, until its row is in the database.
    void advanceToJournal()
    {
        advance(std::chrono::milliseconds(400));
        EXPECT_TRUE(eventually([this] { return journalRows(u"flushed = 0"_s) > 0; }));
    }
    // Until no save run is under way.
    void idle()
    {
        settle(120);
        for (int i = 0; i < 200 && bloc->state().saveStatus == SaveStatus::Saving; ++i)
            settle(10);
    }

    SlowAiMarks aiMarks;
    std::unique_ptr<EditorBloc> bloc =
        std::make_unique<EditorBloc>(aiMarks, binder, documents, plan, session, projects, clock);
    data::ProjectSummary project;
    QString docId;
    QString docPath;
};

} // namespace editortest

using namespace editortest;
