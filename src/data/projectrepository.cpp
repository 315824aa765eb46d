/*
 * Keeps the rows of the projects table and the project folders on disk in step. An operation on an
 * existing project reads its row through get or require, checks that the repository still lives,
 * does the folder work synchronously and then writes just the columns that changed. Folder work
 * comes before the row is written, so a failed move or copy leaves the table as it was; discardNew
 * goes the other way round, row first. Free folder names are claimed by an exclusive mkdir for new
 * folders and by a rename that cannot replace for existing ones.
 */
#include "projectrepository.h"

#include "rows.h"

#include "common/text/whitespace.h"
#include "format/ids.h"
#include "format/localfsbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvi::data {

namespace {

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// QStringLiteral inside a coroutine body trips GCC 12 ("array used as
// initializer"), so coroutines build their texts through this.
QString lit(const char *latin1)
{
    // Each byte becomes one character, so texts passed here must stay within Latin-1: a curly
    // quote in a UTF-8 source would come out as several wrong characters.
    return QString::fromLatin1(latin1);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Takes the error number as an argument because errno may be overwritten by any later library
// call; the text comes in the locale's encoding, hence the local 8-bit decoding.
QString systemCause(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

UserError noSuchProject(const QString &id)
{
    return UserError(QStringLiteral("There is no project with the id “%1” in the library; refresh the projects list "
                                    "and try again.")
                         .arg(id));
}

UserError notDeleted(const QString &title)
{
    return UserError(QStringLiteral("The project “%1” is not among the deleted projects, so there is nothing to "
                                    "restore.")
                         .arg(title));
}

// Control characters below U+0020 count as forbidden too. The two slashes matter most: a title
// such as "a/b" would otherwise name a folder inside another one.
bool isForbidden(char16_t c)
{
    return c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
           c == u'>' || c == u'|';
}

// One rename(2) that never replaces what is at `to`: a plain rename would
// silently swap a folder onto an empty one made there in the meantime.
// Returns 0 or the errno.
int renameNoReplace(const QString &from, const QString &to)
{
    // The encoded names are kept in locals because constData() points into them and must stay
    // valid through the system call.
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    // The flag makes the test for an existing target and the rename one step in the kernel, which
    // a separate test before a plain rename could not be. Absolute paths ignore AT_FDCWD.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

// The arg() call with three texts fills all the markers in one pass, so a folder name that itself
// contains "%3" is not filled in again.
UserError moveFailed(const QString &from, const QString &to, int error)
{
    return UserError(QStringLiteral("Could not move the project folder “%1” to “%2”; check that the folder exists, "
                                    "is not in use by another program and that its parent can be written, then try "
                                    "again (%3).")
                         .arg(shown(from), shown(to), systemCause(error)));
}

// The numbering starts at 2: n = 1 gives "Book.tolvi", n = 2 gives "Book (2).tolvi". Creating and
// moving both walk this sequence, so they agree on which name is the first free one.
QString candidate(const QString &root, const QString &safe, int n)
{
    return root + u'/' + safe + (n < 2 ? QString() : QStringLiteral(" (%1)").arg(n)) + QStringLiteral(".tolvi");
}

// mkpath also succeeds when the folder is already there, so this can be called before every claim.
void ensureFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw UserError(QStringLiteral("Could not create the folder “%1”; check that its parent exists and can be "
                                       "written.")
                            .arg(shown(path)));
}

// Moves `from` into the first free "<root>/<title>….tolvi", claiming it in
// the same step.
QString moveIntoFreeFolder(const QString &root, const QString &from, const QString &title)
{
    // A rename into a missing parent would fail, and the loop below would report that as a failed
    // move.
    ensureFolder(root);
    const QString safe = ProjectRepository::safeFolderName(title);
    for (int n = 1;; ++n) {
        const QString to = candidate(root, safe, n);
        // Only a shortcut past names known to be taken; the rename below makes the real decision,
        // since something may appear at the name in between.
        if (QFileInfo::exists(to))
            continue;
        const int error = renameNoReplace(from, to);
        if (error == 0)
            return to;
        // These two errors mean the name was taken after the test above, so the next number is
        // tried. Others, such as a target on another file system, would meet every number alike
        // and must end the loop, which has no upper bound.
        if (error != EEXIST && error != ENOTEMPTY)
            throw moveFailed(from, to, error);
    }
}

// Copies every listed file except this device's and the history's
// (".tolvi/"), each read whole and written atomically.
void copyProjectFiles(const QString &from, const QString &to)
{
    const format::LocalFsBackend source(from);
    format::LocalFsBackend target(to);
    for (const QString &path : source.list()) {
        // The slash is part of the test, so a file whose name merely begins with ".tolvi" is still
        // copied.
        if (path.startsWith(u".tolvi/"))
            continue;
        const std::optional<QByteArray> bytes = source.read(path);
        // The test is on the optional, not on the size: an empty file is copied as an empty file,
        // while a listed path that gives no content is passed over.
        if (bytes)
            target.write(path, *bytes);
    }
}

// Finds the document a newly registered project reopens with: the first node under the draft that
// has a file, passing over nodes that have none. Only StateError is turned into "no document";
// other errors reach the caller.
std::optional<QString> firstDraftDocument(const format::Structure &structure)
{
    try {
        for (const format::BinderNode &node : structure.documentsUnder(structure.draft().id))
            if (node.file)
                return node.id;
    } catch (const StateError &) {
        // A binder without a draft root has no document to reopen.
    }
    return std::nullopt;
}

} // namespace

// Cleaning the root drops a trailing slash, so names can be joined to it with a single one. The
// clock is held by reference and must outlive the repository.
ProjectRepository::ProjectRepository(AppDatabase &database, QString root, const Clock &clock)
    : m_db(database), m_root(QDir::cleanPath(std::move(root))), m_clock(clock)
{
}

// The clock counts microseconds and the date takes milliseconds; the division drops the rest.
QDateTime ProjectRepository::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock.wallMicros() / 1000);
}

format::ProjectFolder ProjectRepository::folderAt(const QString &path) const
{
    // The callback captures the clock's address rather than this, so a folder handle may outlive
    // the repository, though not the clock.
    const Clock *clock = &m_clock;
    return format::ProjectFolder(std::make_shared<format::LocalFsBackend>(path), {},
                                 [clock] { return clock->wallMicros(); });
}

// Works in one pass: a forbidden character is turned into a space before the white space test, so
// it merges with the spaces around it. "A: B" becomes "A B", because the colon gives the one space
// and the real space after it is dropped.
QString ProjectRepository::safeFolderName(QStringView title)
{
    QString out;
    out.reserve(title.size());
    bool inSpace = false;
    for (const QChar ch : title) {
        const char16_t c = isForbidden(ch.unicode()) ? u' ' : ch.unicode();
        if (text::isRegexSpace(c)) {
            if (!inSpace)
                out += u' ';
            inSpace = true;
        } else {
            out += QChar(c);
            inSpace = false;
        }
    }
    out = text::trim(out);
    // The limit counts UTF-16 units, and the number and the ".tolvi" ending are added after it.
    if (out.size() > 60) {
        out.truncate(60);
        // Half a surrogate pair would make a name no file system shows.
        if (out.back().isHighSurrogate())
            out.chop(1);
        // The cut can fall just after a space, for instance with 59 letters, a space and more
        // text, so the end is trimmed again.
        out = text::trim(out);
    }
    return out.isEmpty() ? QStringLiteral("Untitled") : out;
}

QString ProjectRepository::takeFreeFolder(const QString &title) const
{
    ensureFolder(m_root);
    const QString safe = safeFolderName(title);
    for (int n = 1;; ++n) {
        const QString path = candidate(m_root, safe, n);
        const QByteArray native = QFile::encodeName(path);
        // mkdir fails when anything is at the path, so success proves that this call made the
        // folder. No test for existence is needed first, and the caller may remove the folder
        // again on failure. The process's umask narrows the mode.
        if (::mkdir(native.constData(), 0777) == 0)
            return path;
        // Taken by a folder or, as an implementer's choice, by any other
        // entry of that name: both are skipped.
        if (errno != EEXIST)
            throw UserError(QStringLiteral("Could not create the project folder “%1”; check that the projects "
                                           "folder “%2” can be written (%3).")
                                .arg(shown(path), shown(m_root), systemCause(errno)));
    }
}

QString ProjectRepository::newProjectFolder(const QString &title) const
{
    return takeFreeFolder(title);
}

QString ProjectRepository::moveToFreeFolder(const QString &from, const QString &title) const
{
    return moveIntoFreeFolder(m_root, from, title);
}

// The condition and the order are SQL text and no parameters are bound, so callers must pass fixed
// text and never build a value into it.
QCoro::Task<QList<ProjectSummary>> ProjectRepository::query(QString where, QString orderBy, std::optional<int> limit)
{
    db::Select select;
    select.where = where;
    select.orderBy = orderBy;
    select.limit = limit;
    auto rsTask = db::select(m_db.connection(), AppDatabase::projects(), select);
    const db::ResultSet rs = co_await std::move(rsTask);
    // Nothing after the await touches a member, so no lifetime check is needed here; get relies on
    // the same.
    QList<ProjectSummary> out;
    out.reserve(rs.rows.size());
    for (qsizetype i = 0; i < rs.rows.size(); ++i)
        out << ProjectSummary::fromRow(Project::fromRow(rs, i));
    co_return out;
}

QCoro::Task<std::optional<ProjectSummary>> ProjectRepository::get(QString id)
{
    db::Select byId;
    byId.where = lit("\"id\" = ?");
    byId.params.append(id);
    byId.limit = 1;
    auto rsTask = db::select(m_db.connection(), AppDatabase::projects(), byId);
    const db::ResultSet rs = co_await std::move(rsTask);
    if (rs.rows.isEmpty())
        co_return std::nullopt;
    co_return ProjectSummary::fromRow(Project::fromRow(rs, 0));
}

// Turns a missing row into an error, where get reports it as nothing. The id is taken by value so
// that the coroutine still owns it for the message after the await.
QCoro::Task<ProjectSummary> ProjectRepository::require(QString id)
{
    auto rowTask = get(id);
    std::optional<ProjectSummary> row = co_await std::move(rowTask);
    if (!row)
        throw noSuchProject(id);
    co_return *row;
}

QCoro::Task<QList<ProjectSummary>> ProjectRepository::list()
{
    auto awaited = query(lit("\"deleted_at\" IS NULL"), lit("\"last_opened_at\" DESC, rowid DESC"), {});
    co_return co_await std::move(awaited);
}

QCoro::Task<QList<ProjectSummary>> ProjectRepository::listDeleted()
{
    auto awaited = query(lit("\"deleted_at\" IS NOT NULL"), lit("\"deleted_at\" DESC, rowid DESC"), {});
    co_return co_await std::move(awaited);
}

QCoro::Task<std::optional<ProjectSummary>> ProjectRepository::lastOpened()
{
    // The same condition and order as list(), cut to one row, so the result is the first project
    // that list() would give.
    auto rowsTask = query(lit("\"deleted_at\" IS NULL"), lit("\"last_opened_at\" DESC, rowid DESC"), 1);
    const QList<ProjectSummary> rows = co_await std::move(rowsTask);
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<ProjectSummary> ProjectRepository::create(QString title, format::ProjectType type)
{
    // Taken before the first await, while the repository surely exists; the token can still be
    // asked after it is gone.
    const Lifetime::Alive alive = m_lifetime.alive();
    const QString path = takeFreeFolder(title);
    try {
        const Clock *clock = &m_clock;
        const format::ProjectFolder::Created created = format::ProjectFolder::create(
            std::make_shared<format::LocalFsBackend>(path), title, type, {}, [clock] { return clock->wallMicros(); });
        // One reading of the clock serves both columns, so a new project's creation and last
        // opening are equal.
        const QDateTime stamp = now();
        ProjectsCompanion row;
        row.id = created.meta.id;
        row.title = title;
        row.type = format::wireName(type);
        row.path = path;
        row.createdAt = stamp;
        row.lastOpenedAt = stamp;
        row.lastDocId = std::optional<QString>(created.firstDocumentId);
        auto awaited = db::insert(m_db.connection(), AppDatabase::projects(), row.toValueSet());
        co_await std::move(awaited);
        // The row and folder are complete by now and stay; only reading the row back is skipped,
        // since that would use members that no longer exist.
        if (!alive)
            co_return ProjectSummary();
        auto awaited2 = require(created.meta.id);
        co_return co_await std::move(awaited2);
    } catch (...) {
        // The folder is ours and new: a half-made project must not linger
        // where the next creation would skip over it.
        QDir(path).removeRecursively();
        throw;
    }
}

QCoro::Task<ProjectSummary> ProjectRepository::registerFolder(QString path)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // Made absolute before it is stored, so the row does not depend on the process's working
    // directory.
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const format::ProjectFolder folder = folderAt(path);
    // Read before any database work, so a folder without a readable project changes no row. The id
    // found here, not the path, decides whether a row already exists.
    const format::ProjectMeta meta = folder.readMeta();
    auto existingTask = get(meta.id);
    const std::optional<ProjectSummary> existing = co_await std::move(existingTask);
    if (!alive)
        co_return ProjectSummary();
    if (!existing) {
        const std::optional<QString> lastDoc = firstDraftDocument(folder.readStructure());
        ProjectsCompanion row;
        row.id = meta.id;
        row.title = meta.title;
        row.type = format::wireName(meta.type);
        row.path = path;
        // The project file holds microseconds, as the clock does, so they are divided down as in
        // now().
        row.createdAt = QDateTime::fromMSecsSinceEpoch(meta.createdAt / 1000);
        row.lastOpenedAt = now();
        row.lastDocId = lastDoc;
        auto awaited = db::insert(m_db.connection(), AppDatabase::projects(), row.toValueSet());
        co_await std::move(awaited);
        if (!alive)
            co_return ProjectSummary();
    } else {
        // The creation time and the last document are left unset, so the row keeps the ones it
        // has.
        ProjectsCompanion row;
        row.path = path;
        row.title = meta.title;
        row.type = format::wireName(meta.type);
        row.lastOpenedAt = now();
        // An assigned empty value clears the column, which makes the row live again; leaving the
        // field alone would keep the old deletion time.
        row.deletedAt = std::optional<QDateTime>();
        auto awaited2 = updateRow(meta.id, row.toValueSet());
        co_await std::move(awaited2);
        if (!alive)
            co_return ProjectSummary();
    }
    auto awaited3 = require(meta.id);
    co_return co_await std::move(awaited3);
}

// An id without a row matches nothing and raises no error here. Callers that must report a missing
// project call require first; the mark and resume methods do not.
QCoro::Task<void> ProjectRepository::updateRow(QString id, db::ValueSet values)
{
    QVariantList params;
    params.append(id);
    auto awaited = db::update(m_db.connection(), AppDatabase::projects(), values, lit("\"id\" = ?"), params);
    co_await std::move(awaited);
}

// Changes the title in the project file and in the row; the folder keeps its name and the row its
// path.
QCoro::Task<void> ProjectRepository::rename(QString id, QString title)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto rowTask = require(id);
    const ProjectSummary row = co_await std::move(rowTask);
    if (!alive)
        co_return;
    const format::ProjectFolder folder = folderAt(row.path);
    const format::ProjectMeta meta = folder.readMeta();
    // The order matters: an unreadable project file fails before anything is written, and the
    // snapshot must hold the old title, so it comes before writeMeta.
    folder.snapshots().create(format::SnapshotReason::Structure, lit("Rename project"));
    folder.writeMeta(meta.withTitle(title));
    ProjectsCompanion change;
    change.title = title;
    change.lastChangeAt = std::optional<QDateTime>(now());
    auto awaited = updateRow(id, change.toValueSet());
    co_await std::move(awaited);
}

QCoro::Task<ProjectSummary> ProjectRepository::duplicate(QString id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto sourceTask = require(id);
    const ProjectSummary source = co_await std::move(sourceTask);
    if (!alive)
        co_return ProjectSummary();
    const QString title = source.title + lit(" (copy)");
    const QString path = takeFreeFolder(title);
    try {
        copyProjectFiles(source.path, path);
        const format::ProjectFolder copy = folderAt(path);
        format::ProjectMeta meta = copy.readMeta();
        // The copied project file still carries the source's id; with it, registerFolder on the
        // copy would find and repoint the source's row.
        meta.id = format::newId(12);
        meta.title = title;
        meta.createdAt = m_clock.wallMicros();
        meta.formatVersion = 1;
        copy.writeMeta(meta);
        copy.acknowledgeExternalChanges();

        const QDateTime stamp = now();
        ProjectsCompanion row;
        row.id = meta.id;
        row.title = title;
        row.type = format::wireName(source.type);
        row.path = path;
        row.createdAt = stamp;
        // One millisecond before the creation stamp. list() and lastOpened() sort by this column,
        // so it decides where the copy stands among the projects.
        row.lastOpenedAt = stamp.addMSecs(-1);
        // Still valid in the copy: the files are copied as they are and only the project's own id
        // changes.
        row.lastDocId = source.lastDocId;
        auto awaited = db::insert(m_db.connection(), AppDatabase::projects(), row.toValueSet());
        co_await std::move(awaited);
        if (!alive)
            co_return ProjectSummary();
        auto awaited2 = require(meta.id);
        co_return co_await std::move(awaited2);
    } catch (...) {
        // No row points at a half-made copy, so nothing else would ever
        // clean it up.
        QDir(path).removeRecursively();
        throw;
    }
}

QCoro::Task<void> ProjectRepository::deleteProject(QString id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto rowTask = require(id);
    const ProjectSummary row = co_await std::move(rowTask);
    if (!alive)
        co_return;
    const QString deleted = m_root + lit("/.deleted");
    ensureFolder(deleted);
    // Without the cleaning, a path ending in a slash would give an empty file name.
    const QString name = QFileInfo(QDir::cleanPath(row.path)).fileName();
    // The time in milliseconds keeps projects of the same folder name apart: "Book.tolvi" becomes,
    // say, "Book.tolvi-1700000000000". Without it, a second deletion of that name would fail, as
    // the rename never replaces.
    const QString target = deleted + u'/' + name + u'-' + QString::number(m_clock.wallMicros() / 1000);
    // Moved before the row changes: if the move fails, the row still points to the live folder.
    // Once it succeeds, the new path must be stored, since restoreDeleted moves the folder back
    // from there.
    const int error = renameNoReplace(row.path, target);
    if (error != 0)
        throw moveFailed(row.path, target, error);
    ProjectsCompanion change;
    change.path = target;
    change.deletedAt = std::optional<QDateTime>(now());
    auto awaited = updateRow(id, change.toValueSet());
    co_await std::move(awaited);
}

QCoro::Task<void> ProjectRepository::discardNew(QString id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto rowTask = get(id);
    const std::optional<ProjectSummary> row = co_await std::move(rowTask);
    if (!alive)
        co_return;
    if (!row)
        co_return;
    QVariantList params;
    params.append(id);
    // If this throws, the folder is left in place along with its row.
    auto removed = db::remove(m_db.connection(), AppDatabase::projects(), lit("\"id\" = ?"), params);
    co_await std::move(removed);
    // Uses only the local row, so it runs even when the repository went away during the await.
    QDir(row->path).removeRecursively();
}

QCoro::Task<void> ProjectRepository::restoreDeleted(QString id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto rowTask = require(id);
    const ProjectSummary row = co_await std::move(rowTask);
    if (!alive)
        co_return;
    // A live project's folder is where it belongs; moving it would only
    // give it a numbered name.
    if (!row.deletedAt)
        throw notDeleted(row.title);
    // The new name comes from the title in the row, not from the deleted folder's name, so the
    // time suffix disappears; if the plain name is taken meanwhile, a numbered one is used.
    const QString path = moveIntoFreeFolder(m_root, row.path, row.title);
    ProjectsCompanion change;
    change.path = path;
    // Counts as an opening, so the restored project moves up in list().
    change.lastOpenedAt = now();
    change.deletedAt = std::optional<QDateTime>();
    auto awaited = updateRow(id, change.toValueSet());
    co_await std::move(awaited);
}

QCoro::Task<void> ProjectRepository::stamp(QString id, QString column)
{
    db::ValueSet values;
    values.set(column, db::toSql(now()));
    auto awaited = updateRow(id, values);
    co_await std::move(awaited);
}

QCoro::Task<void> ProjectRepository::markOpened(QString id)
{
    auto awaited = stamp(id, lit("last_opened_at"));
    co_await std::move(awaited);
}

QCoro::Task<void> ProjectRepository::markChanged(QString id)
{
    auto awaited = stamp(id, lit("last_change_at"));
    co_await std::move(awaited);
}

// The time is read when the step is built, not when it is committed, so a step that is held back
// keeps the earlier time.
db::Step ProjectRepository::markChangedStep(const QString &id) const
{
    db::ValueSet values;
    values.set(lit("last_change_at"), db::toSql(now()));
    return *db::updateStep(AppDatabase::projects(), values, lit("\"id\" = ?"), QVariantList{id});
}

QCoro::Task<void> ProjectRepository::markBackedUp(QString id)
{
    auto awaited = stamp(id, lit("last_backup_at"));
    co_await std::move(awaited);
}

namespace {

db::ValueSet resumeValues(const std::optional<QString> &lastDocId, const ProjectRepository::Resume &resume)
{
    ProjectsCompanion change;
    // Assigned even when there is no document, which clears the column. The cursor and input mode
    // are set only when given: with no document and only a scroll of 0.5, the document is cleared,
    // the scroll is written, and cursor and mode stay as stored.
    change.lastDocId = lastDocId;
    if (resume.cursor) {
        // Paragraph and offset are written together, since an offset means nothing against another
        // paragraph.
        change.lastCursorPara = std::optional<QString>(resume.cursor->paragraphId);
        change.lastCursorOffset = resume.cursor->offset;
    }
    change.lastScroll = resume.scroll;
    if (resume.inputMode)
        change.lastInputMode = inputModeName(*resume.inputMode);
    return change.toValueSet();
}

} // namespace

QCoro::Task<void> ProjectRepository::saveResume(QString id, std::optional<QString> lastDocId, Resume resume)
{
    auto awaited = updateRow(id, resumeValues(lastDocId, resume));
    co_await std::move(awaited);
}

// Builds its columns with the same helper as saveResume, so a column added there reaches both ways
// of saving.
db::Step ProjectRepository::saveResumeStep(const QString &id, const std::optional<QString> &lastDocId,
                                           const Resume &resume) const
{
    return *db::updateStep(AppDatabase::projects(), resumeValues(lastDocId, resume), lit("\"id\" = ?"),
                           QVariantList{id});
}

} // namespace tolvi::data
