#pragma once

#include "dictation/base/moonshinemodel.h"

#include "common/canceltoken.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}
namespace tolvi::voices {
class HttpModelDownloader;
}

namespace tolvi::dictation {

// The on-device dictation models on disk: one folder per model under the
// models root, the test whether a model is complete (every file at exactly its
// listed size), the bytes it uses, its download and deletion, and the
// writer's two engine choices in the preferences ("voiceModel",
// "voiceUseSystem"). It keeps no state of its own: every answer is read from
// the disk or the store when asked. The model host is read from the
// preferences when the repository is made. UI thread only; the store and the
// downloader must outlive it.
class VoiceModelsRepository
{
public:
    static constexpr QStringView selectedKey = u"voiceModel";
    static constexpr QStringView useSystemKey = u"voiceUseSystem";
    // Where the model files are fetched from; an absent, empty or non-text
    // value gives the default. The default names no reachable host yet, so a
    // download ends as a network failure until the real address is set.
    static constexpr QStringView modelHostKey = u"dictationModelHost";
    static constexpr QStringView defaultModelHost = u"https://models.moonshine.invalid";
    // The folder of every model on the host, below the model's name.
    static constexpr QStringView hostRevision = u"quantized_26_08_21";

    // `root` is the models folder (the application-support folder + "/models");
    // `downloader` fetches model files and may be null where nothing downloads.
    VoiceModelsRepository(QString root, data::PreferencesStore &preferences,
                          voices::HttpModelDownloader *downloader = nullptr,
                          QList<MoonshineModel> models = moonshineModels());

    const QString &root() const { return m_root; }
    const QList<MoonshineModel> &models() const { return m_models; }
    voices::HttpModelDownloader *downloader() const { return m_downloader; }

    // root + "/moonshine-" + id
    QString dirFor(const MoonshineModel &model) const;
    // root + "/.moonshine-" + id + ".partial": where a download gathers files.
    QString stagingDirFor(const MoonshineModel &model) const;

    bool isInstalled(const MoonshineModel &model) const;
    // The installed models, in table order.
    QList<MoonshineModel> installed() const;
    // The sizes of the plain files directly in the model folder, listed or
    // not (subfolders and links are not counted); 0 without the folder.
    qint64 bytesOnDisk(const MoonshineModel &model) const;
    std::optional<MoonshineModel> byId(QStringView id) const;

    // The model id the writer chose, or none (no default here).
    std::optional<QString> selectedId() const;
    // None removes the choice. Throws UserError when the store cannot be written.
    void setSelected(const std::optional<QString> &id);
    // The writer chose the system recogniser; false when unset.
    bool useSystemVoice() const;
    void setUseSystemVoice(bool on);

    // The model host without a trailing "/".
    const QString &modelHost() const { return m_host; }
    // modelHost() + "/model/" + the model's name + "/quantized_26_08_21/" + the file.
    QUrl sourceOf(const MoonshineModel &model, const MoonshineModelFile &file) const;

    // Fetches the model into its staging folder, file by file in table
    // order, each through its ".part" file and renamed once it has exactly
    // its size (and its digest, where listed); files completed by an earlier
    // attempt are kept and counted in the first progress call. Once every
    // file is there, the old model folder is deleted and the staging folder
    // renamed into its place. Progress is (bytes so far, total bytes).
    // Throws DownloadCancelled, HttpError (a status, or the size message
    // "<file>: got <length> bytes, expected <size>", also as soon as a body
    // passes its size), DownloadNetworkError, DownloadFileError, or
    // UserError for a damaged file; the part file in flight is deleted first
    // and the completed files stay for the next attempt. Without a
    // downloader it throws StateError.
    QCoro::Task<void> download(MoonshineModel model, ai::CancelToken token,
                               std::function<void(qint64 done, qint64 total)> onProgress);
    // Deletes the model folder and then the staging folder, where they
    // exist. Throws DownloadFileError when one cannot be deleted.
    QCoro::Task<void> remove(MoonshineModel model);

private:
    QString m_root;
    data::PreferencesStore &m_preferences;
    voices::HttpModelDownloader *m_downloader;
    QList<MoonshineModel> m_models;
    QString m_host;
};

} // namespace tolvi::dictation
