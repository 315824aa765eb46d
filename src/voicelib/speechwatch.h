#pragma once

#include "enginecatalogue.h"

#include "common/state/subscription.h"

#include <QObject>

#include <optional>

namespace tolvi::dictation {
class VoiceModelsPort;
class VoiceModelsRepository;
}

namespace tolvi::voicelib {

class MingInstallCubit;
class VoicesCubit;

// What a speech screen shows of the engines here, kept fresh: it follows the
// voices holder and, when given, the dictation models and the Ming install,
// and after each change of any of them publishes a new SpeechHere (a fresh
// catalogue from the disk, the reading choice of the current
// DeviceReadEngine and the dictation choices). Once it or a holder is gone,
// nothing more is published for that holder. UI thread; the holders must
// outlive it or be closed first.
// The dictation models holder and its repository, both or neither.
struct DictationModels
{
    dictation::VoiceModelsPort *models = nullptr;
    const dictation::VoiceModelsRepository *repository = nullptr;
};

class SpeechWatch : public QObject
{
    Q_OBJECT
public:
    SpeechWatch(VoicesCubit &voices, DictationModels dictation = {}, MingInstallCubit *ming = nullptr,
                QObject *parent = nullptr);
    ~SpeechWatch() override;

    // The last published value (computed when made).
    const SpeechHere &here() const { return m_here; }
    // Computes afresh without publishing.
    SpeechHere compute() const;

Q_SIGNALS:
    void changed();

private:
    void publish();

    VoicesCubit &m_voices;
    DictationModels m_dictation;
    SpeechHere m_here;
    Subscription m_voicesSubscription;
    Subscription m_modelsSubscription;
    Subscription m_mingSubscription;
};

} // namespace tolvi::voicelib
