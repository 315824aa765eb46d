/*
 * Runs outside programs for the tests and turns their raw output into samples. A program that
 * cannot be found or started fails the running test and leaves the result's exit code at -1.
 */
#include "tools.h"

#include <QList>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstring>

namespace tolvi::voices::test {

ToolResult runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    ToolResult r;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        ADD_FAILURE() << program.toStdString() << " is not installed; run scripts/setup";
        return r;
    }
    QProcess p;
    p.start(path, arguments);
    if (!p.waitForStarted()) {
        ADD_FAILURE() << "could not start " << program.toStdString();
        return r;
    }
    if (!input.isEmpty())
        p.write(input);
    // A tool that reads its input to the end would otherwise keep waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    // A crash also gives -1, so it cannot pass for a normal exit.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QList<qint16> int16Samples(const QByteArray &raw)
{
    // Whole samples only: an odd last byte is dropped. The bytes are copied as they are, so the
    // host must be little-endian too.
    QList<qint16> out(raw.size() / 2);
    std::memcpy(out.data(), raw.constData(), out.size() * 2);
    return out;
}

QList<double> doubleSamples(const QByteArray &raw)
{
    QList<double> out(raw.size() / 8);
    std::memcpy(out.data(), raw.constData(), out.size() * 8);
    return out;
}

} // namespace tolvi::voices::test
