/*
 * Supplies the port's default answers, which a studio inherits unless it overrides them; each
 * coroutine finishes without awaiting anything.
 */
#include "voicestudioport.h"

namespace tolvi::voices {

namespace {

QString noKeyStore()
{
    return QStringLiteral("Tolvi could not store the key in this computer’s keychain (this version keeps no keys).");
}

} // namespace

QCoro::Task<bool> VoiceStudioPort::hasElevenLabsKey()
{
    co_return false;
}

// The argument is ignored, so a request to delete a key gets the same refusal.
QCoro::Task<std::optional<QString>> VoiceStudioPort::setElevenLabsKey(std::optional<QString>)
{
    co_return noKeyStore();
}

QCoro::Task<std::optional<QList<float>>> VoiceStudioPort::speakerEmbedding(VoiceReference)
{
    co_return std::nullopt;
}

} // namespace tolvi::voices
