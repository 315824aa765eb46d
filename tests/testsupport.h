#pragma once

#include <QString>

namespace tolvi::test {

// The folder of committed fixtures, e.g. fixture("format/example.md").
QString fixture(const QString &relative);

// Reads a whole fixture file; fails the running test when it is missing.
QByteArray readFixture(const QString &relative);

} // namespace tolvi::test
