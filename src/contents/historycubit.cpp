/*
 * Keeps the snapshot history of a project, or of one document in it, and restores from it. Loading
 * flushes the editor, reads the manifests from the snapshot store and publishes a fresh state,
 * while comparisons and notices publish altered copies of the current one. A restore and its undo
 * share one path: flush, restore, reload the session, reload the open document, load the list
 * again and then show the notice. After an await, a weak pointer to m_alive is checked before
 * members are used again, because the cubit may have been destroyed in the meantime.
 */
#include "contents/historycubit.h"

#include "common/errors.h"
#include "common/text/utf8.h"
#include "data/projectsession.h"
#include "format/codexentry.h"
#include "format/projectfolder.h"
#include "format/snapshotstore.h"

#include <QDateTime>

#include <cmath>

namespace tolvi::contents {

namespace {

// A UserError supplies its own message; any other exception falls back to what(), read as UTF-8.
QString sentenceOf(const std::exception &error)
{
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return user->message();
    return QString::fromUtf8(error.what());
}

QStringList only(const QString &path)
{
    return QStringList{path};
}

// No path gives no list rather than an empty one: that is how a project history asks for a restore
// that is not limited to certain files.
std::optional<QStringList> restoredPaths(const std::optional<QString> &docPath)
{
    if (!docPath)
        return std::nullopt;
    return only(*docPath);
}

QString joined(const format::DocumentText &text)
{
    QStringList parts;
    for (const format::Paragraph &p : text.paragraphs())
        parts << p.plainText();
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace

// compareId and message can be empty themselves, so they are passed as functions: no function
// keeps the old value, and a function that returns nullopt clears it. closeCompare relies on the
// second case.
HistoryState HistoryState::copyWith(std::optional<QList<DiffSegment>> newCompare,
                                    std::optional<QStringList> newCompareFiles,
                                    std::optional<std::function<std::optional<QString>()>> newCompareId,
                                    std::optional<std::function<std::optional<HistoryMessage>()>> newMessage) const
{
    HistoryState next = *this;
    if (newCompare)
        next.compare = std::move(*newCompare);
    if (newCompareFiles)
        next.compareFiles = std::move(*newCompareFiles);
    if (newCompareId)
        next.compareId = (*newCompareId)();
    if (newMessage)
        next.message = (*newMessage)();
    return next;
}

namespace {

HistoryState firstState(const std::optional<QString> &doc)
{
    HistoryState state;
    state.doc = doc;
    return state;
}

} // namespace

HistoryCubit::HistoryCubit(data::ProjectSession &session, std::optional<QString> docId,
                           editor::EditorDocumentPort &editor)
    : Cubit<HistoryState>(firstState(docId))
    , m_session(session)
    , m_doc(std::move(docId))
    , m_editor(editor)
{
}

const format::SnapshotStore &HistoryCubit::_store() const
{
    return m_session.folder().snapshots(); // StateError "No project open"
}

// The binder is searched on every call, so the path follows the current structure. Nullopt means
// either a project history or a document without a file; load, compare and restore tell the two
// apart by looking at m_doc.
std::optional<QString> HistoryCubit::_docPath() const
{
    if (!m_doc)
        return std::nullopt;
    // "note:ab12" loses its five-character prefix and becomes "plan/notes/ab12.md".
    if (m_doc->startsWith(u"note:"))
        return QStringLiteral("plan/notes/") + m_doc->mid(5) + QStringLiteral(".md");
    if (m_doc->startsWith(u"codex:"))
        return format::ProjectFolder::codexPath(m_doc->mid(6));
    if (!m_session.current())
        return std::nullopt;
    const std::optional<format::BinderNode> node = m_session.current()->structure.find(*m_doc);
    if (!node)
        return std::nullopt;
    return node->file;
}

// Both sides of a comparison pass through here, so they are split and joined in the same way and
// the diff sees only the paragraphs' text.
QString HistoryCubit::_plain(const QString &path, const QByteArray &bytes)
{
    const QString text = text::decodeUtf8Lenient(bytes);
    if (path.startsWith(u"codex/")) {
        try {
            return joined(format::CodexEntry::decode(text, path).body);
        } catch (const ParseError &) {
            // A codex file without its header still compares as its text.
        }
    }
    return joined(format::ProjectFolder::decodeText(path, text));
}

// Starts from an empty state, so an open comparison, an earlier notice and an earlier error are
// gone after a load.
void HistoryCubit::_publishLoaded(QList<HistoryEntry> entries, std::optional<QString> docPath, qint64 bytes)
{
    HistoryState next;
    next.loading = false;
    next.entries = std::move(entries);
    next.doc = m_doc;
    next.docPath = std::move(docPath);
    next.storageBytes = bytes;
    emitState(std::move(next));
}

void HistoryCubit::_publishLoadFailed(const QString &sentence)
{
    HistoryState next;
    next.loading = false;
    next.doc = m_doc;
    next.error = sentence;
    emitState(std::move(next));
}

void HistoryCubit::_publishCompare(const QString &id, QList<DiffSegment> compare, QStringList files)
{
    emitState(state().copyWith(std::move(compare), std::move(files), [id] { return std::optional(id); }));
}

void HistoryCubit::_publishMessage(const QString &text)
{
    const HistoryMessage message{text, ++m_seq};
    emitState(state().copyWith({}, {}, {}, [message] { return std::optional(message); }));
}

QCoro::Task<void> HistoryCubit::load()
{
    const std::weak_ptr<int> alive = m_alive;
    auto flushing = m_editor.flush();
    co_await std::move(flushing);
    // The flush can suspend. The expired test has to come first, because isClosed() may only be
    // called while the cubit still exists.
    if (alive.expired() || isClosed())
        co_return;
    try {
        const format::SnapshotStore &store = _store();
        const QList<format::SnapshotManifest> manifests = store.list();
        const std::optional<QString> docPath = _docPath();
        QList<HistoryEntry> entries;
        // A document without a file has no history of its own; it lists
        // nothing rather than the whole project's.
        if (!m_doc || docPath) {
            const QMap<QString, QString> none;
            for (qsizetype i = 0; i < manifests.size(); ++i) {
                const format::SnapshotManifest &m = manifests[i];
                const QMap<QString, QString> &older = i + 1 < manifests.size() ? manifests[i + 1].files : none;
                // In a document history, a snapshot counts only where the file's hash differs from
                // that of the next older snapshot. With hashes B, B, A from newest to oldest, the
                // first is skipped, the second is listed as the step from A to B, and the third is
                // listed because nothing older can match it. A snapshot that lacks the file is
                // skipped too.
                if (docPath) {
                    const auto own = m.files.constFind(*docPath);
                    if (own == m.files.constEnd())
                        continue;
                    const auto before = older.constFind(*docPath);
                    if (i + 1 < manifests.size() && before != older.constEnd() && *before == *own)
                        continue;
                }
                entries.append({m, format::SnapshotStore::changedPaths(older, m.files)});
            }
        }
        const qint64 bytes = store.storageBytes();
        _publishLoaded(std::move(entries), docPath, bytes);
    } catch (const std::exception &error) {
        _publishLoadFailed(sentenceOf(error));
    }
}

// Nothing is awaited here, so no alive check is needed. A project history gets a list of differing
// paths and no text; a document history gets a word diff of its one file.
QCoro::Task<void> HistoryCubit::compare(QString snapshotId)
{
    const format::SnapshotStore &store = _store();
    const std::optional<format::SnapshotManifest> manifest = store.get(snapshotId);
    if (!manifest)
        co_return;
    const std::optional<QString> docPath = _docPath();
    if (!docPath) {
        if (m_doc)
            co_return;
        const QStringList files = format::SnapshotStore::changedPaths(store.currentHashes(), manifest->files);
        _publishCompare(snapshotId, QList<DiffSegment>(), files);
        co_return;
    }
    // A file missing from the snapshot or from the project counts as empty text, so a file present
    // on one side is compared with nothing.
    const std::optional<QByteArray> then = store.fileAt(*manifest, *docPath);
    const std::optional<QByteArray> now = m_session.folder().backend().read(*docPath);
    const QString snapshotText = then ? _plain(*docPath, *then) : QString();
    const QString currentText = now ? _plain(*docPath, *now) : QString();
    _publishCompare(snapshotId, diffWords(currentText, snapshotText), only(*docPath));
}

void HistoryCubit::closeCompare()
{
    emitState(state().copyWith(QList<DiffSegment>(), QStringList(), [] { return std::optional<QString>(); }));
}

// Callers must check their own weak pointer after this returns: the empty string given when the
// cubit is gone is not a notice.
QCoro::Task<QString> HistoryCubit::_restoreAndReload(QString snapshotId, QString done)
{
    const std::weak_ptr<int> alive = m_alive;
    auto flushing = m_editor.flush();
    co_await std::move(flushing);
    if (alive.expired())
        co_return QString();
    const format::SnapshotStore &store = _store();
    const std::optional<QString> docPath = _docPath();
    const std::optional<QStringList> paths = restoredPaths(docPath);
    QString notice = done;
    try {
        // restore() returns the manifest of the snapshot it took beforehand; undoRestore later
        // restores that id.
        const format::SnapshotManifest before = store.restore(snapshotId, paths);
        m_undoRestoreId = before.id;
    } catch (const format::RestoreError &error) {
        // Files may have changed before the failure: the snapshot taken
        // first puts them back.
        m_undoRestoreId = error.beforeId();
        notice = error.message();
    } catch (const std::exception &error) {
        notice = sentenceOf(error); // refused before anything changed
    }
    // The reload also runs after a failed restore, since some files may already be replaced. Its
    // own failure becomes the notice only if the restore went well, so the first error is the one
    // shown.
    try {
        auto reloading = m_session.reload();
        co_await std::move(reloading);
    } catch (const std::exception &error) {
        if (notice == done)
            notice = sentenceOf(error);
    }
    if (alive.expired())
        co_return QString();
    if (const std::optional<QString> open = m_editor.openDocId()) {
        auto reopening = m_editor.reload(*open);
        co_await std::move(reopening);
    }
    co_return notice;
}

QCoro::Task<void> HistoryCubit::restore(QString snapshotId)
{
    // Without this check the missing path would reach _restoreAndReload as "no path", which stands
    // for the whole project.
    if (m_doc && !_docPath()) {
        _store(); // "No project open" before "nothing to restore"
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    auto restoring = _restoreAndReload(snapshotId, restored.toString());
    const QString notice = co_await std::move(restoring);
    if (alive.expired())
        co_return;
    // The load publishes a fresh state without a message, so the notice has to come after it.
    auto loading = load();
    co_await std::move(loading);
    if (!alive.expired())
        _publishMessage(notice);
}

QCoro::Task<void> HistoryCubit::undoRestore()
{
    if (!m_undoRestoreId)
        co_return;
    const QString id = *m_undoRestoreId;
    // Cleared before the first await, so a second call made during this one finds no undo point
    // and returns.
    m_undoRestoreId.reset();
    const std::weak_ptr<int> alive = m_alive;
    auto restoring = _restoreAndReload(id, restoreUndone.toString());
    const QString notice = co_await std::move(restoring);
    if (alive.expired())
        co_return;
    // The undo's own Restore snapshot is no undo point: an undo is used once.
    if (notice == restoreUndone)
        m_undoRestoreId.reset();
    auto loading = load();
    co_await std::move(loading);
    if (!alive.expired())
        _publishMessage(notice);
}

QString snapshotTime(qint64 createdAtMicros)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole division turns microseconds into milliseconds; the lost remainder cannot show in a
    // text that ends at minutes.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(createdAtMicros / 1000).toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QStringLiteral("%1 %2 %3, %4:%5")
        .arg(d.day())
        .arg(QString::fromLatin1(months[d.month() - 1]))
        .arg(d.year(), 4, 10, QChar(u'0'))
        .arg(t.hour(), 2, 10, QChar(u'0'))
        .arg(t.minute(), 2, 10, QChar(u'0'));
}

// Kilobytes are rounded to a whole number, halves upwards: 1536 bytes is 1.5 and reads "2 KB".
// Megabytes keep one decimal, so 1572864 bytes reads "1.5 MB".
QString sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" bytes");
    if (bytes < 1024 * 1024)
        return QString::number(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace tolvi::contents
