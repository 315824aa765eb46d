/*
 * Keeps one SpeechHere in step with its sources. The constructor computes the first value and then
 * listens to each holder it was given. A change in any of them runs publish, which rebuilds the
 * whole value instead of patching the part that changed.
 */
#include "speechwatch.h"

#include "minginstallcubit.h"
#include "voicescubit.h"

#include "dictation/voicemodelsport.h"

namespace tolvi::voicelib {

SpeechWatch::SpeechWatch(VoicesCubit &voices, DictationModels dictation, MingInstallCubit *ming, QObject *parent)
    : QObject(parent), m_voices(voices), m_dictation(dictation)
{
    m_here = compute();
    m_voicesSubscription = voices.listen([this](const VoicesState &) { publish(); });
    if (m_dictation.models)
        m_modelsSubscription = m_dictation.models->listenModels([this](const dictation::VoiceModelsState &) { publish(); });
    if (ming)
        m_mingSubscription = ming->listen([this](const MingInstallState &) { publish(); });
}

SpeechWatch::~SpeechWatch() = default;

SpeechHere SpeechWatch::compute() const
{
    const dictation::VoiceModelsState *models = m_dictation.models ? &m_dictation.models->modelsState() : nullptr;
    return speechHere(m_voices.studio(), m_voices.state().elevenLabs, m_dictation.repository, models);
}

void SpeechWatch::publish()
{
    // Stored before the signal goes out, so a slot that calls here() already reads the new value.
    m_here = compute();
    Q_EMIT changed();
}

} // namespace tolvi::voicelib
