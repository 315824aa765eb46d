#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace tolvi {

// The data files the application ships (fonts, licences, default writing
// rules, tables), named by keys such as "assets/fonts/Literata-Regular.ttf";
// a package bundled with it has its own under "packages/<package>/assets/".
// The build copies the source tree's assets/ beside the program, so a key is
// a path below the folder that holds that assets/ folder; tests pass their
// own folder. Every asset loader reads through here.
//
// A key that is missing, unreadable, a folder, or that leaves the assets
// folder ("..", an absolute path) throws UserError naming the key. Any
// thread; nothing is cached.
class AssetReader
{
public:
    // `root` holds the assets/ folder.
    explicit AssetReader(QString root);
    // The folder of the running program.
    static AssetReader besideProgram();

    const QString &root() const { return m_root; }

    QByteArray bytes(QStringView key) const;
    // Strict UTF-8; bytes that are not UTF-8 throw UserError naming the key.
    // A leading byte-order mark is dropped.
    QString text(QStringView key) const;
    // The file of the key on disk, for readers that need a path; checked like
    // bytes(), so it exists when this returns.
    QString path(QStringView key) const;

private:
    QString m_root;
};

} // namespace tolvi
