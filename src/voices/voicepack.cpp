/*
 * Looks up the pack tables and gathers them into the standard catalogue, over which download sizes
 * are counted.
 */
#include "voicepack.h"

#include <algorithm>

namespace tolvi::voices {

const VoicePackInfo &info(VoicePack pack)
{
    // The enum value is the row number, so voicePacks must stay in enum order; the static_assert
    // checks only the number of rows.
    return voicePacks[int(pack)];
}

bool isQwenPack(VoicePack pack)
{
    return pack != VoicePack::Zonos;
}

qint64 downloadBytes(VoicePack pack)
{
    return VoicePackCatalogue::standard().downloadBytes(pack);
}

VoicePackCatalogue VoicePackCatalogue::standard()
{
    VoicePackCatalogue catalogue{};
    for (const VoicePackInfo &pack : voicePacks)
        catalogue.packFiles[std::size_t(pack.pack)] = pack.file;
    catalogue.codec = qwenCodecFile;
    std::copy(std::begin(zonosDownloadFiles), std::end(zonosDownloadFiles), catalogue.zonosDownload.begin());
    std::copy(std::begin(zonosInstalledFiles), std::end(zonosInstalledFiles), catalogue.zonosInstalled.begin());
    return catalogue;
}

qint64 VoicePackCatalogue::downloadBytes(VoicePack pack) const
{
    if (isQwenPack(pack))
        return fileOf(pack).bytes;
    qint64 sum = 0;
    // With the standard files this is 663150624 + 45385728 + 452325440 = 1160861792 bytes.
    for (const VoicePackFile &f : zonosDownload)
        sum += f.bytes;
    return sum;
}

} // namespace tolvi::voices
