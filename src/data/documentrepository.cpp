#include "documentrepository.h"

#include "format/codexentry.h"
#include "format/fountaincodec.h"
#include "format/ids.h"
#include "format/projectfolder.h"
#include "format/projecttemplate.h"

#include <QDateTime>

#include <chrono>

namespace tolvi::data {

namespace {

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// Built outside the coroutine bodies: GCC 12 cannot compile QStringLiteral
// there ("array used as initializer").
QString lit(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

QString closedBeforeSave(const QString &title)
{
    return QStringLiteral("The project closed before “%1” was saved; open the project again and check the "
                          "page.")
        .arg(title);
}

// Statement arguments, built outside the coroutine bodies for the same reason.
template<typename... T>
QVariantList args(const T &...values)
{
    QVariantList list;
    (list.append(QVariant::fromValue(values)), ...);
    return list;
}

// Made outside the coroutine: GCC 12 freed the copied captures of a lambda
// built inside the coroutine body twice.
std::function<format::Structure(const format::Structure &)> insertAfterEdit(const format::BinderNode &node,
                                                                            const QString &siblingId)
{
    return [node, siblingId](const format::Structure &s) { return s.insertAfter(node, siblingId); };
}

// What makes the rows of a saved path tell that the file holds `content`.
QList<db::Step> settleSteps(const QString &project, const QString &path, const QString &content, bool ownRow)
{
    QList<db::Step> steps;
    steps << db::Step{ownRow ? lit("DELETE FROM journal_entries WHERE project_id = ? AND doc_path = ? AND content = ?")
                             : lit("UPDATE journal_entries SET flushed = 1 WHERE project_id = ? AND doc_path = ? AND "
                                   "content = ?"),
                      args(project, path, content)};
    return steps;
}

// How long the file's replacement waits for the save's commit; a database
// slower than this lets the file be placed all the same, as a refused commit
// does.
constexpr std::chrono::seconds commitWait{10};

// What the save does at the verified write's two moments: before the new
// file replaces the old one it waits for the commit that holds the text (a
// crash must find the text in the journal or in the file, and a newer file
// must never be left beside an older unflushed row), tells `committed` once
// it was kept, and once the file is in place starts the statement that
// settles the rows into `*settling`. Made outside the coroutine, as
// insertAfterEdit is.
format::WriteHooks saveHooks(const db::Connection::Landing &landing, const std::function<void()> &committed,
                             bool *kept, db::Connection &connection, QList<db::Step> settle,
                             std::optional<QCoro::Task<QList<db::ResultSet>>> *settling)
{
    format::WriteHooks hooks;
    hooks.beforePlacing = [&landing, committed, kept] {
        *kept = landing.wait(commitWait);
        if (*kept && committed)
            committed();
    };
    hooks.placed = [&connection, settle = std::move(settle), kept, settling] {
        if (*kept)
            settling->emplace(connection.executeTogether(settle));
    };
    return hooks;
}

// Waits for the rows' settling when it was started. A failure leaves the
// row as it is, holding what the file holds, which the next load offers
// nothing of: the save itself succeeded.
QCoro::Task<void> settled(std::optional<QCoro::Task<QList<db::ResultSet>>> settling)
{
    if (!settling)
        co_return;
    try {
        co_await std::move(*settling);
    } catch (const std::exception &) {
    }
}

// The words_added of a writing_days row read, 0 without one.
int wordsOf(const db::ResultSet &read)
{
    return read.rows.isEmpty() ? 0 : int(read.rows.first().first().toLongLong());
}

const QString notePrefix = lit("note:");
const QString codexPrefix = lit("codex:");

} // namespace

DocumentNotFound::DocumentNotFound(const QString &id)
    : UserError(lit("Document ") + id + lit(" not found")), m_id(id)
{
}

DocumentRepository::DocumentRepository(AppDatabase &db, ProjectSession &session, ProjectRepository &projects,
                                       const Clock &clock)
    : m_db(db), m_session(session), m_projects(projects), m_clock(clock)
{
}

bool DocumentRepository::isBinderId(QStringView id)
{
    return !id.contains(u':');
}

QString DocumentRepository::dayOf(qint64 wallMicros)
{
    const QDate date = QDateTime::fromMSecsSinceEpoch(wallMicros / 1000).toLocalTime().date();
    return QString::number(date.year()) + u'-' + QString::number(date.month()).rightJustified(2, u'0') + u'-'
           + QString::number(date.day()).rightJustified(2, u'0');
}

QString DocumentRepository::projectId() const
{
    if (!m_session.current())
        throw StateError(ProjectSession::noProjectOpen.toString());
    return m_session.current()->id();
}

DocumentRepository::Handle DocumentRepository::resolve(const QString &id) const
{
    const format::ProjectFolder &folder = m_session.folder();   // "No project open"
    if (!m_session.current())
        throw StateError(ProjectSession::noProjectOpen.toString());
    if (id.startsWith(notePrefix)) {
        const QString noteId = id.mid(notePrefix.size());
        for (const format::PlanNoteRef &note : folder.readNotesIndex()) {
            if (note.id == noteId)
                return {note.title, note.file, DocKind::Note};
        }
        throw DocumentNotFound(id);
    }
    if (id.startsWith(codexPrefix)) {
        const QString path = format::ProjectFolder::codexPath(id.mid(codexPrefix.size()));
        const std::optional<QString> text = folder.readRaw(path);
        if (!text)
            throw DocumentNotFound(id);
        // An entry without front matter fails here with a sentence naming
        // the file, so it is neither shown nor ever rewritten.
        return {format::CodexEntry::decode(*text, path).name, path, DocKind::Codex};
    }
    if (isBinderId(id)) {
        const std::optional<format::BinderNode> node = m_session.current()->structure.find(id);
        if (node && node->file)
            return {node->title, *node->file, DocKind::Binder};
    }
    throw DocumentNotFound(id);
}

format::DocumentText DocumentRepository::readText(const Handle &handle) const
{
    const format::ProjectFolder &folder = m_session.folder();
    if (handle.kind == DocKind::Codex) {
        const std::optional<QString> text = folder.readRaw(handle.path);
        return text ? format::CodexEntry::decode(*text, handle.path).body : format::DocumentText();
    }
    return folder.readText(handle.path);
}

QCoro::Task<LoadedDocument> DocumentRepository::load(QString id)
{
    const Handle handle = resolve(id);
    const QString project = projectId();
    LoadedDocument loaded{handle.title, readText(handle), std::nullopt};
    const int words = loaded.text.wordCount();
    const Lifetime::Alive alive = m_lifetime.alive();

    auto rowsTask = m_db.customStatement(
        lit("SELECT content FROM journal_entries WHERE project_id = ? AND doc_path = ? AND flushed = 0 "
            "ORDER BY id DESC LIMIT 1"),
        args(project, handle.path));
    const db::ResultSet rows = co_await std::move(rowsTask);
    if (!rows.rows.isEmpty()) {
        format::DocumentText journalled =
            format::ProjectFolder::decodeText(handle.path, rows.rows.first().first().toString());
        if (journalled != loaded.text)
            loaded.recovery = std::move(journalled);
    }
    // A save counts its words before it writes the file: text offered back
    // after a failed write of this run was counted already, and keeping it
    // again counts only what it adds to that.
    if (alive && (!loaded.recovery || !m_lastSeenWords.contains(id)))
        m_lastSeenWords.insert(id, words);
    co_return loaded;
}

format::DocumentText DocumentRepository::writeFile(const format::ProjectFolder &folder, const Handle &handle,
                                                 const std::optional<format::CodexEntry> &entry,
                                                 const format::DocumentText &text, const QString &encoded,
                                                 const format::WriteHooks &hooks)
{
    if (!entry)
        return folder.writeText(handle.path, text, hooks, &encoded);
    if (hooks.beforePlacing)
        hooks.beforePlacing();
    folder.writeCodexEntry(entry->withBody(text));
    if (hooks.placed)
        hooks.placed();
    return text;
}

std::function<void(const QByteArray &, const QString &)> DocumentRepository::remembering(const QString &key)
{
    return [this, key](const QByteArray &bytes, const QString &hash) { m_lastWritten = Written{key, bytes, hash}; };
}

QString DocumentRepository::journalKey(const QString &project, const QString &path)
{
    return project + u'\n' + path;
}

QList<db::Step> DocumentRepository::journalSteps(const QString &project, const QString &path,
                                                 const QString &content) const
{
    // The new row and the removal of the older ones are one commit: the disk
    // is synced once, and a crash keeps either the older rows or the new one,
    // never none.
    const QVariant now = db::toSql(QDateTime::fromMSecsSinceEpoch(m_clock.wallMicros() / 1000));
    QList<db::Step> steps;
    steps << db::Step{lit("INSERT INTO journal_entries (project_id, doc_path, content, created_at) VALUES (?, ?, ?, ?)"),
                      args(project, path, content, now)};
    steps << db::Step{lit("DELETE FROM journal_entries WHERE project_id = ? AND doc_path = ? AND id < "
                          "(SELECT max(id) FROM journal_entries WHERE project_id = ? AND doc_path = ?)"),
                      args(project, path, project, path)};
    return steps;
}

QCoro::Task<void> DocumentRepository::journal(QString id, format::DocumentText text)
{
    const Handle handle = resolve(id);
    const QString project = projectId();
    const QString content = format::ProjectFolder::encodeText(handle.path, text);
    const QString key = journalKey(project, handle.path);
    const Lifetime::Alive alive = m_lifetime.alive();
    // Until this lands, a save writes a row of its own.
    m_journalled.remove(key);
    const quint64 ticket = ++m_journalTickets[key];
    auto committed = m_db.connection().executeTogether(journalSteps(project, handle.path, content));
    co_await std::move(committed);
    if (alive && m_journalTickets.value(key) == ticket)
        m_journalled.insert(key, content);
}

QCoro::Task<void> DocumentRepository::saveOtherVersion(QString id, Handle handle)
{
    const format::ProjectFolder folder = m_session.folder();
    const format::DocumentText other = folder.readText(handle.path);
    const QString newNodeId = format::newId(8);
    const QString newPath = format::ProjectTemplate::textPath(newNodeId, m_session.current()->meta.type);
    folder.snapshots().create(format::SnapshotReason::ExternalChange, handle.title + lit(" changed on another device"));
    folder.writeText(newPath, other);
    format::BinderNode node;
    node.id = newNodeId;
    node.kind = format::NodeKind::Text;
    node.title = handle.title + lit(" (other device)");
    node.file = newPath;
    auto awaited = m_session.mutateStructure(insertAfterEdit(node, id), format::SnapshotReason::ExternalChange,
                                             std::nullopt, false);
    co_await std::move(awaited);
    folder.acknowledgeExternalChanges();
}

QCoro::Task<format::DocumentText> DocumentRepository::save(QString id, format::DocumentText text)
{
    auto saving = saveWith(std::move(id), std::move(text), SaveAlongside{});
    SavedDocument saved = co_await std::move(saving);
    co_return std::move(saved.text);
}

QCoro::Task<SavedDocument> DocumentRepository::saveWith(QString id, format::DocumentText text,
                                                        SaveAlongside alongside)
{
    const Handle handle = resolve(id);
    const QString project = projectId();
    const format::ProjectFolder folder = m_session.folder();
    const Lifetime::Alive alive = m_lifetime.alive();

    // One file's question, answered from that file: the save's cost must not
    // grow with the project. The file this repository wrote last is compared
    // with the bytes it wrote instead of hashed again.
    const QString key = journalKey(project, handle.path);
    const bool lastWrittenHere = m_lastWritten && m_lastWritten->key == key;
    if (handle.kind == DocKind::Binder
        && (lastWrittenHere ? folder.externalChange(handle.path, m_lastWritten->bytes, m_lastWritten->hash)
                            : folder.externalChange(handle.path))) {
        auto awaited = saveOtherVersion(id, handle);
        co_await std::move(awaited);
        // Nothing of this save is written yet, and it is not a success.
        if (!alive)
            throw StateError(closedBeforeSave(handle.title));
    }

    if (!m_snapshotted.contains(id)) {
        // Taken before the write, so the project as it was before this
        // session's first save can be restored.
        folder.snapshots().create(format::SnapshotReason::Session, handle.title);
        m_snapshotted.insert(id);
    }

    std::optional<format::CodexEntry> entry;
    if (handle.kind == DocKind::Codex) {
        const std::optional<QString> raw = folder.readRaw(handle.path);
        if (!raw)
            throw DocumentNotFound(id);
        entry = format::CodexEntry::decode(*raw, handle.path);
        // The entry is written to the file named by its own id; one whose id
        // differs from its file name would land in another file.
        if (format::ProjectFolder::codexPath(entry->id) != handle.path)
            throw UserError(QString::fromUtf8("Could not save \u201C%1\u201D because the id in its front matter "
                                              "(\u201C%2\u201D) does not match its file name; correct the id line "
                                              "and save again.")
                                .arg(handle.path, entry->id));
    }

    // Everything the save puts in the database is one commit, kept before
    // the new file replaces the old one: the text as the journal row (a
    // crash during the write leaves it to recover), the library's stamp, the
    // day's words and what the caller adds. On a fast disk a commit costs as
    // much as the file's write, so the two run side by side.
    const QString content = format::ProjectFolder::encodeText(handle.path, text);
    const QString day = dayOf(m_clock.wallMicros());
    const auto journalled = m_journalled.constFind(key);
    // Without a row of its own a save needs none: the newest row holds
    // this very text already (the pause's).
    const bool ownRow = journalled == m_journalled.cend() || *journalled != content;
    const quint64 ticket = ++m_journalTickets[key];
    m_journalled.remove(key);
    QList<db::Step> steps;
    steps << m_projects.markChangedStep(project);
    int words = 0;
    if (handle.kind == DocKind::Binder) {
        // Counted in the form the file keeps.
        words = format::ProjectFolder::isFountain(handle.path) ? format::FountainCodec::storedForm(text).wordCount()
                                                               : text.wordCount();
        const int added = words - m_lastSeenWords.value(id, words);
        if (added > 0)
            steps << db::Step{AppDatabase::addWritingDaySql.toString(), args(project, day, added)};
    }
    steps << alongside.steps;
    steps << db::Step{lit("SELECT words_added FROM writing_days WHERE project_id = ? AND day = ?"), args(project, day)};

    // The commit runs while the folder writes, syncs and reads back the new
    // bytes beside the file; only their replacing the file waits for it.
    QList<db::Step> together = ownRow ? journalSteps(project, handle.path, content) : QList<db::Step>();
    together << steps;
    db::Connection::Started commit = m_db.connection().startTogether(together);
    // Whether the commit was kept when the file was about to be replaced;
    // the commit's own result has the last word below.
    bool kept = false;
    std::optional<QCoro::Task<QList<db::ResultSet>>> settling;
    format::DocumentText stored;
    std::exception_ptr writeFailure;
    format::WriteHooks hooks = saveHooks(*commit.landing, alongside.committed, &kept, m_db.connection(),
                                         settleSteps(project, handle.path, content, ownRow), &settling);
    hooks.written = remembering(key);
    try {
        stored = writeFile(folder, handle, entry, text, content, hooks);
    } catch (const std::exception &) {
        writeFailure = std::current_exception();
    }
    const bool written = !writeFailure;

    std::exception_ptr commitFailure;
    int today = 0;
    try {
        auto committing = std::move(commit.result);
        const QList<db::ResultSet> results = co_await std::move(committing);
        today = wordsOf(results.last());
    } catch (const std::exception &) {
        commitFailure = std::current_exception();
    }
    if (!alive) {
        auto ending = settled(std::move(settling));
        co_await std::move(ending);
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        if (commitFailure)
            throw StateError(closedBeforeSave(handle.title));
        co_return SavedDocument{std::move(stored), today};
    }
    if (!commitFailure) {
        if (m_journalTickets.value(key) == ticket)
            m_journalled.insert(key, content);
        // Counted once: a retry after a failed write adds nothing again.
        if (handle.kind == DocKind::Binder)
            m_lastSeenWords.insert(id, words);
        // The write failed before the file was to be replaced, or the wait
        // gave up: the commit holds the text all the same.
        if (!kept) {
            if (alongside.committed)
                alongside.committed();
            // Once the file holds the row's text, a row made for this save
            // only is removed and the pause's row is marked flushed; a row
            // written meanwhile keeps its newer text to recover.
            if (written)
                settling.emplace(m_db.connection().executeTogether(settleSteps(project, handle.path, content, ownRow)));
        }
    }

    // The file is written when the commit failed too: the text is then safe
    // on the disk.
    if (commitFailure) {
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        if (!ownRow)
            std::rethrow_exception(commitFailure);
        // The journal row alone may be what the database refused: the rest
        // is committed now that the file holds the text, with the document's
        // rows flushed, and the save fails only when that fails too.
        steps.prepend(db::Step{lit("UPDATE journal_entries SET flushed = 1 WHERE project_id = ? AND doc_path = ?"),
                               args(project, handle.path)});
        auto committing = m_db.connection().executeTogether(steps);
        const QList<db::ResultSet> results = co_await std::move(committing);
        if (alive && handle.kind == DocKind::Binder)
            m_lastSeenWords.insert(id, words);
        co_return SavedDocument{std::move(stored), wordsOf(results.last())};
    }

    const bool settles = settling.has_value();
    auto ending = settled(std::move(settling));
    co_await std::move(ending);
    if (writeFailure)
        std::rethrow_exception(writeFailure);
    if (alive && settles && m_journalTickets.value(key) == ticket)
        m_journalled.remove(key);
    co_return SavedDocument{std::move(stored), today};
}

QCoro::Task<void> DocumentRepository::discardJournal(QString id)
{
    const Handle handle = resolve(id);
    const QString project = projectId();
    const QString key = journalKey(project, handle.path);
    m_journalled.remove(key);
    ++m_journalTickets[key];
    auto awaited = m_db.customStatement(lit("DELETE FROM journal_entries WHERE project_id = ? AND doc_path = ?"),
                                        args(project, handle.path));
    co_await std::move(awaited);
}

void DocumentRepository::endSession(const QString &id)
{
    m_snapshotted.remove(id);
}

void DocumentRepository::endAllSessions()
{
    m_snapshotted.clear();
}

QCoro::Task<int> DocumentRepository::wordsToday()
{
    if (!m_session.current())
        co_return 0;
    auto rowsTask =
        m_db.customStatement(lit("SELECT words_added FROM writing_days WHERE project_id = ? AND day = ?"),
                             args(m_session.current()->id(), dayOf(m_clock.wallMicros())));
    const db::ResultSet rows = co_await std::move(rowsTask);
    co_return wordsOf(rows);
}

} // namespace tolvi::data
