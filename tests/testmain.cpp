#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <memory>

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

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    usePrivateRuntimeDir();
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
