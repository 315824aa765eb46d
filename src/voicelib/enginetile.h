#pragma once

#include "common/providers.h"
#include "dictation/voicemodelsport.h"
#include "minginstallcubit.h"
#include "voices/engineinfo.h"

#include <functional>

class QWidget;

namespace tolvi::voicelib {

// Makes the list row of one speech-engine catalogue entry (its name, its
// headline and whether it is installed or can be downloaded). The voice
// library's screens own the row; a view that shows one takes it from the
// window's Providers, so it never links those screens.
struct EngineTileFactory
{
    std::function<QWidget *(const voices::EngineInfo &entry, bool installed, QWidget *parent)> make;
};

// The dictation models holder that the window's Providers hold, or null when
// the application provides none.
inline dictation::VoiceModelsPort *maybeVoiceModels(const QObject *context)
{
    Providers *p = Providers::of(context);
    return p ? p->find<dictation::VoiceModelsPort>() : nullptr;
}

// The Ming install holder that the window's Providers hold, or null when the
// application has none (it has one only with a voice studio).
inline MingInstallCubit *maybeMingInstall(const QObject *context)
{
    Providers *p = Providers::of(context);
    return p ? p->find<MingInstallCubit>() : nullptr;
}

} // namespace tolvi::voicelib
