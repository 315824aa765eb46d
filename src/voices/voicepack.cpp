#include "voicepack.h"

namespace tolvi::voices {

const VoicePackInfo &info(VoicePack pack)
{
    return voicePacks[int(pack)];
}

bool isQwenPack(VoicePack pack)
{
    return pack != VoicePack::Zonos;
}

qint64 downloadBytes(VoicePack pack)
{
    if (isQwenPack(pack))
        return info(pack).file.bytes;
    qint64 sum = 0;
    for (const VoicePackFile &f : zonosDownloadFiles)
        sum += f.bytes;
    return sum;
}

} // namespace tolvi::voices
