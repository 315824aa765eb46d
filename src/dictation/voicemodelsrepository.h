#pragma once

#include "moonshinemodel.h"

#include <QList>
#include <QString>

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
// listed size), the bytes it uses and the writer's two engine choices in the
// preferences ("voiceModel", "voiceUseSystem"). It keeps no state of its own:
// every answer is read from the disk or the store when asked. UI thread only;
// the store and the downloader must outlive it.
class VoiceModelsRepository
{
public:
    static constexpr QStringView selectedKey = u"voiceModel";
    static constexpr QStringView useSystemKey = u"voiceUseSystem";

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

private:
    QString m_root;
    data::PreferencesStore &m_preferences;
    voices::HttpModelDownloader *m_downloader;
    QList<MoonshineModel> m_models;
};

} // namespace tolvi::dictation
