/*
 * Refuses whatever would need voice data, always with the same sentence, while releasing and
 * closing succeed because nothing is held. assetsPresent() answers false, so a caller can ask
 * before it tries to speak.
 */
#include "voicestandins.h"

#include "common/errors.h"
#include "voices/voiceengine.h"

using namespace Qt::StringLiterals;

namespace tolvi::app {

QString ZezuZezoVoiceEngineStandIn::refusal()
{
    return u"The basic voice is not part of this version of Tolvi yet."_s;
}

namespace {

voices::VoiceEngineException basicVoiceMissing()
{
    return voices::VoiceEngineException(ZezuZezoVoiceEngineStandIn::refusal());
}

} // namespace

QCoro::Task<voices::VoiceAudio> ZezuZezoVoiceEngineStandIn::design(QString, int, QString, QString)
{
    throw basicVoiceMissing();
    // Never reached; it makes design() a coroutine, so the exception travels in the task and not
    // out of the call.
    co_return voices::VoiceAudio({}, 24000);
}

QCoro::Task<voices::VoiceAudio> ZezuZezoVoiceEngineStandIn::speak(QString, voices::VoiceReference,
                                                                  voices::SpeakOptions)
{
    throw basicVoiceMissing();
    co_return voices::VoiceAudio({}, 24000);
}

QCoro::Task<> ZezuZezoVoiceEngineStandIn::releaseDesign()
{
    co_return;
}

QCoro::Task<> ZezuZezoVoiceEngineStandIn::close()
{
    co_return;
}

QCoro::Task<bool> ZezuZezoVoiceEngineStandIn::assetsPresent()
{
    co_return false;
}

// Fails like speak(), so a caller that starts the worker early must handle the exception too.
QCoro::Task<void> ZezuZezoVoiceEngineStandIn::startWorker()
{
    throw basicVoiceMissing();
    co_return;
}

} // namespace tolvi::app
