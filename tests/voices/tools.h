#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tolvi::voices::test {

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs an outside tool (flac, sox, ...) to completion; a tool that is missing
// fails the running test, because scripts/setup installs every one of them.
ToolResult runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {});

// Raw little-endian 16-bit samples, as sox and flac write them.
QList<qint16> int16Samples(const QByteArray &raw);
// Raw little-endian doubles.
QList<double> doubleSamples(const QByteArray &raw);

} // namespace tolvi::voices::test
