#pragma once

#include <QString>

#include <optional>
#include <ostream>

// Readable failure output for the texts these tests compare.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const std::optional<QString> &s, std::ostream *os)
{
    if (s)
        PrintTo(*s, os);
    else
        *os << "none";
}
