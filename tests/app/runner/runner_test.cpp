/*
 * Checks the start-up code in two ways. The first tests call the parts directly in this process:
 * argument decoding, the single instance lock, window placement and the full screen key. The last
 * ones start the built executable through Program, each launch with a home folder chosen by the
 * test, and judge it by its lock file, exit code and error output. Placement tests share one
 * settings file per test, so what one WindowPlacement saves the next one restores.
 */
#include "runner.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace tolvi;
using namespace tolvi::runner;

namespace {

// The program name is dropped and each remaining argument keeps its place, even one that is not
// valid UTF-8.
TEST(RunnerArguments, AreHandedOverAsUtf8Text)
{
    struct Case
    {
        // The literals are split after a hex escape because the escape takes in every hex digit
        // that follows: "\xff" joined to "b" would be read as one escape, and so would "\x9f"
        // joined to "e".
        std::vector<const char *> argv;
        QStringList expected;
    } cases[] = {
        {{"tolvi", "one", "two words"}, {"one", "two words"}},
        {{"tolvi", ""}, {""}},
        {{"tolvi", "a\xff" "b", "Stra\xc3\x9f" "e"}, {"", QStringLiteral("Straße")}},
        {{"tolvi", "\xc3"}, {""}}, // cut inside a character
        {{"tolvi"}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeArguments(int(c.argv.size()), c.argv.data()), c.expected) << c.argv.size();

    std::vector<std::string> many(10000, "x");
    std::string big(100 * 1024, 'y');
    many[5000] = big;
    // argv points into the strings of many, which must not change from here on.
    std::vector<const char *> argv{"tolvi"};
    for (const std::string &s : many)
        argv.push_back(s.c_str());
    const QStringList args = decodeArguments(int(argv.size()), argv.data());
    ASSERT_EQ(args.size(), 10000);
    // The big string is argv[5001], since the program name comes first, and moves back to index
    // 5000 once that name is dropped.
    EXPECT_EQ(args[5000].size(), 100 * 1024);
}

TEST(RunnerInstance, OneLockPerSupportFolder)
{
    QTemporaryDir a, b;
    EXPECT_NE(instanceServerName(a.path()), instanceServerName(b.path()));
    EXPECT_TRUE(instanceServerName(a.path()).startsWith(u"Vantreck.Tolvi.SingleInstance-"));
    // Stays alive to the end of the test and holds the lock on folder a all that time. The
    // instance on folder b is a temporary, gone at the end of its statement.
    SingleInstance first(a.path());
    EXPECT_EQ(first.role(), SingleInstance::Role::First);
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activateRequested, [&] { ++activations; });
    EXPECT_EQ(SingleInstance(b.path()).role(), SingleInstance::Role::First);
    // A second instance in another thread of control: QLockFile refuses a
    // second lock from the same process too.
    {
        SingleInstance second(a.path());
        EXPECT_EQ(second.role(), SingleInstance::Role::Second);
        EXPECT_TRUE(second.delivered());
    }
    QElapsedTimer clock;
    clock.start();
    // The request reaches first through the event loop, which nothing else runs here, so events
    // are processed until it arrives or 3 seconds have passed.
    while (activations == 0 && clock.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(activations, 1);

    // A folder where the lock cannot be made runs unguarded.
    QFile blocker(a.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // "file" is a plain file, so no folder "file/sub" can exist below it and the lock has nowhere
    // to go.
    EXPECT_EQ(SingleInstance(a.filePath(QStringLiteral("file/sub"))).role(), SingleInstance::Role::Unguarded);
}

class PlacementTest : public ::testing::Test
{
public:
    // Each call opens a new object on the same ini file, because WindowPlacement takes ownership
    // of the one it is given. The test framework makes a new fixture for each test, so no value
    // carries over from one test to another.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(dir.filePath(QStringLiteral("Tolvi.conf")), QSettings::IniFormat);
    }
    QTemporaryDir dir;
};

TEST_F(PlacementTest, ARefusedValueGivesTheDefault)
{
    // The bytes differ from run to run; no content may make restore fail or give a different
    // geometry.
    QByteArray random(200, 0);
    for (char &c : random)
        c = char(QRandomGenerator::global()->bounded(256));
    const QVariant values[] = {QVariant(), QVariant(random), QVariant(QByteArray(40, '\x01')),
                               QVariant(QStringLiteral("1280x720")), QVariant(17)};
    // The inner block ends the writing QSettings, which puts its value in the file before restore
    // reads it. An invalid QVariant stands for a missing key, hence the remove.
    for (const QVariant &v : values) {
        {
            auto s = settings();
            if (v.isValid())
                s->setValue(QStringLiteral("WindowPlacement"), v);
            else
                s->remove(QStringLiteral("WindowPlacement"));
        }
        QMainWindow window;
        WindowPlacement(settings()).restore(&window);
        // The window has not been shown and has no frame yet, so the expected geometry is computed
        // with empty margins.
        EXPECT_EQ(window.geometry(), WindowPlacement::firstGeometry(window.screen()->availableGeometry(), {}))
            << v.typeName();
        EXPECT_EQ(window.minimumSize(), WindowPlacement::minimumSize);
    }
}

// The whole frame, title bar included, on the work area: at the origin where
// it fits, moved in from an edge, smaller on a small screen, never under the
// minimum.
TEST(RunnerPlacement, TheFirstPlacementKeepsTheFrameOnTheWorkArea)
{
    const QMargins titled(1, 24, 1, 1);
    // The client area is the frame less its margins, in the order left, top, right, bottom. The
    // frame wants to start at 10,10, so with the title bar the client starts at 10+1, 10+24 =
    // 11,34. Under a panel 32 high the frame moves down to y 32 and the client to 56. On 1024x600
    // the client shrinks to 1024-2 by 600-25 = 1022x575. On 1282x745 the full 1280x720 fits
    // exactly, but only with the frame moved to 0,0.
    const struct
    {
        const char *name;
        QRect work;
        QMargins frame;
        QRect client;
    } cases[] = {
        {"no frame yet", {0, 0, 1920, 1080}, {}, {10, 10, 1280, 720}},
        {"frame at the origin", {0, 0, 1920, 1080}, titled, {11, 34, 1280, 720}},
        {"a panel at the top", {0, 32, 1920, 1048}, titled, {11, 56, 1280, 720}},
        {"a second screen", {1920, 0, 1920, 1080}, titled, {1921, 34, 1280, 720}},
        {"a small screen", {0, 0, 1024, 600}, titled, {1, 24, 1022, 575}},
        {"just the size", {0, 0, 1282, 745}, titled, {1, 24, 1280, 720}},
        {"smaller than the minimum", {0, 0, 600, 400}, titled, {1, 24, 640, 560}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect client = WindowPlacement::firstGeometry(c.work, c.frame);
        EXPECT_EQ(client, c.client);
        const QRect frame = client.marginsAdded(c.frame);
        // 640 is the minimum client width and 2 the two side margins. A narrower work area, such
        // as the 600 wide one, cannot hold the frame, because the minimum size wins there.
        if (c.work.width() >= 640 + 2) {
            EXPECT_TRUE(c.work.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                                << frame.height();
        }
    }
}

TEST_F(PlacementTest, SavedGeometryComesBackAndMinimisedKeepsMaximised)
{
    {
        QMainWindow window;
        window.setGeometry(50, 60, 900, 700);
        WindowPlacement(settings()).save(window.saveGeometry());
    }
    {
        QMainWindow window;
        WindowPlacement(settings()).restore(&window);
        EXPECT_EQ(window.size(), QSize(900, 700));
    }
    for (bool maximised : {true, false}) {
        QMainWindow window;
        window.setGeometry(50, 60, 900, 700);
        window.show();
        if (maximised)
            window.showMaximized();
        // Adds the minimised flag and keeps the others, so a maximised window is now both. The
        // restored window must drop the first and keep the second.
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
        // Lets the window state changes be processed before the geometry is saved.
        QTest::qWait(20);
        WindowPlacement(settings()).save(window.saveGeometry());
        QMainWindow next;
        WindowPlacement(settings()).restore(&next);
        next.show();
        QTest::qWait(20);
        EXPECT_EQ(next.isMaximized(), maximised);
        EXPECT_FALSE(next.isMinimized());
    }
}

TEST(RunnerFullScreen, F11TogglesOncePerPressAndComesBack)
{
    QMainWindow window;
    window.setGeometry(40, 50, 900, 650);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *toggle = new FullScreenToggle(&window);
    // Set on the application, the filter sees events for every object, including those sent to the
    // window handle below instead of to the widget.
    qApp->installEventFilter(toggle);
    const QRect before = window.geometry();
    // Sends straight to the native window's object, which exists only once the window has been
    // shown. The repeat flag marks the presses a held key produces.
    auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent e(type, Qt::Key_F11, Qt::NoModifier, QString(), repeat);
        return QApplication::sendEvent(window.windowHandle(), &e);
    };
    send(QEvent::KeyPress, false);
    send(QEvent::KeyPress, true);
    send(QEvent::KeyPress, true);
    send(QEvent::KeyRelease, false);
    QTest::qWait(20);
    EXPECT_TRUE(window.isFullScreen());
    // Saved while in full screen: the geometry before it.
    QMainWindow probe;
    ASSERT_TRUE(probe.restoreGeometry(toggle->placement()));
    EXPECT_EQ(probe.geometry().size(), before.size());
    send(QEvent::KeyPress, false);
    QTest::qWait(20);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(window.geometry(), before);
    qApp->removeEventFilter(toggle);
}

// The program as a child, offscreen, with its own home.
struct Program
{
    explicit Program(const QString &home, const QString &binary = QStringLiteral(TOLVI_PROGRAM))
    {
        // Starts from the test's own environment and changes two entries: the home keeps the
        // child's files in the test's folder, and the offscreen platform needs no display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TOLVI_HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(binary, {});
        process.waitForStarted();
    }
    // Waits after the kill so that the process is gone before its home is. The tests declare the
    // temporary folders before the programs, so the folders are removed last.
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Up once it holds the lock, and still up a moment later.
    bool runsAsFirst(const QString &home)
    {
        const QString lock = home + QStringLiteral("/support/tolvi.lock");
        // Looks up to 200 times with waits of 50 ms, about 10 seconds in all. Waiting on the
        // process serves as the pause between two looks.
        for (int i = 0; i < 200 && !QFile::exists(lock); ++i)
            process.waitForFinished(50);
        return !process.waitForFinished(700);
    }
    QProcess process;
};

TEST(RunnerProgram, ASecondLaunchHandsOverAndExitsZero)
{
    QTemporaryDir home, other;
    Program first(home.path());
    // The second launch must not start before the first holds the lock, or either of them could
    // become the first.
    ASSERT_TRUE(first.runsAsFirst(home.path()));
    Program second(home.path());
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    // Another home is another instance.
    Program elsewhere(other.path());
    EXPECT_TRUE(elsewhere.runsAsFirst(other.path()));
    // A killed first instance leaves its lock and socket; the next start is first.
    // Without a running process there is no pid, and kill(0) would take the
    // whole process group, the test runner with it.
    const qint64 pid = first.process.processId();
    ASSERT_GT(pid, 0) << "the first instance ended before it was killed: exit code " << first.process.exitCode()
                      << ", " << first.process.readAllStandardError().toStdString();
    ::kill(pid_t(pid), SIGKILL);
    // Waits until the killed process has really ended, so that the next start does not meet it
    // still running.
    first.process.waitForFinished();
    Program next(home.path());
    EXPECT_TRUE(next.runsAsFirst(home.path()));
}

TEST(RunnerProgram, TwoLaunchesAtOnceEndWithOneInstance)
{
    QTemporaryDir home;
    Program a(home.path()), b(home.path());
    const bool aEnded = a.process.waitForFinished(5000);
    // If a ended, b should be the one that stays, and gets 3 seconds to show it. If a is still up
    // after 5 seconds, b has had that time to end as well, so a short wait is enough to notice.
    const bool bEnded = b.process.waitForFinished(aEnded ? 3000 : 100);
    // True only when exactly one ended: both ending or both staying fails.
    EXPECT_NE(aEnded, bEnded);
}

TEST(RunnerProgram, AMissingApplicationLibraryExitsOneWithASentence)
{
    QTemporaryDir copy, home;
    // Only the executable is copied, so the new folder holds no libapp.so beside it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TOLVI_PROGRAM), copy.filePath(QStringLiteral("tolvi"))));
    // The owner needs the execute right on the copy, or the process could not be started at all.
    QFile::setPermissions(copy.filePath(QStringLiteral("tolvi")), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    Program program(home.path(), copy.filePath(QStringLiteral("tolvi")));
    ASSERT_TRUE(program.process.waitForFinished(10000));
    EXPECT_EQ(program.process.exitCode(), 1);
    const QString errors = QString::fromUtf8(program.process.readAllStandardError());
    EXPECT_TRUE(errors.contains(u"could not load its application library")) << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"libapp.so")) << errors.toStdString();
}

} // namespace
