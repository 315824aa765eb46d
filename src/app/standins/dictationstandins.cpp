/*
 * Gives dictation an engine and a microphone that can be listed and labelled but refuse to run.
 * Each refusal comes at the moment of use: prepare and start fail inside their tasks, and a
 * microphone is permitted and opened before its start throws.
 */
#include "dictationstandins.h"

#include "voicelib/stores/speechengines.h"

using namespace Qt::StringLiterals;

namespace tolvi::app {

namespace {

class UnopenedMicrophone : public dictation::MicSource
{
public:
    void start(int) override { throw UserError(NativeAudioInputStandIn::refusal()); }
    QList<float> read() override { return {}; }
    void stop() override {}
};

dictation::DictationException notYet()
{
    return dictation::DictationException(OnDeviceDictationStandIn::refusal());
}

} // namespace

OnDeviceDictationStandIn::OnDeviceDictationStandIn(dictation::MoonshineModel model, bool installed)
    : m_model(std::move(model))
{
    // The catalogue's description and label, the label alone when they agree.
    const voices::EngineInfo row = voicelib::dictationEngine(m_model, installed);
    // A row whose label and name are both "Small" gives "Small · on device"; when they differ,
    // oneLine() supplies the first part.
    m_label = (row.label == row.name ? row.name : row.oneLine()) + u" · on device"_s;
}

QString OnDeviceDictationStandIn::id() const
{
    return dictation::EngineIds::moonshine(m_model.id);
}

QString OnDeviceDictationStandIn::refusal()
{
    return u"Dictation on this computer is not available in this version of Tolvi yet."_s;
}

QCoro::Task<void> OnDeviceDictationStandIn::prepare()
{
    throw notYet();
    // This unreachable line makes prepare a coroutine, so the caller meets the exception when it
    // awaits the task.
    co_return;
}

QCoro::Task<void> OnDeviceDictationStandIn::start()
{
    throw notYet();
    co_return;
}

QCoro::Task<void> OnDeviceDictationStandIn::stop()
{
    co_return;
}

QCoro::Task<void> OnDeviceDictationStandIn::setVocabulary(QStringList)
{
    co_return;
}

QCoro::Task<bool> NativeAudioInputStandIn::permit()
{
    co_return true;
}

std::unique_ptr<dictation::MicSource> NativeAudioInputStandIn::open(const std::optional<QString> &)
{
    // Never null, whatever device is asked for, so the refusal reaches the caller from start.
    return std::make_unique<UnopenedMicrophone>();
}

QString NativeAudioInputStandIn::refusal()
{
    return u"The microphone cannot be opened in this version of Tolvi yet."_s;
}

} // namespace tolvi::app
