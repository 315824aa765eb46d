#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvi::scriv {

// The most a package may need, so that a file past them is refused before it
// is read rather than filling the writer's memory: the binder file (.scrivx),
// any one other file, and the text of all items together.
inline constexpr qint64 maxBinderFileBytes = 64LL * 1024 * 1024;
inline constexpr qint64 maxItemFileBytes = 256LL * 1024 * 1024;
inline constexpr qint64 maxPackageTextBytes = 2048LL * 1024 * 1024;

// A regular file of a package.
struct ScrivFileStat
{
    qint64 size = 0; // bytes
    QDateTime modified;
    // Which file this is and when it was last written, to the nanosecond: a
    // file written again or replaced since has another. Both 0 in a zip,
    // which cannot change while it is read.
    quint64 inode = 0;
    qint64 modifiedNs = 0;

    bool operator==(const ScrivFileStat &) const = default;
};

// A package file that is no longer the one the opening saw: written again,
// replaced or removed since. Its text is the sentence for the writer.
class ScrivFileChangedError : public UserError
{
public:
    explicit ScrivFileChangedError(const QString &path);
};

// Every regular file of a package, sorted as list() gives them, each with its
// stat as the listing found it (size -1 for one gone before it was looked at).
struct ScrivListing
{
    QStringList paths;
    QList<ScrivFileStat> stats;
};

// The read-only view of one Scrivener package, a folder or a zip. Paths are
// package-relative: segments joined by "/", no leading "/", no "..", in the
// case the package stores them; the package root is the folder that holds
// the .scrivx file. Nothing here writes, renames, locks or deletes anything.
// Calls are synchronous; a storage may keep a few folders open between them,
// never a file.
class ScrivStorage
{
public:
    virtual ~ScrivStorage() = default;

    // The file's bytes (a fresh buffer), or absent when there is no such
    // regular file.
    virtual std::optional<QByteArray> read(const QString &path) const = 0;
    // At most the first `maxBytes` of the file, for a look at how it begins;
    // absent as for read(). Storages that can stop early override this.
    virtual std::optional<QByteArray> readPrefix(const QString &path, qsizetype maxBytes) const
    {
        std::optional<QByteArray> bytes = read(path);
        if (bytes && bytes->size() > maxBytes)
            bytes->truncate(maxBytes);
        return bytes;
    }
    // The file's bytes while it is still the file `seen` describes (as stat()
    // gave it); throws ScrivFileChangedError when it changed or went.
    virtual QByteArray readUnchanged(const QString &path, const ScrivFileStat &seen) const
    {
        if (stat(path) != seen)
            throw ScrivFileChangedError(path);
        std::optional<QByteArray> bytes = read(path);
        if (!bytes || stat(path) != seen)
            throw ScrivFileChangedError(path);
        return *std::move(bytes);
    }
    // Every regular file, sorted by UTF-16 code units. Folders are known only
    // through the files under them.
    virtual QStringList list() const = 0;
    // list() with each file's stat(). Storages that can stat a file while
    // they list its folder override this.
    virtual ScrivListing listWithStats() const;
    // Absent when the path is not a regular file.
    virtual std::optional<ScrivFileStat> stat(const QString &path) const = 0;
};

// What the writer picked, ready to be opened.
struct ScrivSource
{
    std::shared_ptr<const ScrivStorage> storage;
    QString name;   // the project's display name, compared with the lock file's
    QString origin; // the chosen folder's path, or the picked zip file's name
};

// Sorted by UTF-16 code units, as every package listing is.
void sortPackagePaths(QStringList &paths);
// The same order, each stat moved with its path (`stats` as long as `paths`).
void sortPackagePaths(QStringList &paths, QList<ScrivFileStat> &stats);

} // namespace tolvi::scriv
