#pragma once

#include "scrivstorage.h"

#include "scrivformaterror.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace tolvi::scriv {

// Why a zip could not be opened as a Scrivener package; one of three
// sentences, each naming the zip.
class ScrivZipException : public ScrivFormatError
{
public:
    using ScrivFormatError::ScrivFormatError;
};

// A file of an opened zip that could not be unpacked: too large, damaged,
// encrypted. A format error: its sentence (ours first, the zip reader's cause
// after it) is shown to the writer as it stands.
class ScrivArchiveError : public ScrivFormatError
{
public:
    ScrivArchiveError(QString path, QString message) : ScrivFormatError(std::move(message)), m_path(std::move(path)) {}
    // The entry's package path.
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

struct ZipLimits
{
    // No file of a package needs more; a zip whose directory lies about a
    // size cannot make a read inflate past it.
    qint64 maxEntryBytes = maxItemFileBytes;
};

// A package inside a zip archive held in memory. Entry names are taken as
// the zip reader decodes them, "\" read as "/"; folder entries, absolute
// names, names with a ".." or an empty segment, anything under a top "__MACOSX" folder
// and ".DS_Store" files are left out; a later entry of the same name replaces
// an earlier one. The package root is the one folder that holds .scrivx files;
// paths are relative to it. One thread at a time: reads share the archive.
class ZipScrivStorage final : public ScrivStorage
{
public:
    // Decodes the archive's directory at once. `name` is the zip file's name
    // as the writer picked it. Throws ScrivZipException.
    static std::shared_ptr<ZipScrivStorage> open(QByteArray bytes, const QString &name, ZipLimits limits = {});
    ~ZipScrivStorage() override;

    // The project's name: the root folder's last segment (Novel.scriv), or the
    // zip's name without a final ".zip" when the .scrivx lies at its top.
    const QString &name() const { return m_name; }

    // Throws ScrivArchiveError when the entry cannot be unpacked or unpacks
    // to more than the limit.
    std::optional<QByteArray> read(const QString &path) const override;
    // Inflates only as far as the prefix reaches.
    std::optional<QByteArray> readPrefix(const QString &path, qsizetype maxBytes) const override;
    QStringList list() const override;
    std::optional<ScrivFileStat> stat(const QString &path) const override;

    struct Archive;

private:
    ZipScrivStorage() = default;
    std::optional<QByteArray> readUpTo(const QString &path, qsizetype limit) const;

    std::unique_ptr<Archive> m_archive;
    QString m_name;
    QString m_zipName;
    ZipLimits m_limits;
};

} // namespace tolvi::scriv
