#pragma once

// What the tests ask of the keyring with the outside tool secret-tool, by
// the attributes QtKeychain files an entry under.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tolvi::test {

inline QStringList entryAttributes(const QString &name)
{
    return {QStringLiteral("user"), QStringLiteral("tolvi.apikey.") + name, QStringLiteral("server"),
            QStringLiteral("Tolvi")};
}

// Standard output, with standard error after it when `both` (secret-tool
// prints an entry's attributes there).
inline QByteArray secretTool(const QStringList &arguments, bool both = false)
{
    QProcess p;
    if (both)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("secret-tool"), arguments);
    if (!p.waitForFinished(20000)) {
        ADD_FAILURE() << "secret-tool did not finish";
        p.kill();
        p.waitForFinished();
    }
    return p.readAllStandardOutput();
}

// The stored key, or empty.
inline QString lookupKey(const QString &name)
{
    return QString::fromUtf8(secretTool(QStringList{QStringLiteral("lookup")} + entryAttributes(name)));
}

// The whole entry as secret-tool search prints it, or empty.
inline QString searchEntry(const QString &name)
{
    return QString::fromUtf8(
        secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + entryAttributes(name), true));
}

inline void clearEntry(const QString &name)
{
    secretTool(QStringList{QStringLiteral("clear")} + entryAttributes(name));
}

} // namespace tolvi::test
