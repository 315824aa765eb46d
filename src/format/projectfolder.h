#pragma once

#include "codexentry.h"
#include "common/json/json.h"
#include "documenttext.h"
#include "mindmapnode.h"
#include "plannoteref.h"
#include "projectmeta.h"
#include "projecttype.h"
#include "snapshotstore.h"
#include "storagebackend.h"
#include "structure.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::format {

// A file every project has is not in the folder: project.json or
// structure.json. The message is "Missing " + the path.
class MissingFileError : public UserError
{
public:
    explicit MissingFileError(const QString &path);
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// What a caller of a verified text write runs at its two moments.
struct WriteHooks
{
    // Runs when the new bytes are written beside the file, synced, read back
    // and judged, just before they replace it: work the replacement must
    // follow (a commit started before the write) is waited for here. When it
    // throws, the file keeps its earlier bytes.
    std::function<void()> beforePlacing;
    // Runs as soon as the file holds the new bytes on the disk (renamed, its
    // folder synced), before this device's record of the write is updated:
    // work that only needs the file written can start there.
    std::function<void()> placed;
    // Given the bytes written and their SHA-256 once the record holds it.
    std::function<void(const QByteArray &bytes, const QString &hash)> written;
};

// The handle on one project folder: where each kind of file lies, typed reads,
// and verified writes. A handle caches nothing, so any number of handles on
// one folder may exist at once; copies are cheap and share the backend.
//
// A verified write encodes the value, writes the bytes beside the file, reads
// them back, compares them byte for byte, parses them again and compares the
// result with what was meant, and only then replaces the file and records the
// bytes' SHA-256 in this device's record of written files. A write that fails
// any step leaves the earlier file and the record as they were and throws
// (WriteVerificationException for a failed check). Verified writes,
// deleteFile() and acknowledgeExternalChanges() run on the folder's serial
// queue (FolderQueue). No write makes a snapshot: callers take one first
// through snapshots().
//
// Everything is synchronous, on the caller's thread. Reads throw ParseError
// naming the file for bytes that are not UTF-8 or a value of the wrong shape;
// StorageError (StoragePathError for a symbolic link or a path leaving the
// folder) comes from the backend.
class ProjectFolder
{
public:
    // An empty device id is DeviceId::current(); an empty clock the system
    // clock (used for snapshots and new projects).
    explicit ProjectFolder(std::shared_ptr<StorageBackend> backend, QString deviceId = {},
                           SnapshotStore::WallClock clock = {});

    struct Created;
    // Writes a complete new project into the backend's (empty) folder:
    // project.json, structure.json, the first document and an empty plan-notes
    // index, each by a verified write, so the record then holds exactly those
    // four files. No snapshot is taken. A failing write ends it with that
    // error; files written before it stay.
    static Created create(std::shared_ptr<StorageBackend> backend, const QString &title, ProjectType type,
                          QString deviceId = {}, SnapshotStore::WallClock clock = {});

    StorageBackend &backend() const { return *m_backend; }
    const std::shared_ptr<StorageBackend> &sharedBackend() const { return m_backend; }
    const SnapshotStore &snapshots() const { return m_snapshots; }
    const QString &deviceId() const { return m_deviceId; }
    // This device's record: WrittenRecord::path(deviceId()).
    QString writtenRecordPath() const;

    // Reads. JSON files must hold one object.
    // MissingFileError «Missing project.json» when there is none.
    ProjectMeta readMeta() const;
    // MissingFileError «Missing structure.json» when there is none; missing
    // matter roots are added.
    Structure readStructure() const;
    // An empty document when the file does not exist.
    DocumentText readText(const QString &path) const;
    // Nothing when the file does not exist.
    std::optional<QString> readRaw(const QString &path) const;
    // readRaw() of each path, in order, given to `each` with the path's index
    // (nothing when there is no file) until it returns false; files of one
    // folder read together find that folder once. Each file's text is decoded
    // into `text`, whose room serves every file; a file that is not UTF-8
    // fails the call there, after the ones before it were given.
    void readRawEach(const QStringList &paths, QString &text,
                     const std::function<bool(qsizetype index, const QString *text)> &each) const;
    // Every codex/**.md, sorted by lower-cased name (UTF-16 code units), then
    // by path.
    QList<CodexEntry> readCodex() const;
    // Empty when the file does not exist or has no "notes".
    QList<PlanNoteRef> readNotesIndex() const;
    std::optional<MindMapNode> readMindMap() const;
    // Nothing when the sidecar does not exist.
    std::optional<json::Object> readMetaJson(const QString &name) const;

    // Verified writes.
    void writeMeta(const ProjectMeta &meta) const;
    // Writes the structure with its missing matter roots added.
    void writeStructure(const Structure &structure) const;
    // A ".fountain" path is checked against FountainCodec::storedForm of the
    // document, the form its file keeps; gives the document as stored, which
    // a caller holding the text can take. `encoded`, when given, is the
    // document as encodeText() gives it, made already by the caller.
    DocumentText writeText(const QString &path, const DocumentText &document, const WriteHooks &hooks = {},
                           const QString *encoded = nullptr) const;
    void writeCodexEntry(const CodexEntry &entry) const;
    void writeNotesIndex(const QList<PlanNoteRef> &notes) const;
    // Given nothing, deletes plan/mindmap.json (deleteFile).
    void writeMindMap(const std::optional<MindMapNode> &node) const;
    void writeMetaJson(const QString &name, const json::Object &map) const;
    // Deletes the file (a missing one is no error) and its entry in the record.
    void deleteFile(const QString &path) const;

    // The tracked files that something other than this device's verified
    // writes changed, created or deleted since the record last saw them, in
    // the record's order and then new files; empty while the record is empty.
    QStringList externalChanges() const;
    // externalChanges() against hashes the caller already has (the current
    // hashes of every tracked file), so one pass over the files serves
    // several questions.
    QStringList externalChanges(const QMap<QString, QString> &current) const;
    // Whether `path` would be among externalChanges(), from the record and
    // that one file alone: the file's hash differs from the record's, or one
    // of the two is absent, while the record has any tracked entry. An
    // untracked path never counts.
    bool externalChange(const QString &path) const;
    // externalChange() for a file whose last bytes from this device are
    // known with their hash (WriteHooks::written): while the record holds
    // that hash and the file those bytes, the file needs no hashing.
    bool externalChange(const QString &path, const QByteArray &lastBytes, const QString &lastHash) const;
    // Takes the given files, as they are now, into the record: each path's
    // current hash, or no entry for a path that holds no file. For files a
    // part of Tolvi writes straight through a backend of its own (a voice
    // library inside the project), so they are not taken for changes made
    // outside; other files stay reported. An empty record stays empty, since
    // one that knew only these paths would report every other file.
    void recordWritten(const QStringList &paths) const;
    // Makes the record the current hashes of all tracked files.
    void acknowledgeExternalChanges() const;
    // The same with hashes the caller already has.
    void acknowledgeExternalChanges(const QMap<QString, QString> &current) const;

    // What opening the folder needs to know, from one pass over its files.
    struct OpenCheck
    {
        QMap<QString, QString> current; // every tracked path -> hash now
        QStringList changed;            // externalChanges() against `current`
        QStringList removedTemporaries; // left by writes that were cut short
        // The one line for the writer when a restore cut short was finished.
        std::optional<QString> restoreFinished;
    };
    // Run when a project is opened: removes the temporary files of atomic
    // writes older than `openedMicros`, takes a write of this device that was
    // cut short between its rename and its record (the noted intent, when the
    // file now holds exactly its bytes) into the record, hashes every tracked
    // file once and gives the changes made outside.
    OpenCheck checkOnOpen(qint64 openedMicros) const;
    // ".tolvi/local/" + deviceId + "/restoring.json": the note of a snapshot
    // restore under way on this device.
    static QString restoreNotePath(const QString &deviceId);
    // This device's record as it stands (see WrittenRecord::read).
    QMap<QString, QString> writtenRecord() const;

    // "codex/" + id + ".md".
    static QString codexPath(const QString &entryId);
    // "meta/" + name + ".json"; throws UserError for a name that is not one
    // plain file name (empty, with "/" or "\", or starting with ".").
    static QString metaJsonPath(const QString &name);
    // Ends with ".fountain" (case-sensitive).
    static bool isFountain(QStringView path);
    // The Fountain codec for a Fountain path, the Markdown codec otherwise.
    static QString encodeText(const QString &path, const DocumentText &document);
    static DocumentText decodeText(const QString &path, QStringView text);

    static inline constexpr QStringView metaPath = u"project.json";
    static inline constexpr QStringView structurePath = u"structure.json";
    static inline constexpr QStringView notesIndexPath = u"plan/notes.json";
    static inline constexpr QStringView mindMapPath = u"plan/mindmap.json";

private:
    // The record's hash of `path` (none for a path it lacks), or nothing
    // when the path would never count as changed (untracked, or a record
    // without tracked entries).
    struct Recorded
    {
        std::optional<QString> hash;
    };
    std::optional<Recorded> recordedFor(const QString &path) const;
    json::Object readJson(const QString &path) const;
    std::optional<json::Object> readJsonIfExists(const QString &path) const;
    // The verified write of `text` to `path`; `check` gets the text read back
    // and throws WriteVerificationException (or the reader's own error);
    // then the hooks run as WriteHooks says.
    void verifiedWrite(const QString &path, const QString &text,
                       const std::function<void(const QString &readBack)> &check,
                       const WriteHooks &hooks = {}) const;
    void queued(const std::function<void()> &task) const;

    std::shared_ptr<StorageBackend> m_backend;
    QString m_deviceId;
    SnapshotStore m_snapshots;
};

struct ProjectFolder::Created
{
    ProjectFolder folder;
    ProjectMeta meta;
    QString firstDocumentId;
};

} // namespace tolvi::format
