#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::format {

// A file of the project could not be read, written, listed or deleted. The
// message names the project-relative path and ends with the system's cause.
class StorageError : public UserError
{
public:
    // `systemError` is the errno the disk gave, 0 when the failure is ours.
    StorageError(QString path, QString message, int systemError = 0);

    // The project-relative path the failed operation was given.
    const QString &path() const { return m_path; }
    int systemError() const { return m_systemError; }
    // The disk (or the writer's quota on it) has no space left.
    bool isDiskFull() const;

private:
    QString m_path;
    int m_systemError = 0;
};

// A path was refused before the disk was touched: it was empty, would leave the
// project folder, or passes through a symbolic link.
class StoragePathError : public StorageError
{
public:
    using StorageError::StorageError;
};

// A file written a piece at a time, for a text too large to be held whole
// beside what it is made from. Nothing counts until finish(): a writer
// dropped before it (an exception on the way) leaves the target as it was.
class PieceWrite
{
public:
    virtual ~PieceWrite() = default;
    virtual void append(QByteArrayView bytes) = 0;
    // Stores the pieces, joined, under the path, as write() stores bytes.
    virtual void finish() = 0;

protected:
    PieceWrite() = default;
    PieceWrite(const PieceWrite &) = delete;
    PieceWrite &operator=(const PieceWrite &) = delete;
};

// The whole-file store of one project. Paths are relative, made of segments
// joined by "/" (such as "text/3f9a0c1d.md"), and compared as plain,
// case-sensitive text. Files are read and written whole; text files are UTF-8,
// encoded and decoded by the callers. Calls are synchronous, from one thread;
// a backend holds no lock. Every operation may throw StorageError.
class StorageBackend
{
public:
    virtual ~StorageBackend() = default;

    // All bytes of the file, or nothing when there is no file at `path`.
    virtual std::optional<QByteArray> read(const QString &path) const = 0;
    // Stores `bytes` under `path`, replacing any earlier file; creates folders.
    virtual void write(const QString &path, const QByteArray &bytes) = 0;
    // Whether a file (not a folder) is at `path`.
    virtual bool exists(const QString &path) const = 0;
    // Deletes the file at `path`; a missing file is no error.
    virtual void remove(const QString &path) = 0;
    // Every file below the folder `prefix` (all files when empty), at any depth,
    // as paths relative to the root (listing "codex" gives "codex/ada.md"),
    // sorted by UTF-16 code units. A prefix whose folder is missing gives none.
    virtual QStringList list(const QString &prefix = {}) const = 0;

    // Sees the bytes a write stored, exactly as a read would return them
    // (nothing when none came back), and throws to refuse them.
    using WriteCheck = std::function<void(const std::optional<QByteArray> &stored)>;

    // Stores `bytes` under `path` like write(), but `check` judges the stored
    // bytes before they count: when it throws, `path` keeps the file it had
    // before (or stays absent) and the exception passes on. A file that failed
    // its check must never replace a good one, which a write followed by a
    // read-back cannot promise once the rename is done.
    //
    // This base form writes, reads back and checks, and on refusal puts the
    // earlier bytes back (or removes the new file); backends that can stage a
    // file beside its target check it there and replace the target only after.
    // A subclass that replaces write() should replace this too if checked
    // writes must go the same way.
    virtual void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check);

    // A write() whose bytes come in pieces. This base form gathers them and
    // calls write() at the end; a backend that can append to a file keeps
    // no more than one piece, with the same guarantees as its write().
    virtual std::unique_ptr<PieceWrite> writeInPieces(const QString &path);

    // Stores small state whose loss on a power failure is harmless (a note
    // that a write is under way): no flush, no rename, so a reader may find
    // it cut short and must take an unreadable file for none. This base form
    // is write().
    virtual void writeUnsynced(const QString &path, const QByteArray &bytes);
    // Deletes such a file (a missing one is no error) without flushing its
    // folder. This base form is remove().
    virtual void removeUnsynced(const QString &path);

    // Every file below the root, like list(), but without descending into
    // the given top-level folders ("audio", ".tolvi"): a project's history
    // and audio need not be walked to find its tracked files. This base form
    // filters list().
    virtual QStringList listExcept(const QStringList &skippedFolders) const;

    // sha256Hex of the file's bytes, or nothing when there is no file at
    // `path`. This base form hashes read(); a backend that can read a file in
    // pieces hashes it without holding it whole, so a huge tracked file (a
    // restored one, say) costs no more memory than a small one.
    virtual std::optional<QString> sha256(const QString &path) const;
    // sha256() of each path, in the same order, as readMany() is to read():
    // hashing every tracked file of a project need not find its way to each
    // folder again for every file. This base form calls sha256() in turn; a
    // subclass that replaces sha256() should replace this too.
    virtual QList<std::optional<QString>> sha256Many(const QStringList &paths) const;

    // The size in bytes of the file at `path`, or nothing when there is none.
    // This base form reads the file; a backend that can ask the file system
    // answers without reading it, so summing a project's history costs no
    // more than listing it.
    virtual std::optional<qint64> fileSize(const QString &path) const;

    // read() of each path, in the same order: a reader of many files in few
    // folders (a search of the whole project) need not find its way to each
    // folder again for every file. What one read would throw is thrown here
    // too, at that path. This base form calls read() in turn; a subclass
    // that replaces read() should replace this too, or call this base form.
    virtual QList<std::optional<QByteArray>> readMany(const QStringList &paths) const;

    // Removes the temporary files of atomic writes that were interrupted: a
    // name in exactly the form this backend's atomic write makes, last
    // changed before `beforeMicros` (microseconds since the epoch), anywhere
    // below the root. Gives the removed paths. Nothing else is touched; a
    // backend without temporary files removes none.
    virtual QStringList removeStaleTemporaries(qint64 beforeMicros);

protected:
    StorageBackend() = default;
    StorageBackend(const StorageBackend &) = default;
    StorageBackend &operator=(const StorageBackend &) = default;
};

// The suffix of the temporary files of atomic writes. A path ending in it is no
// file of the project: listing, snapshots and backups skip it.
inline constexpr QStringView temporaryFileSuffix = u".tolvi-tmp";

} // namespace tolvi::format
