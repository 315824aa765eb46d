/*
 * Turns an asset key into file contents in layers: text() decodes what bytes() reads, and bytes()
 * opens what path() has checked. Every failure goes through unreadable(), so each message names
 * the key and the cause.
 */
#include "assetreader.h"

#include "common/errors.h"
#include "common/text/utf8.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace tolvi {

namespace {

// Keys come from our own code, but a key built from stored data must still
// stay inside the assets folder.
bool isAssetKey(QStringView key)
{
    // A backslash separates folders on Windows, and a zero character can end a file name early in
    // system calls.
    if (key.contains(u'\\') || key.contains(QChar(0)))
        return false;
    // An empty part also rules out absolute keys and doubled slashes: "/assets/a" splits into "",
    // "assets" and "a".
    const QList<QStringView> parts = key.split(u'/');
    for (QStringView part : parts)
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    // The application's own assets, or those of a package bundled with it
    // ("packages/<package>/assets/...").
    if (parts.size() >= 2 && parts[0] == u"assets")
        return true;
    // Four parts are needed for a file below the package's assets folder; "packages/p/assets" has
    // three and is refused.
    return parts.size() >= 4 && parts[0] == u"packages" && parts[2] == u"assets";
}

UserError unreadable(QStringView key, const QString &cause)
{
    return UserError(QStringLiteral("Tolvi could not read its file “%1” (%2); reinstall Tolvi to bring it back.")
                         .arg(key.toString(), cause));
}

} // namespace

AssetReader::AssetReader(QString root)
    : m_root(std::move(root))
{
}

AssetReader AssetReader::besideProgram()
{
    return AssetReader(QCoreApplication::applicationDirPath());
}

QString AssetReader::path(QStringView key) const
{
    // Comes before any disk access, so a refused key never becomes a path.
    if (!isAssetKey(key))
        throw unreadable(key, QStringLiteral("not a name of a shipped file"));
    const QString file = m_root + u'/' + key.toString();
    const QFileInfo info(file);
    if (!info.exists())
        throw unreadable(key, QStringLiteral("it is missing"));
    if (!info.isFile())
        throw unreadable(key, QStringLiteral("it is not a file"));
    return file;
}

QByteArray AssetReader::bytes(QStringView key) const
{
    QFile file(path(key));
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(key, file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() returns whatever it got even when reading fails midway, so only error() tells a
    // cut-off file from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw unreadable(key, file.errorString());
    return bytes;
}

QString AssetReader::text(QStringView key) const
{
    const QByteArray raw = bytes(key);
    qsizetype at = -1;
    std::optional<QString> decoded = text::decodeUtf8Strict(raw, &at);
    if (!decoded)
        throw unreadable(key, QStringLiteral("it is not UTF-8 text at byte %1").arg(at));
    // Once decoded, the byte-order mark is one character, and only a leading one is removed.
    if (decoded->startsWith(QChar(0xFEFF)))
        decoded->remove(0, 1);
    return *decoded;
}

} // namespace tolvi
