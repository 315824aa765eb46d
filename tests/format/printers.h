#pragma once

// Readable failure output for the Qt values the format tests compare.

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.left(200).toStdString() << (bytes.size() > 200 ? "\"…" : "\"") << " (" << bytes.size()
         << " bytes)";
}
