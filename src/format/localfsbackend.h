#pragma once

#include "storagebackend.h"

#include <functional>

namespace tolvi::format {

// A project in a folder on the local disk. A cheap value: two backends on the
// same root are interchangeable.
//
// Paths are checked before the disk is touched: an empty path, a leading "/",
// a backslash, a drive prefix ("C:"), a NUL character, or an empty, "." or ".."
// segment throws StoragePathError. A symbolic link anywhere below the root
// (a folder on the way or the file itself) is refused the same way, for every
// operation, so that no path can reach outside the project; the root itself
// may be a link. Folders are walked with openat() and O_NOFOLLOW, so a link
// swapped in during a call is refused too. Linux only.
class LocalFsBackend : public StorageBackend
{
public:
    explicit LocalFsBackend(QString root);

    // The folder as given to the constructor.
    const QString &root() const { return m_root; }

    // A folder or any other non-regular file at `path` reads as no file.
    std::optional<QByteArray> read(const QString &path) const override;
    // Read in 64 KB pieces; what read() gives no file gives no hash.
    std::optional<QString> sha256(const QString &path) const override;
    // Each folder on the way is opened once for the whole call, as by readMany().
    QList<std::optional<QString>> sha256Many(const QStringList &paths) const override;
    // The file is opened (so links are refused as for a read), not read.
    std::optional<qint64> fileSize(const QString &path) const override;
    // Each folder on the way is opened once for the whole call, with the same
    // refusal of links as read().
    QList<std::optional<QByteArray>> readMany(const QStringList &paths) const override;
    // Atomic replacement: the bytes go to a temporary file beside the target
    // (name + "." + six hex digits + ".tolvi-tmp"), which is flushed to the
    // disk, renamed over the target, and then the folder is flushed too. A
    // reader sees the whole old file or the whole new one, also after a crash
    // or power loss. On failure the target is left as it was and the
    // temporary file is removed. Missing folders (and the root) are created.
    void write(const QString &path, const QByteArray &bytes) override;
    // The same atomic write, with the temporary file read back from the disk
    // and given to `check` before the rename; a refused temporary file is
    // removed and the target is left as it was.
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override;
    // The same atomic write, with the bytes pulled from `source` in pieces
    // (it fills the buffer and gives how many bytes it put there, 0 at the
    // end, or throws); what it throws passes on and the target is left as it
    // was.
    void writeFrom(const QString &path, const std::function<qsizetype(char *buffer, qsizetype capacity)> &source);
    // The same atomic write, appended to the temporary file as the pieces
    // come; the rename is at finish().
    std::unique_ptr<PieceWrite> writeInPieces(const QString &path) override;
    // Straight into the target, without temporary file, flush or rename:
    // overwritten in place and cut to the new length.
    void writeUnsynced(const QString &path, const QByteArray &bytes) override;
    void removeUnsynced(const QString &path) override;
    // The top-level folders named are not walked at all.
    QStringList listExcept(const QStringList &skippedFolders) const override;
    // At any depth, hidden folders included; links are left alone.
    QStringList removeStaleTemporaries(qint64 beforeMicros) override;
    bool exists(const QString &path) const override;
    // A folder at `path` is no file and is left alone.
    void remove(const QString &path) override;
    // Regular files only; links are neither listed nor followed, temporary
    // files and names that are not valid UTF-8 (files or folders) are
    // skipped. One trailing "/" on the prefix is allowed.
    QStringList list(const QString &prefix = {}) const override;

    // The path below the root with the platform's separators, after the same
    // checks of its form as every operation (the disk is not consulted).
    QString absolutePath(const QString &path) const;

protected:
    // For backends that fill a fresh folder nobody else reads: writes the
    // bytes straight to the target (no temporary file, rename or flush), with
    // the same path checks and folder creation as write().
    void writeInPlace(const QString &path, const QByteArray &bytes);

private:
    QString m_root;
};

} // namespace tolvi::format
