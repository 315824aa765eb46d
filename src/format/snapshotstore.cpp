/*
 * Keeps the history of a project as blobs named by their SHA-256 hash and one JSON manifest per
 * snapshot, and puts files back from it. A restore first loads and checks the blobs it needs, then
 * takes a snapshot of the present state, leaves a note of what it is about to do, changes the
 * files and clears the note. If the process ends in between, `finishInterruptedRestore` repeats
 * the work from that note. The hashes of files put back go to the recorder, when there is one.
 */
#include "snapshotstore.h"

#include "deterministicjson.h"
#include "ids.h"
#include "jsonfile.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/text/utf8.h"

#include <algorithm>
#include <utility>

namespace tolvi::format {

namespace {

QString quoted(const QString &text)
{
    return u'\u201C' + text + u'\u201D';
}

// Without a slash `lastIndexOf` gives -1, so the whole path is returned.
QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// For files that were listed a moment ago but are gone when read. As it never returns, callers may
// dereference their optional right after the check.
[[noreturn]] void vanished(const QString &path)
{
    throw StorageError(path, QStringLiteral("Could not read %1 for the project's history because it disappeared "
                                            "while it was being read; try again.")
                                 .arg(quoted(path)));
}

// The one form of id a manifest file can be named after: nothing that could
// lead out of the snapshot folder or into a hidden file.
bool canNameManifest(const QString &id)
{
    // Refusing a leading dot covers "." and ".." as well as hidden files.
    return !id.isEmpty() && !id.startsWith(u'.') && !id.contains(u'/') && !id.contains(u'\\')
        && !id.contains(QChar(u'\0'));
}

} // namespace

// `beforeId` names the snapshot taken just before the failed restore, so whoever catches the error
// can offer the way back to that state.
RestoreError::RestoreError(QString message, QString beforeId)
    : UserError(std::move(message))
    , m_beforeId(std::move(beforeId))
{
}

bool isRelativeProjectPath(QStringView path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(u'\0')))
        return false;
    // Splitting keeps empty parts, so "a//b" and "a/" fail on an empty segment. Refusing "." too
    // leaves a file just one accepted spelling.
    for (QStringView segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

// `m_objects` is built from the member because `backend` has been moved from by then. Members are
// initialised in the order they are declared, so `m_backend` has to stay declared before
// `m_objects`.
SnapshotStore::SnapshotStore(std::shared_ptr<StorageBackend> backend, WallClock clock, RestoreRecorder recorder,
                             QString restoreNote)
    : m_backend(std::move(backend))
    , m_objects(m_backend)
    , m_clock(std::move(clock))
    , m_recorder(std::move(recorder))
    , m_restoreNote(std::move(restoreNote))
{
    // `createFrom` calls the clock without testing it, so an empty function is replaced here.
    if (!m_clock)
        m_clock = [] { return systemClock().wallMicros(); };
}

QString SnapshotStore::manifestPath(const QString &id)
{
    return folder.toString() + u'/' + id + QStringLiteral(".json");
}

// The path comes from a listing, so a file that is not there is an error here, whereas `get`
// answers with nothing.
SnapshotManifest SnapshotStore::readManifest(const QString &path) const
{
    const std::optional<QByteArray> bytes = m_backend->read(path);
    if (!bytes)
        vanished(path);
    return SnapshotManifest::fromJson(parseJsonObjectFile(*bytes, path), path);
}

SnapshotManifest SnapshotStore::create(SnapshotReason reason, const std::optional<QString> &note) const
{
    return createFrom(reason, note, nullptr);
}

// `current` maps paths to the hashes the caller already knows. Its keys also decide which files
// the snapshot holds, in place of a walk through the project.
SnapshotManifest SnapshotStore::create(SnapshotReason reason, const std::optional<QString> &note,
                                       const QMap<QString, QString> &current) const
{
    return createFrom(reason, note, &current);
}

SnapshotManifest SnapshotStore::createFrom(SnapshotReason reason, const std::optional<QString> &note,
                                           const QMap<QString, QString> *current) const
{
    // The newest manifest is read first, so that one that cannot be read
    // fails the snapshot before any blob is stored.
    const std::optional<SnapshotManifest> previous = newest();

    // Blobs are named by their content: one listing of the store tells which
    // contents need no write, and each file is read, hashed and (when new)
    // stored on its own, so the project is never held in memory at once.
    QSet<QString> stored = m_objects.all();
    SnapshotManifest manifest;
    for (const QString &path : current ? current->keys() : trackedFiles()) {
        if (current) {
            // A known hash saves reading the file only when its blob is stored. Otherwise the file
            // is read and hashed anew, so the manifest gets the hash of the bytes actually stored.
            const QString &known = *current->constFind(path);
            if (stored.contains(known)) {
                manifest.files.insert(path, known);
                continue;
            }
        }
        const std::optional<QByteArray> bytes = m_backend->read(path);
        if (!bytes)
            vanished(path);
        const QString hash = sha256Hex(*bytes);
        if (!stored.contains(hash)) {
            m_backend->write(ObjectStore::pathOf(hash), *bytes);
            // Files with the same content share a blob, so the second of two equal files is not
            // written again.
            stored.insert(hash);
        }
        manifest.files.insert(path, hash);
    }

    qint64 now = m_clock();
    // Times must rise strictly, because `newest` goes by the id and the id begins with the time.
    // If the clock was set back, say to 990 after a snapshot at 1000, the new one gets 1001.
    if (previous && now <= previous->createdAt)
        now = previous->createdAt + 1;
    manifest.id = snapshotId(now, newId(4));
    manifest.parent = previous ? std::optional<QString>(previous->id) : std::nullopt;
    manifest.createdAt = now;
    manifest.reason = reason;
    manifest.note = note;
    // The manifest is written last: a failure before this point can leave unused blobs behind, but
    // no manifest that names a blob not yet written.
    m_backend->write(manifestPath(manifest.id), text::encodeUtf8(encodeDeterministicJson(manifest.toJson())));
    return manifest;
}

// Reads every manifest, newest first in the result. One that cannot be read makes the whole call
// throw.
QList<SnapshotManifest> SnapshotStore::list() const
{
    QList<SnapshotManifest> manifests;
    for (const QString &path : m_backend->list(folder.toString())) {
        if (path.endsWith(u".json"))
            manifests.append(readManifest(path));
    }
    std::sort(manifests.begin(), manifests.end(), [](const SnapshotManifest &a, const SnapshotManifest &b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        // Equal times fall back to the id, so the order does not depend on the listing.
        return a.id > b.id;
    });
    return manifests;
}

// Compares file names only and parses just the winner. This works because an id starts with its
// time, padded to a fixed width.
std::optional<SnapshotManifest> SnapshotStore::newest() const
{
    QString best;
    for (const QString &path : m_backend->list(folder.toString())) {
        if (path.endsWith(u".json") && (best.isEmpty() || fileName(path) > fileName(best)))
            best = path;
    }
    if (best.isEmpty())
        return std::nullopt;
    return readManifest(best);
}

// An id that could not name a manifest and one that has no file both give nothing; a manifest that
// exists but is malformed throws.
std::optional<SnapshotManifest> SnapshotStore::get(const QString &id) const
{
    if (!canNameManifest(id))
        return std::nullopt;
    const QString path = manifestPath(id);
    const std::optional<QByteArray> bytes = m_backend->read(path);
    if (!bytes)
        return std::nullopt;
    return SnapshotManifest::fromJson(parseJsonObjectFile(*bytes, path), path);
}

// Lists the paths a restore touches, including those it will remove. With the snapshot holding a
// and b and the project b and c, a full restore gives a, b, c, and `putBack` then removes c. Given
// `paths` keep their order, without repeats and untracked files.
QStringList SnapshotStore::restoreOrder(const SnapshotManifest &target, const std::optional<QStringList> &paths) const
{
    QStringList order;
    if (paths) {
        for (const QString &path : *paths) {
            if (isTracked(path) && !order.contains(path))
                order.append(path);
        }
    } else {
        order = target.files.keys();
        for (const QString &path : trackedFiles()) {
            if (!target.files.contains(path))
                order.append(path);
        }
    }
    return order;
}

// Loads every blob before any file is changed, at the cost of holding all the contents in memory.
// Paths the snapshot does not have are skipped, since they are to be removed and need no bytes.
QMap<QString, QByteArray> SnapshotStore::restoreContents(const SnapshotManifest &target, const QStringList &order) const
{
    QMap<QString, QByteArray> contents;
    for (const QString &path : order) {
        const auto hash = target.files.constFind(path);
        if (hash == target.files.constEnd())
            continue;
        const std::optional<QByteArray> bytes = m_objects.get(*hash);
        if (!bytes)
            throw StateError(QStringLiteral("Snapshot object missing for %1: its stored copy %2 is gone, so nothing "
                                            "was restored; restore another snapshot.")
                                 .arg(path, quoted(ObjectStore::pathOf(*hash))));
        // A blob is named by the hash of its content, so hashing it again shows whether it has
        // changed since it was stored.
        if (sha256Hex(*bytes) != *hash)
            throw StateError(QStringLiteral("Snapshot object damaged for %1: its stored copy %2 no longer matches "
                                            "its hash, so nothing was restored; restore another snapshot.")
                                 .arg(path, quoted(ObjectStore::pathOf(*hash))));
        contents.insert(path, *bytes);
    }
    return contents;
}

// `current` has to describe the files as they are now: it alone decides which writes and removals
// can be skipped.
void SnapshotStore::putBack(const SnapshotManifest &target, const QStringList &order,
                            const QMap<QString, QByteArray> &contents, const QMap<QString, QString> &current) const
{
    QMap<QString, std::optional<QString>> restored;
    // The files are back whatever happens to the record; a record that cannot
    // be updated only makes them count as changed outside, as before.
    const auto record = [&] {
        if (!m_recorder || restored.isEmpty())
            return;
        try {
            m_recorder(restored);
        } catch (const std::exception &e) {
            qWarning("Restored files could not be entered in the record of written files: %s", e.what());
        }
    };
    try {
        for (const QString &path : order) {
            const auto hash = target.files.constFind(path);
            if (hash == target.files.constEnd()) {
                if (current.contains(path))
                    m_backend->remove(path);
                // No value stands for a file that is absent, and is recorded even when there was
                // nothing to remove.
                restored.insert(path, std::nullopt);
            } else {
                // A file that already holds these bytes is left alone.
                if (current.value(path) != *hash)
                    m_backend->write(path, contents.value(path));
                restored.insert(path, *hash);
            }
        }
    } catch (...) {
        // The files handled before the failure have changed for good, so they are recorded before
        // the error travels on.
        record();
        throw;
    }
    record();
}

// Failures end here as warnings, because this also runs while another error is being handled and
// must not take its place.
void SnapshotStore::clearRestoreNote() const
{
    if (m_restoreNote.isEmpty())
        return;
    try {
        if (m_backend->exists(m_restoreNote))
            m_backend->remove(m_restoreNote);
    } catch (const std::exception &e) {
        // Left, the next open finishes a restore that is already complete.
        qWarning("The note of a finished restore could not be removed: %s", e.what());
    }
}

// Returns the snapshot of the state before the restore, not the restored one. Without `paths` the
// whole project goes back, including the removal of tracked files the snapshot lacks.
SnapshotManifest SnapshotStore::restore(const QString &id, const std::optional<QStringList> &paths) const
{
    const std::optional<SnapshotManifest> target = get(id);
    if (!target)
        throw StateError(QStringLiteral("No snapshot ") + id);

    const QStringList order = restoreOrder(*target, paths);
    // Everything that could stop the restore half-way is checked before the
    // first file changes: the blobs, and links in the way of any path.
    const QMap<QString, QByteArray> contents = restoreContents(*target, order);
    for (const QString &path : order)
        m_backend->exists(path);

    // Taken after the checks, so a restore that is refused adds nothing to the history. Its
    // `files` also serve `putBack` as the current hashes, which saves hashing the project again.
    const SnapshotManifest before =
        create(SnapshotReason::Restore,
               QStringLiteral("Before restoring %1 snapshot").arg(label(target->reason)));

    try {
        if (!m_restoreNote.isEmpty()) {
            json::Object note;
            note.insert(QStringLiteral("snapshot"), target->id);
            // The key is written even for an empty list, because its absence means the whole
            // project.
            if (paths) {
                json::Array list;
                for (const QString &p : order)
                    list.append(json::Value(QStringView(p)));
                note.insert(QStringLiteral("paths"), json::Value(list));
            }
            m_backend->write(m_restoreNote, encodeDeterministicJson(note).toUtf8());
        }
        putBack(*target, order, contents, before.files);
    } catch (const UserError &error) {
        // The caller learns of this failure through the exception. A note left behind would make
        // the next open carry on with a restore already reported as failed.
        clearRestoreNote();
        throw RestoreError(error.message(), before.id);
    } catch (const std::exception &error) {
        clearRestoreNote();
        throw RestoreError(QString::fromUtf8(error.what()), before.id);
    }
    clearRestoreNote();
    return before;
}

// Repeating the whole restore does no harm, since files that already match are left alone. No new
// snapshot is taken first: the note is written only after the one of the earlier state exists.
std::optional<SnapshotManifest> SnapshotStore::finishInterruptedRestore() const
{
    if (m_restoreNote.isEmpty() || !m_backend->exists(m_restoreNote))
        return std::nullopt;
    try {
        const std::optional<QByteArray> bytes = m_backend->read(m_restoreNote);
        const json::Object note = parseJsonObjectFile(bytes.value_or(QByteArray()), m_restoreNote);
        const json::Value &id = note.value(u"snapshot");
        const std::optional<SnapshotManifest> target = id.isString() ? get(id.toString()) : std::nullopt;
        if (!target) {
            qWarning("Passed over the note of a restore whose snapshot is not there");
            clearRestoreNote();
            return std::nullopt;
        }
        std::optional<QStringList> paths;
        if (note.contains(u"paths")) {
            // Set before the loop so that an empty list stays a restore of no files instead of
            // turning into one of everything.
            paths = QStringList();
            for (const json::Value &p : note.value(u"paths").toArray())
                if (p.isString())
                    paths->append(p.toString());
        }
        const QStringList order = restoreOrder(*target, paths);
        const QMap<QString, QByteArray> contents = restoreContents(*target, order);
        // Hashes are taken afresh because the interrupted run may have changed some of the files.
        putBack(*target, order, contents, currentHashes());
        clearRestoreNote();
        return target;
    } catch (const std::exception &e) {
        qWarning("Passed over the note of a restore that was cut short: %s", e.what());
        // The note is cleared after a failure too, so that the same restore is not tried again at
        // each open.
        clearRestoreNote();
        return std::nullopt;
    }
}

// Gives nothing alike for a path not in the manifest, a missing blob and a damaged one, where
// `restoreContents` would throw for the last two.
std::optional<QByteArray> SnapshotStore::fileAt(const SnapshotManifest &manifest, const QString &path) const
{
    const auto hash = manifest.files.constFind(path);
    if (hash == manifest.files.constEnd())
        return std::nullopt;
    std::optional<QByteArray> bytes = m_objects.get(*hash);
    if (bytes && sha256Hex(*bytes) != *hash)
        return std::nullopt;
    return bytes;
}

QMap<QString, QString> SnapshotStore::currentHashes() const
{
    QMap<QString, QString> hashes;
    const QStringList paths = trackedFiles();
    // The results are matched to `paths` by position.
    const QList<std::optional<QString>> found = m_backend->sha256Many(paths);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!found[i])
            vanished(paths[i]);
        hashes.insert(paths[i], *found[i]);
    }
    return hashes;
}

QStringList SnapshotStore::trackedFiles() const
{
    // History and audio are never tracked; their folders are not walked.
    QStringList paths = m_backend->listExcept({QStringLiteral(".tolvi"), QStringLiteral("audio")});
    // With both folders already left out, this filter is what removes temporary files.
    paths.removeIf([](const QString &path) { return !isTracked(path); });
    return paths;
}

// Counts each blob once, however many snapshots share it, and leaves out the manifests. A blob
// whose size cannot be had adds 0.
qint64 SnapshotStore::storageBytes() const
{
    qint64 total = 0;
    for (const QString &hash : m_objects.all())
        total += m_backend->fileSize(ObjectStore::pathOf(hash)).value_or(0);
    return total;
}

// The slash is part of the prefix, so "audiobook/a.md" is still tracked.
bool SnapshotStore::isTracked(QStringView path)
{
    return !path.startsWith(u".tolvi/") && !path.startsWith(u"audio/") && !path.endsWith(temporaryFileSuffix);
}

// Paths changed or missing in `b` come first, then those only in `b`. From {x:1, y:2} to {y:3,
// z:4} the result is x, y, z.
QStringList SnapshotStore::changedPaths(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    QStringList changed;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || *other != it.value())
            changed.append(it.key());
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!a.contains(it.key()))
            changed.append(it.key());
    }
    return changed;
}

} // namespace tolvi::format
