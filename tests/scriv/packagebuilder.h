#pragma once

// Writes Scrivener packages into a temporary folder for the tests: binder
// files from a few item lines, item files, lock files, sparse files and
// times, and a zip of the whole package made with Info-ZIP.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

namespace tolvi::scriv::test {

using namespace Qt::StringLiterals;

// One BinderItem element.
inline QString binderItem(const QString &uuid, const QString &type, const QString &title = QStringLiteral("Item"),
                          const QString &inner = {}, const QString &attrs = {})
{
    return QStringLiteral("<BinderItem UUID=\"%1\" Type=\"%2\"%3><Title>%4</Title>%5</BinderItem>")
        .arg(uuid, type, attrs.isEmpty() ? QString() : u' ' + attrs, title, inner);
}

// The three root folders, with `draft` inside the draft folder.
inline QString standardItems(const QString &draft = {})
{
    return binderItem(QStringLiteral("D0000000-0000-0000-0000-000000000001"), QStringLiteral("DraftFolder"),
                      QStringLiteral("Draft"), draft.isEmpty() ? QString() : u"<Children>"_s + draft + u"</Children>"_s)
        + binderItem(QStringLiteral("D0000000-0000-0000-0000-000000000002"), QStringLiteral("ResearchFolder"),
                     QStringLiteral("Research"))
        + binderItem(QStringLiteral("D0000000-0000-0000-0000-000000000003"), QStringLiteral("TrashFolder"),
                     QStringLiteral("Trash"));
}

// A binder file holding `items`; `rootAttrs` replaces the version attribute.
inline QByteArray scrivx(const QString &items, const QString &rootAttrs = QStringLiteral("Version=\"2.0\""),
                         const QString &rootInner = {})
{
    return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject "_s + rootAttrs + u">"_s + rootInner
            + u"<Binder>"_s + items + u"</Binder></ScrivenerProject>\n"_s)
        .toUtf8();
}

inline const QByteArray rtf = QByteArrayLiteral("{\\rtf1\\ansi Text.}");

class PackageBuilder
{
public:
    explicit PackageBuilder(const QString &name = QStringLiteral("Novel.scriv")) : m_name(name)
    {
        m_root = m_dir.path() + u'/' + name;
        QDir().mkpath(m_root);
    }

    const QString &root() const { return m_root; }
    const QString &name() const { return m_name; }
    QString parent() const { return m_dir.path(); }

    PackageBuilder &file(const QString &path, const QByteArray &bytes)
    {
        const QString full = m_root + u'/' + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
        f.write(bytes);
        return *this;
    }
    // The default binder file, Novel.scrivx.
    PackageBuilder &binder(const QByteArray &bytes) { return file(QStringLiteral("Novel.scrivx"), bytes); }
    // A file of `size` bytes that takes no disk space.
    PackageBuilder &sparse(const QString &path, qint64 size)
    {
        file(path, {});
        EXPECT_EQ(QProcess::execute(QStringLiteral("truncate"),
                                    {QStringLiteral("-s"), QString::number(size), m_root + u'/' + path}),
                  0);
        return *this;
    }
    // Sets the modification time, seconds since the epoch.
    PackageBuilder &touch(const QString &path, qint64 secs)
    {
        const utimbuf times{time_t(secs), time_t(secs)};
        EXPECT_EQ(utime(QFile::encodeName(m_root + u'/' + path).constData(), &times), 0);
        return *this;
    }

    // The package zipped as "<name>.zip" holding the package folder, times
    // kept; the archive's bytes.
    // With `atTop` the package's files lie at the top of the zip, without
    // the package folder.
    QByteArray zip(bool atTop = false) const
    {
        const QString zipPath = m_dir.path() + u'/' + m_name + u".zip"_s;
        QFile::remove(zipPath);
        QProcess p;
        p.setWorkingDirectory(atTop ? m_root : m_dir.path());
        p.start(QStringLiteral("zip"), {QStringLiteral("-qr"), zipPath, atTop ? QStringLiteral(".") : m_name});
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QFile f(zipPath);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        QFile::remove(zipPath);
        return bytes;
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_root;
};

} // namespace tolvi::scriv::test
