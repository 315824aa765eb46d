#include "voicestandins.h"

#include "common/errors.h"
#include "voices/voiceengine.h"

using namespace Qt::StringLiterals;

namespace tolvi::app {

VoiceStudioStandIn::VoiceStudioStandIn(std::unique_ptr<voices::BasicVoice> basic,
                                       std::unique_ptr<voices::VoiceSpeed> speed,
                                       std::unique_ptr<voices::VoiceSpeed> zonosSpeed,
                                       std::unique_ptr<voices::StreamAudioOut> out)
    : m_basic(std::move(basic)), m_speed(std::move(speed)), m_zonosSpeed(std::move(zonosSpeed)), m_out(std::move(out))
{
    Q_ASSERT(m_basic && m_speed && m_zonosSpeed && m_out);
}

VoiceStudioStandIn::~VoiceStudioStandIn() = default;

QCoro::Task<voices::VoiceFit> VoiceStudioStandIn::fit()
{
    co_return m_speed->fit();
}

bool VoiceStudioStandIn::basicReads() const
{
    return m_basic->cachedAvailable() == true && !m_speed->systemOnly();
}

std::chrono::milliseconds VoiceStudioStandIn::prebuffer(const QString &) const
{
    return std::chrono::milliseconds(800);
}

QCoro::Task<void> VoiceStudioStandIn::packsChanged()
{
    co_return;
}

QCoro::Task<void> VoiceStudioStandIn::close()
{
    co_return;
}

QString VoicePacksRepositoryStandIn::refusal()
{
    return u"Voice packs cannot be downloaded in this version of Tolvi yet."_s;
}

QCoro::Task<void> VoicePacksRepositoryStandIn::download(voices::VoicePack, ai::CancelToken,
                                                        std::function<void(qint64, qint64)>)
{
    throw UserError(refusal());
    co_return;
}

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

QCoro::Task<void> ZezuZezoVoiceEngineStandIn::startWorker()
{
    throw basicVoiceMissing();
    co_return;
}

QCoro::Task<QList<voicelib::SavedVoice>> VoiceShelfStandIn::all()
{
    co_return QList<voicelib::SavedVoice>();
}

QCoro::Task<std::optional<voicelib::SavedVoice>> VoiceShelfStandIn::find(std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<voices::VoiceReference> VoiceShelfStandIn::reference(voicelib::SavedVoice voice)
{
    throw UserError(u"The voice “%1” cannot be read in this version of Tolvi yet."_s.arg(voice.name));
    co_return voices::VoiceReference();
}

QCoro::Task<QByteArray> VoiceShelfStandIn::sampleWav(voicelib::SavedVoice voice)
{
    throw UserError(u"The voice “%1” cannot be read in this version of Tolvi yet."_s.arg(voice.name));
    co_return QByteArray();
}

QCoro::Task<voicelib::SavedVoice> VoiceShelfStandIn::save(QString, QString name, voices::VoiceAudio, qint64, QString,
                                                          std::optional<QString>)
{
    throw UserError(u"The voice “%1” cannot be saved in this version of Tolvi yet."_s.arg(name));
    co_return voicelib::SavedVoice();
}

QCoro::Task<voicelib::SavedVoice> VoiceShelfStandIn::copyFrom(voicelib::SavedVoice, voicelib::VoiceLibraryPort &,
                                                              QString name, std::function<std::optional<QString>()>)
{
    throw UserError(u"The voice “%1” cannot be saved in this version of Tolvi yet."_s.arg(name));
    co_return voicelib::SavedVoice();
}

QCoro::Task<void> VoiceShelfStandIn::remove(QString)
{
    co_return;
}

QCoro::Task<void> VoiceShelfStandIn::rename(QString, QString)
{
    co_return;
}

QCoro::Task<void> VoiceShelfStandIn::setReadBy(QString, std::optional<QString>)
{
    co_return;
}

} // namespace tolvi::app
