// A child process types into a real scene and is killed with SIGKILL at
// random moments; every reopen must show the typed text from the file or
// offer it back from the journal, never less than the journal held. A
// second typist keys 20 characters a second without a pause, on the real
// clock: what the reopen shows lacks at most the last 2 s of its keys.

#include "../editorblocfixture.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>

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

// Milliseconds on CLOCK_MONOTONIC, which the typist and the test share.
qint64 monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// What the steady typist types, one character per key.
QString steadyStream(int keys)
{
    QString text;
    for (int i = 0; text.size() < keys; ++i)
        text += (i == 0 ? u"w"_s : u" w"_s) + QString::number(i);
    return text.left(keys);
}

constexpr int steadyKeys = 20 * 60; // a minute of keys, far more than a run lasts

} // namespace

// Run only as the child of the steady kill test: one key every 50 ms on the
// real clock, each reported with its time once it is in the editor.
TEST(EditorTypist, TypesSteadilyUntilKilled)
{
    const QStringList args = qEnvironmentVariable("TOLVI_STEADY_TYPIST").split(u'\n');
    if (args.size() < 4)
        GTEST_SKIP() << "run by the steady kill test";
    ChildRepositories child{args, systemClock()};
    ASSERT_TRUE(child.openProject(args.at(2)));
    EditorBloc bloc(child.aiMarks, child.binder, child.documents, child.plan, child.session, child.projects);
    bloc.add(request(args.at(3)));
    waitFor([&] { return bloc.state().status == EditorStatus::Ready; }, 1000);
    ASSERT_EQ(bloc.state().status, EditorStatus::Ready);
    std::printf("typing %lld\n", monotonicMs());
    std::fflush(stdout);
    const QString stream = steadyStream(steadyKeys);
    int typed = 0;
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        bloc.state().ops->insertText(stream.mid(typed, 1));
        ++typed;
        std::printf("%d %lld\n", typed, monotonicMs());
        std::fflush(stdout);
    });
    keys.start(50);
    waitFor([&] { return typed >= steadyKeys; }, 1'000'000);
}

// Run only as the child of the kill test, which passes what to open.
TEST(EditorTypist, TypesUntilKilled)
{
    const QStringList args = qEnvironmentVariable("TOLVI_TYPIST").split(u'\n');
    if (args.size() < 6)
        GTEST_SKIP() << "run by the kill test";
    const QString docId = args.at(3);
    FakeClock clock;
    ChildRepositories child{args, clock};
    ASSERT_TRUE(child.openProject(args.at(2)));
    EditorBloc bloc(child.aiMarks, child.binder, child.documents, child.plan, child.session, child.projects, clock);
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

// Kills a typist who never pauses, at random moments up to 4.5 s into its
// typing, twelve at a time (each on its own database and project, as twelve
// machines), and reopens what it typed.
TEST(EditorSteadyKill, ASigkillLosesAtMostTheLastTwoSecondsOfSteadyTyping)
{
    // The journal is due 2 s after the first key it lacks; on a loaded
    // machine its timer may fire late and its write take a while to land,
    // which this much more is allowed for.
    constexpr qint64 allowedMs = 2000;
    constexpr qint64 slackMs = 1500;
    constexpr int lanes = 12;
    constexpr int rounds = 9;
    struct Lane
    {
        doubles::FailingDiskProject disk;
        doubles::FakeAiMarks aiMarks;
        std::unique_ptr<EditorBloc> bloc;
        data::ProjectSummary project;
        QString docId;
        std::unique_ptr<QProcess> child;
        qint64 killAt = 0;
        qint64 typingFrom = 0;
    };
    std::vector<std::unique_ptr<Lane>> all;
    for (int i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->project = await(lane->disk.projects.create(u"Steady"_s, format::ProjectType::Novel));
        await(lane->disk.session.open(lane->project));
        lane->bloc = std::make_unique<EditorBloc>(lane->aiMarks, lane->disk.binder, lane->disk.documents,
                                                  lane->disk.plan, lane->disk.session, lane->disk.projects,
                                                  lane->disk.clock);
        all.push_back(std::move(lane));
    }
    const QString stream = steadyStream(steadyKeys);
    QRandomGenerator random(20261228);
    int kills = 0;
    int checkedPastTwoSeconds = 0;
    qint64 worstLossMs = 0;
    for (int round = 0; round < rounds; ++round) {
        for (auto &lane : all) {
            lane->docId = await(lane->disk.binder.createDocument());
            lane->child = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"TOLVI_STEADY_TYPIST"_s,
                       QStringList{lane->disk.dbFile, lane->disk.dir.filePath(u"Projects"_s), lane->project.id,
                                   lane->docId}
                           .join(u'\n'));
            lane->child->setProcessEnvironment(env);
            lane->child->start(QCoreApplication::applicationFilePath(),
                               {u"--gtest_filter=EditorTypist.TypesSteadilyUntilKilled"_s});
        }
        QByteArray output[lanes];
        for (int i = 0; i < lanes; ++i) {
            Lane &lane = *all[i];
            ASSERT_TRUE(lane.child->waitForStarted(10000));
            while (!output[i].contains("typing ") && lane.child->state() == QProcess::Running) {
                lane.child->waitForReadyRead(10000);
                output[i] += lane.child->readAllStandardOutput();
            }
            ASSERT_TRUE(output[i].contains("typing ")) << output[i].constData();
            const qsizetype from = output[i].indexOf("typing ") + 7;
            lane.typingFrom = output[i].mid(from, output[i].indexOf('\n', from) - from).toLongLong();
            lane.killAt = lane.typingFrom + random.bounded(100, 4500);
        }
        std::vector<Lane *> byKill;
        for (auto &lane : all)
            byKill.push_back(lane.get());
        std::sort(byKill.begin(), byKill.end(), [](Lane *a, Lane *b) { return a->killAt < b->killAt; });
        for (Lane *lane : byKill) {
            // The moment is the test's input: the typist goes on until then.
            const qint64 wait = lane->killAt - monotonicMs();
            if (wait > 0)
                lane->child->waitForFinished(int(wait));
            lane->killAt = monotonicMs();
            lane->child->kill();
        }
        for (int i = 0; i < lanes; ++i) {
            SCOPED_TRACE(testing::Message() << "round " << round << " lane " << i);
            Lane &lane = *all[i];
            // Already finished when another lane's wait saw it end.
            ASSERT_TRUE(lane.child->state() == QProcess::NotRunning || lane.child->waitForFinished(10000));
            ASSERT_EQ(lane.child->exitStatus(), QProcess::CrashExit);
            output[i] += lane.child->readAllStandardOutput();
            ++kills;

            // The time of every key the typist reported, in order.
            QList<qint64> keyTimes;
            for (const QByteArray &line : output[i].split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 2 && parts[0] != "typing")
                    keyTimes.append(parts[1].toLongLong());
            }
            const int before = lane.bloc->state().docRevision;
            lane.bloc->add(request(lane.docId));
            waitFor([&] {
                const EditorState &st = lane.bloc->state();
                return st.docRevision != before && st.docId == lane.docId && st.status == EditorStatus::Ready;
            }, 1000);
            ASSERT_EQ(lane.bloc->state().status, EditorStatus::Ready);
            const format::DocumentText shown =
                lane.bloc->state().recovery ? *lane.bloc->state().recovery : *lane.bloc->current();
            const QString text = plain(shown);
            ASSERT_TRUE(stream.startsWith(text)) << text.toStdString();
            const int kept = int(text.size());
            // A key typed but not yet reported when the kill came may be kept.
            EXPECT_LE(kept, keyTimes.size() + 1);
            if (kept < keyTimes.size()) {
                const qint64 firstLost = keyTimes.at(kept);
                worstLossMs = std::max(worstLossMs, lane.killAt - firstLost);
                EXPECT_GE(firstLost, lane.killAt - allowedMs - slackMs)
                    << "kept " << kept << " of " << keyTimes.size() << " keys; the first lost was typed "
                    << lane.killAt - firstLost << " ms before the kill";
            }
            if (lane.killAt - lane.typingFrom > allowedMs + 500)
                ++checkedPastTwoSeconds;
        }
    }
    std::printf("kills: %d, of them more than 2.5 s into the typing: %d; the oldest lost key was typed %lld ms "
                "before its kill\n",
                kills, checkedPastTwoSeconds, worstLossMs);
    EXPECT_GE(kills, 100);
    EXPECT_GT(checkedPastTwoSeconds, 20);
}
