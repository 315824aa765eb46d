/*
 * Runs quits against a fake clock and checks the order of the steps, their bounds, their failures
 * and repeated calls. A quit is a list of named steps, each a coroutine with a longest wait. The
 * fixture's steps note their names when they end, so `done` shows the order of endings, while the
 * log file shows which waits were given up. Time passes only through advance(), so a test can
 * stand one second before a bound and then on it.
 */
#include "app/root/quitpath.h"

#include "ai/values/airunlog.h"
#include "common/errors.h"
#include "common/fakeclock.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tolvi;
using app::QuitPath;

namespace {

// Reads the log afresh at each call, one JSON object a line. A file that cannot be opened gives an
// empty list, so a log nothing was written to counts as no lines.
QList<QJsonObject> linesOf(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

// The order of the members counts: the log is built from the file name and the clock, and the quit
// path from the log and the clock, so each must come after what it refers to.
struct Fixture
{
    QTemporaryDir dir;
    FakeClock clock;
    QString logFile = dir.filePath(QStringLiteral("ai-log.jsonl"));
    ai::AiRunLog log{logFile, ai::AiRunLog::defaultMaxBytes, clock};
    QuitPath path{log, clock};
    QStringList done;

    // A step that takes `takes` on the fake clock and then notes its end.
    QuitPath::Step taking(QString name, std::chrono::milliseconds takes, std::chrono::milliseconds bound)
    {
        // The captures live in the closure and not in the coroutine's frame. The called closure
        // must therefore outlive the coroutine, even one still running after its bound has passed.
        return {name,
                [this, name, takes]() -> QCoro::Task<void> {
                    // With 0 ms the step ends without suspending, inside the same call that
                    // started it.
                    if (takes > 0ms)
                        co_await clock.sleep(takes);
                    done.append(name);
                },
                bound};
    }
};

} // namespace

TEST(QuitPath, WaitsForEachStepInTurnAndGoesOnPastABound)
{
    Fixture f;
    int finished = 0;
    QObject::connect(&f.path, &QuitPath::finished, [&] { ++finished; });
    const QList<QuitPath::Step> steps = {
        f.taking(QStringLiteral("the editor's save"), 3s, 10s),
        f.taking(QStringLiteral("the automatic backup"), 200s, 120s),
        f.taking(QStringLiteral("the settings"), 0ms, 5s),
    };
    f.path.run([&] { return steps; });
    EXPECT_TRUE(f.path.hasStarted());

    // The backup has not started while the save still runs.
    f.clock.advance(2s);
    EXPECT_TRUE(f.done.isEmpty());
    f.clock.advance(1s);
    EXPECT_EQ(f.done, QStringList{QStringLiteral("the editor's save")});

    // 119 s into the backup the quit still waits; at 120 s it goes on.
    f.clock.advance(119s);
    EXPECT_FALSE(f.path.hasFinished());
    EXPECT_TRUE(linesOf(f.logFile).isEmpty());
    // The backup began when the save ended at 3 s, so its 120 s are up at 123 s on the clock. The
    // settings step takes no time and ends within this same advance.
    f.clock.advance(1s);
    EXPECT_TRUE(f.path.hasFinished());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(f.done, (QStringList{QStringLiteral("the editor's save"), QStringLiteral("the settings")}));

    const QList<QJsonObject> lines = linesOf(f.logFile);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0][u"event"].toString(), QStringLiteral("quit went on without waiting"));
    EXPECT_EQ(lines[0][u"waitedFor"].toString(), QStringLiteral("the automatic backup"));
    EXPECT_EQ(lines[0][u"seconds"].toDouble(), 120.0);

    // The backup that ends later changes nothing and logs nothing more.
    f.clock.advance(100s);
    // Passing the bound does not cancel the step: begun at 3 s and 200 s long, it ends at 203 s,
    // and the clock now stands at 223 s.
    EXPECT_EQ(f.done.last(), QStringLiteral("the automatic backup"));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(linesOf(f.logFile).size(), 1);
}

TEST(QuitPath, AFailingStepIsToldOnStandardErrorAndTheNextStillRuns)
{
    Fixture f;
    const QList<QuitPath::Step> steps = {
        {QStringLiteral("closing the library"), []() -> QCoro::Task<void> {
             // The co_return is never reached, but it makes the lambda a coroutine, so the
             // exception is kept in the task and comes out where the task is awaited.
             throw UserError(QStringLiteral("The library was already closed."));
             co_return;
         }, 5s},
        {QStringLiteral("closing the shell"), []() -> QCoro::Task<void> {
             throw std::runtime_error("broken");
             co_return;
         }, 5s},
        f.taking(QStringLiteral("closing the settings"), 0ms, 5s),
    };
    // None of these steps suspends, so the whole quit runs between the start and the end of the
    // capture.
    testing::internal::CaptureStderr();
    f.path.run([&] { return steps; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.path.hasFinished());
    EXPECT_EQ(f.done, QStringList{QStringLiteral("closing the settings")});
    EXPECT_NE(err.find("Tolvi could not finish closing the library while quitting: The library was already closed."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("closing the shell while quitting: broken"), std::string::npos) << err;
    EXPECT_TRUE(linesOf(f.logFile).isEmpty());
}

TEST(QuitPath, ASecondQuitDoesNothingWhileTheFirstRunsOrAfterIt)
{
    Fixture f;
    int asked = 0;
    int started = 0;
    QObject::connect(&f.path, &QuitPath::started, [&] { ++started; });
    auto steps = [&] {
        ++asked;
        return QList<QuitPath::Step>{f.taking(QStringLiteral("the editor's save"), 3s, 10s)};
    };
    f.path.run(steps);
    // Called while the first quit still waits for its 3 s save; the third call comes after that
    // save has ended. Neither asks for the steps again.
    f.path.run(steps);
    f.clock.advance(3s);
    f.path.run(steps);
    f.clock.advance(10s);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(f.done.size(), 1);
}
