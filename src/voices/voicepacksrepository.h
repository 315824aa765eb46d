#pragma once

#include "voicehosts.h"
#include "voicepack.h"
#include "voicepacksrepositoryport.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

class HttpModelDownloader;

// The voice packs on disk under the application-support folder: where each
// file lives, whether a pack is installed (every file at exactly its size,
// read from the disk at each call), fetching what a pack lacks and removing
// it. Keeps no state of its own. The model host and the two repository
// owners come from the preferences when the repository is made. UI thread
// only; the downloader must outlive it.
class VoicePacksRepository : public VoicePacksRepositoryPort
{
public:
    // Makes the Zonos decoder from the downloaded one: source path, target
    // path, progress as a fraction 0..1. Once started it runs to its end.
    using DecoderPreparer =
        std::function<QCoro::Task<void>(QString source, QString target, std::function<void(double)> onProgress)>;

    static constexpr qint64 maxDecoderWeight = 1099511627776;

    // Without a preparer the Zonos pack cannot be downloaded.
    VoicePacksRepository(QString path, HttpModelDownloader &downloader, const data::PreferencesStore &preferences,
                         DecoderPreparer decoderPreparer = {},
                         VoicePackCatalogue catalogue = VoicePackCatalogue::standard());

    // The application-support folder the packs live under.
    const QString &path() const { return m_path; }
    // path + "/voices/models"
    QString dir() const;
    // dir() + "/zonos3"
    QString zonosDir() const;
    // The Zonos files (downloaded and prepared) in zonosDir(), all others in dir().
    QString pathOf(const VoicePackFile &file) const;
    QString codecPath() const;
    // Where the file is fetched from: the model host, the owner and the
    // repository at its pinned commit.
    QUrl uriOf(const VoicePackFile &file) const;

    // A file at pathOf with exactly file.bytes bytes.
    bool has(const VoicePackFile &file) const;
    bool isInstalled(VoicePack pack) const override;

    // Fetches the files the pack lacks, in order, each into its ".part" file
    // and renamed once it has its exact size (and digest, where listed); then,
    // for Zonos, prepares the decoder. Progress is (done, total) with each
    // file's count clamped to its size, and nothing is reported when there is
    // nothing to do. Throws DownloadCancelled, HttpError for a status or a
    // size, StateError without a preparer for Zonos, UserError otherwise; the
    // current part file is always deleted first, and files finished before
    // stay.
    QCoro::Task<void> download(VoicePack pack, ai::CancelToken token,
                               std::function<void(qint64 done, qint64 total)> onProgress) override;
    // Zonos: its whole folder. A Qwen pack: its file, and the codec once no
    // Qwen pack is left installed. Part files of Qwen packs stay.
    QCoro::Task<void> remove(VoicePack pack) override;

    const VoicePackCatalogue &catalogue() const { return m_catalogue; }
    const VoiceHosts &hosts() const { return m_hosts; }

private:
    bool isZonosFile(const VoicePackFile &file) const;

    QString m_path;
    HttpModelDownloader &m_downloader;
    DecoderPreparer m_decoderPreparer;
    VoicePackCatalogue m_catalogue;
    VoiceHosts m_hosts;
};

} // namespace tolvi::voices
