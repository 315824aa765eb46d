#pragma once

// A project folder on the real disk for the project-folder and snapshot tests:
// a temporary folder with the project one level down, so that anything that
// escaped the project would land where the test sees it.

#include "format/localfsbackend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

class ProjectFixture : public ::testing::Test
{
protected:
    // Valid as a device id: lower-case letters and digits.
    static QString device() { return QStringLiteral("testdevice01"); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("project")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("outside")));
        m_backend = std::make_shared<tolvi::format::LocalFsBackend>(root());
    }

    QString root() const { return m_dir.filePath(QStringLiteral("project")); }
    QString at(const QString &relative) const { return root() + u'/' + relative; }
    QString outside(const QString &relative) const { return m_dir.filePath(QStringLiteral("outside/") + relative); }

    // Writes behind the system's back, as another program would.
    static void put(const QString &file, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray bytesOf(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static void symlinkTo(const QString &target, const QString &link)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    }

    // Every entry below the temporary folder with its bytes (a link as its
    // target), for "nothing changed" checks.
    QMap<QString, QByteArray> everything() const
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            const QString name = QDir(m_dir.path()).relativeFilePath(path);
            if (info.isSymLink())
                out.insert(name, "-> " + QFile::encodeName(info.symLinkTarget()));
            else if (info.isFile())
                out.insert(name, bytesOf(path));
            else
                out.insert(name, "<folder>");
        }
        return out;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<tolvi::format::LocalFsBackend> m_backend;
};
