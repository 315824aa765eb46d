#pragma once

// What the import tests share: a picture of a folder tree to show that a
// package was left as it was, destinations that fail on cue, and jq over a
// file.
#include "format/objectstore.h"
#include "scriv/scrivimporter.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvi::scriv::test {

// Every entry below `root` (folders and links too) with its size, its
// modification time in nanoseconds and, for files, the SHA-256 of its bytes.
inline QMap<QString, QString> treeState(const QString &root)
{
    QMap<QString, QString> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        lstat(QFile::encodeName(path).constData(), &st);
        QString line = QString::number(st.st_size) + u' ' + QString::number(qint64(st.st_mtim.tv_sec)) + u'.'
            + QString::number(st.st_mtim.tv_nsec) + u' ' + QString::number(st.st_mode, 8);
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                line += u' ' + QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        }
        out.insert(QDir(root).relativeFilePath(path), line);
    }
    return out;
}

// Every path below `root` as `find` prints it, sorted.
inline QStringList findAll(const QString &root)
{
    QProcess p;
    p.start(QStringLiteral("find"), {root, QStringLiteral("-mindepth"), QStringLiteral("1")});
    EXPECT_TRUE(p.waitForFinished(30000));
    QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : out)
        line = QDir(root).relativeFilePath(line);
    out.sort();
    return out;
}

// jq's raw output of `filter` over the file.
inline QString jq(const QString &file, const QString &filter)
{
    QProcess p;
    p.start(QStringLiteral("jq"), {QStringLiteral("-r"), QStringLiteral("-S"), filter, file});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A fresh folder that keeps what was written to it, fails the N-th write
// (counting from 1; 0 never) and can give changed bytes back for one path.
class ScriptedDestination : public FreshFolderBackend
{
public:
    using FreshFolderBackend::FreshFolderBackend;

    int failWrite = 0;
    QString corruptPath;
    int writes = 0;
    QMap<QString, QByteArray> written;
    QStringList order; // every path written, first first

    void write(const QString &path, const QByteArray &bytes) override
    {
        if (++writes == failWrite)
            throw format::StorageError(path, QStringLiteral("Could not write ") + path + QStringLiteral(": disk full"));
        FreshFolderBackend::write(path, bytes);
        written.insert(path, bytes);
        order.append(path);
    }

    std::optional<QByteArray> read(const QString &path) const override
    {
        std::optional<QByteArray> bytes = FreshFolderBackend::read(path);
        if (bytes && path == corruptPath)
            bytes->append('!');
        return bytes;
    }

    std::optional<QString> sha256(const QString &path) const override
    {
        if (path != corruptPath)
            return FreshFolderBackend::sha256(path);
        const std::optional<QByteArray> bytes = read(path);
        return bytes ? std::optional<QString>(format::sha256Hex(*bytes)) : std::nullopt;
    }
};

} // namespace tolvi::scriv::test
