#include "voicepacksrepository.h"

#include "httpmodeldownloader.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCryptographicHash>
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

HttpError sizeFailure(const VoicePackFile &file, qint64 length, const QUrl &uri)
{
    return HttpError(u"%1: got %2 bytes, expected %3"_s.arg(file.name).arg(length).arg(file.bytes), uri);
}

UserError damaged(const VoicePackFile &file)
{
    return UserError(u"%1: the download is damaged (its checksum does not match); try again."_s.arg(file.name));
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

qint64 lengthOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

void moveIntoPlace(const QString &part, const QString &target)
{
    QFile from(part);
    if (QFile::exists(target))
        QFile::remove(target);
    if (!from.rename(target))
        throw placeFailure(target, from);
}

struct Fetched
{
    qint64 overrun = -1; // the count that passed the listed size, if any
    QByteArray sha256;   // lower-case hex of the bytes written
};

// Streams one file into its part file. Listening stops as soon as the count
// passes the listed size, so an endless body cannot fill the disk; the
// downloader then ends the transfer and closes the file.
QCoro::Task<Fetched> fetchInto(HttpModelDownloader &downloader, QUrl uri, QString part, qint64 bytes,
                               ai::CancelToken token, std::function<void(qint64)> onCount)
{
    Fetched fetched;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    {
        QCoro::AsyncGenerator<qint64> counts = downloader.download(uri, part, token, &digest);
        QCORO_FOREACH(qint64 count, counts) {
            if (count > bytes) {
                fetched.overrun = count;
                break;
            }
            onCount(std::clamp<qint64>(count, 0, bytes));
        }
    }
    fetched.sha256 = digest.result().toHex();
    co_return fetched;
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
    if (isQwenPack(pack))
        return has(m_catalogue.fileOf(pack)) && has(m_catalogue.codec);
    return std::ranges::all_of(m_catalogue.zonosInstalled, [this](const VoicePackFile &f) { return has(f); });
}

namespace {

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
    wanted.removeIf([&](const VoicePackFile &f) { return repository.has(f); });
    return wanted;
}

} // namespace

QCoro::Task<void> VoicePacksRepository::download(VoicePack pack, ai::CancelToken token,
                                                 std::function<void(qint64 done, qint64 total)> onProgress)
{
    if (!onProgress)
        onProgress = [](qint64, qint64) {};
    const bool zonos = !isQwenPack(pack);
    if (zonos && !m_decoderPreparer)
        throw noZonosHere();
    const QString folder = zonos ? zonosDir() : dir();
    if (!QDir().mkpath(folder))
        throw folderFailure(folder);

    const QList<VoicePackFile> wanted = wantedFiles(*this, pack);
    const bool prepare = zonos && !has(m_catalogue.zonosInstalled[2]);
    qint64 sum = 0;
    for (const VoicePackFile &file : wanted)
        sum += file.bytes;
    // The preparation weighs a tenth of the download, so the bar keeps moving.
    const qint64 extra = prepare ? std::clamp<qint64>(sum / 10, 1, maxDecoderWeight) : 0;
    const qint64 total = sum + extra;
    qint64 done = 0;

    for (const VoicePackFile &file : wanted) {
        if (token.isCancelled())
            throw DownloadCancelled();
        const QString target = pathOf(file);
        const QString part = partPath(target);
        const QUrl uri = uriOf(file);
        try {
            QCoro::Task<Fetched> fetching = fetchInto(m_downloader, uri, part, file.bytes, token,
                                                      [&onProgress, done, total](qint64 count) {
                                                          onProgress(done + count, total);
                                                      });
            const Fetched fetched = co_await fetching;
            if (token.isCancelled())
                throw DownloadCancelled();
            const qint64 length = lengthOf(part);
            if (length != file.bytes)
                throw sizeFailure(file, length, uri);
            if (!file.sha256.isEmpty() && fetched.sha256 != QByteArrayView(file.sha256))
                throw damaged(file);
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
    const QString source = pathOf(m_catalogue.zonosDownload[2]);
    const QString target = pathOf(m_catalogue.zonosInstalled[2]);
    // The token is not passed on: a preparation, once started, runs to its end.
    QCoro::Task<void> preparing = m_decoderPreparer(source, target, [onProgress, done, extra, total](double fraction) {
        onProgress(done + std::llround(double(extra) * std::clamp(fraction, 0.0, 1.0)), total);
    });
    co_await preparing;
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
    const bool anyLeft = std::ranges::any_of(voicePacks, [this](const VoicePackInfo &p) {
        return isQwenPack(p.pack) && isInstalled(p.pack);
    });
    if (!anyLeft)
        QFile::remove(codecPath());
}

} // namespace tolvi::voices
