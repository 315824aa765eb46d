/*
 * Tests the cubit that downloads, cancels and removes the Ming voice pack, using real files in a
 * temporary folder and a scripted installer. A test makes the cubit from a Rig, starts a task and
 * opens the installer's latch to let the script advance. The Rig collects the published states and
 * counts reloads, while the studio fake counts pack changes. Tests that act in the middle of an
 * install keep the unfinished task in a variable and await it before they end.
 */
#include "voicelib/minginstallcubit.h"

#include "speechfakes.h"

#include "data/awaiting.h"
#include "testsupport.h"
#include "voices/voiceengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;
using tolvi::voicelib::test::Latch;
using tolvi::voicelib::test::ScriptedStudio;

namespace {

// Makes a file of the given length with no content written, which is enough where length and place
// are what is checked.
void sized(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(bytes));
}

// An installer that reports the scripted steps, each after the latch opens,
// and polls its cancel only between steps, as the real worker polls its flag:
// after a cancel it still writes the model's ".part" file once before it
// stops.
struct FakeInstaller
{
    // Pairs of bytes done and bytes in total, handed to the progress callback in order.
    QList<std::pair<qint64, qint64>> steps;
    // Thrown after the last step, so a failed install has already left its ".part" file behind.
    std::optional<QString> failure;
    Latch latch;
    int installs = 0;
    QString library;

    MingInstallCubit::Install function()
    {
        // The files, library path and cancel token are taken by value, so they live on in the
        // coroutine while it waits. The captured pointer lives in the function object instead,
        // which must therefore stay alive, along with this installer, until the task ends.
        return [this](voices::MingPackFiles files, QString lib, ai::CancelToken cancel,
                      std::function<void(qint64, qint64)> onProgress) -> QCoro::Task<void> {
            ++installs;
            library = lib;
            QDir().mkpath(files.folder);
            // A copy, so a test may assign new steps while the loop is suspended without
            // disturbing it.
            const QList<std::pair<qint64, qint64>> script = steps;
            for (const auto &[done, total] : script) {
                co_await latch;
                // Read before the write but acted on after it: this is what makes a cancelled
                // worker touch the file once more.
                const bool stop = cancel.isCancelled();
                // Opened for appending, so the file is created on the first step and grows by five
                // bytes on each one.
                QFile part(files.modelPath() + u".part"_s);
                if (part.open(QIODevice::Append))
                    part.write("chunk");
                part.close();
                if (stop)
                    throw voices::MingPackCancelled();
                onProgress(done, total);
            }
            // One wait beyond the number of steps: with two steps the latch is passed three times
            // before the model appears.
            co_await latch;
            if (cancel.isCancelled())
                throw voices::MingPackCancelled();
            if (failure)
                throw UserError(*failure);
            // Success swaps the partial file for a model of exactly the expected length, the one
            // length that counts as installed.
            QFile::remove(files.modelPath() + u".part"_s);
            QFile model(files.modelPath());
            if (model.open(QIODevice::WriteOnly))
                model.resize(voices::MingPackFiles::modelBytes);
        };
    }
};

struct Rig
{
    Rig()
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(dir.isValid());
        studio.ming = voices::MingPackFiles{dir.filePath(u"voices/models/ming"_s)};
        studio.nativeFolder = dir.filePath(u"native"_s);
    }

    // Makes the cubit and starts listening at once. Files that the first scan should find must be
    // in place before this call.
    std::unique_ptr<MingInstallCubit> make()
    {
        auto cubit = std::make_unique<MingInstallCubit>(
            studio,
            [this]() -> QCoro::Task<void> {
                ++reloads;
                co_return;
            },
            installer.function());
        // Keeps the subscription in the rig so that states go on arriving. The state from the
        // first scan is not among them; it is read from the cubit.
        subscription = cubit->listen([this](const MingInstallState &s) { states.append(s); });
        return cubit;
    }
    QString model() const { return studio.ming->modelPath(); }
    // Dot files are not listed, and a missing folder gives an empty list just as an empty one
    // does.
    QStringList files() const { return QDir(studio.ming->folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

    QTemporaryDir dir;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    ScriptedStudio studio{prefs};
    FakeInstaller installer;
    int reloads = 0;
    QList<MingInstallState> states;
    Subscription subscription;
};

// The state with no install running: progress is unset, not zero.
MingInstallState idle(bool installed, bool partial, std::optional<QString> error = std::nullopt)
{
    return MingInstallState{installed, partial, std::nullopt, std::move(error)};
}

} // namespace

TEST(MingInstallCubit, ScansThePackFilesWhenMade)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &model)> make;
        bool installed;
        bool partial;
    };
    // Length decides: one byte less or more than the model's size is not installed. The wrong
    // lengths do not count as partial either; that takes the ".part" file.
    const Case cases[] = {
        {"nothing", [](const QString &) {}, false, false},
        {"the whole model", [](const QString &m) { sized(m, voices::MingPackFiles::modelBytes); }, true, false},
        {"a byte short", [](const QString &m) { sized(m, voices::MingPackFiles::modelBytes - 1); }, false, false},
        {"a byte long", [](const QString &m) { sized(m, voices::MingPackFiles::modelBytes + 1); }, false, false},
        {"a folder in its place", [](const QString &m) { QDir().mkpath(m); }, false, false},
        {"a part file", [](const QString &m) { sized(m + u".part"_s, 5); }, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.make(rig.model());
        const auto cubit = rig.make();
        EXPECT_EQ(cubit->state(), idle(c.installed, c.partial));
    }
}

TEST(MingInstallCubit, DownloadReportsProgressThenRebuildsAndReloads)
{
    Rig rig;
    // Covers the edges of the fraction: a total of 0 gives 0.0 without a division, 50 of 200 gives
    // 0.25, and 300 of 200 is capped at 1.0.
    rig.installer.steps = {{0, 0}, {50, 200}, {300, 200}};
    // Opened to stay, so the script runs through without stopping at the latch.
    rig.installer.latch.open(true);
    const auto cubit = rig.make();
    await(cubit->download());
    QList<std::optional<double>> progress;
    for (const MingInstallState &s : rig.states)
        progress.append(s.progress);
    // The first step (a total of 0) wrote the part file: a new state at 0.
    EXPECT_EQ(progress, (QList<std::optional<double>>{0.0, 0.0, 0.25, 1.0, std::nullopt}));
    EXPECT_TRUE(rig.states[1].partial);
    EXPECT_EQ(cubit->state(), idle(true, false));
    EXPECT_EQ(rig.installer.library, voices::nativeLibPath(*rig.studio.nativeFolder, u"tolvi_ming"_s));
    EXPECT_EQ(rig.studio.packChanges, 1);
    EXPECT_EQ(rig.reloads, 1);
}

TEST(MingInstallCubit, OneInstallAtATimeAndACancelLeavesThePartialFile)
{
    Rig rig;
    rig.installer.steps = {{10, 100}, {20, 100}};
    const auto cubit = rig.make();
    // Held, not awaited: the script is now waiting before its first step.
    auto running = cubit->download();
    EXPECT_EQ(cubit->state().progress, 0.0);
    await(cubit->download()); // refused while one runs
    EXPECT_EQ(rig.installer.installs, 1);
    rig.installer.latch.open();
    // 10 of 100 bytes have been reported, and the worker waits before its second step.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return cubit->state().progress == 0.1; }));

    cubit->cancel();
    cubit->cancel(); // the second does nothing
    rig.installer.latch.open(true);
    // Cancelling only sets the request; the task ends once the worker has come to its next check.
    await(std::move(running));
    // A cancel is not an error, so the state carries no message.
    EXPECT_EQ(cubit->state(), idle(false, true));
    // Nothing was installed, so the studio is not told of a change; the reload still happens.
    EXPECT_EQ(rig.studio.packChanges, 0);
    EXPECT_EQ(rig.reloads, 1);
}

TEST(MingInstallCubit, AFailureKeepsThePartialDownloadForTheNextAttempt)
{
    Rig rig;
    rig.installer.steps = {{1, 2}};
    rig.installer.failure = u"HTTP 416"_s;
    rig.installer.latch.open(true);
    const auto cubit = rig.make();
    await(cubit->download());
    // The installer's own text goes in brackets behind the general advice, and the partial file is
    // still reported.
    EXPECT_EQ(cubit->state(),
              idle(false, true, u"The download didn’t finish. Check your connection and try again. (HTTP 416)"_s));
    EXPECT_EQ(rig.reloads, 1);

    rig.installer.failure.reset();
    auto again = cubit->download();
    // The old error is gone before the second attempt has been awaited.
    EXPECT_EQ(cubit->state().error, std::nullopt);
    await(std::move(again));
    EXPECT_EQ(cubit->state(), idle(true, false));
}

TEST(MingInstallCubit, RemoveDeletesThePackAndReloads)
{
    Rig rig;
    sized(rig.model(), voices::MingPackFiles::modelBytes);
    // A second file of the pack, so the test also shows that more than the model is deleted.
    sized(rig.studio.ming->tokenizerPath(), 3);
    const auto cubit = rig.make();
    EXPECT_TRUE(cubit->state().installed);
    await(cubit->remove());
    EXPECT_EQ(cubit->state(), idle(false, false));
    EXPECT_EQ(rig.files(), QStringList{});
    EXPECT_EQ(rig.studio.packChanges, 1);
    EXPECT_EQ(rig.reloads, 1);
}

TEST(MingInstallCubit, RemoveDuringAnInstallWaitsForItToStop)
{
    Rig rig;
    rig.installer.steps = {{10, 100}, {20, 100}};
    const auto cubit = rig.make();
    auto running = cubit->download();
    rig.installer.latch.open();
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return cubit->state().progress == 0.1; }));

    // Starts while the worker is suspended. Had the files been deleted right away, the worker's
    // last write would have brought the ".part" file back.
    auto removing = cubit->remove();
    // The worker is still in its step; it writes once more before it stops.
    rig.installer.latch.open(true);
    await(std::move(removing));
    await(std::move(running));
    // The -A option also lists dot files, which files() would leave out.
    EXPECT_EQ(tolvi::test::runIn(rig.dir.path(), u"ls"_s, {u"-A"_s, rig.studio.ming->folder}), QString());
    EXPECT_EQ(cubit->state(), idle(false, false));
}

TEST(MingInstallCubit, WithoutTheNativeFolderNothingInstalls)
{
    Rig rig;
    // Must come before make(), which hands the studio to the cubit.
    rig.studio.nativeFolder.reset();
    const auto cubit = rig.make();
    await(cubit->download());
    EXPECT_EQ(rig.installer.installs, 0);
    // The attempt is dropped quietly: no error is shown and no partial file is left.
    EXPECT_EQ(cubit->state(), idle(false, false));
}

TEST(MingInstallCubit, CloseCancelsTheInstallAndPublishesNothingMore)
{
    Rig rig;
    rig.installer.steps = {{10, 100}};
    const auto cubit = rig.make();
    auto running = cubit->download();
    // The state that announced the start is already counted, so whatever comes after close() would
    // raise the number.
    const qsizetype before = rig.states.size();
    cubit->close();
    rig.installer.latch.open(true);
    // The worker still has to run to its end after the close; awaiting it gives a late state the
    // chance to show up.
    await(std::move(running));
    EXPECT_EQ(rig.states.size(), before);
    EXPECT_FALSE(QFile::exists(rig.model()));
    EXPECT_EQ(rig.reloads, 0);
}
