#pragma once

#include <QString>

#include <optional>
#include <ostream>

// Readable failure output for the Qt values the data tests compare.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
