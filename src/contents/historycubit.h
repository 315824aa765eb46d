#pragma once

#include "common/state/cubit.h"
#include "contents/worddiff.h"
#include "editor/port/editordocumentport.h"
#include "format/snapshotmanifest.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {
class ProjectSession;
}
namespace tolvi::format {
class SnapshotStore;
}

namespace tolvi::contents {

// One listed snapshot and the paths whose stored hash differs from the next
// older snapshot's (for the oldest, every path it holds).
struct HistoryEntry
{
    format::SnapshotManifest manifest;
    QStringList changed;

    bool operator==(const HistoryEntry &other) const
    {
        return manifest.id == other.manifest.id && changed == other.changed;
    }
};

// A notice for the screen; the sequence number makes the same text twice two
// notices.
struct HistoryMessage
{
    QString text;
    int seq = 0;
    bool operator==(const HistoryMessage &) const = default;
};

struct HistoryState
{
    bool loading = true;
    QList<HistoryEntry> entries;            // newest first
    std::optional<QString> doc;             // the document the history is of
    std::optional<QString> docPath;         // its file, when it has one
    qint64 storageBytes = 0;
    std::optional<QString> compareId;
    QList<DiffSegment> compare;             // current text → snapshot text
    QStringList compareFiles;               // what a restore would change
    std::optional<HistoryMessage> message;
    // Why the list could not be read; shown in its place.
    std::optional<QString> error;

    HistoryState copyWith(std::optional<QList<DiffSegment>> newCompare = std::nullopt,
                          std::optional<QStringList> newCompareFiles = std::nullopt,
                          std::optional<std::function<std::optional<QString>()>> newCompareId = std::nullopt,
                          std::optional<std::function<std::optional<HistoryMessage>()>> newMessage = std::nullopt) const;

    bool operator==(const HistoryState &) const = default;
};

// The snapshot history of the open project, or of one document in it: the
// list, the comparison of one snapshot with the current files, its restore
// and the undo of the last restore. Flushes the editor before every list and
// restore, reloads the session and the open document after a restore. UI
// thread; lives as long as its screen.
class HistoryCubit : public Cubit<HistoryState>
{
public:
    HistoryCubit(data::ProjectSession &session, std::optional<QString> docId, editor::EditorDocumentPort &editor);

    // A failure (no project open, a manifest that cannot be read) is
    // published as `error`, never thrown.
    QCoro::Task<void> load();
    // Nothing for an id that no longer names a snapshot, and nothing for a
    // document history whose document has no file. StateError "No project
    // open" without a project; a file that is not UTF-8 compares as its
    // leniently decoded text.
    QCoro::Task<void> compare(QString snapshotId);
    void closeCompare();
    // A failing restore is published as the message, after the session and
    // the open document were reloaded (files may have changed part-way) and
    // with the Restore snapshot it took kept as the undo point. StateError
    // "No project open" without a project.
    QCoro::Task<void> restore(QString snapshotId);
    // Once per restore; nothing without an undo point.
    QCoro::Task<void> undoRestore();

    bool canUndoRestore() const { return m_undoRestoreId.has_value(); }

    // "plan/notes/<id>.md", "codex/<id>.md" or the binder node's file.
    std::optional<QString> _docPath() const;
    // The readable text of a stored file: its paragraphs' plain texts joined
    // by blank lines (a codex file's body).
    static QString _plain(const QString &path, const QByteArray &bytes);

    static constexpr QStringView restored = u"Restored";
    static constexpr QStringView restoreUndone = u"Restore undone";

private:
    const format::SnapshotStore &_store() const;
    // Restores and reloads; the text of the notice to show.
    QCoro::Task<QString> _restoreAndReload(QString snapshotId, QString done);
    void _publishLoaded(QList<HistoryEntry> entries, std::optional<QString> docPath, qint64 bytes);
    void _publishLoadFailed(const QString &sentence);
    void _publishCompare(const QString &id, QList<DiffSegment> compare, QStringList files);
    void _publishMessage(const QString &text);

    data::ProjectSession &m_session;
    std::optional<QString> m_doc;
    editor::EditorDocumentPort &m_editor;
    std::optional<QString> m_undoRestoreId;
    int m_seq = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// "7 Mar 2025, 09:05": the time (microseconds since the epoch) in local time,
// with English month names whatever the locale.
QString snapshotTime(qint64 createdAtMicros);
// "1023 bytes", "1 KB", "1024 KB", "1.0 MB".
QString sizeText(qint64 bytes);

} // namespace tolvi::contents
