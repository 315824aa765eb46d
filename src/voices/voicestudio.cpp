#include "voicestudio.h"

#include "voiceengine.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tolvi::voices {

std::optional<QString> VoiceStudio::bundledLibDir()
{
    return bundledLibDirIn(QCoreApplication::applicationDirPath());
}

std::optional<QString> VoiceStudio::bundledLibDirIn(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(nativeLibPath(folder, QStringLiteral("qwen"))).isFile())
        return std::nullopt;
    return folder;
}

} // namespace tolvi::voices
