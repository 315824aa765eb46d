#pragma once

#include "routes.h"

namespace tolvi {
class Providers;
}

namespace tolvi::app {

// The speech settings' views that other screens take from the Providers:
// the engine tile, the engine picker, the better-voices line and the
// pronunciations list. The registry must outlive every view made.
void provideSpeechViews(Providers &providers);

// The speech settings' routes, over the holders of `providers`, which must
// outlive every page.
void placeSpeechScreens(ScreenPages &pages, const Providers &providers);

} // namespace tolvi::app
