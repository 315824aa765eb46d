// A child process types into a real scene and is killed with SIGKILL at
// random moments; every reopen must show the typed text from the file or
// offer it back from the journal, never less than the journal held.

#include "../editorblocfixture.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

namespace {

// The typist writes "w0 w1 w2 ..." and nothing else.
int wordsIn(const QString &text)
{
    return int(text.count(QRegularExpression(u"\\bw\\d+\\b"_s)));
}

// The number of typed words `text` holds when it is a whole prefix of the
// typist's words, else -1.
int typedPrefix(const QString &text)
{
    const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i)
        if (words.at(i) != u"w"_s + QString::number(i))
            return -1;
    return int(words.size());
}

} // namespace

// Run only as the child of the kill test, which passes what to open.
TEST(EditorTypist, TypesUntilKilled)
{
    const QStringList args = qEnvironmentVariable("TOLVI_TYPIST").split(u'\n');
    if (args.size() < 6)
        GTEST_SKIP() << "run by the kill test";
    const QString docId = args.at(3);
    FakeClock clock;
    data::AppDatabase db{args.at(0)};
    data::ProjectRepository projects{db, args.at(1), clock};
    data::ProjectSession session{projects, {}, clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    doubles::FakeAiMarks aiMarks;
    const std::optional<data::ProjectSummary> summary = await(projects.get(args.at(2)));
    ASSERT_TRUE(summary);
    await(session.open(*summary));
    EditorBloc bloc(aiMarks, binder, documents, plan, session, projects, clock);
    if (args.at(4) == u"hook"_s)
        bloc.afterJournalHook = [] { std::raise(SIGKILL); };
    bloc.add(request(docId));
    waitFor([&] { return bloc.state().status == EditorStatus::Ready; });
    ASSERT_EQ(bloc.state().status, EditorStatus::Ready);
    std::fputs("typing\n", stdout);
    std::fflush(stdout);
    QRandomGenerator random(args.at(5).toUInt());
    for (int i = 0; i < 100000; ++i) {
        bloc.state().ops->insertText((i == 0 ? u"w"_s : u" w"_s) + QString::number(i));
        clock.advance(std::chrono::milliseconds(random.bounded(20, 1500)));
        // The fake clock runs far ahead of the disk: let the writes it set
        // off finish, as the writer's own pauses would.
        settle(4);
        for (int wait = 0; wait < 250 && bloc.state().saveStatus == SaveStatus::Saving; ++wait)
            settle(2);
    }
}

TEST_F(EditorBlocTest, KillNineNeverLosesJournalledText)
{
    QRandomGenerator random(20261227);
    int recovered = 0;
    int fromFile = 0;
    for (int run = 0; run < 101; ++run) {
        SCOPED_TRACE(run);
        const bool atHook = run == 0; // exactly between the journal and the file write
        const QString id = await(binder.createDocument());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOLVI_TYPIST"_s, QStringList{dbFile, dir.filePath(u"Projects"_s), project.id, id,
                                                  atHook ? u"hook"_s : u"random"_s, QString::number(run + 1)}
                                          .join(u'\n'));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=EditorTypist.TypesUntilKilled"_s});
        ASSERT_TRUE(child.waitForStarted(10000));
        while (!child.readAllStandardOutput().contains("typing") && child.state() == QProcess::Running)
            child.waitForReadyRead(10000);
        if (atHook) {
            ASSERT_TRUE(child.waitForFinished(20000));
        } else {
            child.waitForFinished(int(random.bounded(1, 1500)));
            child.kill();
            ASSERT_TRUE(child.waitForFinished(10000));
        }
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

        const QString journal = sqlite3(dbFile, u"SELECT content FROM journal_entries WHERE flushed = 0 AND "
                                                "doc_path LIKE '%"_s + id + u"%' ORDER BY id DESC LIMIT 1;"_s);
        const QString file = fileText(project.path + u"/text/"_s + id + u".md"_s);
        open(id);
        const format::DocumentText shown = bloc->state().recovery ? *bloc->state().recovery : *bloc->current();
        const int words = typedPrefix(plain(shown));
        ASSERT_GE(words, 0) << plain(shown).toStdString();
        EXPECT_GE(words, wordsIn(journal));
        EXPECT_GE(words, wordsIn(file));
        if (bloc->state().recovery) {
            ++recovered;
            EXPECT_EQ(bloc->state().recovery->wordCount(), words);
        } else {
            ++fromFile;
        }
        if (atHook) {
            ASSERT_TRUE(bloc->state().recovery);
            EXPECT_GT(words, 0);
            EXPECT_EQ(wordsIn(file), 0);
        }
    }
    std::printf("recovered from the journal: %d, from the file: %d\n", recovered, fromFile);
    EXPECT_GT(recovered, 1);
}
