/*
 * Runs backups and restores behind the file dialogs, emitting Working at the start and Idle, Done
 * or Failed as the outcome. Both kinds of backup share save, which flushes the editor, asks for a
 * path, writes, collects the covered ids and marks them saved; the two differ only in the file
 * name and callbacks they pass in. Restore picks a zip, hands its bytes to the service and words
 * the result. After an await the alive token is tested before any state is emitted, since the
 * screen may have closed meanwhile.
 */
#include "backupcubit.h"

#include "data/formaterror.h"

#include <QDebug>

namespace tolvi::shell {

namespace {

BackupState make(BackupStatus status, std::optional<QString> message = std::nullopt, QList<data::ProjectSummary> restored = {})
{
    BackupState s;
    s.status = status;
    s.message = std::move(message);
    s.restored = std::move(restored);
    return s;
}

QString backedUpTo(const QString &name) { return QStringLiteral("Backed up to ") + name; }
QString cancelledText() { return QStringLiteral("Not backed up: the save was cancelled."); }
QString saveFailedText()
{
    return QStringLiteral("Couldn't open the save window. Your project is safe: try Back up again, or set up Automatic backup.");
}
QString openFailedText() { return QStringLiteral("Couldn't open that file. Nothing was changed."); }
QString libraryTitle() { return QStringLiteral("Tolvi library"); }
QStringList zipOnly() { return QStringList{QStringLiteral("zip")}; }

void logFailure(const char *what, const std::exception &e)
{
    // Without noquote, qDebug would put the text in quotes and escape special characters in it.
    qDebug().noquote() << what << QString::fromUtf8(e.what());
}

QString formatFailure(const data::FormatError &e)
{
    // The source is preferred and the message is the fallback when the source is empty. Picking
    // notes.txt, refused with its name as source, reads "Couldn't read this backup: notes.txt".
    return QStringLiteral("Couldn't read this backup: ") + (e.source().isEmpty() ? e.message() : e.source());
}

QString quotedTitles(const QList<data::ProjectSummary> &projects)
{
    QStringList quoted;
    for (const data::ProjectSummary &p : projects)
        quoted.append(QLatin1Char('"') + p.title + QLatin1Char('"'));
    return quoted.join(QStringLiteral(", "));
}

// Every project that could not be restored is named, beside how many were.
QString restoredText(const data::RestoreOutcome &outcome)
{
    if (outcome.failed.isEmpty())
        return QStringLiteral("Restored ") + quotedTitles(outcome.restored);
    // Two restored and one failed give "Restored 2 of 3 projects.", followed by one sentence for
    // the failed one.
    QString text = QStringLiteral("Restored %1 of %2 projects.")
                       .arg(outcome.restored.size())
                       .arg(outcome.restored.size() + outcome.failed.size());
    for (const data::RestoreFailure &f : outcome.failed)
        text += QStringLiteral(" Couldn't read “%1”: %2").arg(f.title, f.message);
    return text;
}

} // namespace

BackupCubit::BackupCubit(data::BackupService &backups, FileService &files)
    : Cubit<BackupState>(BackupState{}), m_backups(backups), m_files(files)
{
}

QCoro::Task<void> BackupCubit::save(QString fileName, std::function<QCoro::Task<void>(QString path)> write,
                                    std::function<QCoro::Task<QStringList>()> coveredIds)
{
    // The holder may go at any await (its screen closed); a backup already
    // written is still marked saved, and only the holder's state is dropped.
    const Lifetime::Alive alive = this->alive();
    // A copy of the service pointer in the coroutine frame stays usable when the cubit is gone,
    // because the service outlives it.
    data::BackupService *backups = &m_backups;
    emitState(make(BackupStatus::Working));
    if (m_flush) {
        auto flushing = m_flush();
        co_await std::move(flushing);
        if (!alive)
            co_return;
    }
    try {
        auto picking = m_files.pickSavePath(fileName);
        const std::optional<QString> path = co_await std::move(picking);
        // Nothing has been written at this point, so a backup whose cubit is gone simply ends
        // here.
        if (!alive)
            co_return;
        if (!path) {
            emitState(make(BackupStatus::Idle, cancelledText()));
            co_return;
        }
        auto writing = write(*path);
        co_await std::move(writing);
        // There is no alive test between the write and markSaved: the callbacks and the pointer
        // live in this frame, so the marking is completed without the cubit.
        auto listing = coveredIds();
        const QStringList ids = co_await std::move(listing);
        auto marking = backups->markSaved(ids);
        co_await std::move(marking);
        if (!alive)
            co_return;
        emitState(make(BackupStatus::Done, backedUpTo(fileName)));
    } catch (const std::exception &e) {
        // The sentence shown to the writer has no cause in it, so the cause goes to the log.
        logFailure("backup failed:", e);
        if (!alive)
            co_return;
        emitState(make(BackupStatus::Failed, saveFailedText()));
    }
}

QCoro::Task<void> BackupCubit::backupProject(QString id, QString title)
{
    data::BackupService *backups = &m_backups;
    QStringList one;
    one.append(id);
    // The callbacks capture the service pointer and the ids, not this, because save may still call
    // them after the cubit has gone.
    auto saving = save(
        m_backups.fileName(title), [backups, id](QString path) { return backups->backupProjectTo(id, path); },
        [one]() -> QCoro::Task<QStringList> { co_return one; });
    co_await std::move(saving);
}

QCoro::Task<void> BackupCubit::backupLibrary()
{
    data::BackupService *backups = &m_backups;
    // The fixed library title takes the place of a project title in the file name, and the covered
    // ids are those of the whole library.
    auto saving = save(
        m_backups.fileName(libraryTitle()), [backups](QString path) { return backups->backupLibraryTo(path); },
        [backups]() { return backups->libraryIds(); });
    co_await std::move(saving);
}

QCoro::Task<QList<data::ProjectSummary>> BackupCubit::restore()
{
    // Gone holder: what was restored is still given to the caller.
    const Lifetime::Alive alive = this->alive();
    data::BackupService *backups = &m_backups;
    emitState(make(BackupStatus::Working));
    QList<data::ProjectSummary> none;
    try {
        auto pending25 = m_files.pick(zipOnly());
        const std::optional<PickedFile> file = co_await std::move(pending25);
        if (!alive)
            co_return none;
        if (!file) {
            // A cancelled pick returns to Idle without a message, whereas a cancelled backup says
            // so.
            emitState(make(BackupStatus::Idle));
            co_return none;
        }
        auto pending26 = backups->restore(file->bytes, file->name);
        const data::RestoreOutcome outcome = co_await std::move(pending26);
        if (!alive)
            co_return outcome.restored;
        // Failed is kept for a restore that brought back nothing and had failures. One restored
        // and one failed is Done, and its text still names the failed one.
        const BackupStatus status = outcome.restored.isEmpty() && !outcome.failed.isEmpty() ? BackupStatus::Failed : BackupStatus::Done;
        emitState(make(status, restoredText(outcome), outcome.restored));
        co_return outcome.restored;
    } catch (const data::BackupException &e) {
        if (!alive)
            co_return none;
        emitState(make(BackupStatus::Failed, e.message()));
    } catch (const data::FormatError &e) {
        if (!alive)
            co_return none;
        emitState(make(BackupStatus::Failed, formatFailure(e)));
    } catch (const std::logic_error &) {
        // Programming errors go on to the caller; this handler must stay ahead of std::exception,
        // which would otherwise catch them.
        throw;
    } catch (const std::exception &e) {
        logFailure("restore failed:", e);
        if (!alive)
            co_return none;
        emitState(make(BackupStatus::Failed, openFailedText()));
    }
    // Reached after a handled failure. The empty list looks the same as a cancelled pick, so the
    // difference is in the emitted state.
    co_return none;
}

} // namespace tolvi::shell
