#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt warns on standard error when XDG_RUNTIME_DIR is missing or shared, and
// tests that read a child's standard error must not see that. Every test
// program gets a private one under its own TOLVI_HOME.
void usePrivateRuntimeDir()
{
    const QString home = qEnvironmentVariable("TOLVI_HOME");
    if (home.isEmpty())
        return;
    const QString runtime = home + QStringLiteral("/xdg-runtime");
    if (!QDir().mkpath(runtime))
        return;
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

// What a test leaves in the temporary folder goes when the program ends,
// including what a death test's child made before it died (it inherits the
// folder and never runs its destructors) and sockets of killed servers.
std::unique_ptr<QTemporaryDir> usePrivateTempDir()
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tolvi-test-XXXXXX"));
    if (!dir->isValid())
        return nullptr;
    // Open to every user, as /tmp is: some tests run a child as another user
    // inside a folder of their own here.
    ::chmod(QFile::encodeName(dir->path()).constData(), 01777);
    qputenv("TMPDIR", QFile::encodeName(dir->path()));
    // A test that resolves an empty or relative path resolves it here, never
    // in whatever folder the program was started from (a checkout, say).
    if (::chdir(QFile::encodeName(dir->path()).constData()) != 0)
        return nullptr;
    return dir;
}

// Death tests start this program again by argv[0]; after the move into the
// temporary folder a relative argv[0] would no longer name it.
std::string absoluteProgramPath(const char *argv0)
{
    char resolved[PATH_MAX];
    if (argv0 && std::string(argv0).find('/') != std::string::npos && ::realpath(argv0, resolved))
        return resolved;
    return argv0 ? argv0 : "";
}

// The program's "system" dictation slot holds the system recogniser when its
// model is installed. Tests see the program as on a computer without it, so
// that what they expect does not depend on this machine's packages; a test
// that wants the recogniser names its folder (in its environment or itself).
void hideSystemRecogniser(const QString &temp)
{
    if (!qEnvironmentVariableIsSet("TOLVI_SYSTEM_RECOGNISER_MODEL"))
        qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", QFile::encodeName(temp + QStringLiteral("/no-system-recogniser")));
}

} // namespace

int main(int argc, char **argv)
{
    std::string program = absoluteProgramPath(argc > 0 ? argv[0] : nullptr);
    if (argc > 0)
        argv[0] = program.data();
    testing::InitGoogleTest(&argc, argv);
    usePrivateRuntimeDir();
    const std::unique_ptr<QTemporaryDir> temp = usePrivateTempDir();
    if (!temp) {
        fprintf(stderr, "testmain: no private temporary folder could be made\n");
        return 2;
    }
    hideSystemRecogniser(temp->path());
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the tests left queued on the event loop (a closed dialog's resume,
    // a reply that came late, a deleteLater) runs before the application goes,
    // as it would in the running program: no coroutine stays suspended at exit.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return result;
}
