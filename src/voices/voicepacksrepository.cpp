/*
 * Maps pack files to paths and web addresses, and judges by name and size what is installed, what
 * must be fetched and what can go. A download fetches each lacking file into a part file, checks
 * it and moves it into place; for Zonos the fetched decoder is then turned into the installed one
 * and deleted. The disk is asked anew on each call, so a download that was broken off goes on with
 * the files still lacking.
 */
#include "voicepacksrepository.h"

#include "httpmodeldownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <coroutine>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

namespace {

// The repositories at the commits whose files the sizes above describe.
constexpr QStringView qwenRepository = u"/Qwen3-TTS-GGUF/resolve/b7ee2e8c7459c3bea99da23e3d178125a7d1713c/";
constexpr QStringView zonosRepository = u"/ZONOS3-Mini/resolve/d2d142a86b1e6aeb4252679673c86ecd86177bf8/gguf/";

StateError noZonosHere()
{
    return StateError(u"ZONOS3 isn’t in this build."_s);
}

UserError folderFailure(const QString &folder)
{
    return UserError(u"Could not make the folder “%1” for the voice pack; check that it is not a file and that "
                     u"you may write there."_s.arg(QDir::toNativeSeparators(folder)));
}

UserError placeFailure(const QString &target, const QFile &part)
{
    return UserError(u"Could not put “%1” in place; check that you may write there and try again (%2)."_s.arg(
        QDir::toNativeSeparators(target), part.errorString()));
}

UserError wrongDecoder()
{
    return UserError(u"The voice decoder came out the wrong size"_s);
}

QString partPath(const QString &target)
{
    return target + u".part"_s;
}

// A missing file gives -1, which matches no listed size, so download reports it as a size
// mismatch.
qint64 lengthOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

void moveIntoPlace(const QString &part, const QString &target)
{
    QFile from(part);
    // QFile::rename does not overwrite, so a target of the wrong size left from before has to go
    // first. If it cannot be removed, the rename fails and its error is thrown.
    if (QFile::exists(target))
        QFile::remove(target);
    if (!from.rename(target))
        throw placeFailure(target, from);
}

} // namespace

VoicePacksRepository::VoicePacksRepository(QString path, HttpModelDownloader &downloader,
                                           const data::PreferencesStore &preferences, DecoderPreparer decoderPreparer,
                                           VoicePackCatalogue catalogue)
    : m_path(std::move(path))
    , m_downloader(downloader)
    , m_decoderPreparer(std::move(decoderPreparer))
    , m_catalogue(catalogue)
    , m_hosts(VoiceHosts::read(preferences))
{
}

QString VoicePacksRepository::dir() const
{
    return m_path + u"/voices/models"_s;
}

QString VoicePacksRepository::zonosDir() const
{
    return dir() + u"/zonos3"_s;
}

// Compares names only, against both lists, because the decoder has one name as downloaded and
// another as installed.
bool VoicePacksRepository::isZonosFile(const VoicePackFile &file) const
{
    const auto named = [&file](const VoicePackFile &f) { return f.name == file.name; };
    return std::ranges::any_of(m_catalogue.zonosDownload, named)
        || std::ranges::any_of(m_catalogue.zonosInstalled, named);
}

QString VoicePacksRepository::pathOf(const VoicePackFile &file) const
{
    return (isZonosFile(file) ? zonosDir() : dir()) + u'/' + file.name.toString();
}

QString VoicePacksRepository::codecPath() const
{
    return pathOf(m_catalogue.codec);
}

QUrl VoicePacksRepository::uriOf(const VoicePackFile &file) const
{
    const bool zonos = isZonosFile(file);
    // VoiceHosts strips trailing slashes, while the repository constants begin and end with one;
    // only the slash between host and owner is added here.
    return QUrl(m_hosts.modelHost + u'/' + (zonos ? m_hosts.zonosOwner : m_hosts.qwenOwner)
                + (zonos ? zonosRepository : qwenRepository).toString() + file.name.toString());
}

bool VoicePacksRepository::has(const VoicePackFile &file) const
{
    const QFileInfo info(pathOf(file));
    return info.isFile() && info.size() == file.bytes;
}

bool VoicePacksRepository::isInstalled(VoicePack pack) const
{
    // A Qwen pack without the codec does not count as installed. For Zonos the installed list
    // decides, so a downloaded decoder that has not been prepared is not enough.
    if (isQwenPack(pack))
        return has(m_catalogue.fileOf(pack)) && has(m_catalogue.codec);
    return std::ranges::all_of(m_catalogue.zonosInstalled, [this](const VoicePackFile &f) { return has(f); });
}

namespace {

// Relies on the decoder standing at index 2 in both Zonos lists.
QList<VoicePackFile> wantedFiles(const VoicePacksRepository &repository, VoicePack pack)
{
    const VoicePackCatalogue &catalogue = repository.catalogue();
    QList<VoicePackFile> wanted;
    if (isQwenPack(pack)) {
        wanted = {catalogue.codec, catalogue.fileOf(pack)};
    } else {
        wanted = QList<VoicePackFile>(catalogue.zonosDownload.begin(), catalogue.zonosDownload.end());
        // The downloaded decoder is only the source of the prepared one.
        if (repository.has(catalogue.zonosInstalled[2]))
            wanted.removeIf([&](const VoicePackFile &f) { return f.name == catalogue.zonosDownload[2].name; });
    }
    // Files already complete drop out, so a retry fetches only the rest and the list may come out
    // empty.
    wanted.removeIf([&](const VoicePackFile &f) { return repository.has(f); });
    return wanted;
}

} // namespace

QCoro::Task<void> VoicePacksRepository::download(VoicePack pack, ai::CancelToken token,
                                                 std::function<void(qint64 done, qint64 total)> onProgress)
{
    // Calling an empty std::function would throw, so a function that does nothing takes its place.
    if (!onProgress)
        onProgress = [](qint64, qint64) {};
    const bool zonos = !isQwenPack(pack);
    // Refused before a folder is made or a byte fetched, since the downloaded decoder could not be
    // turned into the installed one.
    if (zonos && !m_decoderPreparer)
        throw noZonosHere();
    const QString folder = zonos ? zonosDir() : dir();
    if (!QDir().mkpath(folder))
        throw folderFailure(folder);

    const QList<VoicePackFile> wanted = wantedFiles(*this, pack);
    // Decided apart from the wanted list: when an earlier preparation failed, all downloads may be
    // on disk while the prepared decoder is still lacking.
    const bool prepare = zonos && !has(m_catalogue.zonosInstalled[2]);
    qint64 sum = 0;
    for (const VoicePackFile &file : wanted)
        sum += file.bytes;
    // The preparation weighs a tenth of the download, so the bar keeps moving.
    const qint64 extra = prepare ? std::clamp<qint64>(sum / 10, 1, maxDecoderWeight) : 0;
    // Fetching all three standard Zonos files gives 1160861792 + 116086179 = 1276947971. When only
    // the preparation is left, sum is 0 and the lower bound makes the total 1, so it is not zero.
    const qint64 total = sum + extra;
    qint64 done = 0;

    for (const VoicePackFile &file : wanted) {
        if (token.isCancelled())
            throw DownloadCancelled();
        const QString target = pathOf(file);
        const QString part = partPath(target);
        const QUrl uri = uriOf(file);
        try {
            // The lambda copies done as it stands before this file, so the counts within the file
            // are added to the bytes of the files before it.
            QCoro::Task<FetchedFile> fetching = fetchAtMost(m_downloader, uri, part, file.bytes, token,
                                                            [&onProgress, done, total](qint64 count) {
                                                                onProgress(done + count, total);
                                                            });
            const FetchedFile fetched = co_await fetching;
            // Asked again after the wait, so a cancellation that came during the fetch keeps the
            // file from being moved into place.
            if (token.isCancelled())
                throw DownloadCancelled();
            // The size is taken from the disk and tested before the digest, so a cut-off file is
            // reported by its length and not as damaged.
            const qint64 length = lengthOf(part);
            if (length != file.bytes)
                throw sizeMismatch(file.name.toString(), length, file.bytes, uri);
            if (!file.sha256.isEmpty() && fetched.sha256 != QByteArrayView(file.sha256))
                throw damagedDownload(file.name.toString());
            moveIntoPlace(part, target);
        } catch (...) {
            QFile::remove(part);
            throw;
        }
        done += file.bytes;
        onProgress(done, total);
    }

    if (!prepare)
        co_return;
    if (token.isCancelled())
        throw DownloadCancelled();
    // The source is in place by now: the loop has just fetched it, or wantedFiles found it
    // complete.
    const QString source = pathOf(m_catalogue.zonosDownload[2]);
    const QString target = pathOf(m_catalogue.zonosInstalled[2]);
    // The token is not passed on: a preparation, once started, runs to its end.
    QCoro::Task<void> preparing = m_decoderPreparer(source, target, [onProgress, done, extra, total](double fraction) {
        // Fractions outside 0..1 are clamped, so the bar cannot pass the total. With an extra of
        // 116086179, a fraction of 0.5 adds 58043090.
        onProgress(done + std::llround(double(extra) * std::clamp(fraction, 0.0, 1.0)), total);
    });
    co_await preparing;
    // A decoder of the wrong size is deleted but its source is kept, so the next call can go
    // straight to the preparation. The source goes only after this test has passed.
    if (!has(m_catalogue.zonosInstalled[2])) {
        QFile::remove(target);
        throw wrongDecoder();
    }
    QFile::remove(source);
    onProgress(total, total);
}

QCoro::Task<void> VoicePacksRepository::remove(VoicePack pack)
{
    if (!isQwenPack(pack)) {
        QDir zonos(zonosDir());
        if (zonos.exists())
            zonos.removeRecursively();
        co_return;
    }
    QFile::remove(pathOf(m_catalogue.fileOf(pack)));
    // Must follow the deletion above; otherwise the pack being removed would still count as
    // installed and the codec would stay.
    const bool anyLeft = std::ranges::any_of(voicePacks, [this](const VoicePackInfo &p) {
        return isQwenPack(p.pack) && isInstalled(p.pack);
    });
    if (!anyLeft)
        QFile::remove(codecPath());
}

} // namespace tolvi::voices
