#include "projectfolder.h"

#include "deterministicjson.h"
#include "deviceid.h"
#include "folderqueue.h"
#include "fountaincodec.h"
#include "jsonfile.h"
#include "markdowncodec.h"
#include "objectstore.h"
#include "projecttemplate.h"
#include "writtenrecord.h"
#include "writeverificationexception.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/text/utf8.h"

#include <QHash>

#include <algorithm>
#include <future>
#include <utility>

namespace tolvi::format {

namespace {

int lineAt(const QByteArray &bytes, qsizetype offset)
{
    return 1 + int(std::count(bytes.cbegin(), bytes.cbegin() + qBound<qsizetype>(0, offset, bytes.size()), '\n'));
}

void strictTextInto(const QByteArray &bytes, const QString &path, QString &text)
{
    qsizetype bad = -1;
    if (!text::decodeUtf8StrictInto(bytes, text, &bad))
        throw ParseError(path, lineAt(bytes, bad),
                         QStringLiteral("the file is not valid UTF-8 text (byte %1); open it in a text editor "
                                        "and save it as UTF-8")
                             .arg(bad));
}

QString strictText(const QByteArray &bytes, const QString &path)
{
    QString text;
    strictTextInto(bytes, path, text);
    return text;
}

json::Object jsonObjectOf(const QString &text, const QString &path)
{
    const json::Value value = json::parse(text, path);
    if (!value.isObject())
        throw ParseError(path, 1, QStringLiteral("the file must hold one JSON object"));
    return value.toObject();
}

// Whether the document read back is the one meant. The codecs give a fresh,
// random id to a paragraph whose id they cannot keep (one repeated earlier in
// the file, or not of the id form), so two readings of one text differ in
// those ids alone; only the ids the given document holds once must match.
bool sameDocument(const DocumentText &got, const DocumentText &meant, const DocumentText &given)
{
    if (got.paragraphs().size() != meant.paragraphs().size())
        return false;
    QHash<QString, int> uses;
    for (const Paragraph &p : given.paragraphs())
        ++uses[p.id()];
    for (qsizetype i = 0; i < got.paragraphs().size(); ++i) {
        const Paragraph &a = got.paragraphs().at(i);
        const Paragraph &b = meant.paragraphs().at(i);
        if (a.kind() != b.kind() || a.runs() != b.runs())
            return false;
        if (uses.value(b.id()) == 1 && a.id() != b.id())
            return false;
    }
    return true;
}

// The plain text of a document (its paragraphs' texts joined by line feeds)
// piece by piece: each run's text, and the line feed between paragraphs.
class PlainPieces
{
public:
    explicit PlainPieces(const DocumentText &document)
        : m_paragraphs(document.paragraphs())
    {
    }

    // The next piece that is not empty; false at the end.
    bool next(QStringView *piece)
    {
        static constexpr char16_t lineFeed = u'\n';
        while (m_paragraph < m_paragraphs.size()) {
            const QList<Run> &runs = m_paragraphs.at(m_paragraph).runs();
            if (m_beforeRuns) {
                m_beforeRuns = false;
                m_run = 0;
                if (m_paragraph > 0) {
                    *piece = QStringView(&lineFeed, 1);
                    return true;
                }
            }
            while (m_run < runs.size()) {
                const QString &text = runs.at(m_run++).text;
                if (!text.isEmpty()) {
                    *piece = text;
                    return true;
                }
            }
            ++m_paragraph;
            m_beforeRuns = true;
        }
        return false;
    }

private:
    const QList<Paragraph> &m_paragraphs;
    qsizetype m_paragraph = 0;
    qsizetype m_run = 0;
    bool m_beforeRuns = true;
};

// Whether the two plain texts are equal, compared where they lie: a long
// scene's joined text is two large copies per save.
bool samePlainText(const DocumentText &a, const DocumentText &b)
{
    PlainPieces left(a);
    PlainPieces right(b);
    QStringView l;
    QStringView r;
    bool hasLeft = left.next(&l);
    bool hasRight = right.next(&r);
    while (hasLeft && hasRight) {
        const qsizetype n = std::min(l.size(), r.size());
        if (l.first(n) != r.first(n))
            return false;
        l = l.sliced(n);
        r = r.sliced(n);
        if (l.isEmpty())
            hasLeft = left.next(&l);
        if (r.isEmpty())
            hasRight = right.next(&r);
    }
    return !hasLeft && !hasRight;
}

} // namespace

MissingFileError::MissingFileError(const QString &path)
    : UserError(QStringLiteral("Missing ") + path)
    , m_path(path)
{
}

ProjectFolder::ProjectFolder(std::shared_ptr<StorageBackend> backend, QString deviceId,
                             SnapshotStore::WallClock clock)
    : m_backend(std::move(backend))
    , m_deviceId(deviceId.isEmpty() ? DeviceId::current() : std::move(deviceId))
    , m_snapshots(m_backend, std::move(clock),
                  [backend = m_backend, id = m_deviceId](const QMap<QString, std::optional<QString>> &restored) {
                      // A restore is this device's own change: the record takes
                      // the restored files, so they do not show up as changes
                      // made elsewhere.
                      FolderQueue::run(FolderQueue::keyOf(*backend), [&] {
                          QMap<QString, QString> record = WrittenRecord::read(*backend, id);
                          for (auto it = restored.cbegin(); it != restored.cend(); ++it) {
                              if (it.value())
                                  record.insert(it.key(), *it.value());
                              else
                                  record.remove(it.key());
                          }
                          WrittenRecord::write(*backend, id, record);
                      });
                  },
                  restoreNotePath(m_deviceId))
{
    Q_ASSERT(m_backend);
    WrittenRecord::path(m_deviceId); // refuses an id that cannot name a folder
}

ProjectFolder::Created ProjectFolder::create(std::shared_ptr<StorageBackend> backend, const QString &title,
                                             ProjectType type, QString deviceId, SnapshotStore::WallClock clock)
{
    qint64 now = clock ? clock() : systemClock().wallMicros();
    now -= ((now % 1000) + 1000) % 1000; // project.json keeps milliseconds
    ProjectFolder folder(std::move(backend), std::move(deviceId), std::move(clock));
    const ProjectMeta meta = ProjectMeta::create(title, type, now);
    const ProjectTemplate skeleton = ProjectTemplate::build(type);
    folder.writeMeta(meta);
    folder.writeStructure(skeleton.structure);
    for (auto it = skeleton.initialTexts.cbegin(); it != skeleton.initialTexts.cend(); ++it)
        folder.writeText(it.key(), it.value());
    folder.writeNotesIndex({});
    // A new project holds only its files and the record.
    WrittenRecord::removeIntent(*folder.m_backend, folder.m_deviceId);
    return Created{folder, meta, skeleton.firstDocumentId};
}

QString ProjectFolder::writtenRecordPath() const
{
    return WrittenRecord::path(m_deviceId);
}

// ---- reads

json::Object ProjectFolder::readJson(const QString &path) const
{
    const std::optional<QByteArray> bytes = m_backend->read(path);
    if (!bytes)
        throw MissingFileError(path);
    return parseJsonObjectFile(*bytes, path);
}

std::optional<json::Object> ProjectFolder::readJsonIfExists(const QString &path) const
{
    const std::optional<QByteArray> bytes = m_backend->read(path);
    if (!bytes)
        return std::nullopt;
    return parseJsonObjectFile(*bytes, path);
}

ProjectMeta ProjectFolder::readMeta() const
{
    const QString path = metaPath.toString();
    return ProjectMeta::fromJson(readJson(path), path);
}

Structure ProjectFolder::readStructure() const
{
    const QString path = structurePath.toString();
    return Structure::fromJson(readJson(path), path);
}

DocumentText ProjectFolder::readText(const QString &path) const
{
    const std::optional<QByteArray> bytes = m_backend->read(path);
    if (!bytes)
        return DocumentText();
    return decodeText(path, strictText(*bytes, path));
}

std::optional<QString> ProjectFolder::readRaw(const QString &path) const
{
    const std::optional<QByteArray> bytes = m_backend->read(path);
    if (!bytes)
        return std::nullopt;
    return strictText(*bytes, path);
}

void ProjectFolder::readRawEach(const QStringList &paths, QString &text,
                                const std::function<bool(qsizetype, const QString *)> &each) const
{
    const QList<std::optional<QByteArray>> bytes = m_backend->readMany(paths);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i])
            strictTextInto(*bytes[i], paths[i], text);
        if (!each(i, bytes[i] ? &text : nullptr))
            return;
    }
}

QList<CodexEntry> ProjectFolder::readCodex() const
{
    struct Read
    {
        QString key;
        QString path;
        CodexEntry entry;
    };
    QList<Read> read;
    for (const QString &path : m_backend->list(QStringLiteral("codex"))) {
        if (!path.endsWith(u".md"))
            continue;
        const std::optional<QByteArray> bytes = m_backend->read(path);
        if (!bytes)
            throw StorageError(path, QStringLiteral("Could not read \u201C%1\u201D because it disappeared while the "
                                                    "codex was being read; try again.")
                                         .arg(path));
        CodexEntry entry = CodexEntry::decode(strictText(*bytes, path), path);
        read.append({entry.name.toLower(), path, std::move(entry)});
    }
    std::sort(read.begin(), read.end(), [](const Read &a, const Read &b) {
        return a.key != b.key ? a.key < b.key : a.path < b.path;
    });
    QList<CodexEntry> entries;
    entries.reserve(read.size());
    for (Read &r : read)
        entries.append(std::move(r.entry));
    return entries;
}

QList<PlanNoteRef> ProjectFolder::readNotesIndex() const
{
    const QString path = notesIndexPath.toString();
    const std::optional<json::Object> object = readJsonIfExists(path);
    QList<PlanNoteRef> notes;
    if (!object)
        return notes;
    const json::Value &list = object->value(u"notes");
    if (list.isNull())
        return notes;
    if (!list.isArray())
        throw ParseError(path, 0, QStringLiteral("notes must be a list"));
    for (qsizetype i = 0; i < list.toArray().size(); ++i)
        notes.append(PlanNoteRef::fromJson(list.toArray().at(i), path, QStringLiteral("notes[%1]").arg(i)));
    return notes;
}

std::optional<MindMapNode> ProjectFolder::readMindMap() const
{
    const QString path = mindMapPath.toString();
    const std::optional<json::Object> object = readJsonIfExists(path);
    if (!object)
        return std::nullopt;
    return MindMapNode::fromJson(*object, path);
}

std::optional<json::Object> ProjectFolder::readMetaJson(const QString &name) const
{
    return readJsonIfExists(metaJsonPath(name));
}

QMap<QString, QString> ProjectFolder::writtenRecord() const
{
    return WrittenRecord::read(*m_backend, m_deviceId);
}

// ---- verified writes

void ProjectFolder::queued(const std::function<void()> &task) const
{
    FolderQueue::run(FolderQueue::keyOf(*m_backend), task);
}

namespace {

// From this many bytes on, a text's check runs on a thread of its own while
// the disk writes and syncs the bytes (a 50,000-word scene is about 300 KB,
// its check half a millisecond); below it, starting a thread costs about as
// much as the check.
constexpr qsizetype checkAsideBytes = 128 * 1024;

} // namespace

void ProjectFolder::verifiedWrite(const QString &path, const QString &text,
                                  const std::function<void(const QString &readBack)> &check,
                                  const WriteHooks &hooks) const
{
    bool lossless = false;
    const QByteArray bytes = text::encodeUtf8(text, &lossless);
    // Hashed once: the bytes read back must equal these, so the hash serves
    // the note of the write under way and the record alike.
    const QString hash = sha256Hex(bytes);
    // The bytes read back are the bytes encoded, and text encoded without
    // loss decodes to the text itself, so its check needs only the text.
    // Joined before the bytes count (its failure then refuses them), or by
    // the future's end on every other way out.
    std::future<void> checkedAside;
    if (lossless && bytes.size() >= checkAsideBytes)
        checkedAside = std::async(std::launch::async, [&check, &text] { check(text); });
    queued([&] {
        // Read first: a record that cannot be read fails the write before the
        // file changes, not after. A record in its own form that already
        // names the path only needs its hash replaced.
        const QString recordPath = WrittenRecord::path(m_deviceId);
        const std::optional<QByteArray> recordBytes = m_backend->read(recordPath);
        const std::optional<QByteArray> patched =
            recordBytes ? WrittenRecord::withEntry(*recordBytes, path, hash) : std::nullopt;
        QMap<QString, QString> record;
        if (!patched)
            record = WrittenRecord::read(*m_backend, m_deviceId);
        m_backend->writeChecked(path, bytes, [&](const std::optional<QByteArray> &stored) {
            if (!stored || *stored != bytes)
                throw WriteVerificationException(path, QStringLiteral("read-back bytes differ"));
            // Only text that held a lone surrogate is decoded to be judged.
            if (checkedAside.valid()) {
                checkedAside.get();
            } else if (lossless) {
                check(text);
            } else {
                const std::optional<QString> readBack = text::decodeUtf8Strict(*stored);
                if (!readBack)
                    throw WriteVerificationException(path, QStringLiteral("read-back bytes differ"));
                check(*readBack);
            }
            if (hooks.beforePlacing)
                hooks.beforePlacing();
            // Last before the rename: a crash from here until the record
            // holds the hash must not look like a change made elsewhere.
            WrittenRecord::noteIntent(*m_backend, m_deviceId, path, hash);
        });
        if (hooks.placed)
            hooks.placed();
        if (patched) {
            m_backend->write(recordPath, *patched);
        } else {
            record.insert(path, hash);
            WrittenRecord::write(*m_backend, m_deviceId, record);
        }
        WrittenRecord::clearIntent(*m_backend, m_deviceId);
    });
    if (hooks.written)
        hooks.written(bytes, hash);
}

void ProjectFolder::writeMeta(const ProjectMeta &meta) const
{
    const QString path = metaPath.toString();
    verifiedWrite(path, encodeDeterministicJson(meta.toJson()), [&](const QString &readBack) {
        if (ProjectMeta::fromJson(jsonObjectOf(readBack, path), path) != meta)
            throw WriteVerificationException(path, QStringLiteral("meta mismatch"));
    });
}

void ProjectFolder::writeStructure(const Structure &structure) const
{
    const QString path = structurePath.toString();
    const Structure completed = Structure::withMatter(structure.roots());
    verifiedWrite(path, encodeDeterministicJson(completed.toJson()), [&](const QString &readBack) {
        if (Structure::fromJson(jsonObjectOf(readBack, path), path) != completed)
            throw WriteVerificationException(path, QStringLiteral("structure mismatch"));
    });
}

DocumentText ProjectFolder::writeText(const QString &path, const DocumentText &document, const WriteHooks &hooks,
                                      const QString *encoded) const
{
    // The file is written from the document as given; what it must read back
    // as is the document in the form the file keeps.
    const DocumentText stored = isFountain(path) ? FountainCodec::storedForm(document) : document;
    const QString text = encoded ? *encoded : encodeText(path, document);
    verifiedWrite(path, text, [&](const QString &readBack) {
        const DocumentText got = decodeText(path, readBack);
        // Decoding is a function of the text (the fresh ids it gives aside,
        // which the comparison passes over), so when the text read back is
        // the text meant, what it decodes to is what was meant and the second
        // decode can only agree. Text that did not survive its encoding (a
        // lone surrogate) differs here and is compared in full.
        if (readBack != text && !sameDocument(got, decodeText(path, text), stored))
            throw WriteVerificationException(path, QStringLiteral("parse mismatch"));
        if (!samePlainText(got, stored))
            throw WriteVerificationException(path, QStringLiteral("text mismatch"));
    }, hooks);
    return stored;
}

void ProjectFolder::writeCodexEntry(const CodexEntry &entry) const
{
    const QString path = codexPath(entry.id);
    verifiedWrite(path, entry.encode(), [&](const QString &readBack) {
        if (CodexEntry::decode(readBack, path) != entry)
            throw WriteVerificationException(path, QStringLiteral("codex mismatch"));
    });
}

void ProjectFolder::writeNotesIndex(const QList<PlanNoteRef> &notes) const
{
    const QString path = notesIndexPath.toString();
    json::Array items;
    for (const PlanNoteRef &note : notes)
        items.append(note.toJson());
    const json::Object object{{QStringLiteral("notes"), items}};
    verifiedWrite(path, encodeDeterministicJson(object), [&](const QString &readBack) {
        const json::Object back = jsonObjectOf(readBack, path);
        const json::Value &list = back.value(u"notes");
        bool same = list.isArray() && list.toArray().size() == notes.size();
        for (qsizetype i = 0; same && i < notes.size(); ++i)
            same = PlanNoteRef::fromJson(list.toArray().at(i), path, QStringLiteral("notes[%1]").arg(i))
                == notes.at(i);
        if (!same)
            throw WriteVerificationException(path, QStringLiteral("notes mismatch"));
    });
}

void ProjectFolder::writeMindMap(const std::optional<MindMapNode> &node) const
{
    const QString path = mindMapPath.toString();
    if (!node) {
        deleteFile(path);
        return;
    }
    verifiedWrite(path, encodeDeterministicJson(node->toJson()), [&](const QString &readBack) {
        if (MindMapNode::fromJson(jsonObjectOf(readBack, path), path) != *node)
            throw WriteVerificationException(path, QStringLiteral("mind map mismatch"));
    });
}

void ProjectFolder::writeMetaJson(const QString &name, const json::Object &map) const
{
    const QString path = metaJsonPath(name);
    const QString text = encodeDeterministicJson(map);
    verifiedWrite(path, text, [&](const QString &readBack) {
        if (encodeDeterministicJson(jsonObjectOf(readBack, path)) != text)
            throw WriteVerificationException(path, QStringLiteral("sidecar mismatch"));
    });
}

void ProjectFolder::deleteFile(const QString &path) const
{
    queued([&] {
        QMap<QString, QString> record = WrittenRecord::read(*m_backend, m_deviceId);
        m_backend->remove(path);
        record.remove(path);
        WrittenRecord::write(*m_backend, m_deviceId, record);
    });
}

// ---- changes made outside

namespace {

// The record without entries for untracked paths: a write to ".tolvi/…" by
// mistake would otherwise count as changed for ever.
QMap<QString, QString> trackedOnly(QMap<QString, QString> record)
{
    record.removeIf([](const QMap<QString, QString>::iterator it) { return !SnapshotStore::isTracked(it.key()); });
    return record;
}

} // namespace

QStringList ProjectFolder::externalChanges() const
{
    const QMap<QString, QString> record = trackedOnly(writtenRecord());
    if (record.isEmpty())
        return {};
    return SnapshotStore::changedPaths(record, m_snapshots.currentHashes());
}

QStringList ProjectFolder::externalChanges(const QMap<QString, QString> &current) const
{
    const QMap<QString, QString> record = trackedOnly(writtenRecord());
    if (record.isEmpty())
        return {};
    return SnapshotStore::changedPaths(record, current);
}

std::optional<ProjectFolder::Recorded> ProjectFolder::recordedFor(const QString &path) const
{
    if (!SnapshotStore::isTracked(path))
        return std::nullopt;
    // Read straight from a record in its own form, which every save asks:
    // the record's map, with an entry per file, grew with the project.
    const std::optional<QByteArray> bytes = m_backend->read(WrittenRecord::path(m_deviceId));
    std::optional<WrittenRecord::Lookup> found =
        bytes ? WrittenRecord::lookUp(*bytes, path, &SnapshotStore::isTracked) : std::nullopt;
    if (!found) {
        const QMap<QString, QString> record = trackedOnly(writtenRecord());
        found = WrittenRecord::Lookup{};
        found->anyCounted = !record.isEmpty();
        if (const auto recorded = record.constFind(path); recorded != record.cend())
            found->hash = *recorded;
    }
    if (!found->anyCounted)
        return std::nullopt;
    return Recorded{found->hash};
}

bool ProjectFolder::externalChange(const QString &path) const
{
    const std::optional<Recorded> recorded = recordedFor(path);
    if (!recorded)
        return false;
    const std::optional<QString> hash = m_backend->sha256(path);
    if (!recorded->hash)
        return hash.has_value();
    return !hash || *hash != *recorded->hash;
}

bool ProjectFolder::externalChange(const QString &path, const QByteArray &lastBytes, const QString &lastHash) const
{
    const std::optional<Recorded> recorded = recordedFor(path);
    if (!recorded)
        return false;
    if (recorded->hash != lastHash)
        return externalChange(path);
    // The same bytes have the same hash: comparing them costs a fraction of
    // hashing a long scene again.
    const std::optional<QByteArray> now = m_backend->read(path);
    if (!now)
        return true;
    return *now != lastBytes && sha256Hex(*now) != lastHash;
}

void ProjectFolder::acknowledgeExternalChanges() const
{
    queued([&] { WrittenRecord::write(*m_backend, m_deviceId, m_snapshots.currentHashes()); });
}

void ProjectFolder::recordWritten(const QStringList &paths) const
{
    queued([&] {
        QMap<QString, QString> record = WrittenRecord::read(*m_backend, m_deviceId);
        if (record.isEmpty())
            return;
        for (const QString &path : paths) {
            if (const std::optional<QString> hash = m_backend->sha256(path))
                record.insert(path, *hash);
            else
                record.remove(path);
        }
        WrittenRecord::write(*m_backend, m_deviceId, record);
    });
}

void ProjectFolder::acknowledgeExternalChanges(const QMap<QString, QString> &current) const
{
    queued([&] { WrittenRecord::write(*m_backend, m_deviceId, current); });
}

QString ProjectFolder::restoreNotePath(const QString &deviceId)
{
    const QString record = WrittenRecord::path(deviceId);
    return record.left(record.lastIndexOf(u'/') + 1) + QStringLiteral("restoring.json");
}

ProjectFolder::OpenCheck ProjectFolder::checkOnOpen(qint64 openedMicros) const
{
    OpenCheck check;
    check.removedTemporaries = m_backend->removeStaleTemporaries(openedMicros);
    // Before the files are hashed: what a restore cut short had written
    // is this device's own change, not one made outside.
    if (const std::optional<SnapshotManifest> finished = m_snapshots.finishInterruptedRestore())
        check.restoreFinished = QStringLiteral("A snapshot restore was interrupted; Tolvi finished it, so your "
                                               "project is as the snapshot has it.");
    check.current = m_snapshots.currentHashes();
    queued([&] {
        const QMap<QString, QString> noted = WrittenRecord::readIntent(*m_backend, m_deviceId);
        if (noted.isEmpty())
            return;
        QMap<QString, QString> record = WrittenRecord::read(*m_backend, m_deviceId);
        // While the record is empty nothing counts as changed; one entry
        // would make every other file count.
        if (trackedOnly(record).isEmpty()) {
            WrittenRecord::clearIntent(*m_backend, m_deviceId);
            return;
        }
        bool settled = false;
        for (auto it = noted.cbegin(); it != noted.cend(); ++it) {
            const auto now = check.current.constFind(it.key());
            if (now != check.current.cend() && *now == it.value() && record.value(it.key()) != it.value()) {
                record.insert(it.key(), it.value());
                settled = true;
            }
        }
        if (settled)
            WrittenRecord::write(*m_backend, m_deviceId, record);
        WrittenRecord::clearIntent(*m_backend, m_deviceId);
    });
    check.changed = externalChanges(check.current);
    return check;
}

// ---- paths and codecs

QString ProjectFolder::codexPath(const QString &entryId)
{
    return QStringLiteral("codex/") + entryId + QStringLiteral(".md");
}

QString ProjectFolder::metaJsonPath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\')
        || name.contains(QChar(u'\0')))
        throw UserError(QStringLiteral("The sidecar name \u201C%1\u201D was refused because it is not one plain "
                                       "file name; use a name such as \u201Cspeakers\u201D.")
                            .arg(name));
    return QStringLiteral("meta/") + name + QStringLiteral(".json");
}

bool ProjectFolder::isFountain(QStringView path)
{
    return path.endsWith(u".fountain");
}

QString ProjectFolder::encodeText(const QString &path, const DocumentText &document)
{
    return isFountain(path) ? FountainCodec::encode(document) : MarkdownCodec::encode(document);
}

DocumentText ProjectFolder::decodeText(const QString &path, QStringView text)
{
    return isFountain(path) ? FountainCodec::decode(text) : MarkdownCodec::decode(text);
}

} // namespace tolvi::format
