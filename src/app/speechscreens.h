#pragma once

#include "routes.h"

namespace tolvi {
class Providers;
}

namespace tolvi::dictation {
class NativeAudioInputPort;
}

namespace tolvi::app {

// The speech settings' views that other screens take from the Providers:
// the engine tile, the engine picker, the better-voices line and the
// pronunciations list. The registry must outlive every view made.
void provideSpeechViews(Providers &providers);

// The speech settings' routes and the voice screen, over the holders of
// `providers` and the platform's microphone (none: no record control), which
// must outlive every page.
void placeSpeechScreens(ScreenPages &pages, const Providers &providers,
                        dictation::NativeAudioInputPort *microphone = nullptr);

} // namespace tolvi::app
