#pragma once

#include "objectstore.h"
#include "snapshotmanifest.h"
#include "storagebackend.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::format {

// Whether `path` has the form of a project path: segments joined by "/", none
// empty, "." or "..", no leading "/", no backslash or NUL. The disk is not
// consulted.
bool isRelativeProjectPath(QStringView path);

// A restore that failed part-way, after it took its "Before restoring …"
// snapshot: the message is the cause's sentence, and `beforeId` names that
// snapshot, whose restore puts back every file the failed one had changed.
class RestoreError : public UserError
{
public:
    RestoreError(QString message, QString beforeId);

    const QString &beforeId() const { return m_beforeId; }

private:
    QString m_beforeId;
};

// The history of one project, kept inside its folder: manifests at
// ".tolvi/snapshots/<id>.json" that map every tracked file to the hash of its
// bytes, and the blobs in the object store. Manifests and blobs only
// accumulate. Snapshot files are plain backend writes: they are not verified
// and do not touch the record of written files.
//
// Synchronous, on the caller's thread; no queue or lock of its own. Throws
// StorageError from the backend, ParseError for a manifest that cannot be
// read, StateError where noted.
class SnapshotStore
{
public:
    // Microseconds since the epoch, UTC.
    using WallClock = std::function<qint64()>;
    // Told, after a restore (also one that stopped part-way), which files it
    // wrote (path -> hash of the bytes now there) and deleted (path -> none).
    // What it throws is logged, not passed on: the files are restored.
    using RestoreRecorder = std::function<void(const QMap<QString, std::optional<QString>> &restored)>;

    // An empty clock is the system clock. With `restoreNote` (a path under
    // ".tolvi/") a restore notes there what it restores, after its "Before
    // restoring" snapshot and before its first write, and clears the note at
    // its end, so that one cut short can be finished.
    explicit SnapshotStore(std::shared_ptr<StorageBackend> backend, WallClock clock = {},
                           RestoreRecorder recorder = {}, QString restoreNote = {});

    static inline constexpr QStringView folder = u".tolvi/snapshots";
    // ".tolvi/snapshots/" + id + ".json".
    static QString manifestPath(const QString &id);

    const ObjectStore &objects() const { return m_objects; }

    // Stores every tracked file's bytes and writes a manifest whose createdAt
    // is strictly later than every earlier snapshot's (the clock, or the
    // newest createdAt plus one microsecond when the clock is not past it).
    // The parent is the newest earlier snapshot. A tracked file that vanishes
    // while it is read is an error (StorageError naming it).
    SnapshotManifest create(SnapshotReason reason, const std::optional<QString> &note = std::nullopt) const;
    // The same from the current hashes the caller just took (currentHashes()):
    // a file whose blob is already stored is not read again, so one pass over
    // the files serves the check that wanted the snapshot and the snapshot.
    SnapshotManifest create(SnapshotReason reason, const std::optional<QString> &note,
                            const QMap<QString, QString> &current) const;

    // Every manifest, newest first (createdAt, then id, descending). A
    // manifest that cannot be read fails the whole list with its file named.
    QList<SnapshotManifest> list() const;
    // The newest manifest without reading the others: ids grow with time, so
    // it is the one with the greatest file name. Nothing when there is none.
    std::optional<SnapshotManifest> newest() const;
    // Nothing when its file does not exist (or the id cannot name one).
    std::optional<SnapshotManifest> get(const QString &id) const;

    // Puts the files back as snapshot `id` had them and gives the manifest of
    // the "Restore" snapshot taken first, which can be restored to undo it.
    // Without `paths`: every path of the manifest and every tracked file it
    // does not have (those are deleted); with them, only those (untracked
    // paths among them are passed over). Before anything is stored, every
    // blob needed is checked (present, bytes hashing to its name) and every
    // path is checked for symbolic links, so a missing or damaged object or a
    // link changes nothing. Throws StateError "No snapshot <id>" and
    // "Snapshot object missing for <path>" / "Snapshot object damaged for
    // <path>" (each with what to do), StoragePathError for a link, all before
    // anything changed; a failure once the "Restore" snapshot is taken (a
    // write that fails part-way) is a RestoreError carrying that snapshot.
    SnapshotManifest restore(const QString &id, const std::optional<QStringList> &paths = std::nullopt) const;
    // Finishes a restore that the note says was cut short (by a crash): the
    // files are put back as its snapshot has them, told to the recorder, and
    // the note is cleared. Gives that snapshot; nothing when no restore was
    // under way. A note that cannot be read, or whose snapshot or objects are
    // gone, is logged and cleared, never followed.
    std::optional<SnapshotManifest> finishInterruptedRestore() const;

    // The bytes `path` had in that snapshot; nothing when the manifest has no
    // such path or its blob is missing or damaged.
    std::optional<QByteArray> fileAt(const SnapshotManifest &manifest, const QString &path) const;
    // Every tracked path -> sha256Hex of its current bytes.
    QMap<QString, QString> currentHashes() const;
    // The backend's files that are tracked, sorted by UTF-16 code units.
    QStringList trackedFiles() const;
    // The total size of all blobs, from the backend's file sizes (no blob is
    // read; one that vanishes counts 0).
    qint64 storageBytes() const;

    // Not under ".tolvi/" or "audio/" and not a temporary file.
    static bool isTracked(QStringView path);
    // The paths that are a key of either map and whose values differ (a key
    // missing from one map differs from any value): those of `a` first in its
    // order, then those only in `b`.
    static QStringList changedPaths(const QMap<QString, QString> &a, const QMap<QString, QString> &b);

private:
    SnapshotManifest readManifest(const QString &path) const;
    QStringList restoreOrder(const SnapshotManifest &target, const std::optional<QStringList> &paths) const;
    QMap<QString, QByteArray> restoreContents(const SnapshotManifest &target, const QStringList &order) const;
    // Writes and deletes what differs from `current` (path -> hash now),
    // then tells the recorder, also when a write fails part-way.
    void putBack(const SnapshotManifest &target, const QStringList &order, const QMap<QString, QByteArray> &contents,
                 const QMap<QString, QString> &current) const;
    void clearRestoreNote() const;
    SnapshotManifest createFrom(SnapshotReason reason, const std::optional<QString> &note,
                                const QMap<QString, QString> *current) const;

    std::shared_ptr<StorageBackend> m_backend;
    ObjectStore m_objects;
    WallClock m_clock;
    RestoreRecorder m_recorder;
    QString m_restoreNote;
};

} // namespace tolvi::format
