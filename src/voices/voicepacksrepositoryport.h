#pragma once

#include "common/canceltoken.h"
#include "voicepack.h"

#include <QCoroTask>

#include <functional>

namespace tolvi::voices {

// The neural voices' model packs on disk as the voice studio and the pack
// screens use them. UI thread only.
class VoicePacksRepositoryPort
{
public:
    virtual ~VoicePacksRepositoryPort() = default;

    // Every file of the pack is on disk at exactly its size.
    virtual bool isInstalled(VoicePack pack) const = 0;
    // Fetches what the pack lacks, reporting (bytes done, total bytes);
    // throws DownloadCancelled when the token is cancelled and UserError
    // with a sentence for any other failure.
    virtual QCoro::Task<void> download(VoicePack pack, ai::CancelToken token,
                                       std::function<void(qint64 done, qint64 total)> onProgress) = 0;
    // Deletes the pack's files (the codec too once no Qwen3-TTS pack is
    // left). Where nothing is ever installed there is nothing to delete.
    virtual QCoro::Task<void> remove(VoicePack pack);
};

} // namespace tolvi::voices
