#include "voicemodelsrepository.h"

#include "data/preferencesstore.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

VoiceModelsRepository::VoiceModelsRepository(QString root, data::PreferencesStore &preferences,
                                             voices::HttpModelDownloader *downloader, QList<MoonshineModel> models)
    : m_root(std::move(root)), m_preferences(preferences), m_downloader(downloader), m_models(std::move(models))
{
}

QString VoiceModelsRepository::dirFor(const MoonshineModel &model) const
{
    return m_root + u"/moonshine-"_s + model.id;
}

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

} // namespace tolvi::dictation
