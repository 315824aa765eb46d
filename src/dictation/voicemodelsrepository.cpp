/*
 * Keeps dictation models in folders under one root and the two engine choices in the preferences.
 * download() gathers files in a staging folder, gives each its final name only after its length
 * and any listed digest match, and puts the folder in the model's place once every file is there.
 * The questions about installed models and their size go to the disk at each call, so no cached
 * answer can grow stale. Failures leave as exceptions, which the small helpers build with the path
 * in native form.
 */
#include "voicemodelsrepository.h"

#include "common/preferences/preferencesstore.h"
#include "voices/httpmodeldownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

// Strips every trailing slash, because sourceOf() adds its own. A value made of slashes alone ends
// up empty and so gives the default too.
QString hostFrom(const data::PreferencesStore &preferences)
{
    QString host = preferences.getString(VoiceModelsRepository::modelHostKey.toString()).value_or(QString());
    while (host.endsWith(u'/'))
        host.chop(1);
    return host.isEmpty() ? VoiceModelsRepository::defaultModelHost.toString() : host;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

voices::DownloadFileError folderFailure(const QString &folder)
{
    return voices::DownloadFileError(u"Could not make the folder “%1” for the dictation model; check that it is "
                                     u"not a file and that you may write there."_s.arg(native(folder)));
}

voices::DownloadFileError placeFailure(const QString &target, const QString &reason)
{
    return voices::DownloadFileError(
        u"Could not put “%1” in place; check that you may write there and try again (%2)."_s.arg(native(target),
                                                                                                 reason));
}

voices::DownloadFileError deleteFailure(const QString &path)
{
    return voices::DownloadFileError(u"Could not delete “%1”; check that you may write there and try again."_s.arg(
        native(path)));
}

StateError noDownloader()
{
    return StateError(u"Dictation models cannot be downloaded in this build."_s);
}

QString fileIn(const QString &folder, const MoonshineModelFile &file)
{
    return folder + u'/' + file.name;
}

// The part file lies beside its target, so giving it the final name is a rename within one folder.
QString partOf(const QString &target)
{
    return target + u".part"_s;
}

// Compares the length only. The digest is not read again, since download() checks it before a file
// gets this name.
bool complete(const QString &path, const MoonshineModelFile &file)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() == file.bytes;
}

// The -1 tells a missing file from an empty one.
qint64 lengthOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// Replaces whatever file has the target's name.
void moveIntoPlace(const QString &part, const QString &target)
{
    // QFile::rename() does not overwrite, so an old file has to go first. If it cannot be removed,
    // the rename fails and reports it.
    if (QFileInfo(target).isFile())
        QFile::remove(target);
    QFile from(part);
    if (!from.rename(target))
        throw placeFailure(target, from.errorString());
}

// Deletes a folder with everything in it; a missing one is fine.
void removeFolder(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone; the second test still
    // finds such a link.
    if (!info.exists() && !info.isSymLink())
        return;
    // A link is removed as itself, so the contents of the folder it points to are left alone.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        throw deleteFailure(path);
}

void renameFolder(const QString &from, const QString &to)
{
    if (!QDir().rename(from, to))
        throw placeFailure(to, u"the folder could not be renamed"_s);
}

} // namespace

VoiceModelsRepository::VoiceModelsRepository(QString root, data::PreferencesStore &preferences,
                                             voices::HttpModelDownloader *downloader, QList<MoonshineModel> models)
    : m_root(std::move(root))
    , m_preferences(preferences)
    , m_downloader(downloader)
    , m_models(std::move(models))
    , m_host(hostFrom(preferences))
{
}

QUrl VoiceModelsRepository::sourceOf(const MoonshineModel &model, const MoonshineModelFile &file) const
{
    return QUrl(m_host + u"/model/"_s + model.name + u'/' + hostRevision.toString() + u'/' + file.name);
}

QString VoiceModelsRepository::dirFor(const MoonshineModel &model) const
{
    return m_root + u"/moonshine-"_s + model.id;
}

// Lies under the same root as the model folder, so that the last step of download() can be a plain
// rename.
QString VoiceModelsRepository::stagingDirFor(const MoonshineModel &model) const
{
    return m_root + u"/.moonshine-"_s + model.id + u".partial"_s;
}

bool VoiceModelsRepository::isInstalled(const MoonshineModel &model) const
{
    return model.isInstalled(dirFor(model));
}

QList<MoonshineModel> VoiceModelsRepository::installed() const
{
    QList<MoonshineModel> result;
    for (const MoonshineModel &m : m_models) {
        if (isInstalled(m))
            result.append(m);
    }
    return result;
}

qint64 VoiceModelsRepository::bytesOnDisk(const MoonshineModel &model) const
{
    const QDir dir(dirFor(model));
    if (!dir.exists())
        return 0;
    qint64 sum = 0;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &f : files)
        sum += f.size();
    return sum;
}

std::optional<MoonshineModel> VoiceModelsRepository::byId(QStringView id) const
{
    return moonshineModelById(m_models, id);
}

// Gives the id as stored, even one the table does not have; VoiceModelsCubit::load() checks it
// with byId().
std::optional<QString> VoiceModelsRepository::selectedId() const
{
    return m_preferences.getString(selectedKey.toString());
}

void VoiceModelsRepository::setSelected(const std::optional<QString> &id)
{
    m_preferences.write(data::PreferencesStore::Changes().setOrRemove(selectedKey.toString(), id));
}

bool VoiceModelsRepository::useSystemVoice() const
{
    return m_preferences.getBool(useSystemKey.toString()).value_or(false);
}

void VoiceModelsRepository::setUseSystemVoice(bool on)
{
    m_preferences.write(data::PreferencesStore::Changes().setBool(useSystemKey.toString(), on));
}

// The model and the token are taken by value because the coroutine can outlive the caller's
// arguments while it waits.
QCoro::Task<void> VoiceModelsRepository::download(MoonshineModel model, ai::CancelToken token,
                                                  std::function<void(qint64 done, qint64 total)> onProgress)
{
    if (!m_downloader)
        throw noDownloader();
    // Calling an empty std::function throws, so a callback that does nothing stands in for it.
    if (!onProgress)
        onProgress = [](qint64, qint64) {};
    const QString staging = stagingDirFor(model);
    if (!QDir().mkpath(staging) || !QFileInfo(staging).isDir())
        throw folderFailure(staging);

    const qint64 total = model.downloadBytes();
    // Counts the bytes of finished files only. For files of 100 and 300 bytes with the first
    // already there, progress goes (100, 400), then (150, 400) after 50 bytes of the second, and
    // ends at (400, 400).
    qint64 done = 0;
    for (const MoonshineModelFile &file : model.files) {
        const QString target = fileIn(staging, file);
        if (complete(target, file)) {
            done += file.bytes;
            onProgress(done, total);
            continue;
        }
        if (token.isCancelled())
            throw voices::DownloadCancelled();
        const QString part = partOf(target);
        const QUrl uri = sourceOf(model, file);
        try {
            // The callback copies done as it stands before this file, and count is added to that.
            // It refers to onProgress, which lives in this coroutine's frame until the fetch has
            // been awaited.
            QCoro::Task<voices::FetchedFile> fetching = voices::fetchAtMost(
                *m_downloader, uri, part, file.bytes, token,
                [&onProgress, done, total](qint64 count) { onProgress(done + count, total); });
            const voices::FetchedFile fetched = co_await fetching;
            // Asked again after the wait, so that a file fetched while the cancellation came in is
            // not put in place.
            if (token.isCancelled())
                throw voices::DownloadCancelled();
            // Measured on the disk, so a part file that is missing or too short fails here as
            // well.
            const qint64 length = lengthOf(part);
            if (length != file.bytes)
                throw voices::sizeMismatch(file.name, length, file.bytes, uri);
            // An empty listed digest turns this test off. The comparison is of text and minds the
            // case, so the table has to write digests as the downloader does.
            if (!file.sha256.isEmpty() && QString::fromLatin1(fetched.sha256) != file.sha256)
                throw voices::damagedDownload(file.name);
            moveIntoPlace(part, target);
        } catch (...) {
            // Runs for a cancellation as well as for a failure, so the next attempt fetches this
            // file from its start. The exception then goes on unchanged.
            QFile::remove(part);
            throw;
        }
        done += file.bytes;
        onProgress(done, total);
    }

    // Only a complete staging folder ever replaces the model: a run stopped
    // between these two steps leaves it whole, and the next download finds
    // every file there and only renames it.
    const QString folder = dirFor(model);
    // QDir::rename() does not replace an existing folder, so the old one is deleted first. Until
    // the rename is done, isInstalled() finds no model.
    removeFolder(folder);
    renameFolder(staging, folder);
}

QCoro::Task<void> VoiceModelsRepository::remove(MoonshineModel model)
{
    removeFolder(dirFor(model));
    removeFolder(stagingDirFor(model));
    // Nothing here waits; this line makes the function a coroutine, so a throw from removeFolder()
    // is kept in the task and reaches the caller when it is awaited.
    co_return;
}

} // namespace tolvi::dictation
