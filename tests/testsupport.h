#pragma once

#include <QString>
#include <QStringList>

namespace tolvi::test {

// The folder of committed fixtures, e.g. fixture("format/example.md").
QString fixture(const QString &relative);

// Reads a whole fixture file; fails the running test when it is missing.
QByteArray readFixture(const QString &relative);

// Copies a committed fixture folder file by file into target, making folders
// as needed; false (with the test failed) when a file could not be copied.
bool copyFixtureFolder(const QString &relative, const QString &target);

// The trimmed standard output of an outside tool run in a folder; fails the
// running test when the tool does not finish.
QString runIn(const QString &folder, const QString &program, const QStringList &arguments);

} // namespace tolvi::test
