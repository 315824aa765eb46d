/*
 * Picks files, folders and save paths through modal Qt dialogs and reads the picked files. Each
 * request has a kind, made from its extensions or a fixed word, under which startFolder() looks up
 * the folder last used and remember() stores the new one after a choice. The public coroutines
 * build on a few helpers: runDialog() gives a clean absolute path or none, and readPicked() checks
 * the name and loads the bytes. A cancelled dialog gives none, while a file that can't be opened
 * throws a UserError.
 */
#include "systemfileservice.h"

#include "common/appfolders.h"
#include "common/errors.h"
#include "common/preferences/preferencesstore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace tolvi::shell {

namespace {

// Extensions stand in lower case without the leading dot, because filterOf() compares them
// exactly.
struct FormatName
{
    QStringView extension;
    const char *name;
};

// The formats Tolvi reads and writes, as a dialog's filter names them.
constexpr FormatName formatNames[] = {
    {u"docx", "Word document"},      {u"pdf", "PDF document"},         {u"epub", "EPUB book"},
    {u"md", "Markdown"},             {u"markdown", "Markdown"},        {u"txt", "Plain text"},
    {u"fountain", "Fountain script"}, {u"scriv.zip", "Zipped Scrivener project"},
    {u"tolvi.zip", "Tolvi backup"},  {u"zip", "Zip archive"},
};

// The extensions that are more than their last part.
constexpr QStringView compoundExtensions[] = {u"scriv.zip", u"tolvi.zip"};

QString allFiles()
{
    return QStringLiteral("All files (*)");
}

// Modal until the writer answers; the dialog goes with the answer.
std::optional<QString> runDialog(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // value(0) gives an empty string for an empty list, so an accepted dialog without a selection
    // counts as cancelled.
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The name is checked here although the dialog filtered by extension, because its "All files"
// filter lets the user choose anything. The check comes before the file is opened.
std::optional<PickedFile> readPicked(const QString &path, const QStringList &allowed)
{
    const QString name = QFileInfo(path).fileName();
    FileService::checkExtension(name, allowed);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("Couldn't open “%1”; check that you may read it and choose it again (%2).").arg(name, file.errorString()));
    return PickedFile{name, file.readAll()};
}

} // namespace

// Lower-case extension without its dot, or empty when the name has no dot. Compound ones are tried
// first: "Novel.SCRIV.ZIP" gives "scriv.zip" where the last dot alone would give "zip".
// "notes.tar.gz" gives "gz", as it is not in the compound list.
QString SystemFileService::kindOf(const QString &fileName)
{
    const QString lower = fileName.toLower();
    for (QStringView compound : compoundExtensions)
        if (lower.endsWith(u'.' + compound.toString()))
            return compound.toString();
    const qsizetype dot = lower.lastIndexOf(u'.');
    return dot < 0 ? QString() : lower.mid(dot + 1);
}

// "docx" gives "Word document (*.docx)"; an extension missing from the table, such as "rtf", gives
// "RTF file (*.rtf)".
QString SystemFileService::filterOf(const QString &extension)
{
    QString name = extension.toUpper() + QStringLiteral(" file");
    for (const FormatName &f : formatNames)
        if (f.extension == extension)
            name = QString::fromUtf8(f.name);
    return name + QStringLiteral(" (*.") + extension + u')';
}

// Tries the remembered folder, then the documents folder, and the home folder when finding that
// one throws. Without preferences nothing is remembered and the first step is skipped.
QString SystemFileService::startFolder(const QString &kind) const
{
    if (m_prefs) {
        // A folder that has gone since is no place to start in.
        const std::optional<QString> last = m_prefs->getString(folderKey(kind));
        if (last && QFileInfo(*last).isDir())
            return *last;
    }
    try {
        return AppFolders::documents();
    } catch (const std::exception &) {
        return QDir::homePath();
    }
}

void SystemFileService::remember(const QString &kind, const QString &folder)
{
    // An unchanged folder is not written again.
    if (!m_prefs || m_prefs->getString(folderKey(kind)) == folder)
        return;
    try {
        m_prefs->setValue(folderKey(kind), json::Value(folder));
    } catch (const std::exception &) {
        // Only where the next dialog opens: the file itself was chosen.
    }
}

QCoro::Task<std::optional<PickedFile>> SystemFileService::pick(QStringList allowed)
{
    const std::optional<QString> path = openDialog(allowed);
    if (!path)
        co_return std::nullopt;
    co_return readPicked(*path, allowed);
}

// Like pick(), with a limit on the size. A file of exactly maxBytes is still accepted.
QCoro::Task<std::optional<PickedFile>> SystemFileService::pickAtMost(QStringList allowed, qint64 maxBytes,
                                                                     QString tooLarge)
{
    const std::optional<QString> path = openDialog(allowed);
    if (!path)
        co_return std::nullopt;
    FileService::checkExtension(QFileInfo(*path).fileName(), allowed);
    // The size is taken from the file's entry before reading, so an oversized file is never loaded
    // into memory.
    if (QFileInfo(*path).size() > maxBytes)
        throw UserError(tooLarge);
    co_return readPicked(*path, allowed);
}

std::optional<QString> SystemFileService::openDialog(const QStringList &allowed)
{
    // The kind follows the list's order: docx and pdf give "docx+pdf", which keeps a folder apart
    // from "pdf+docx". A single "docx" shares its folder with pickSavePath() for a .docx name.
    const QString kind = allowed.isEmpty() ? QStringLiteral("any") : allowed.join(u'+');
    QFileDialog dialog(m_parent, QString(), startFolder(kind));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    if (allowed.size() == 1) {
        filters << filterOf(allowed.front());
    } else if (!allowed.isEmpty()) {
        // Several extensions go into one filter, such as "Files Tolvi can open (*.docx *.pdf)", so
        // that all of them show at once.
        QStringList patterns;
        for (const QString &ext : allowed)
            patterns << QStringLiteral("*.") + ext;
        filters << QStringLiteral("Files Tolvi can open (") + patterns.join(u' ') + u')';
    }
    filters << allFiles();
    dialog.setNameFilters(filters);
    const std::optional<QString> path = runDialog(dialog);
    if (path)
        remember(kind, QFileInfo(*path).absolutePath());
    return path;
}

// Only asks for the path; nothing is written here. A suggested name without an extension falls
// under the kind "any" and gets no filters or default suffix.
QCoro::Task<std::optional<QString>> SystemFileService::pickSavePath(QString suggestedName)
{
    const QString kind = kindOf(suggestedName);
    QFileDialog dialog(m_parent, QString(), startFolder(kind.isEmpty() ? QStringLiteral("any") : kind));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!kind.isEmpty()) {
        dialog.setNameFilters({filterOf(kind), allFiles()});
        // A name typed without its extension still gets the format's.
        dialog.setDefaultSuffix(kind);
    }
    dialog.selectFile(suggestedName);
    const std::optional<QString> path = runDialog(dialog);
    if (path)
        remember(kind.isEmpty() ? QStringLiteral("any") : kind, QFileInfo(*path).absolutePath());
    co_return path;
}

// Saves through saveAs() and answers with the file's name without its folder, or none when no path
// comes back.
QCoro::Task<std::optional<QString>> SystemFileService::share(QString suggestedName, QByteArray bytes)
{
    auto saving = saveAs(suggestedName, bytes);
    const std::optional<QString> path = co_await std::move(saving);
    if (!path)
        co_return std::nullopt;
    co_return QFileInfo(*path).fileName();
}

namespace {

// Shared by both folder pickers; files are left out of the view.
std::optional<QString> chooseFolder(QWidget *parent, const QString &title, const QString &start)
{
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    return runDialog(dialog);
}

} // namespace

QCoro::Task<std::optional<QString>> SystemFileService::pickScrivenerProject()
{
    const QString kind = QStringLiteral("scriv");
    const std::optional<QString> path = chooseFolder(m_parent, scrivenerProjectTitle(), startFolder(kind));
    // The next project is most likely beside this one.
    if (path)
        remember(kind, QFileInfo(*path).absolutePath());
    co_return path;
}

// Remembers the chosen folder itself, so the next dialog opens inside it, unlike
// pickScrivenerProject(), which keeps the parent.
QCoro::Task<std::optional<QString>> SystemFileService::pickFolder(std::optional<QString> title)
{
    const QString kind = QStringLiteral("folder");
    const std::optional<QString> path = chooseFolder(m_parent, title.value_or(QString()), startFolder(kind));
    if (path)
        remember(kind, *path);
    co_return path;
}

} // namespace tolvi::shell
